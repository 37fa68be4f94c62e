/*
 * Checks a canceller that learns how strongly a reference channel leaks into a signal channel and
 * then takes that part out. Channel 0 of each mixture holds the reference passed through a short
 * filter, with or without a wanted signal, and channel 1 holds the reference itself. Learning runs
 * in analysis mode and fills a histogram of level ratios for each bin, whose fullest cell gives
 * the response. Filtering afterwards uses that response, so the tests that filter call learn first
 * and then process with analysis off.
 */
#include "neural/separation/ReferenceCancelling.h"

#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace zelvane::test::referenceCancellingTest
{
namespace
{
using velmor::audio::ReferenceCancelling;
using velmor::audio::Signal32;

constexpr double rate = 48000.0;
constexpr int frame = 4096;
constexpr int hop = 2048;
constexpr int bins = frame / 2 + 1;

// EXPECT_TRUE is used because ASSERT_TRUE returns without a value and can't stand in a function
// that returns something. After a refused format the canceller is still handed out.
std::unique_ptr<ReferenceCancelling> makeCanceller()
{
    auto canceller = std::make_unique<ReferenceCancelling>();
    const auto format = defaultFormat(2, rate);
    EXPECT_TRUE(canceller->setFormat(format, format));
    return canceller;
}

/** Signal channel 0 = wanted + fir * reference, reference channel 1. */
Signal32 mixture(const Signal32& reference, const std::vector<float>& fir, const Signal32* wanted = nullptr)
{
    const int n = reference.getNumSamples();
    Signal32 out(2, n, 0.0f);
    const float* q = reference.getReadPointer(0);
    float* s = out.getWritePointer(0);
    for (int i = 0; i < n; ++i)
    {
        double sum = wanted != nullptr ? wanted->getReadPointer(0)[i] : 0.0;
        // Samples before the start count as zero, so the sum stops at k = i. For a filter of the
        // single tap 0.5 the signal is simply half the reference.
        for (size_t k = 0; k < fir.size() && k <= static_cast<size_t>(i); ++k)
            sum += fir[k] * q[i - static_cast<int>(k)];
        s[i] = static_cast<float>(sum);
    }
    std::copy_n(q, n, out.getWritePointer(1));
    return out;
}

// Bypass stays off here. The canceller may hold samples back, so the result can be shorter than
// the input, and callers take their range from the output's length.
Signal32 run(ReferenceCancelling& canceller, const Signal32& input, int block = 1000)
{
    Signal32 out(2, 0);
    for (int done = 0; done < input.getNumSamples(); done += block)
    {
        const int n = std::min(block, input.getNumSamples() - done);
        out = Signal32::concatenate(out, canceller.process(input.extractSection(done, n), false));
    }
    return out;
}

/** |H(f)| of an FIR by its defining sum, independent of any FFT. */
double firMagnitude(const std::vector<float>& fir, double f)
{
    std::complex<double> sum;
    // At 0 Hz the taps simply add up: 0.6 + 0.25 - 0.3 + 0.1 = 0.65.
    for (size_t k = 0; k < fir.size(); ++k)
        sum += static_cast<double>(fir[k]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(k) / rate);
    return std::abs(sum);
}

double power(const Signal32& s, int channel, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    // An empty range gives 0 instead of dividing by zero.
    return sum / std::max(1, to - from);
}

// The output of the analysis run is dropped; only the response matters. It has to outlive both the
// switch back to 0 and the reset, since callers read it or filter with it next. The reset makes
// the following input start as a new stream.
void learn(ReferenceCancelling& canceller, const Signal32& input)
{
    canceller.setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, false);
    run(canceller, input);
    canceller.setParameterValue(ReferenceCancelling::analysisModeIndex, 0.0f, nullptr, false);
    canceller.reset();
}
} // namespace

