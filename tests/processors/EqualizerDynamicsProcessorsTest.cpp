// Identity, the light equalizer's reduced parameter list, presets and steady processing of the
// equalizer and dynamics processors.
#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/EqualizerDynamicsRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace velmor::audio;

namespace
{
// One row of the identity tests: a live processor beside the identifier and name it is expected to
// report.
struct Identity
{
    std::shared_ptr<BaseAudioProcessor> processor;
    /** The identifier the factory and the registries file the class under. */
    velmor::UUID key;
    const char* name;
    // The identifier again, as literal bytes. Comparing with key alone would still pass if the
    // class's constant changed, since both sides would change together; these bytes would not.
    std::array<uint8_t, 16> stored;
};

// Builds new processors on each call, so no test sees settings left by another.
std::vector<Identity> identities()
{
    return {{std::make_shared<EqualizeProcessor>(),
             EqualizeProcessor::m_uuid,
             "Rerorove 2",
             {0x1B, 0xC5, 0x8F, 0x60, 0x3C, 0x3A, 0xEF, 0x4A, 0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE}},
            {std::make_shared<EqualizeLightProcessor>(),
             EqualizeLightProcessor::m_uuid,
             "Rerorove Light",
             {0xF8, 0x4A, 0xE7, 0xCC, 0xDA, 0x71, 0xCA, 0x41, 0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D}},
            {std::make_shared<DynamicsProcessor>(),
             DynamicsProcessor::m_uuid,
             "Dynamics",
             {0xFE, 0xBA, 0xE5, 0xA1, 0xEE, 0xB0, 0xC0, 0x4A, 0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90}},
            {std::make_shared<LimitProcessor>(),
             LimitProcessor::m_uuid,
             "Limit",
             {0x82, 0x11, 0x8E, 0x32, 0x46, 0xBA, 0x7D, 0x44, 0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6}},
            {std::make_shared<MultibandDynamicsProcessor>(),
             MultibandDynamicsProcessor::m_uuid,
             "Multiband Dynamics",
             {0x9B, 0xCE, 0x01, 0x65, 0x7E, 0x0E, 0xC4, 0x49, 0x86, 0x7A, 0xBE, 0x2C, 0x5A, 0xC3, 0x2E, 0x37}}};
}

/** Replaces the translation for its lifetime. */
class ScopedTranslation
{
public:
    explicit ScopedTranslation(std::function<std::string(const std::string&)> translation)
    {
        // The translator is global, so the replacement reaches every processor, not just those
        // made in this scope.
        velmor::localization::g_translator = std::move(translation);
    }
    // Clears the translator instead of putting back an earlier one, so two of these must not be
    // nested.
    ~ScopedTranslation() { velmor::localization::g_translator = nullptr; }
};

/** Counts what a processor tells its listeners. */
class Counter : public BaseAudioProcessor::Listener
{
public:
    // Counts a change of any parameter, without regard to its index or value.
    void parameterChanged(int, float, void*) override { ++changes; }
    void parameterStartGesture(int) override { ++starts; }
    void parameterEndGesture(int) override { ++ends; }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    int changes = 0;
    int starts = 0;
    int ends = 0;
};

// The format used for both input and output throughout these tests: 48 kHz with two channels.
AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    return format;
}
} // namespace

TEST(EqualizerDynamicsProcessors, EachClassCarriesItsStoredIdentifierAndName)
{
    for (const auto& identity : identities())
    {
        SCOPED_TRACE(identity.name);
        EXPECT_EQ(identity.processor->getName(), identity.name);
        // The byte form is compared as well as the identifier object, which fixes the order of the
        // bytes and not only equality between identifiers.
        const auto bytes = identity.processor->getUniqueIdentifier().toBytes();
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(std::memcmp(bytes.data(), identity.stored.data(), 16), 0);
        EXPECT_EQ(identity.processor->getUniqueIdentifier(), identity.key);
        // A panel exactly where the processor says it has one.
        EXPECT_EQ(identity.processor->createUserInterface() != nullptr, identity.processor->hasUserInterface());
    }
}

TEST(EqualizerDynamicsProcessors, OnlyTheDynamicsNameFollowsTheLanguage)
{
    // The brackets mark any text that went through the translator. It is installed before the
    // processors are built, so the test holds whether a name is looked up at construction or when
    // it is asked for.
    const ScopedTranslation translation([](const std::string& text) { return "<" + text + ">"; });
    for (const auto& identity : identities())
    {
        const std::string expected = std::string(identity.name) == "Dynamics" ? "<Dynamics>" : identity.name;
        EXPECT_EQ(identity.processor->getName(), expected);
    }
}

