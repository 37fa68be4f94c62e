/*
 * Checks that AudioProcessingReader hands out a source's samples, run through an optional
 * processor, at the right place and in the right number. The sources compute a sample from its
 * index, so the output can be compared with the source at a known position without stored audio.
 * The flow under test is the same throughout: the reader pulls blocks from the source, passes them
 * to the processor, queues the result and serves requests of another size from it. Around that
 * path the tests seek, pause, bypass, change format, run into the end of the source and let
 * several readers share one processor, whose held samples must not leak from one stream into the
 * next.
 */
#include "model/readers/AudioProcessingReader.h"

#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/readers/ReaderTestSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace zelvane::test;
using velmor::audio::AudioFormat;
using velmor::audio::AudioProcessingReader;
using velmor::audio::BaseAudioProcessor;
using velmor::audio::BaseAudioReader;
using velmor::audio::CompositeAudioProcessor;
using velmor::audio::ProcessingInfo;

namespace
{
/** A seekable ramp that counts its reads; silence past its length. */
class CountingReader : public FunctionReader
{
public:
    // The ramp stays below 100000, where a float still holds whole and half numbers exactly, so
    // the tests can compare with ASSERT_EQ. Neighbouring samples differ by 1 and neighbouring
    // channels by 0.5, which makes a shift by one sample or a swapped channel show up.
    CountingReader(int channels, double rate, long long length)
        : FunctionReader(channels, rate, length,
                         [](long long i, int c)
                         { return static_cast<float>(i % 100000) + 0.5f * static_cast<float>(c); })
    {
    }
    float value(long long index, int channel) const { return at(index, channel); }
};

/** Doubles the length by repeating every sample. */
class DoublingProcessor : public BaseAudioProcessor
{
public:
    // The ratio has to agree with what process() does without bypass, because the reader's
    // position and length are expected to follow it.
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.lengthRatio = 2.0;
        return info;
    }
    Signal32 process(const Signal32& input, bool bypass) override
    {
        // Under bypass the input goes back at its own length, so the announced ratio of 2 does not
        // hold for such a block.
        if (bypass)
            return input;
        Signal32 out(input.getNumChannels(), input.getNumSamples() * 2);
        // Input 1, 2, 3 becomes 1, 1, 2, 2, 3, 3: sample i lands at 2i and 2i + 1.
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                out.getWritePointer(c)[2 * i] = out.getWritePointer(c)[2 * i + 1] = input.getReadPointer(c)[i];
        return out;
    }
};

/** Records flushes, resets, positions and pauses; adds 1 to every sample. */
class ObservingProcessor : public BaseAudioProcessor
{
public:
    void flush() override { ++flushes; }
    void reset() override { ++resets; }
    // Keeps just the latest position; the initial -1 tells "not called yet" from a seek to 0.
    void setProcessingPosition(int64_t position) override { lastPosition = position; }
    void setPaused(bool paused) override { pausedState = paused; }
    // The added 1 marks samples that went through the processor: silence comes out as 1.0, and
    // source sample 5000 of channel 0 as 5001. The bypass flag is ignored.
    Signal32 process(const Signal32& input, bool) override { return Signal32(input + 1.0f); }
    int flushes = 0;
    int resets = 0;
    int64_t lastPosition = -1;
    bool pausedState = false;
};

// For reads that must be filled completely. EXPECT is used since the ASSERT macros return without
// a value and so cannot stand in a function that returns a signal; after a short read the test
// goes on with the block as it is.
Signal32 pull(AudioProcessingReader& reader, int channels, int length)
{
    Signal32 out(channels, length);
    EXPECT_EQ(reader.read(out), length);
    return out;
}

