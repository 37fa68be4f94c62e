#include "processors/restoration/DeRoomcastProcessor.h"

#include "core/streams/MemoryStream.h"
#include "dsp/processor/ProcessorDataElement.h"
#include "neural/model/NeuralModel.h"
#include "tests/dsp/restoration/ReverberantSpeech.h"
#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/processors/restoration/RestorationRegistry.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace deRoomcastProcessorTest
{
using velmor::audio::DeRoomcastProcessor;
using velmor::audio::ProcessorDataElement;
using velmor::audio::Signal32;
using D = velmor::audio::Dereverberation;
namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::test::defaultFormat;

namespace
{
constexpr double rate = 48000.0;
constexpr const char* elementName = "EarlyReflectionMagnitudes";

void set(DeRoomcastProcessor& p, int id, float value)
{
    p.setParameterValue(id, value, nullptr, false);
}

template <typename T> void put(std::vector<uint8_t>& bytes, T value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

/** channels, bins, then the values channel by channel, as the element stores them. */
std::vector<uint8_t> signalBytes(int32_t channels, int32_t bins, const std::vector<float>& values)
{
    std::vector<uint8_t> bytes;
    put(bytes, channels);
    put(bytes, bins);
    for (float v : values)
        put(bytes, v);
    return bytes;
}

ProcessorDataElement element(const std::vector<uint8_t>& bytes, const std::string& name = elementName)
{
    return ProcessorDataElement(name, bytes.data(), static_cast<int>(bytes.size()));
}

/** A flat curve of the given value, bins as the processor learns them at 48 kHz. */
Signal32 flatCurve(int channels, float value)
{
    return Signal32(channels, 4097, value);
}

/** A processor that has learnt the colouring of white noise and put it in force. */
void learn(DeRoomcastProcessor& p)
{
    set(p, D::erMode, 1.0f);
    const auto noise = material::whiteNoise(3, 48000);
    Signal32 x(p.getInputFormat().getNumChannels(), 48000, 0.0f);
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::copy(noise.begin(), noise.end(), x.getWritePointer(c));
    p.process(x, false);
    set(p, D::erMode, 2.0f);
    ASSERT_GT(p.getEarlyReflectionEstimate().getNumSamples(), 0);
}

std::vector<ProcessorDataElement> customData(DeRoomcastProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    return elements;
}

bool same(const Signal32& a, const Signal32& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int k = 0; k < a.getNumSamples(); ++k)
            if (a.getReadPointer(c)[k] != b.getReadPointer(c)[k])
                return false;
    return true;
}

/** XDG_DATA_HOME pointed at a scratch folder while it lives, so that the shared model folder is
    one of the test's own. */
class ScratchDataHome
{
public:
    ScratchDataHome()
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        m_hadOld = old != nullptr;
        if (m_hadOld)
            m_old = old;
        setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
    }
    ~ScratchDataHome()
    {
        if (m_hadOld)
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    zelvane::test::ScratchFolder m_folder;
    std::string m_old;
    bool m_hadOld = false;
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/** input -> "uconv0" -> sigmoid: a steerable voice model of the processor's bin count. */
std::vector<uint8_t> voiceModel()
{
    zelvane::test::ModelHeader header;
    header.frameSize = 2048;
    header.hopSize = 512;
    header.binCount = 1025;
    zelvane::test::ModelFileWriter writer(header);
    writer.plain("uconv0", 4, "input");
    writer.plain("sigmoid", 6, "uconv0");
    return writer.finish("sigmoid");
}
} // namespace

TEST(DeRoomcastProcessor, IsMadeByItsIdentifierWithTheDereverberationsParameters)
{
    const auto registry = zelvane::test::restorationRegistry();
    auto made = registry->createProcessor(DeRoomcastProcessor::m_uuid);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getName(), "DeRoomcast 3");
    EXPECT_EQ(made->getNumOfParameters(), 29);
    EXPECT_TRUE(made->hasUserInterface());
    EXPECT_NE(dynamic_cast<velmor::ProcessorSettingsManager*>(made.get()), nullptr);
}

// The voice model comes from the shared model folder; a missing or damaged file leaves the
// processor without it, made and usable all the same.
TEST(DeRoomcastProcessor, VoiceModelComesFromTheSharedModelFolder)
{
    ScratchDataHome home;
    const auto path = velmor::neural::NeuralModel::getModelPath("DeRoomcastDialogue.rna");
    {
        DeRoomcastProcessor missing;
        EXPECT_FALSE(missing.isVoiceModeAvailable());
        EXPECT_TRUE(missing.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    }
    const auto good = voiceModel();
    writeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    {
        DeRoomcastProcessor damaged;
        EXPECT_FALSE(damaged.isVoiceModeAvailable());
    }
    writeFile(path, good);
    DeRoomcastProcessor loaded;
    EXPECT_TRUE(loaded.isVoiceModeAvailable());
    ASSERT_TRUE(loaded.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    const auto out = loaded.process(Signal32(1, 4096, 0.0f), false);
    for (int n = 0; n < out.getNumSamples(); ++n)
        ASSERT_TRUE(std::isfinite(out.getReadPointer(0)[n]));
}

// The curve travels in the saved state only while it is in force.
TEST(DeRoomcastProcessor, CurveIsSavedOnlyWhileEnabled)
{
    DeRoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    learn(p);
    const auto learnt = p.getEarlyReflectionEstimate();
    for (float mode : {0.0f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(mode);
        set(p, D::erMode, mode);
        const auto elements = customData(p);
        if (mode != 2.0f)
        {
            EXPECT_TRUE(elements.empty());
            continue;
        }
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].getName(), elementName);
        EXPECT_EQ(elements[0].getData()->getLength(), 8 + 4 * 2 * learnt.getNumSamples());
    }

    // Through the whole state into a fresh processor: the same curve, in force.
    auto state = std::make_shared<velmor::files::MemoryStream>();
    ASSERT_TRUE(p.saveState(state));
    state->setPosition(0);
    DeRoomcastProcessor q;
    ASSERT_TRUE(q.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    ASSERT_TRUE(q.loadState(state));
    EXPECT_TRUE(same(q.getEarlyReflectionEstimate(), learnt));
    q.process(Signal32(2, 1024, 0.0f), false);
    EXPECT_TRUE(q.hasEarlyReflectionFilter());

    // An empty curve is saved as 0 channels of 0 bins, and loading it clears the curve.
    DeRoomcastProcessor empty;
    ASSERT_TRUE(empty.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    set(empty, D::erMode, 2.0f);
    const auto none = customData(empty);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].getData()->getLength(), 8);
    q.setCustomDataElements(none);
    EXPECT_EQ(q.getEarlyReflectionEstimate().getNumSamples(), 0);
}

// Only the exact name is read; of several, the last wins; a curve of another channel count
// becomes the mean of its channels on every channel of the processor.
TEST(DeRoomcastProcessor, ElementsAreMatchedByExactNameAndFollowTheChannelCount)
{
    DeRoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
    Signal32 stereo(2, 4097, 0.0f);
    for (int k = 0; k < 4097; ++k)
    {
        stereo.getWritePointer(0)[k] = 0.5f;
        stereo.getWritePointer(1)[k] = 1.5f;
    }
    p.setCustomDataElements({ProcessorDataElement("earlyReflectionMagnitudes", flatCurve(1, 0.7f)),
                             ProcessorDataElement("EarlyReflectionMagnitudes ", flatCurve(1, 0.7f))});
    EXPECT_EQ(p.getEarlyReflectionEstimate().getNumSamples(), 0);
    p.setCustomDataElements(
        {ProcessorDataElement(elementName, flatCurve(1, 0.7f)), ProcessorDataElement(elementName, stereo)});
    const auto mono = p.getEarlyReflectionEstimate();
    ASSERT_EQ(mono.getNumChannels(), 1);
    ASSERT_EQ(mono.getNumSamples(), 4097);
    EXPECT_FLOAT_EQ(mono.getReadPointer(0)[100], 1.0f);

    DeRoomcastProcessor wide;
    ASSERT_TRUE(wide.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    wide.setCustomDataElements({ProcessorDataElement(elementName, flatCurve(1, 0.7f))});
    const auto both = wide.getEarlyReflectionEstimate();
    ASSERT_EQ(both.getNumChannels(), 2);
    EXPECT_FLOAT_EQ(both.getReadPointer(0)[10], 0.7f);
    EXPECT_FLOAT_EQ(both.getReadPointer(1)[10], 0.7f);
}

// A damaged element from a state or preset changes nothing: the curve held before stays, no
// exception escapes, and the processing stays finite.
TEST(DeRoomcastProcessor, DamagedStoredCurveIsRefusedWhole)
{
    std::vector<float> good(2 * 64, 0.8f);
    auto with = [&](size_t at, float v)
    {
        auto values = good;
        values[at] = v;
        return values;
    };
    auto whole = signalBytes(2, 64, good);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"counts cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 6)},
        {"values cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"bytes after the curve",
         [&]
         {
             auto b = whole;
             b.push_back(0);
             return b;
         }()},
        {"negative channel count", signalBytes(-1, 64, good)},
        {"negative bin count", signalBytes(2, -64, good)},
        {"counts past the bytes", signalBytes(2, 0x7fffffff, good)},
        {"channels without bins", signalBytes(2, 0, {})},
        {"bins without channels", signalBytes(0, 64, {})},
        {"one bin", signalBytes(1, 1, {0.8f})},
        {"not a number", signalBytes(2, 64, with(5, std::nanf("")))},
        {"infinite", signalBytes(2, 64, with(70, INFINITY))},
        {"negative", signalBytes(2, 64, with(127, -0.5f))},
        {"zero", signalBytes(2, 64, with(0, 0.0f))},
        {"too many channels", signalBytes(65, 2, std::vector<float>(130, 1.0f))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeRoomcastProcessor p;
        ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
        p.setCustomDataElements({ProcessorDataElement(elementName, flatCurve(2, 0.7f))});
        set(p, D::erMode, 2.0f);
        const auto before = p.getEarlyReflectionEstimate();
        ASSERT_EQ(before.getNumSamples(), 4097);
        std::string error;
        EXPECT_FALSE(p.applyEarlyReflectionElement(element(c.bytes), error));
        EXPECT_FALSE(error.empty());
        EXPECT_NO_THROW(p.setCustomDataElements({element(c.bytes)}));
        EXPECT_TRUE(same(p.getEarlyReflectionEstimate(), before));
        const auto out = p.process(Signal32(2, 8192, 0.1f), false);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int n = 0; n < out.getNumSamples(); ++n)
                ASSERT_TRUE(std::isfinite(out.getReadPointer(ch)[n]));
    }
}

// A parameter moved while audio runs costs the processing no allocation: in the blocks after the
// change, for each parameter in turn, with a learnt curve in force (ER mode is moved last, so
// that the filter settings are moved while it is in force; learning itself is not steady).
TEST(DeRoomcastProcessor, ParameterChangesAllocateNothingWhileProcessing)
{
    DeRoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    p.setCustomDataElements({ProcessorDataElement(elementName, flatCurve(2, 0.8f))});
    set(p, D::erMode, 2.0f);
    const Signal32 block(2, 512, 0.1f);
    for (int i = 0; i < 100; ++i)
        p.process(block, false);
    for (int index = 0; index < p.getNumOfParameters(); ++index)
    {
        if (index == D::erMode)
            continue;
        const auto d = p.getParameterDescription(index);
        SCOPED_TRACE(d.name);
        p.setParameterValue(index, p.getParameterValue(index) != d.maximum ? d.maximum : d.minimum, nullptr, false);
        long count = 0;
        {
            const zelvane::test::AllocationCount allocations;
            for (int i = 0; i < 4; ++i)
                p.process(block, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0);
    }
    for (float mode : {0.0f, 2.0f})
    {
        SCOPED_TRACE(mode);
        set(p, D::erMode, mode);
        long count = 0;
        {
            const zelvane::test::AllocationCount allocations;
            for (int i = 0; i < 4; ++i)
                p.process(block, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0);
    }
}

// Learning the early reflections is steady processing too: once its first frames have been seen,
// it allocates nothing.
TEST(DeRoomcastProcessor, LearningAllocatesNothingOnceRunning)
{
    DeRoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
    set(p, D::erMode, 1.0f);
    const auto noise = material::whiteNoise(3, 512 * 300);
    auto block = [&](int b)
    {
        Signal32 x(2, 512);
        for (int c = 0; c < 2; ++c)
            std::copy(noise.begin() + b * 512, noise.begin() + (b + 1) * 512, x.getWritePointer(c));
        return x;
    };
    std::vector<Signal32> blocks;
    for (int b = 0; b < 300; ++b)
        blocks.push_back(block(b));
    for (int b = 0; b < 200; ++b)
        p.process(blocks[static_cast<size_t>(b)], false);
    ASSERT_GT(p.getEarlyReflectionEstimate().getNumSamples(), 0);
    long count = 0;
    {
        const zelvane::test::AllocationCount allocations;
        for (int b = 200; b < 300; ++b)
            p.process(blocks[static_cast<size_t>(b)], false);
        count = allocations.get();
    }
    EXPECT_EQ(count, 0);
}

namespace
{
material::Samples reverberant(const material::Samples& dry, double rt60, double directToReverb)
{
    const auto wet =
        zelvane::test::convolved(dry, zelvane::test::exponentialNoiseResponse(rt60, rate, 11, directToReverb));
    return material::Samples(wet.begin(), wet.begin() + static_cast<std::ptrdiff_t>(dry.size()));
}

std::vector<float> run(DeRoomcastProcessor& p, const material::Samples& x)
{
    return metrics::processAligned(p, {x}, 1024).front();
}
} // namespace

// Speech through synthetic rooms of known reverb time, with the direct sound as strong as the
// reverb and 6 dB above it: the automatic estimate, read from the processor's parameter, lies
// within 20 % of the room's.
TEST(DeRoomcastProcessor, ReverbTimeEstimateMatchesTheRoom)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    for (double directToReverb : {0.0, 6.0})
        for (double rt60 : {0.3, 0.6, 1.2, 2.0})
        {
            SCOPED_TRACE(::testing::Message() << "RT60 " << rt60 << " s, direct to reverb " << directToReverb << " dB");
            DeRoomcastProcessor p;
            p.initializePresetHandling(&p);
            ASSERT_TRUE(p.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
            set(p, D::processingMode, 1.0f);
            set(p, D::estimateReverbTime, 1.0f);
            run(p, reverberant(dry, rt60, directToReverb));
            const float estimate = p.getParameterValue(D::reverbTime);
            std::cout << "RT60 " << rt60 << " s, D/R " << directToReverb << " dB: estimate " << estimate << " s"
                      << std::endl;
            EXPECT_NEAR(estimate, rt60, 0.2 * rt60);
        }
}

// SI-SDR against the dry speech, before and after: the processor at its defaults never makes
// reverberant speech worse (0.1 dB allows for a change too small to hear where nothing can be
// gained: a short room with a strong direct sound), and told the room's reverb time (or estimating
// it) it gains, the more the longer the room.
TEST(DeRoomcastProcessor, ReverbRemovalBringsReverberantSpeechCloserToTheDrySpeech)
{
    const auto& dry = zelvane::test::dryTestSpeech(rate);
    if (dry.empty())
        GTEST_SKIP() << "espeak-ng or sox missing";
    struct Case
    {
        double rt60;
        double directToReverb;
        double gain; // what a known or estimated reverb time must gain at least
    };
    const Case cases[] = {{0.3, 0.0, -0.3}, {0.6, 0.0, 0.5}, {1.2, 0.0, 1.2}, {2.0, 0.0, 1.8},
                          {0.3, 6.0, -0.3}, {0.6, 6.0, 0.3}, {1.2, 6.0, 0.6}, {2.0, 6.0, 0.4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "RT60 " << c.rt60 << " s, direct to reverb " << c.directToReverb << " dB");
        const auto wet = reverberant(dry, c.rt60, c.directToReverb);
        const double before = metrics::siSdrDb(dry, wet);
        DeRoomcastProcessor defaults;
        ASSERT_TRUE(defaults.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        const double atDefaults = metrics::siSdrDb(dry, run(defaults, wet));
        DeRoomcastProcessor told;
        ASSERT_TRUE(told.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(told, D::processingMode, 1.0f);
        set(told, D::reverbTime, static_cast<float>(c.rt60));
        const double withRoom = metrics::siSdrDb(dry, run(told, wet));
        DeRoomcastProcessor estimating;
        ASSERT_TRUE(estimating.setFormat(defaultFormat(1, rate), defaultFormat(1, rate)));
        set(estimating, D::processingMode, 1.0f);
        set(estimating, D::estimateReverbTime, 1.0f);
        const double estimated = metrics::siSdrDb(dry, run(estimating, wet));
        std::cout << "RT60 " << c.rt60 << " s, D/R " << c.directToReverb << " dB: SI-SDR " << before << " dB, defaults "
                  << atDefaults << " dB, reverb time given " << withRoom << " dB, estimated " << estimated << " dB"
                  << std::endl;
        EXPECT_GE(atDefaults, before - 0.1);
        EXPECT_GT(withRoom, before + c.gain);
        EXPECT_GT(estimated, before + c.gain);
    }
}
} // namespace deRoomcastProcessorTest
