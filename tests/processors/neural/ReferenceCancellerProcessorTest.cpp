/*
 * Tests the canceller's learnt filter response: how it is saved and restored, fitted to another
 * number of bins and protected from damaged elements, and whether it cancels. Elements go in
 * through setCustomDataElements and their effect is read back with getFilterResponse. For the
 * cancellation, mixture makes a stereo input from noise and run feeds it through in blocks; a
 * first processor learns from it, and a second one receives its saved state and is measured on
 * different noise.
 */
#include "processors/neural/ReferenceCancellerProcessor.h"

#include "tests/dsp/processor/StateBytes.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

namespace zelvane::test::referenceCancellerProcessorTest
{
namespace
{
using velmor::audio::ProcessorDataElement;
using velmor::audio::ReferenceCancellerProcessor;
using velmor::audio::Signal32;

// 4096 / 2 + 1, the bins of the 4096-sample frame used at 48 kHz.
constexpr int bins48k = 2049;

// A failed assertion in here leaves just this helper; the calling test goes on with a processor
// that has no format.
void prepare(ReferenceCancellerProcessor& processor, double rate = 48000.0)
{
    const auto format = defaultFormat(2, rate);
    ASSERT_TRUE(processor.setFormat(format, format));
}

// Each bin gets a value of its own, so a response that is shifted, cut or wrongly fitted cannot
// compare equal.
Signal32 ramp(int length, float step)
{
    Signal32 s(1, length);
    for (int k = 0; k < length; ++k)
        s.getWritePointer(0)[k] = step * static_cast<float>(k);
    return s;
}

// A response without channels gives an empty vector, as there is no row 0 to read.
std::vector<float> values(const Signal32& s)
{
    return s.getNumChannels() > 0 ? row(s, 0) : std::vector<float>();
}

/** An element of raw bytes: the two counts, then the given floats. */
ProcessorDataElement rawElement(const std::string& name, int32_t channels, int32_t length,
                                const std::vector<float>& samples)
{
    // The counts are written as given and are not derived from samples, so a test can make them
    // disagree with the bytes that follow.
    std::vector<uint8_t> bytes(8 + samples.size() * 4);
    std::memcpy(bytes.data(), &channels, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    // An empty vector may have a null data pointer, which must not be passed to memcpy.
    if (!samples.empty())
        std::memcpy(bytes.data() + 8, samples.data(), samples.size() * 4);
    return ProcessorDataElement(name, bytes.data(), static_cast<int>(bytes.size()));
}

/** Combined channel (left) = the reference delayed by delay samples through the FIR; the
    reference on the right, where the processor looks for it by default. */
Signal32 mixture(const Signal32& reference, int delay, const std::vector<float>& fir)
{
    const int n = reference.getNumSamples();
    Signal32 out(2, n, 0.0f);
    const float* q = reference.getReadPointer(0);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (size_t k = 0; k < fir.size(); ++k)
        {
            const int j = i - delay - static_cast<int>(k);
            // Samples before the start count as silence. With a delay of 24, output sample 25 is
            // fir[0] * q[1] + fir[1] * q[0], and the later taps add nothing.
            if (j >= 0)
                sum += fir[k] * q[j];
        }
        out.getWritePointer(0)[i] = static_cast<float>(sum);
    }
    std::copy_n(q, n, out.getWritePointer(1));
    return out;
}

// The default block of 1000 does not divide a 4096-sample frame, so frames begin and end inside
// blocks. The last block may be shorter, and the joined output has whatever length the processor
// returned.
Signal32 run(ReferenceCancellerProcessor& processor, const Signal32& input, int block = 1000)
{
    Signal32 out(2, 0);
    for (int done = 0; done < input.getNumSamples(); done += block)
    {
        const int n = std::min(block, input.getNumSamples() - done);
        out = Signal32::concatenate(out, processor.process(input.extractSection(done, n), false));
    }
    return out;
}

// Mean square over from up to but not including to; an empty range gives 0 instead of a division
// by zero.
double power(const Signal32& s, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return sum / std::max(1, to - from);
}
} // namespace

TEST(ReferenceCancellerProcessor, TheLearntResponseTravelsInTheStateExactly)
{
    ReferenceCancellerProcessor source;
    {
        // Before any format the response is empty: no channel, no values.
        std::vector<ProcessorDataElement> elements;
        source.getCustomDataElements(elements);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].getName(), "FilterResponse");
        // Eight bytes are the two 32-bit counts alone, with no values behind them.
        EXPECT_EQ(elements[0].getData()->getLength(), 8);
    }
    prepare(source);
    ASSERT_TRUE(source.setFilterResponse(ramp(bins48k, 0.001f)));
    const auto state = saveStateBytes(source);

    ReferenceCancellerProcessor target;
    prepare(target);
    ASSERT_TRUE(loadStateBytes(target, state));
    EXPECT_EQ(values(target.getFilterResponse()), values(ramp(bins48k, 0.001f)));
    // Saving again must give identical bytes, which covers the whole state and not just the
    // response.
    EXPECT_EQ(saveStateBytes(target), state);
}