/** Each channel a tone of its own, with a frequency per stream so that streams differ. */
std::shared_ptr<FunctionReader> toneReader(long long length, double hertz)
{
    // Channel 0 runs at the given frequency and channel 1 at one and a half times it, so 440 Hz is
    // paired with 660 Hz. Samples left over from another channel or stream would therefore not
    // match.
    return std::make_shared<FunctionReader>(
        2, 44100.0, length,
        [hertz](long long i, int c)
        {
            const double t = static_cast<double>(i) / 44100.0;
            return 0.25f * static_cast<float>(std::sin(6.283185307179586 * hertz * (1.0 + 0.5 * c) * t));
        });
}

/** The restoration elements as the cleaning wizard sets them up: de-click, de-hum and de-noise
    bypassed, de-clip running with nothing enabled, an empty user chain behind them. */
std::shared_ptr<CompositeAudioProcessor> idleRestorationChain(const AudioFormat& format)
{
    namespace audio = velmor::audio;
    auto chain = std::make_shared<CompositeAudioProcessor>();
    auto vizivoder = std::make_shared<audio::Vizivoder>();
    chain->addProcessor(-1, std::make_shared<audio::Durureper>());
    chain->addProcessor(-1, vizivoder);
    chain->addProcessor(-1, std::make_shared<audio::Dehummer>());
    chain->addProcessor(-1, std::make_shared<audio::Zuvazero>());
    chain->addProcessor(-1, std::make_shared<CompositeAudioProcessor>());
    chain->setFormat(format, format);
    // The numbers are places in the chain, counted in the order of the addProcessor calls above: 1
    // is the Vizivoder, which runs with both its switches at zero, and 4 is the empty inner chain.
    // Moving a call means changing these numbers.
    for (const int bypassed : {0, 2, 3})
        chain->setBypass(bypassed, true);
    vizivoder->setParameterValue(audio::Vizivoder::enableVizivod, 0.0f, nullptr, false);
    vizivoder->setParameterValue(audio::Vizivoder::enableDecrackle, 0.0f, nullptr, false);
    return chain;
}

/** The index of the first sample off by more than rounding, or -1. */
int firstMismatch(const Signal32& out, BaseAudioReader& expected, long long start)
{
    Signal32 wanted(out.getNumChannels(), out.getNumSamples());
    // Moves the expected reader, so it must be an object of its own and not the source of the
    // reader under test, whose place would otherwise be lost.
    expected.setPosition(start);
    expected.read(wanted);
    int first = -1;
    // The channels are scanned one after the other, so a later channel may mismatch at an earlier
    // sample; the i < first test keeps the earliest over all channels.
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::abs(out.getReadPointer(c)[i] - wanted.getReadPointer(c)[i]) > 1.0e-4f && (first < 0 || i < first))
                first = i;
    return first;
}
} // namespace