TEST(EqualizeLightProcessor, PhaseModeAndLatencyAreAbsentAndTheOutputIsNeverLate)
{
    EqualizeLightProcessor light;
    // The two absent parameters are still counted, so the other indices keep their places and
    // valid ones run from 0 to 114.
    EXPECT_EQ(light.getNumOfParameters(), 115);
    // An absent index is within range, so it answers with neutral values: 0, an empty name, an
    // empty text. Code that walks over all indices can therefore do so without catching
    // exceptions.
    for (int index : {int(FirEqualizer::phaseModeId), int(FirEqualizer::latencyId)})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(light.hasParameter(index));
        EXPECT_EQ(light.getParameterValue(index), 0.0f);
        EXPECT_TRUE(light.getParameterDescription(index).name.empty());
        EXPECT_EQ(light.formatParameterValue(index, 1.0f), "");
    }
    EXPECT_EQ(light.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    // Outside 0 to 114 the index is an error and throws, unlike an absent one; 115 is the first
    // index past the end.
    EXPECT_THROW(light.setParameterValue(115, 0.0f, nullptr, true), std::out_of_range);
    EXPECT_THROW(light.getParameterValue(-1), std::out_of_range);

    Counter counter;
    // The qualified name picks the base class's listener registration, and the removal below uses
    // the same one. Counter is declared after light and so is destroyed first; it has to be
    // removed while it still exists.
    light.BaseAudioProcessor::addListener(&counter);
    // Notification is asked for here, so a count of 0 shows that the writes were dropped and not
    // merely kept quiet.
    light.setParameterValue(FirEqualizer::phaseModeId, 2.0f, nullptr, true);
    light.setParameterValue(FirEqualizer::latencyId, 100.0f, nullptr, true);
    light.resetParameterValue(FirEqualizer::phaseModeId);
    EXPECT_EQ(counter.changes, 0);
    EXPECT_EQ(light.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    // A gesture around no change.
    light.setParameterValueAndNotifyAsGesture(FirEqualizer::phaseModeId, 1.0f);
    // The start and the end are still reported, once each, so a listener sees a balanced gesture
    // even though the value inside it is refused.
    EXPECT_EQ(counter.starts, 1);
    EXPECT_EQ(counter.ends, 1);
    EXPECT_EQ(counter.changes, 0);
    EXPECT_EQ(light.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    light.BaseAudioProcessor::removeListener(&counter);

    // The full equalizer starts in mixed phase, late by its latency; the light one is never late.
    EqualizeProcessor full;
    ASSERT_TRUE(full.setFormat(stereo(), stereo()));
    // 960 samples at 48 kHz are 20 ms.
    EXPECT_EQ(full.getProcessingInfo().latency, 960);
    ASSERT_TRUE(light.setFormat(stereo(), stereo()));
    // The first entry spells out std::pair so that the list's type can be deduced; the others
    // convert to it. The settings add up from pass to pass, and the delay is checked after each,
    // so the last pass has the low cut, the slope of 120 and the shelf with a gain of 20 in place
    // together.
    for (auto [index, value] : {std::pair{int(FirEqualizer::filterTypeId), float(FirEqualizer::lowCut)},
                                {int(FirEqualizer::slopeId), 120.0f},
                                {int(FirEqualizer::gainId + 1), 20.0f},
                                {int(FirEqualizer::filterTypeId + 1), float(FirEqualizer::highShelf)}})
    {
        light.setParameterValue(index, value, nullptr, true);
        EXPECT_EQ(light.getProcessingInfo().processingDelay, 0);
        EXPECT_EQ(light.getProcessingInfo().latency, 0);
    }
}

TEST(EqualizeLightProcessor, StatesAndPresetsLeaveOutTheAbsentEntries)
{
    EqualizeLightProcessor light;
    // Preset handling is set up before presets are created or loaded below.
    light.initializePresetHandling(&light, {});
    light.setParameterValue(FirEqualizer::gainId, 6.0f, nullptr, false);
    const auto state = zelvane::test::saveStateBytes(light);
    // A count, then 115 (index, value) pairs; 0.0 stands for each absent entry.
    ASSERT_EQ(state.size(), 4u + 115u * 8u);
    for (int index : {int(FirEqualizer::phaseModeId), int(FirEqualizer::latencyId)})
    {
        // The start values differ from what is expected of the stored ones, so a read that changed
        // nothing could not pass: the index begins at 0 and the value at 1.
        int32_t storedIndex = 0;
        float storedValue = 1.0f;
        // Pairs lie in index order after the 4-byte count. For index 73 the pair starts at 4 + 8 *
        // 73 = 588 and its value at 592.
        std::memcpy(&storedIndex, state.data() + 4 + 8 * index, 4);
        std::memcpy(&storedValue, state.data() + 8 + 8 * index, 4);
        EXPECT_EQ(storedIndex, index);
        EXPECT_EQ(storedValue, 0.0f);
    }

    const auto preset = light.createPresetXml("light");
    const auto* settings = preset->getChildByName("ParameterSettings");
    ASSERT_NE(settings, nullptr);
    // 115 parameters less the 2 absent ones. Unlike the state, which keeps a pair for them, the
    // preset has no element for them at all.
    EXPECT_EQ(settings->getNumChildElements(), 113);
    for (const auto* parameter : settings->getChildIterator())
    {
        EXPECT_NE(parameter->getIntAttribute("id"), 73);
        EXPECT_NE(parameter->getIntAttribute("id"), 74);
    }

    // A full equalizer's preset in linear phase: its phase mode and latency are skipped, the rest
    // is taken; so is its state.
    EqualizeProcessor full;
    full.initializePresetHandling(&full, {});
    // This value and the latency of 80 differ from what the light equalizer holds, so taking
    // either over would show; the frequency of 1234 is the control that shows the rest did arrive.
    full.setParameterValue(FirEqualizer::phaseModeId, 2.0f, nullptr, false);
    full.setParameterValue(FirEqualizer::latencyId, 80.0f, nullptr, false);
    full.setParameterValue(FirEqualizer::frequencyId + 3, 1234.0f, nullptr, false);
    const auto fullPreset = full.createPresetXml({});
    // The light equalizer takes the full one's presets once they name no processor.
    fullPreset->getChildByName("ParameterSettings")->removeAttribute("processor-id");
    ASSERT_TRUE(light.loadPresetXml(fullPreset.get())) << light.getLastError();
    EXPECT_EQ(light.getParameterValue(FirEqualizer::frequencyId + 3), 1234.0f);
    EXPECT_EQ(light.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    // The latency is still 20, not the 80 from the preset.
    EXPECT_EQ(light.getFilterParams().latency.getValue(), 20.0f);
    // Resetting brings the frequency back from 1234 to its default of 500 and must not disturb the
    // fixed phase mode.
    light.resetAsStep();
    EXPECT_EQ(light.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    EXPECT_EQ(light.getParameterValue(FirEqualizer::frequencyId + 3), 500.0f);

    EqualizeLightProcessor restored;
    // A new processor is used, so the frequency of 1234 can only have come from the state and not
    // from the preset loaded above.
    ASSERT_TRUE(zelvane::test::loadStateBytes(restored, zelvane::test::saveStateBytes(full)));
    EXPECT_EQ(restored.getParameterValue(FirEqualizer::frequencyId + 3), 1234.0f);
    EXPECT_EQ(restored.getFilterParams().phaseMode.getValue(), FirEqualizer::minimumPhase);
    EXPECT_EQ(restored.getFilterParams().latency.getValue(), 20.0f);
    // Reading through the parameter list still gives 0 after a restore; the mode in use is seen
    // only through getFilterParams.
    EXPECT_EQ(restored.getParameterValue(FirEqualizer::phaseModeId), 0.0f);
}

// Steady processing allocates nothing, at the defaults and with every parameter moved, through
// the many-input form.
TEST(EqualizerDynamicsProcessors, SteadyProcessingAllocatesNothing)
{
    const auto registry = zelvane::test::equalizerDynamicsRegistry();
    for (const auto& type : registry->getTypes())
    {
        auto processor = registry->createProcessor(type);
        SCOPED_TRACE(processor->getName());
        ASSERT_TRUE(processor->setFormat(stereo(), stereo()));
        processor->setEstimatedBlockSize(512);
        std::vector<Signal32> inputs{Signal32(2, 512)};
        // A sine of amplitude 0.5 advancing 0.05 radians a sample, about 382 Hz at 48 kHz. Adding
        // c shifts the second channel by one radian, so the channels differ.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                inputs[0].getWritePointer(c)[i] = 0.5f * static_cast<float>(std::sin(0.05 * i + c));
        std::vector<Signal32> outputs;
        // Both passes run on the same processor and the same output vector, so the second one
        // changes the parameters of a processor already in use.
        for (bool moved : {false, true})
        {
            if (moved)
                for (int i = 0; i < processor->getNumOfParameters(); ++i)
                    if (processor->hasParameter(i))
                    {
                        const auto description = processor->getParameterDescription(i);
                        // Stay away from the extremes that make designs of a second long.
                        const float value = 0.75f * description.minimum + 0.25f * description.maximum;
                        processor->setParameterValue(i, description.discrete ? std::round(value) : value, nullptr,
                                                     false);
                    }
            // The warm-up lets buffers reach their final size and background designs arrive before
            // anything is counted. It pauses after blocks 19, 39 and so on up to 199, so the last
            // pause falls directly before the count.
            for (int block = 0; block < 200; ++block)
            {
                processor->process(inputs, outputs, false);
                if (block % 20 == 19)
                {
                    // The cast gives null for processors of another class, so only those with a
                    // rebuild to wait for are asked; the short sleep gives the others time.
                    if (auto* dynamics = dynamic_cast<Dynamics*>(processor.get()))
                        dynamics->waitForRebuilds();
                    if (auto* multiband = dynamic_cast<MultibandDynamics*>(processor.get()))
                        multiband->waitForRebuilds();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            // A design still on its way when the count starts is taken over during it; taking one
            // over allocates nothing either.
            long count = 0;
            {
                // The counter lives only in this inner scope, and its result is copied out before
                // the scope ends. Test messages and the checks below are thus kept out of the
                // count.
                const zelvane::test::AllocationCount allocations;
                for (int block = 0; block < 16; ++block)
                    processor->process(inputs, outputs, false);
                count = allocations.get();
            }
            EXPECT_EQ(count, 0) << (moved ? "every parameter moved" : "defaults");
            ASSERT_EQ(outputs.size(), 1u);
            EXPECT_EQ(outputs[0].getNumSamples(), 512);
        }
    }
}

// At the defaults a quiet impulse comes out where the reported latency and processing delay put
// it, whatever the block size, and silence stays silence.
TEST(EqualizerDynamicsProcessors, LatencyReportedIsLatencyMeasuredInBlocksOfAnySize)
{
    const auto registry = zelvane::test::equalizerDynamicsRegistry();
    // The run must be long enough for the delayed impulse to come out: it enters at 1000, which
    // leaves room for a delay of up to 15383 samples.
    const int length = 16384;
    const int impulseAt = 1000;
    for (const auto& type : registry->getTypes())
    {
        // 37 does not divide the length, so the last block has only 30 samples, and the impulse
        // falls on the second sample of a block (27 * 37 = 999). 65536 is longer than the whole
        // signal, which then goes through as a single block of 16384, smaller than the estimate
        // given.
        for (int blockSize : {1, 37, 512, 4096, 65536})
        {
            auto processor = registry->createProcessor(type);
            SCOPED_TRACE(processor->getName() + ", blocks of " + std::to_string(blockSize));
            ASSERT_TRUE(processor->setFormat(stereo(), stereo()));
            processor->setEstimatedBlockSize(blockSize);
            const auto info = processor->getProcessingInfo();
            // The two figures are reported apart but add up in the output, so the impulse is
            // expected late by their sum.
            const int delay = info.latency + info.processingDelay;
            // Silence runs first, then an impulse at -40 dB. A louder one could be turned down by
            // the dynamics processors, which would blur what is measured here.
            for (float amplitude : {0.0f, 0.01f})
            {
                // Both amplitudes use the same processor, so the state left by the first run has
                // to be cleared before the second.
                processor->reset();
                std::vector<float> out[2];
                for (int start = 0; start < length; start += blockSize)
                {
                    const int n = std::min(blockSize, length - start);
                    std::vector<Signal32> inputs{Signal32(2, n)};
                    for (int c = 0; c < 2; ++c)
                    {
                        // The zeros are written out, so the input does not depend on what a new
                        // signal holds.
                        std::fill_n(inputs[0].getWritePointer(c), n, 0.0f);
                        // The range includes its start and excludes its end, so exactly one block
                        // receives the impulse, whatever the block size.
                        if (impulseAt >= start && impulseAt < start + n)
                            inputs[0].getWritePointer(c)[impulseAt - start] = amplitude;
                    }
                    std::vector<Signal32> outputs;
                    processor->process(inputs, outputs, false);
                    ASSERT_EQ(outputs.size(), 1u);
                    // Each block must come back at its own length, the shorter last one too;
                    // otherwise positions in the joined output would not match positions in the
                    // input.
                    ASSERT_EQ(outputs[0].getNumSamples(), n);
                    for (int c = 0; c < 2; ++c)
                        out[c].insert(out[c].end(), outputs[0].getReadPointer(c), outputs[0].getReadPointer(c) + n);
                }
                for (int c = 0; c < 2; ++c)
                {
                    // Compares magnitudes, so an impulse that comes out inverted is found as well.
                    // Of equal peaks the first is taken.
                    const auto peak = std::max_element(out[c].begin(), out[c].end(),
                                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
                    if (amplitude == 0.0f)
                    {
                        // The largest magnitude being 0 means that every sample of the channel is
                        // 0. There is no peak to locate, so the checks below are skipped.
                        EXPECT_EQ(*peak, 0.0f) << "silence in, silence out";
                        continue;
                    }
                    EXPECT_EQ(peak - out[c].begin(), impulseAt + delay) << "channel " << c;
                    // More than half of the impulse, 0.005, has to arrive in a single sample, so a
                    // response spread thinly over many samples fails even if its highest point is
                    // in the right place.
                    EXPECT_GT(std::fabs(*peak), 0.5f * amplitude);
                }
            }
        }
    }
}