TEST(ReferenceCancellerProcessor, AStoredResponseIsFittedToTheBinsOfTheFormat)
{
    struct Case
    {
        const char* name;
        bool formatFirst;
        double rate;
        int storedLength;
        int expectedLength;
    };
    // 96 kHz frames 8192 samples: 4097 bins. A response given before any format is kept by a
    // format of as many bins.
    const Case cases[] = {{"stretched", true, 96000.0, bins48k, 4097},
                          {"squeezed", true, 48000.0, 4097, bins48k},
                          {"before the format", false, 48000.0, bins48k, bins48k}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReferenceCancellerProcessor processor;
        if (c.formatFirst)
            prepare(processor, c.rate);
        // The step is a power of two, so the values are exact floats and the comparison below can
        // demand equality.
        const Signal32 stored = ramp(c.storedLength, 1.0f / 4096.0f);
        processor.setCustomDataElements({ProcessorDataElement("FilterResponse", stored)});
        if (!c.formatFirst)
            prepare(processor, c.rate);
        const Signal32 response = processor.getFilterResponse();
        ASSERT_EQ(response.getNumSamples(), c.expectedLength);
        // Bin k takes the stored value at k * storedLength / expectedLength, rounded down, with no
        // interpolation. Stretched from 2049 to 4097 bins, bin 4096 reads stored bin 2048;
        // squeezed from 4097 to 2049, bin 2048 reads stored bin 4095.
        for (int k = 0; k < c.expectedLength; ++k)
            ASSERT_EQ(response.getReadPointer(0)[k],
                      stored.getReadPointer(0)[static_cast<int64_t>(k) * c.storedLength / c.expectedLength])
                << k;
    }
}

TEST(ReferenceCancellerProcessor, DamagedOrForeignElementsChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        ProcessorDataElement element;
    };
    // The first cases have counts that contradict the bytes: ten values need 48 bytes, while nine
    // floats make 44. A length of 1 << 30 floats is 2^32 bytes, which a 32-bit product would wrap
    // to 0. In the last two cases the data is well formed and just the name differs, so names must
    // match exactly, in case and in blanks.
    const Case cases[] = {
        {"values missing", rawElement("FilterResponse", 1, 10, std::vector<float>(9, 0.5f))},
        {"values left over", rawElement("FilterResponse", 1, 10, std::vector<float>(11, 0.5f))},
        {"no channel but values counted", rawElement("FilterResponse", 0, 5, {})},
        {"no channel with values following", rawElement("FilterResponse", 0, 0, std::vector<float>(3, 0.5f))},
        {"negative channel count", rawElement("FilterResponse", -1, 0, {})},
        {"negative length", rawElement("FilterResponse", 1, -4, {})},
        {"two channels", rawElement("FilterResponse", 2, 5, std::vector<float>(10, 0.5f))},
        {"length beyond the bytes", rawElement("FilterResponse", 1, 1 << 30, std::vector<float>(4, 0.5f))},
        {"counts cut", ProcessorDataElement("FilterResponse", "\x01\x00\x00\x00\x05", 5)},
        {"empty", ProcessorDataElement("FilterResponse")},
        {"not a number", rawElement("FilterResponse", 1, 3, {0.5f, nan, 0.5f})},
        {"negative value", rawElement("FilterResponse", 1, 3, {0.5f, -0.5f, 0.5f})},
        {"other case", ProcessorDataElement("filterresponse", Signal32(1, 3, 2.0f))},
        {"trailing blank", ProcessorDataElement("FilterResponse ", Signal32(1, 3, 2.0f))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReferenceCancellerProcessor processor;
        prepare(processor);
        // The ramp stays below 0.25, so any 0.5 or 2.0 taken over from a damaged element would
        // show.
        ASSERT_TRUE(processor.setFilterResponse(ramp(bins48k, 0.25f / bins48k)));
        processor.setCustomDataElements({c.element});
        EXPECT_EQ(values(processor.getFilterResponse()), values(ramp(bins48k, 0.25f / bins48k)));
    }
}