TEST(AudioProcessingReaderTest, WithoutProcessorTheSourcePassesInAnyRequestSize)
{
    auto source = std::make_shared<CountingReader>(2, 44100.0, 100000);
    AudioProcessingReader reader(source, nullptr);
    EXPECT_EQ(reader.getFormat(), source->getFormat());
    long long position = 0;
    // The sizes mix a single sample, one exactly 1024, one just above it and one of several
    // thousand, without a seek between them. A sample lost or repeated where two requests meet
    // would shift everything after it.
    for (const int size : {1, 300, 1024, 1025, 4999, 7})
    {
        const Signal32 out = pull(reader, 2, size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(out.getReadPointer(c)[i], source->value(position + i, c));
        position += size;
        // The position counts what the caller has received: 1, 301, 1325, 2350, 7349 and 7356
        // after the six pulls. It must not show how far the source itself has been read.
        EXPECT_EQ(reader.getPosition(), position);
    }
}

TEST(AudioProcessingReaderTest, PullsWholeBlocksOnlyWhenTheQueueRunsShort)
{
    auto source = std::make_shared<CountingReader>(1, 44100.0, 100000);
    AudioProcessingReader reader(source, std::make_shared<TimingProcessor>(1.0f, 0, 0));
    // The counts below pin the block size to a range: one source read has to cover 900 samples but
    // not 1200. A block size outside 900 to 1199 would need other request sizes here.
    pull(reader, 1, 300);
    EXPECT_EQ(source->reads.load(), 1);
    pull(reader, 1, 300);
    pull(reader, 1, 300);
    EXPECT_EQ(source->reads.load(), 1);
    pull(reader, 1, 300);
    EXPECT_EQ(source->reads.load(), 2);
    // An empty request returns 0 and must not touch the source, even though 0 is also what a read
    // at the end of the stream gives.
    Signal32 nothing(1, 0);
    EXPECT_EQ(reader.read(nothing), 0);
    EXPECT_EQ(source->reads.load(), 2);
}

TEST(AudioProcessingReaderTest, SeekingDropsQueuedOutputAndFlushesTheProcessor)
{
    auto source = std::make_shared<CountingReader>(1, 44100.0, 100000);
    auto processor = std::make_shared<ObservingProcessor>();
    AudioProcessingReader reader(source, processor);
    // Takes less than a block, so processed samples from the old place are still queued when the
    // seek comes.
    pull(reader, 1, 100);
    EXPECT_TRUE(reader.setPosition(5000));
    EXPECT_EQ(reader.getPosition(), 5000);
    // Exactly one flush: neither making the reader nor the first pull may cause one, and the seek
    // may not cause two.
    EXPECT_EQ(processor->flushes, 1);
    EXPECT_EQ(processor->lastPosition, 5000);
    const Signal32 out = pull(reader, 1, 10);
    // Expects 5001, which is source sample 5000 plus the processor's 1. Had the queue survived the
    // seek, the leftover sample 100 would come out as 101.
    EXPECT_EQ(out.getReadPointer(0)[0], source->value(5000, 0) + 1.0f);
}

TEST(AudioProcessingReaderTest, ALengthRatioScalesPositionAndLengthButNotUnderBypass)
{
    auto source = std::make_shared<CountingReader>(1, 44100.0, 100000);
    AudioProcessingReader reader(source, std::make_shared<DoublingProcessor>());
    pull(reader, 1, 2048);
    // The position is counted in source samples: 2048 output samples at a ratio of 2 used up 1024
    // of them.
    EXPECT_EQ(reader.getPosition(), 1024);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 200000);
    reader.setBypass(true);
    pull(reader, 1, 2048);
    // Bypassed output advances the position one for one, so 2048 more samples add 2048 and not
    // 1024. What was counted before the switch stays as it was.
    EXPECT_EQ(reader.getPosition(), 1024 + 2048);
    // Despite its name, getNumOfSourceSamples() gives the length in output samples, 2 x 100000,
    // and switching to bypass leaves it unchanged.
    EXPECT_EQ(reader.getNumOfSourceSamples(), 200000);
}

TEST(AudioProcessingReaderTest, FormatsAreNegotiatedAndMismatchesRefused)
{
    auto source = std::make_shared<CountingReader>(2, 44100.0, 1000);
    auto fresh = std::make_shared<TimingProcessor>(1.0f, 0, 0);
    AudioProcessingReader adopting(source, fresh);
    // Nothing here has called setFormat() on this processor, so the constructor must have passed
    // the source's format on to it.
    EXPECT_EQ(fresh->getInputFormat(), source->getFormat());
    EXPECT_EQ(adopting.getFormat(), source->getFormat());

    // Set up for the source's rate and channels, with another output: the reader reports it.
    auto converting = std::make_shared<velmor::audio::AudioFormatConversion>();
    converting->setFormat(makeFormat(2, 44100.0), makeFormat(1, 44100.0));
    AudioProcessingReader mixing(source, converting);
    EXPECT_EQ(mixing.getFormat(), makeFormat(1, 44100.0));

    auto other = std::make_shared<TimingProcessor>(1.0f, 0, 0);
    // Only the rate differs here, and only the channel count in the case below, so each refusal is
    // tested by itself. A processor that already has a format is not quietly set to another one.
    other->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0));
    EXPECT_THROW(AudioProcessingReader(source, other), std::invalid_argument);
    auto otherChannels = std::make_shared<TimingProcessor>(1.0f, 0, 0);
    otherChannels->setFormat(makeFormat(1, 44100.0), makeFormat(1, 44100.0));
    EXPECT_THROW(AudioProcessingReader(source, otherChannels), std::invalid_argument);
}