TEST(ReferenceCancelling, TheLearntResponseIsTheMagnitudeOfTheFilterBetweenTheChannels)
{
    const std::vector<float> fir{0.6f, 0.25f, -0.3f, 0.1f};
    const auto canceller = makeCanceller();
    learn(*canceller, mixture(noise(1, 60 * hop, 11), fir));
    const Signal32 response = canceller->getFilterResponse();
    ASSERT_EQ(response.getNumSamples(), bins);
    const auto& frequencies = canceller->getBinFrequencies();
    int checked = 0;
    // The bins at 0 Hz and at the Nyquist frequency are left out.
    for (int k = 1; k < bins - 1; ++k)
    {
        const double expected = firMagnitude(fir, frequencies[static_cast<size_t>(k)]);
        // Where the filter lets almost nothing through, a small absolute error would be a large
        // one in decibels.
        if (expected < 0.01)
            continue;
        // The estimate is the upper edge of a 0.2 dB cell.
        const double errorDb = 20.0 * std::log10(response.getReadPointer(0)[k] / expected);
        EXPECT_GT(errorDb, -0.3) << "bin " << k;
        EXPECT_LT(errorDb, 0.5) << "bin " << k;
        ++checked;
    }
    // Makes sure that the skipped bins are the minority, so the test can't pass by checking hardly
    // anything.
    EXPECT_GT(checked, bins / 2);
}

TEST(ReferenceCancelling, TheInterferenceDropsByTheReductionLevel)
{
    struct Case
    {
        float reduction;
        double minimumDropDb, maximumDropDb;
    };
    // The estimate lies up to one 0.2 dB cell above the true ratio, so the removed part is
    // between the reduction and 2.3 % more.
    const Case cases[] = {{50.0f, 6.0, 6.3}, {90.0f, 19.5, 22.5}, {100.0f, 30.0, 400.0}};
    const std::vector<float> fir{0.6f, 0.25f, -0.3f, 0.1f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reduction);
        const auto canceller = makeCanceller();
        learn(*canceller, mixture(noise(1, 60 * hop, 12), fir));
        canceller->setParameterValue(ReferenceCancelling::reductionLevelIndex, c.reduction, nullptr, false);
        canceller->setParameterValue(ReferenceCancelling::ambienceLevelIndex, 0.0f, nullptr, false);
        const Signal32 input = mixture(noise(1, 40 * hop, 13), fir);
        const Signal32 output = run(*canceller, input);
        const int from = 4 * hop;
        // The input is longer than what has come out so far, so both powers end where the output
        // ends and cover the same samples.
        const int to = output.getNumSamples();
        const double before = power(input, 0, from, to);
        const double after = power(output, 0, from, to);
        // The floor keeps the logarithm finite if the interference vanishes completely. The upper
        // limit of 400 dB leaves room for that.
        const double dropDb = 10.0 * std::log10(before / std::max(after, 1e-30));
        EXPECT_GE(dropDb, c.minimumDropDb);
        EXPECT_LE(dropDb, c.maximumDropDb);
    }
}

