/*
 * Checks how the neural processors turn a model's mask into gain, how settings steer the model,
 * and what happens when a model is missing, damaged or reloaded. Most tests load a small in-memory
 * model, set parameters, call prepare() for the format and reset, and then either stream audio
 * through process() or hand magnitudes and a mask straight to processModelOutput(). The first
 * route covers the whole path with a tolerance, the second isolates the gain and envelope
 * arithmetic. One test writes model files to the shared model folder and removes them again,
 * because other tests expect that folder to lack them.
 */
#include "core/files/SystemFolders.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "processors/neural/ZaRazaProcessor.h"
#include "tests/processors/neural/NeuralTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace baseRNAProcessorTest
{
using namespace velmor::audio;
using namespace zelvane::test;

namespace
{
// Bin frequencies and the prepared format both derive from this rate; the envelope test writes
// 48000 out in its own formula, so the two must change together.
constexpr double rate = 48000.0;

// Mono tone with a peak of 0.5. At the default 200 Hz one period is 240 samples at 48 kHz.
Signal32 sine(int length, double frequency = 200.0)
{
    Signal32 signal(1, length);
    for (int i = 0; i < length; ++i)
        signal.getWritePointer(0)[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * frequency * i / rate));
    return signal;
}

/** Output RMS over input RMS once the stream has settled. */
double steadyGain(BaseRNAProcessor& processor)
{
    // 49152 samples, a little over one second at 48 kHz, fed in blocks of 512.
    const int length = 96 * 512;
    const Signal32 input = sine(length);
    std::vector<float> output;
    for (int start = 0; start < length; start += 512)
    {
        Signal32 block(1, 512);
        for (int i = 0; i < 512; ++i)
            block.getWritePointer(0)[i] = input.getReadPointer(0)[start + i];
        // The output is gathered by its own sample count, so a block that returns more or fewer
        // samples than it was given does no harm here.
        const Signal32 out = processor.process(block, false);
        for (int i = 0; i < out.getNumSamples(); ++i)
            output.push_back(out.getReadPointer(0)[i]);
    }
    double in = 0.0;
    double out = 0.0;
    // The first half is dropped so that start-up and smoothing don't count. The processing delay
    // is not compensated: it merely shifts the tone, and over some 100 periods a shift barely
    // changes the RMS.
    const size_t from = output.size() / 2;
    for (size_t i = from; i < output.size(); ++i)
    {
        in += static_cast<double>(input.getReadPointer(0)[i]) * input.getReadPointer(0)[i];
        out += static_cast<double>(output[i]) * output[i];
    }
    return std::sqrt(out / in);
}

// Call this after loading the model, so that the format is applied to it. The assertion leaves
// only this helper, not the calling test, when the format is refused.
void prepare(BaseAudioProcessor& processor)
{
    const auto format = testFormat(1, rate);
    ASSERT_TRUE(processor.setFormat(format, format));
    processor.reset();
}

// A model whose mask is 0.5 while the control is neutral; the control shifts that value, which
// makes steering visible in the output level.
std::vector<uint8_t> goodModel()
{
    return steerableMaskModel(1, 0.5f);
}
} // namespace