TEST(AudioProcessingReaderTest, HeldBackAndLatentOutputStaysAlignedWithTheSource)
{
    struct Case
    {
        int delay;
        int latency;
    };
    // The cases go from none to more than the 3000 samples that are pulled (5000 held back, 4000
    // latency), so the reader has to keep feeding the processor before it can deliver anything.
    // The last case combines both.
    for (const Case& c : {Case{0, 0}, Case{700, 0}, Case{5000, 0}, Case{0, 333}, Case{0, 4000}, Case{129, 2500}})
    {
        auto source = std::make_shared<CountingReader>(1, 44100.0, 1000000);
        AudioProcessingReader reader(source, std::make_shared<TimingProcessor>(1.0f, c.delay, c.latency));
        for (int round = 0; round < 2; ++round)
        {
            // The first round reads a fresh reader without a seek, the second seeks to 77777. Its
            // last sample is 80776, short of the ramp's wrap at 100000, so the expected values
            // stay distinct.
            const long long start = round == 0 ? 0 : 77777;
            if (round == 1)
                reader.setPosition(start);
            const Signal32 out = pull(reader, 1, 3000);
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ(out.getReadPointer(0)[i], source->value(start + i, 0))
                    << "delay " << c.delay << " latency " << c.latency << " at " << i;
        }
    }
}

TEST(AudioProcessingReaderTest, AResamplingConversionKeepsTheAudioOnTime)
{
    // A 48 kHz sine read at 44.1 kHz follows the same sine on the output time axis from its
    // first sample, after a seek too.
    class SineReader : public BaseAudioReader
    {
    public:
        SineReader() { m_format = makeFormat(1, 48000.0); }
        bool canSeek() const override { return true; }
        bool setPosition(int64_t position) override
        {
            m_position = position;
            return true;
        }
        // Has no end and fills every request, so the test sees the conversion alone. The phase
        // comes from the absolute sample index and not from a running sum, so it is right after a
        // seek and gathers no rounding error.
        int read(Signal32& block) override
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.getWritePointer(0)[i] = static_cast<float>(
                    0.5 * std::sin(2.0 * pi * 440.0 * static_cast<double>(m_position + i) / 48000.0));
            m_position += block.getNumSamples();
            return block.getNumSamples();
        }
        long long m_position = 0;
    };
    auto converter = std::make_shared<velmor::audio::AudioFormatConversion>();
    converter->setFormat(makeFormat(1, 48000.0), makeFormat(1, 44100.0));
    AudioProcessingReader reader(std::make_shared<SineReader>(), converter);
    EXPECT_EQ(reader.getFormat().getSampleRate(), 44100.0);
    const Signal32 out = pull(reader, 1, 20000);
    double worst = 0.0;
    // The first samples carry the resampler's ramp-in from the silence before the start.
    for (int i = 64; i < 20000; ++i)
    {
        const double expected = 0.5 * std::sin(2.0 * pi * 440.0 * static_cast<double>(i) / 44100.0);
        worst = std::max(worst, std::abs(out.getReadPointer(0)[i] - expected));
    }
    // At its steepest the sine changes by about 0.031 per output sample (0.5 x 2 pi x 440 /
    // 44100), so the bound of 0.005 already catches a time shift of about a sixth of a sample.
    EXPECT_LT(worst, 0.005);
    // In source samples, 20000 output samples are 20000 x 48000 / 44100, about 21768.7. The
    // tolerance of 1 allows for the fraction, as the position is a whole number.
    EXPECT_NEAR(static_cast<double>(reader.getPosition()), 20000.0 * 48000.0 / 44100.0, 1.0);
}