TEST(ReferenceCancelling, ConstantRatiosLandInTheirCells)
{
    struct Case
    {
        float gain;
        float estimate;
    };
    // A gain of 0.5 is -6.02 dB, in the cell from -6.2 to -6.0, so the estimate is -6.0 dB or
    // 0.501. A gain of 1 sits on the lower border of its cell and gives 0.2 dB, or 1.023. A gain
    // of 2 is 6.02 dB and gives 6.2 dB, or 2.042.
    const Case cases[] = {{0.5f, std::pow(10.0f, -0.3f)}, {1.0f, std::pow(10.0f, 0.01f)}, {2.0f, 2.0417379f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        const auto canceller = makeCanceller();
        learn(*canceller, mixture(noise(1, 8 * hop, 14), {c.gain}));
        const Signal32 response = canceller->getFilterResponse();
        for (int k = 1; k < bins - 1; ++k)
            ASSERT_NEAR(response.getReadPointer(0)[k], c.estimate, 1e-4f * c.estimate) << "bin " << k;
    }
}

TEST(ReferenceCancelling, TheEstimateIsTheFullestCellTheLowestOfEqualsAndNeverTheTopOne)
{
    // Spectra made up here, so that cells tie often: the estimate must be what a search of the
    // whole histogram gives, kept by hand beside the canceller.
    constexpr int cells = ReferenceCancelling::cellCount;
    constexpr float range = ReferenceCancelling::rangeDb;
    // With only five values to pick from, two cells of a bin often hold the same count. 1555 is
    // about 63.8 dB and must stay below rangeDb, otherwise its count would land in the row of the
    // next bin.
    const float ratios[] = {0.5f, 1.0f, 2.0f, 1555.0f, 0.0f};
    const auto canceller = makeCanceller();
    canceller->setParameterValue(ReferenceCancelling::analysisModeIndex, 1.0f, nullptr, false);
    // The spectra are written straight into the channels, so the reference is placed where the
    // parameter says and the signal in the other one.
    const int r = static_cast<int>(canceller->getParameterValue(ReferenceCancelling::referenceChannelIndex));
    std::vector<int> histogram(static_cast<size_t>(bins) * cells, 0);
    std::mt19937 random(21);
    std::uniform_int_distribution<int> pick(0, 4);
    // The samples stay silent throughout; the estimate has to come from the spectrum alone.
    const Signal32 frameSamples(2, frame, 0.0f);
    for (int f = 0; f < 40; ++f)
    {
        SCOPED_TRACE(f);
        velmor::audio::ComplexSignal32 spectrum(2, bins);
        for (int k = 0; k < bins; ++k)
        {
            const float ratio = ratios[pick(random)];
            spectrum.getWritePointer(r)[k] = {1.0f, 0.0f};
            spectrum.getWritePointer(1 - r)[k] = {ratio, 0.0f};
            // A silent signal has no level in decibels, so it adds no count to any cell.
            if (!(ratio > 0.0f))
                continue;
            // Maps -range to cell 0 and +range to the end of the row. A ratio of 1, at 0 dB, falls
            // on cells / 2.
            const float position = cells * ((20.0f * std::log10(ratio) + range) / (2.0f * range));
            ++histogram[static_cast<size_t>(k) * cells + static_cast<size_t>(position)];
        }
        ASSERT_TRUE(canceller->processInPlace(spectrum, frameSamples, false));
        const Signal32 response = canceller->getFilterResponse();
        for (int k = 0; k < bins; ++k)
        {
            const int* row = histogram.data() + static_cast<size_t>(k) * cells;
            // Without any count the estimate stays at the middle cell, the one that holds 0 dB.
            int best = cells / 2;
            int highest = 0;
            // The loop stops before the last cell, so counts there can't win however many there
            // are. The strict comparison keeps the lower of two equal cells: after one 2.0 and one
            // 0.5, the cell of 0.5 is chosen.
            for (int cell = 0; cell < cells - 1; ++cell)
                if (row[cell] > highest)
                {
                    highest = row[cell];
                    best = cell;
                }
            // Upper edge of the chosen cell, turned from decibels back into a factor.
            const float expected =
                std::pow(10.0f, ((static_cast<float>(best + 1) / cells) * 2.0f - 1.0f) * range / 20.0f);
            ASSERT_FLOAT_EQ(response.getReadPointer(0)[k], expected) << "bin " << k;
        }
    }
}

TEST(ReferenceCancelling, OnlyStereoAtEqualRatesIsTaken)
{
    struct Case
    {
        int channels;
        double inputRate, outputRate;
        bool taken;
        int delay;
    };
    // At 44.1 and 48 kHz the delay is one frame and one hop, 4096 + 2048 = 6144, and at 96 kHz
    // twice that. A refused format must report no delay.
    const Case cases[] = {{2, 44100.0, 44100.0, true, 6144},  {2, 48000.0, 48000.0, true, 6144},
                          {2, 96000.0, 96000.0, true, 12288}, {1, 48000.0, 48000.0, false, 0},
                          {6, 48000.0, 48000.0, false, 0},    {2, 48000.0, 44100.0, false, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.inputRate));
        ReferenceCancelling canceller;
        EXPECT_EQ(canceller.setFormat(defaultFormat(c.channels, c.inputRate), defaultFormat(c.channels, c.outputRate)),
                  c.taken);
        EXPECT_EQ(canceller.getProcessingInfo().processingDelay, c.delay);
    }
    const auto canceller = makeCanceller();
    const Signal32 mono = noise(1, 500, 15);
    // Compares addresses, not samples: a block with the wrong number of channels comes back as the
    // same buffer, without a copy.
    EXPECT_EQ(canceller->process(mono, false).getReadPointer(0), mono.getReadPointer(0));
}