TEST(ReferenceCancellerProcessor, AnEmptyStoredResponseIsFlatOnceAFormatIsSet)
{
    ReferenceCancellerProcessor processor;
    prepare(processor);
    processor.setCustomDataElements({ProcessorDataElement("FilterResponse", Signal32())});
    // An element with no channels and no samples leaves a gain of 1 in each of the 2049 bins.
    EXPECT_EQ(values(processor.getFilterResponse()), std::vector<float>(bins48k, 1.0f));
}

TEST(ReferenceCancellerProcessor, RemovesADelayedFilteredCopyOfTheReference)
{
    // 0.5 ms late through a short filter; learnt as it comes, and with the reference delayed
    // alike by the time alignment.
    const int delay = 24;
    const std::vector<float> fir{0.6f, 0.25f, -0.3f, 0.1f};
    for (float timeAlign : {0.0f, -0.5f})
    {
        SCOPED_TRACE(timeAlign);
        ReferenceCancellerProcessor learner;
        prepare(learner);
        learner.setParameterValue(ReferenceCancellerProcessor::timeAlignIndex, timeAlign, nullptr, false);
        learner.setParameterValue(ReferenceCancellerProcessor::ambienceLevelIndex, 0.0f, nullptr, false);
        // Analysis is on while the three seconds of noise pass and is switched off again before
        // the state is saved.
        learner.setParameterValue(ReferenceCancellerProcessor::analysisModeIndex, 1.0f, nullptr, false);
        run(learner, mixture(noise(1, 48000 * 3, 21, 0.5f), delay, fir));
        learner.setParameterValue(ReferenceCancellerProcessor::analysisModeIndex, 0.0f, nullptr, false);

        // What was learnt goes with the state into a new processor, which then cancels.
        ReferenceCancellerProcessor processor;
        // Nothing is set by hand here, so whatever this processor needs in order to cancel has to
        // come from the learner's state.
        prepare(processor);
        ASSERT_TRUE(loadStateBytes(processor, saveStateBytes(learner)));
        // Another seed than the learner's, so the response must hold for noise it was not learnt
        // from.
        const Signal32 input = mixture(noise(1, 48000 * 2, 22, 0.5f), delay, fir);
        const Signal32 output = run(processor, input);
        // Leaves the first 16384 samples, four frames, out of the measurement; the assertion below
        // makes sure that more than a second remains.
        const int from = 4 * 4096;
        const int to = output.getNumSamples();
        ASSERT_GT(to, from + 48000);
        const double residualDb = 10.0 * std::log10(power(output, 0, from, to) / power(input, 0, from, to));
        std::cout << "residual with a time alignment of " << timeAlign << " ms: " << residualDb << " dB\n";
        // -40 dB leaves at most one ten-thousandth of the power of the combined channel.
        EXPECT_LT(residualDb, -40.0);
        EXPECT_EQ(row(output, 0), row(output, 1));
    }
}
} // namespace zelvane::test::referenceCancellerProcessorTest