TEST(AudioProcessingReaderTest, WhilePausedTheSourceStaysAndTheProcessorHearsSilence)
{
    auto source = std::make_shared<CountingReader>(1, 44100.0, 100000);
    auto processor = std::make_shared<ObservingProcessor>();
    AudioProcessingReader reader(source, processor);
    pull(reader, 1, 1024);
    // Taken from the source and not the reader, because the source may have been read further than
    // the caller has.
    const long long sourcePosition = source->getPosition();
    reader.setPaused(true);
    // The second call changes nothing: the flush count below stays at 1.
    reader.setPaused(true);
    EXPECT_EQ(processor->flushes, 1);
    EXPECT_TRUE(processor->pausedState);
    const Signal32 out = pull(reader, 1, 2000);
    EXPECT_EQ(source->getPosition(), sourcePosition);
    // The processor still runs while paused: silence plus its 1 gives 1.0. Source samples would
    // show the ramp, and a skipped processor would give 0.
    EXPECT_EQ(out.getReadPointer(0)[0], 1.0f);
    EXPECT_EQ(out.getReadPointer(0)[1999], 1.0f);
    reader.setPaused(false);
    // Resuming resets the processor once, while pausing flushed it. A reset during construction or
    // on pausing would make this count too high.
    EXPECT_EQ(processor->resets, 1);
    EXPECT_FALSE(processor->pausedState);
    // The first sample after the pause is the next one the source had to give, so the pause
    // neither skips nor repeats audio.
    EXPECT_EQ(pull(reader, 1, 1).getReadPointer(0)[0], source->value(sourcePosition, 0) + 1.0f);
}

// Readers over one shared processor that take turns (the tracks of an export or a CD), made
// one after the other or all up front and seeked before any is read: each stream starts aligned,
// whatever the previous reader left inside the processor.
TEST(AudioProcessingReaderTest, ReadersTakingTurnsOverASharedProcessorStartAligned)
{
    for (const bool upFront : {false, true})
        for (const int delay : {0, 700, 5000})
        {
            auto processor = std::make_shared<TimingProcessor>(1.0f, delay, 0);
            auto first = std::make_shared<CountingReader>(1, 44100.0, 30000);
            auto second = std::make_shared<CountingReader>(1, 44100.0, 30000);
            auto firstReader = std::make_shared<AudioProcessingReader>(first, processor);
            std::shared_ptr<AudioProcessingReader> secondReader;
            if (upFront)
            {
                secondReader = std::make_shared<AudioProcessingReader>(second, processor);
                // Both readers seek before either reads, so whatever the second seek clears in the
                // processor is filled again by the first reader's samples. The second reader has
                // to notice this at its first read.
                firstReader->setPosition(0);
                secondReader->setPosition(1234);
            }
            // Reads the first stream to its full length, which leaves up to 5000 of its samples
            // inside the processor.
            pull(*firstReader, 1, 30000);
            if (!upFront)
            {
                // Here the source is moved before the reader exists, without a seek on the reader.
                // A new reader has to start where its source stands and not at 0.
                second->setPosition(1234);
                secondReader = std::make_shared<AudioProcessingReader>(second, processor);
            }
            const Signal32 out = pull(*secondReader, 1, 3000);
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ(out.getReadPointer(0)[i], second->value(1234 + i, 0))
                    << (upFront ? "made up front" : "made in turn") << ", delay " << delay << " at " << i;
        }
}