TEST(ReferenceCancelling, OutputsCarryTheSignalChannelUntilAResponseIsLearnt)
{
    struct Case
    {
        const char* name;
        bool bypass;
        bool learnt;
    };
    // The first case has bypass off but nothing learnt, the second has a response that bypass must
    // keep from being applied.
    const Case cases[] = {{"fresh", false, false}, {"bypass", true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto canceller = makeCanceller();
        const Signal32 input = mixture(noise(1, 20 * hop, 16), {0.5f}, nullptr);
        if (c.learnt)
            learn(*canceller, input);
        // The loop is written out because run has no way to switch bypass on.
        Signal32 output(2, 0);
        for (int done = 0; done < input.getNumSamples(); done += 1000)
            output = Signal32::concatenate(
                output,
                canceller->process(input.extractSection(done, std::min(1000, input.getNumSamples() - done)), c.bypass));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(output.getReadPointer(ch)[i] - input.getReadPointer(0)[i]));
        EXPECT_LT(worst, 1e-5f);
        // Output is aligned with the input and held back by the reported delay at most.
        EXPECT_GE(output.getNumSamples() + canceller->getProcessingInfo().processingDelay, input.getNumSamples());
    }
}

TEST(ReferenceCancelling, TheResidualAndTheResultAddUpToTheSignalChannel)
{
    const std::vector<float> fir{0.7f, -0.2f};
    const Signal32 training = mixture(noise(1, 20 * hop, 17), fir);
    const Signal32 wanted = noise(1, 20 * hop, 18, 0.2f);
    const Signal32 input = mixture(noise(1, 20 * hop, 19), fir, &wanted);
    Signal32 outputs[2];
    // Each mode gets a canceller of its own, trained on the same material, so both runs apply the
    // same response and differ only in which part they give out.
    for (int residual = 0; residual < 2; ++residual)
    {
        const auto canceller = makeCanceller();
        learn(*canceller, training);
        canceller->setParameterValue(ReferenceCancelling::residualModeIndex, static_cast<float>(residual), nullptr,
                                     false);
        outputs[residual] = run(*canceller, input);
    }
    // Whatever the filter takes away must turn up in the residual, so the sum gives back the
    // signal channel, wanted part included, even where the estimate is off.
    float worst = 0.0f;
    ASSERT_EQ(outputs[0].getNumSamples(), outputs[1].getNumSamples());
    for (int i = 0; i < outputs[0].getNumSamples(); ++i)
        worst = std::max(worst, std::abs(outputs[0].getReadPointer(0)[i] + outputs[1].getReadPointer(0)[i] -
                                         input.getReadPointer(0)[i]));
    EXPECT_LT(worst, 1e-5f);
}

TEST(ReferenceCancelling, TimeAlignDelaysOneChannel)
{
    struct Case
    {
        float milliseconds;
        int signalDelay, referenceDelay;
    };
    // Positive times delay the signal and negative ones the reference: 10 ms at 48 kHz is 480
    // samples. 0.01 ms is 0.48 of a sample and comes to none.
    const Case cases[] = {{10.0f, 480, 0}, {-10.0f, 0, 480}, {0.0f, 0, 0}, {0.01f, 0, 0}, {-50.0f, 0, 2400}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.milliseconds);
        const auto canceller = makeCanceller();
        canceller->setParameterValue(ReferenceCancelling::timeAlignIndex, c.milliseconds, nullptr, false);
        // The delays are read only after a short silent block has gone through, so a changed
        // parameter may take effect as late as that.
        canceller->process(Signal32(2, 10, 0.0f), false);
        EXPECT_EQ(canceller->getSignalDelay(), c.signalDelay);
        EXPECT_EQ(canceller->getReferenceDelay(), c.referenceDelay);
    }
}