// The gain is a + (1 - a) x mask, where a is the maximum attenuation as a linear factor. It is
// measured once as a level through the whole path and once directly for single frames.
TEST(BaseRNAProcessor, ConstantMaskGivesTheExpectedAttenuation)
{
    struct Case
    {
        // In dB, zero or negative. At 0 dB the factor is 1, so the mask has no effect and the
        // level must stay unchanged.
        float maximumAttenuation;
        float sensitivity;
        // The mask expected after steering. A sensitivity of -4 gives 0.5 + 0.2 = 0.7, 6 gives 0.5
        // - 0.3 = 0.2, and 100 would give -4.5, which is held at 0.
        float mask;
    };
    // Without inversion the control adds -0.05 per percent of sensitivity to the mask of 0.5.
    const Case cases[] = {{-60.0f, 0.0f, 0.5f},  {-20.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.5f},
                          {-60.0f, -4.0f, 0.7f}, {-20.0f, 6.0f, 0.2f}, {-20.0f, 100.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.maximumAttenuation) + " dB, " + std::to_string(c.sensitivity) + " %");
        RiDodaProcessor processor;
        ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(goodModel()), false));
        processor.setParameterValue(BaseRNAProcessor::maximumAttenuationIndex, c.maximumAttenuation, nullptr, false);
        processor.setParameterValue(BaseRNAProcessor::sensitivityIndex, c.sensitivity, nullptr, false);
        prepare(processor);
        // For -20 dB a is 0.1, so a mask of 0.5 gives 0.55, 0.2 gives 0.28, and 0 leaves the floor
        // of 0.1.
        const double a = std::pow(10.0, c.maximumAttenuation / 20.0);
        const double expected = a + (1.0 - a) * c.mask;
        // Through the whole path the engine re-estimates the phase of attenuated bins above
        // 1 kHz, where a 64-sample frame leaks part of the 200 Hz tone: the level is close, and
        // exact only where nothing is attenuated.
        EXPECT_NEAR(steadyGain(processor), expected, (expected < 1.0 ? 0.04 : 0.001) * expected + 1e-4);

        // The gain itself, frame by frame, is exact.
        const Signal32 magnitudes(1, testBins, 1.0f);
        // The steered mask is passed in by hand, so neither the model nor the sensitivity plays a
        // part in this result.
        const Signal32 gain = processor.processModelOutput(magnitudes, Signal32(1, testBins, c.mask));
        for (int k = 0; k < testBins; ++k)
            ASSERT_FLOAT_EQ(gain.getReadPointer(0)[k], static_cast<float>(expected));
        // Soloing the noise turns the gain into its complement: what was kept at 0.55 now comes
        // out at 0.45.
        processor.setParameterValue(BaseRNAProcessor::soloNoiseIndex, 1.0f, nullptr, false);
        const Signal32 removed = processor.processModelOutput(magnitudes, Signal32(1, testBins, c.mask));
        EXPECT_FLOAT_EQ(removed.getReadPointer(0)[0], 1.0f - static_cast<float>(expected));
    }
}

// A newly loaded model knows nothing of earlier settings, so the load itself must hand over the
// control value and the emphasis offsets. Waiting for the next parameter change would leave it
// unsteered.
TEST(BaseRNAProcessor, AReloadIsSteeredByThePresentSettingsAtOnce)
{
    RiDodaProcessor processor;
    ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(goodModel()), false));
    processor.setParameterValue(BaseRNAProcessor::sensitivityIndex, -4.0f, nullptr, false);
    processor.setParameterValue(BaseRNAProcessor::lowShelfEnableIndex, 1.0f, nullptr, false);
    processor.setParameterValue(BaseRNAProcessor::lowShelfEmphasisIndex, 50.0f, nullptr, false);
    prepare(processor);
    // Runs the first model with these settings, so that the reload happens in mid-use and not on
    // an untouched processor.
    processor.process(sine(512), false);

    // No parameter changes after the reload.
    ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(goodModel()), false));
    // -4 percent x -0.05 = 0.2. It is read before any further block is processed, so it can only
    // come from the load.
    EXPECT_FLOAT_EQ(processor.getControlValue(), 0.2f);
    const auto offsets = processor.getControlOffsets();
    ASSERT_EQ(static_cast<int>(offsets.size()), testBins);
    std::vector<float> frequencies;
    // Centre frequency of bin k. With a 64-sample frame the bins lie 750 Hz apart.
    for (int k = 0; k < testBins; ++k)
        frequencies.push_back(static_cast<float>(k * rate / testFrame));
    const Signal32 expected = processor.getEmphasisOffsets(frequencies);
    for (int k = 0; k < testBins; ++k)
        EXPECT_FLOAT_EQ(offsets[static_cast<size_t>(k)], expected.getReadPointer(0)[k]) << k;
    // Guards the comparison above, which would also hold if both sides were flat.
    EXPECT_LT(offsets[0], -1.0f) << "a 5 dB low shelf lowers the control at 0 Hz by 2.5";
}