// The same with the restoration elements themselves, idle or bypassed: their held samples, the
// dry signal kept for bypass included, belong to the stream they came from.
TEST(AudioProcessingReaderTest, IdleRestorationElementsLetEveryStreamThroughExactly)
{
    const AudioFormat format = makeFormat(2, 44100.0);
    // One chain serves all three tracks while source and reader are made anew for each, so any
    // trace of an earlier track can only come from inside the chain.
    auto chain = idleRestorationChain(format);
    const double tones[] = {440.0, 620.0, 330.0};
    for (int track = 0; track < 3; ++track)
    {
        const long long length = 5 * 44100;
        auto source = toneReader(length, tones[track]);
        // A second, equal source, since comparing moves the position of the reader it compares
        // with.
        auto expected = toneReader(length, tones[track]);
        AudioProcessingReader reader(source, chain);
        // The last track also restarts its stream midway, as a seek does.
        const long long start = track == 2 ? 10000 : 0;
        if (track == 2)
        {
            // Fills the elements with samples from the start of the track, so the seek to 10000
            // has something to clear.
            pull(reader, 2, 4000);
            reader.setPosition(start);
        }
        // Reads up to the last source sample, so audio that an element still holds back at the end
        // is missed as well.
        const Signal32 out = pull(reader, 2, static_cast<int>(length - start));
        EXPECT_EQ(firstMismatch(out, *expected, start), -1) << "track " << track + 1;
    }
}

namespace audioProcessingReaderTest
{
/** A ramp that ends: full blocks up to its length, then what is left and short reads, as a
    decoder delivers at the end of its data. */
class EndingReader : public BaseAudioReader
{
public:
    EndingReader(int channels, double rate, long long length)
    {
        m_format = makeFormat(channels, rate);
        m_length = length;
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int read(Signal32& block) override
    {
        // With 5000 samples, a block of 1024 at position 4096 gives n = 904, and the next read
        // gives 0. The lower bound keeps n from going negative after a seek past the end.
        const int n = static_cast<int>(std::clamp<long long>(m_length - m_position, 0, block.getNumSamples()));
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.getWritePointer(c)[i] = i < n ? value(m_position + i, c) : 0.0f;
        // Advances by what was delivered and not by what was asked for, so reading cannot carry
        // the position past the end.
        m_position += n;
        return n;
    }
    static float value(long long index, int channel)
    {
        // The + 1 keeps the ramp from ever being 0, so a real sample cannot be mistaken for
        // padding. Values stay below 10000 and are exact as floats.
        return static_cast<float>(index % 9973 + 1) + 0.5f * static_cast<float>(channel);
    }

private:
    long long m_position = 0;
};

/** Pulls pieces of the size until a read comes back short; the whole output. */
Signal32 pullToEnd(AudioProcessingReader& reader, int channels, int piece)
{
    Signal32 all(channels, 0);
    std::vector<std::vector<float>> samples(static_cast<size_t>(channels));
    // The limit stops a reader that never comes back short; the wrong length then fails the test
    // instead of hanging it.
    for (int round = 0; round < 100000; ++round)
    {
        // Filled with 7 so that samples the reader leaves untouched are told apart from the
        // silence it has to write after the end.
        Signal32 out(channels, piece, 7.0f);
        const int got = reader.read(out);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, piece);
        for (int c = 0; c < channels; ++c)
        {
            samples[static_cast<size_t>(c)].insert(samples[static_cast<size_t>(c)].end(), out.getReadPointer(c),
                                                   out.getReadPointer(c) + got);
            // What follows the end is silence, not the caller's old samples.
            for (int i = got; i < piece; ++i)
                EXPECT_EQ(out.getReadPointer(c)[i], 0.0f) << "at " << i;
        }
        // When the length is a multiple of the piece, the end shows only in an extra read: 4096
        // samples in pieces of 1024 take four full reads and a fifth that returns 0.
        if (got < piece)
            break;
    }
    all = Signal32(channels, static_cast<int>(samples[0].size()));
    for (int c = 0; c < channels; ++c)
        std::copy(samples[static_cast<size_t>(c)].begin(), samples[static_cast<size_t>(c)].end(),
                  all.getWritePointer(c));
    return all;
}
} // namespace audioProcessingReaderTest

