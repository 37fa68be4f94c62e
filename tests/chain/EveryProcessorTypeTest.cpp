// Every registered processor type, made the way a chain makes it: constructed by the factory,
// run at two rates, its state and a chain file holding it read back, its delay measured.
#include "chain/editor/ChainFile.h"
#include "chain/factory/ProcessorFactory.h"
#include "chain/factory/ProcessorTypes.h"
#include "core/files/File.h"
#include "core/streams/MemoryStream.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace everyProcessorTypeTest
{
namespace
{
using namespace velmor::audio;

AudioFormat stereoAt(double rate)
{
    AudioFormat f;
    f.setSampleRate(rate);
    f.createDefaultChannelMapping(2);
    return f;
}

Signal32 noise(int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    Signal32 s(Signal<float>(2, length, 0.0f));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = gaussian(random);
    return s;
}

std::string stateOf(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    std::string bytes(static_cast<std::size_t>(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

bool loadStateInto(BaseAudioProcessor& processor, const std::string& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    stream->write(bytes.data(), static_cast<int>(bytes.size()));
    stream->setPosition(0);
    return processor.loadState(stream);
}

/** The input run through in blocks of 512, channel 0 of every block joined. */
struct Pass
{
    std::vector<float> in;
    std::vector<float> out;
    bool finite = true;
    bool channelsKept = true;
    /** Input taken in when the first output came, and how much came: a processor that holds
        its delay back gives its first sample that much input late. */
    long takenAtFirstOutput = -1;
    long firstOutput = 0;
};

Pass runThrough(BaseAudioProcessor& processor, int length, bool bypass)
{
    Pass run;
    const Signal32 input = noise(length, 5);
    for (int start = 0; start < length; start += 512)
    {
        const int n = std::min(512, length - start);
        Signal32 block(Signal<float>(2, n, 0.0f));
        for (int c = 0; c < 2; ++c)
            std::copy_n(input.getReadPointer(c) + start, n, block.getWritePointer(c));
        const Signal32 out = processor.process(block, bypass);
        // A block may come back empty while a delayed processor fills up.
        run.channelsKept = run.channelsKept && (out.getNumSamples() == 0 || out.getNumChannels() == 2);
        run.in.insert(run.in.end(), block.getReadPointer(0), block.getReadPointer(0) + n);
        if (run.takenAtFirstOutput < 0 && out.getNumSamples() > 0)
        {
            run.takenAtFirstOutput = static_cast<long>(run.in.size());
            run.firstOutput = out.getNumSamples();
        }
        if (out.getNumChannels() < 1)
            continue;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float v = out.getReadPointer(0)[i];
            run.finite = run.finite && std::isfinite(v);
            run.out.push_back(v);
        }
    }
    return run;
}

/** The lag in 0..maximumLag at which out best matches in, and how well (normalised). */
std::pair<int, double> bestLag(const Pass& run, int maximumLag)
{
    int best = -1;
    double bestScore = 0.0;
    const std::size_t length = std::min(run.in.size(), run.out.size());
    for (int lag = 0; lag <= maximumLag && static_cast<std::size_t>(lag) < length / 2; ++lag)
    {
        double cross = 0.0, inEnergy = 0.0, outEnergy = 0.0;
        for (std::size_t i = static_cast<std::size_t>(lag); i < length; ++i)
        {
            const double a = run.in[i - static_cast<std::size_t>(lag)];
            const double b = run.out[i];
            cross += a * b;
            inEnergy += a * a;
            outEnergy += b * b;
        }
        // An inverted output follows the input as well.
        const double score =
            inEnergy > 0.0 && outEnergy > 0.0 ? std::fabs(cross) / std::sqrt(inEnergy * outEnergy) : 0.0;
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return {best, bestScore};
}

/** A value of the parameter other than its default, inside its range. */
float otherValue(const BaseAudioProcessor& processor, int index)
{
    float minimum = 0.0f, maximum = 0.0f;
    processor.getParameterRange(index, minimum, maximum);
    const float current = processor.getParameterValue(index);
    const float candidate = std::round(minimum + (maximum - minimum) * 0.375f);
    return candidate != current ? candidate : maximum;
}
} // namespace

class EveryProcessorType : public ::testing::TestWithParam<ProcessorType>
{
};

TEST_P(EveryProcessorType, ConstructsRunsRoundTripsAndReportsItsDelay)
{
    const ProcessorType type = GetParam();
    ProcessorFactory factory(nullptr, nullptr);
    ASSERT_TRUE(factory.canCreate(type.type)) << type.className << " has no class";

    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        auto processor = factory.createProcessor(type.type);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getUniqueIdentifier(), type.type);
        if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(processor.get()))
            chain->setProcessorFactory(&factory);
        ASSERT_TRUE(processor->setFormat(stereoAt(rate), stereoAt(rate)));
        processor->setEstimatedBlockSize(512);

        // A second of noise comes out finite, in as many channels.
        const Pass processed = runThrough(*processor, static_cast<int>(rate), false);
        EXPECT_TRUE(processed.finite);
        EXPECT_TRUE(processed.channelsKept);

        // Processed and bypassed: how late the input comes back, shifted in the stream or held
        // back (the stream as much shorter).
        processor->reset();
        const ProcessingInfo info = processor->getProcessingInfo();
        const int reported = info.latency + info.processingDelay;
        const Pass bypassed = runThrough(*processor, static_cast<int>(rate), true);
        // Measured on the processed stream where it follows the input (a generator or a wet reverb
        // does not), else on the bypassed one.
        const auto [processedLag, processedMatch] = bestLag(processed, reported + 2048);
        const bool followed = processedMatch >= 0.5;
        const Pass& measured = followed ? processed : bypassed;
        const auto [lag, match] = followed ? std::make_pair(processedLag, processedMatch) : bestLag(bypassed, reported + 2048);
        if (!followed)
            EXPECT_GT(match, 0.9) << "the bypassed output does not follow the input";
        const long heldBack = measured.takenAtFirstOutput - measured.firstOutput;
        if (lag > 0 || heldBack == 0)
        {
            // Late in the stream: by exactly the reported delay.
            EXPECT_EQ(lag, reported);
            EXPECT_EQ(heldBack, 0);
        }
        else
        {
            // Held back and given out in step with the input: never later than reported (a
            // frame-based processor gives out a frame's worth as soon as it is complete).
            EXPECT_LE(heldBack, reported);
        }
    }

    // The state, with a parameter away from its default, reads back into a new instance.
    auto original = factory.createProcessor(type.type);
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(original.get()))
        chain->setProcessorFactory(&factory);
    ASSERT_TRUE(original->setFormat(stereoAt(48000.0), stereoAt(48000.0)));
    for (int i = 0; i < original->getNumOfParameters(); ++i)
        if (original->hasParameter(i))
        {
            original->setParameterValue(i, otherValue(*original, i), nullptr, false);
            break;
        }
    const std::string saved = stateOf(*original);
    auto copy = factory.createProcessor(type.type);
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(copy.get()))
        chain->setProcessorFactory(&factory);
    ASSERT_TRUE(copy->setFormat(stereoAt(48000.0), stereoAt(48000.0)));
    ASSERT_TRUE(loadStateInto(*copy, saved));
    EXPECT_EQ(stateOf(*copy), saved);
    for (int i = 0; i < original->getNumOfParameters(); ++i)
        if (original->hasParameter(i))
            EXPECT_EQ(copy->getParameterValue(i), original->getParameterValue(i)) << "parameter " << i;

    // A chain file holding it reads back into a chain that saves the same state.
    const zelvane::test::ScratchFolder folder;
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    chain->addProcessor(0, original);
    chain->setFormat(stereoAt(48000.0), stereoAt(48000.0));
    const velmor::files::File file(folder.child("one.chain"));
    std::string error;
    ASSERT_TRUE(ChainFile::save(file, *chain, error)) << error;
    const ChainFile::LoadResult loaded = ChainFile::load(file, factory, *chain);
    ASSERT_NE(loaded.chain, nullptr) << loaded.error;
    ASSERT_EQ(loaded.chain->getNumOfProcessors(), 1);
    EXPECT_EQ(stateOf(*loaded.chain), stateOf(*chain));
}

std::vector<ProcessorType> everyType()
{
    std::vector<ProcessorType> types;
    for (const auto& type : getProcessorTypes())
        // A plug-in without a plug-in has nothing to run; the plug-in tests host a real one.
        if (type.type != JuceProcessorWrapper::m_uuid)
            types.push_back(type);
    return types;
}

INSTANTIATE_TEST_SUITE_P(Factory, EveryProcessorType, ::testing::ValuesIn(everyType()),
                         [](const auto& info)
                         {
                             std::string name;
                             for (const char c : std::string(info.param.className))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });
} // namespace everyProcessorTypeTest