// A failed load must report false and a reason without throwing, and leave the earlier model, its
// delay and its sound as they were.
TEST(BaseRNAProcessor, DamagedModelFilesKeepTheWorkingModel)
{
    const auto good = goodModel();
    auto flipped = good;
    // Inverting the first byte spoils the tag while the length stays right, so the length alone
    // can't reveal the damage.
    flipped[0] ^= 0xff;
    struct Case
    {
        const char* name;
        std::shared_ptr<velmor::files::InputStream> stream;
    };
    // Reading moves a stream forward, so each one serves a single case. The last entry is a null
    // pointer, which must be refused like a bad file.
    const Case cases[] = {
        {"empty", ModelFileWriter::toStream({})},
        {"first half", ModelFileWriter::toStream(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2))},
        {"all but the last byte", ModelFileWriter::toStream(std::vector<uint8_t>(good.begin(), good.end() - 1))},
        {"damaged tag", ModelFileWriter::toStream(flipped)},
        {"reader exception", std::make_shared<ThrowingStream>()},
        {"no stream", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RiDodaProcessor processor;
        ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(good), false));
        processor.setParameterValue(BaseRNAProcessor::maximumAttenuationIndex, -20.0f, nullptr, false);
        prepare(processor);
        const auto before = processor.getProcessingInfo();
        // Puts audio through the model first, so the failed load meets an engine that is already
        // running.
        processor.process(sine(4096), false);

        // Starts as true so that the check below passes only if the call really returned false;
        // after an exception it would still be true.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = processor.loadModel(c.stream, false));
        EXPECT_FALSE(loaded);
        // Having a model and having a load error are not exclusive: the error describes the latest
        // attempt, the model is the one still in use.
        EXPECT_TRUE(processor.hasModel());
        EXPECT_FALSE(processor.getModelLoadError().empty());
        EXPECT_EQ(processor.getProcessingInfo().processingDelay, before.processingDelay);
        processor.reset();
        // At -20 dB and a mask of 0.5 the level is 0.55, the same as before the failed load.
        EXPECT_NEAR(steadyGain(processor), 0.1 + 0.9 * 0.5, 0.02);
    }
}

// The expected file must be absent from the model folder. Parameters can still be set and read
// back, but they don't touch the audio.
TEST(BaseRNAProcessor, WithoutItsModelAudioPassesThroughUnchanged)
{
    RiDodaProcessor processor;
    EXPECT_FALSE(processor.hasModel());
    EXPECT_EQ(processor.getModelFilePath(), velmor::neural::NeuralModel::getModelPath("RiDoda.rna"));
    processor.setParameterValue(BaseRNAProcessor::sensitivityIndex, 50.0f, nullptr, false);
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::sensitivityIndex), 50.0f);
    for (int channels : {1, 2})
    {
        const auto format = testFormat(channels, 44100.0);
        ASSERT_TRUE(processor.setFormat(format, format));
        processor.reset();
        // With no model there is nothing to wait for, so the delay reported to the host must be
        // zero.
        EXPECT_EQ(processor.getProcessingInfo().processingDelay, 0);
        // A length that is no multiple of the frame or hop shows that nothing is held back for a
        // full frame.
        Signal32 input(channels, 777);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 777; ++i)
                input.getWritePointer(c)[i] = static_cast<float>(std::sin(0.01 * i * (c + 1)));
        const Signal32 output = processor.process(input, false);
        ASSERT_EQ(output.getNumSamples(), 777);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 777; ++i)
                ASSERT_EQ(output.getReadPointer(c)[i], input.getReadPointer(c)[i]);
    }
}