TEST(ReferenceCancelling, StoredResponsesAreBoundedBeforeTheyAreTaken)
{
    struct Case
    {
        const char* name;
        Signal32 stored;
        bool taken;
    };
    Signal32 withNan(1, 10, 1.0f);
    withNan.getWritePointer(0)[3] = std::nanf("");
    Signal32 negative(1, 10, 1.0f);
    // The bad value sits in the last place, so a check that stops early would miss it.
    negative.getWritePointer(0)[9] = -1.0f;
    // A response needs at most one channel, at most maxStoredBins values, and no value that is
    // negative or not finite. The longest allowed length and a signal without channels must still
    // be taken.
    const Case cases[] = {{"two channels", Signal32(2, 10, 1.0f), false},
                          {"too long", Signal32(1, ReferenceCancelling::maxStoredBins + 1, 1.0f), false},
                          {"not finite", withNan, false},
                          {"negative", negative, false},
                          {"longest", Signal32(1, ReferenceCancelling::maxStoredBins, 0.5f), true},
                          {"no channel", Signal32(), true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The verdict must be the same whether or not a format has been set, since a stored
        // response may arrive before the format does.
        for (bool formatFirst : {false, true})
        {
            ReferenceCancelling canceller;
            if (formatFirst)
            {
                ASSERT_TRUE(canceller.setFormat(defaultFormat(2, rate), defaultFormat(2, rate)));
            }
            const Signal32 before = canceller.getFilterResponse();
            EXPECT_EQ(canceller.setFilterResponse(c.stored), c.taken);
            if (!c.taken)
            {
                // The same values: the getter hands out a copy of its own.
                const Signal32 after = canceller.getFilterResponse();
                ASSERT_EQ(after.getNumChannels(), before.getNumChannels());
                ASSERT_EQ(after.getNumSamples(), before.getNumSamples());
                for (int i = 0; i < before.getNumSamples(); ++i)
                    ASSERT_EQ(after.getReadPointer(0)[i], before.getReadPointer(0)[i]) << i;
            }
        }
    }
}

TEST(ReferenceCancelling, AStoredResponseIsFittedToTheCurrentBins)
{
    // Each value equals its own index, so the fitted response shows directly which stored bin a
    // value was taken from.
    Signal32 stored(1, 2049);
    for (int i = 0; i < 2049; ++i)
        stored.getWritePointer(0)[i] = static_cast<float>(i);

    ReferenceCancelling after;
    ASSERT_TRUE(after.setFormat(defaultFormat(2, 96000.0), defaultFormat(2, 96000.0)));
    ASSERT_TRUE(after.setFilterResponse(stored));
    const Signal32 stretched = after.getFilterResponse();
    ASSERT_EQ(stretched.getNumSamples(), 4097);
    // At 96 kHz there are 4097 bins, and bin k takes the stored bin at k * 2049 / 4097, rounded
    // down and without interpolation. Bins 0 and 1 take stored bin 0, bin 2 takes 1, and bin 4096
    // takes 2048, the last one.
    for (int k = 0; k < 4097; ++k)
        ASSERT_EQ(stretched.getReadPointer(0)[k], static_cast<float>(k * 2049 / 4097));

    // Before any format it is kept as it stands, and a format of as many bins keeps it.
    ReferenceCancelling before;
    ASSERT_TRUE(before.setFilterResponse(stored));
    ASSERT_TRUE(before.setFormat(defaultFormat(2, 44100.0), defaultFormat(2, 44100.0)));
    EXPECT_EQ(row(before.getFilterResponse(), 0), row(stored, 0));

    // Empty gives 1 everywhere once a format is set.
    ASSERT_TRUE(after.setFilterResponse(Signal32(1, 0)));
    EXPECT_EQ(row(after.getFilterResponse(), 0), std::vector<float>(4097, 1.0f));
}
} // namespace zelvane::test::referenceCancellingTest