// A source that ends (a decoder at the end of its data, early or not) ends the output too, with
// everything the processor held back pushed out: no silence is added and nothing is cut.
TEST(AudioProcessingReaderTest, ASourceThatEndsEndsTheOutputWithWhatTheProcessorHeldBack)
{
    using audioProcessingReaderTest::EndingReader;
    struct Case
    {
        const char* name;
        long long length;
        int piece;
        // A factory and not a processor, so the table holds no state. The lambdas return different
        // types, a null pointer among them, which std::function converts to the base pointer.
        std::function<std::shared_ptr<BaseAudioProcessor>()> make;
        long long expectedLength;
        // False for the doubling case, where output sample i is source sample i / 2, so only the
        // length can be compared with the ramp's index.
        bool sampleExact;
    };
    // Of note is "held back beyond the end": the source has 300 samples and the processor holds
    // 5000, so the whole output has to be pushed out after the source has ended. The empty source
    // must give 0 samples even though its processor holds back 700.
    const Case cases[] = {
        {"no processor", 5000, 3000, [] { return nullptr; }, 5000, true},
        {"no processor, whole blocks", 4096, 1024, [] { return nullptr; }, 4096, true},
        {"held back 700", 5000, 3000, [] { return std::make_shared<TimingProcessor>(1.0f, 700, 0); }, 5000, true},
        {"held back beyond the end", 300, 256, [] { return std::make_shared<TimingProcessor>(1.0f, 5000, 0); }, 300,
         true},
        {"latency 333", 10000, 4096, [] { return std::make_shared<TimingProcessor>(1.0f, 0, 333); }, 10000, true},
        {"both", 2049, 1000, [] { return std::make_shared<TimingProcessor>(1.0f, 129, 2500); }, 2049, true},
        {"doubling", 3000, 2500, [] { return std::make_shared<DoublingProcessor>(); }, 6000, false},
        {"empty source", 0, 512, [] { return std::make_shared<TimingProcessor>(1.0f, 700, 0); }, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<EndingReader>(2, 44100.0, c.length);
        AudioProcessingReader reader(source, c.make());
        const Signal32 out = audioProcessingReaderTest::pullToEnd(reader, 2, c.piece);
        ASSERT_EQ(out.getNumSamples(), c.expectedLength);
        if (c.sampleExact)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_EQ(out.getReadPointer(ch)[i], EndingReader::value(i, ch)) << "at " << i;
        }
        // Past the end every read is empty; a seek starts a new stream that reads again.
        Signal32 more(2, 100);
        EXPECT_EQ(reader.read(more), 0);
        // The seek has to undo the ended state in both reader and processor; otherwise the second
        // pass would come back empty or with a wrong length.
        EXPECT_TRUE(reader.setPosition(0));
        EXPECT_EQ(audioProcessingReaderTest::pullToEnd(reader, 2, c.piece).getNumSamples(), c.expectedLength);
    }
}

// A 48 kHz source converted to 44.1 kHz ends where its last sample lies on the new time axis.
TEST(AudioProcessingReaderTest, AConvertedSourceThatEndsHasItsLengthAtTheNewRate)
{
    using audioProcessingReaderTest::EndingReader;
    // The lengths cover exact and rounded results: 48000 gives 44100 and 100000 gives 91875, while
    // 4801 gives 4410.92, rounded to 4411, and 1 gives 0.92, rounded to 1. A single sample
    // therefore does not vanish.
    for (const long long length : {48000LL, 4801LL, 1LL, 100000LL})
    {
        auto converter = std::make_shared<velmor::audio::AudioFormatConversion>();
        converter->setFormat(makeFormat(2, 48000.0), makeFormat(2, 44100.0));
        AudioProcessingReader reader(std::make_shared<EndingReader>(2, 48000.0, length), converter);
        const Signal32 out = audioProcessingReaderTest::pullToEnd(reader, 2, 65536);
        EXPECT_EQ(out.getNumSamples(), std::llround(static_cast<double>(length) * 44100.0 / 48000.0)) << length;
        // The length announced by the reader must use the same rounding as the audio it delivers,
        // or callers that size their output by it would be off by a sample.
        EXPECT_EQ(out.getNumSamples(), reader.getNumOfSourceSamples()) << length;
    }
}