// The processors look for their file when constructed, so it has to be in place before the object
// is created.
TEST(BaseRNAProcessor, ModelsAreFoundInTheSharedModelFolder)
{
    ASSERT_TRUE(velmor::files::SystemFolders::createFolder(velmor::neural::NeuralModel::getModelFolder()));
    const auto write = [](const std::string& name)
    {
        const auto bytes = goodModel();
        // The stream is a temporary: it closes at the end of this statement, so the file is
        // complete before a processor opens it.
        std::ofstream(velmor::neural::NeuralModel::getModelPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(ZaRazaProcessor::modelFileName);
    {
        ZaRazaProcessor processor;
        EXPECT_TRUE(processor.hasModel());
    }
    std::remove(velmor::neural::NeuralModel::getModelPath(ZaRazaProcessor::modelFileName).c_str());

    // Every setting of the choice reloads; values other than 1 and 2 take the latest model.
    write("VadizezAdivirud1_1_0.rna");
    ExtractProcessor extract;
    // Only version 1_1_0 has been written, and the default choice asks for another file, so
    // nothing loads yet.
    EXPECT_FALSE(extract.hasModel());
    // The order matters: the first choice is the one with a file, and the later ones show that a
    // failed reload keeps it.
    const std::pair<int, const char*> choices[] = {{1, "VadizezAdivirud1_1_0.rna"},
                                                   {2, "VadizezAdivirud1_0_0.rna"},
                                                   {0, "VadizezAdivirud.rna"},
                                                   {7, "VadizezAdivirud.rna"}};
    for (const auto& [value, file] : choices)
    {
        extract.setProperty(ExtractProcessor::modelChoiceId, value, true);
        // The path follows the choice even when the load fails, so it names the wanted file and
        // not the one in use.
        EXPECT_EQ(extract.getModelFilePath(), velmor::neural::NeuralModel::getModelPath(file));
        // The version that loaded keeps working when a later choice is missing.
        EXPECT_TRUE(extract.hasModel());
    }
    std::remove(velmor::neural::NeuralModel::getModelPath("VadizezAdivirud1_1_0.rna").c_str());
}

// With all three switches off no offsets reach the model whatever the emphasis; one switch
// on applies the offsets of all three bands, and an emphasis of 0 is flat.
TEST(BaseRNAProcessor, EmphasisSwitchesDecideWhetherOffsetsReachTheModel)
{
    RiDodaProcessor processor;
    ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(goodModel()), false));
    prepare(processor);
    processor.setParameterValue(BaseRNAProcessor::highShelfEmphasisIndex, -60.0f, nullptr, false);
    processor.setParameterValue(BaseRNAProcessor::lowShelfEmphasisIndex, 80.0f, nullptr, false);
    // Settings reach the model during processing, so a block is run before each look at the
    // offsets.
    processor.process(sine(512), false);
    EXPECT_TRUE(processor.getControlOffsets().empty());

    // The peak's own emphasis is still 0, so the offsets seen next come from the two shelves,
    // whose switches stay off.
    processor.setParameterValue(BaseRNAProcessor::peakEnableIndex, 1.0f, nullptr, false);
    processor.process(sine(512), false);
    const auto offsets = processor.getControlOffsets();
    ASSERT_EQ(static_cast<int>(offsets.size()), testBins);
    // The low shelf (+8 dB) lowers the control at 0 Hz by 4; the high shelf (-6 dB) raises it
    // by 3 at the top.
    EXPECT_NEAR(offsets.front(), -4.0f, 0.05f);
    EXPECT_NEAR(offsets.back(), 3.0f, 0.05f);

    processor.setParameterValue(BaseRNAProcessor::peakEnableIndex, 0.0f, nullptr, false);
    processor.process(sine(512), false);
    // Switching off must remove the offsets, not leave a list of old values or zeros.
    EXPECT_TRUE(processor.getControlOffsets().empty());
}

// A format change empties the envelopes, so the first frame copies its level; a reset zeroes
// them and keeps their size.
TEST(BaseRNAProcessor, EnvelopesStartFromTheFirstFrameAndResetToZero)
{
    RiDodaProcessor processor;
    ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(goodModel()), false));
    prepare(processor);
    Signal32 input;
    Signal32 removed;
    // Taking succeeds even before the first frame; the empty signal shows that no level exists
    // yet.
    ASSERT_TRUE(processor.takeEnvelopes(input, removed));
    EXPECT_EQ(input.getNumSamples(), 0);

    Signal32 magnitudes(1, testBins, 16.0f);
    processor.processModelOutput(magnitudes, Signal32(1, testBins, 0.5f));
    ASSERT_TRUE(processor.takeEnvelopes(input, removed));
    ASSERT_EQ(input.getNumSamples(), testBins);
    // The level of a magnitude of 16 in a 64-sample frame is 16 x 4 / 64.
    EXPECT_FLOAT_EQ(input.getReadPointer(0)[3], 1.0f);
    // The removed level is the input level times 1 - gain. At the default -60 dB a is 0.001, so
    // the gain is 0.5005 and 0.4995 is removed.
    EXPECT_FLOAT_EQ(removed.getReadPointer(0)[3], 1.0f - (0.001f + 0.999f * 0.5f));

    // A fall is smoothed by at most 96 dB a second: one hop of 16 samples at 48 kHz.
    processor.processModelOutput(Signal32(1, testBins, 0.0f), Signal32(1, testBins, 0.5f));
    ASSERT_TRUE(processor.takeEnvelopes(input, removed));
    // One hop allows a fall of 16 x 96 / 48000 = 0.032 dB, so the level goes from 1 to about
    // 0.9963 although the input is silent.
    EXPECT_NEAR(input.getReadPointer(0)[3], std::pow(10.0, -(16.0 * 96.0 / 48000.0) / 20.0), 1e-6);

    processor.reset();
    ASSERT_TRUE(processor.takeEnvelopes(input, removed));
    ASSERT_EQ(input.getNumSamples(), testBins);
    EXPECT_EQ(input.getReadPointer(0)[3], 0.0f);
    EXPECT_EQ(removed.getReadPointer(0)[3], 0.0f);
}

// Pins down the names, the control direction of two processors and the properties through which
// the model choice is shown and kept.
TEST(BaseRNAProcessor, NamesIdentifiersAndExtractPreferences)
{
    EXPECT_EQ(RiDodaProcessor().getName(), "RiDoda");
    EXPECT_EQ(ZaRazaProcessor().getName(), "ZaRaza:Dialogue");
    EXPECT_FALSE(RiDodaProcessor::invertControl);
    EXPECT_TRUE(ZaRazaProcessor::invertControl);
    ExtractProcessor extract;
    EXPECT_EQ(extract.getName(), "Extract:Dialogue");
    std::list<std::shared_ptr<velmor::BasePropertyRepresentation>> preferences;
    extract.getPreferencesProperties(preferences);
    ASSERT_EQ(preferences.size(), 2u);
    // The choice is expected last in the list. The cast gives null for another type, and the
    // assertion then stops before it is used.
    auto* choice = dynamic_cast<velmor::MultipleChoiceBase*>(preferences.back().get());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getPropertyId(), ExtractProcessor::modelChoiceId);
    EXPECT_EQ(choice->getChoices().size(), 3u);
    std::list<std::tuple<int, std::string>> persistent;
    extract.getPersistentProperties(persistent);
    ASSERT_EQ(persistent.size(), 1u);
    EXPECT_EQ(std::get<1>(persistent.front()), "ModelID");
}
} // namespace baseRNAProcessorTest
