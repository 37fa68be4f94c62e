/*
 * Checks frame-based spectral processing from end to end: input is cut into overlapping frames,
 * windowed, transformed, handed to a subclass, transformed back and overlap-added.
 * IdentitySpectral returns the spectra it is given, so the output that stream joins must equal the
 * input once the delay is fed; TimeDomainSpectral hands two channels back without a spectrum. A
 * processor needs configure before it processes frames, since windows, pre-roll and FFT plans come
 * from it. The FFT plan counters are shared by the whole program, so tests compare differences and
 * not totals.
 */
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/blocks/FftPlanner.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <tuple>
#include <vector>

namespace baseSpectralProcessorTest
{
using zelvane::test::noise;

using velmor::audio::AudioFormat;
using velmor::audio::BaseSpectralProcessor;
using velmor::audio::ComplexSignal32;
using velmor::audio::FftPlanner;
using velmor::audio::FourierTransform;
using velmor::audio::nearestPowerOfTwo;
using velmor::audio::Signal32;

namespace
{
/** Returns every spectrum unchanged (or, with dropEveryOther, no spectrum for odd frames). */
class IdentitySpectral : public BaseSpectralProcessor
{
public:
    using BaseSpectralProcessor::process;

    // Sets the format first, then the flags, then the frames. The flags have to come before
    // configureFrames, since the window shape and the number of FFT plans differ with lowLatency
    // and paired. After a false result, process passes its input through.
    bool configure(int channels, int frameSize, int hopSize, bool lowLatency, bool paired = false,
                   bool readsFrame = true)
    {
        AudioFormat format;
        format.setSampleRate(44100.0);
        format.createDefaultChannelMapping(channels);
        // The mutex is recursive, so base calls below may take it again on this thread without a
        // deadlock.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Named with its class, so that the base version runs and not an override of it.
        BaseAudioProcessor::setFormat(format, format);
        m_lowLatencyWindow = lowLatency;
        m_pairChannels = paired;
        m_readsFrame = readsFrame;
        return configureFrames(frameSize, hopSize);
    }

    // Keeps what came with the last frame, so that a test can look at it after the outer process
    // call. An empty result skips the frame, which then adds no hop to the output.
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override
    {
        lastFrame = frame;
        lastSpectrum = spectrum;
        lastBypass = bypass;
        // A temporary transform that plans its own FFT, which the counters must notice as planned
        // during processing.
        if (planInside)
            FourierTransform().allocate(64);
        // Because of the &&, frames counts only while dropEveryOther is set: calls 0, 2 and 4
        // return their spectrum, 1, 3 and 5 nothing.
        if (dropEveryOther && (frames++ % 2 == 1))
            return {};
        return {spectrum};
    }

    // When off, process gets the raw frame, while the spectrum still comes from the windowed one.
    void setPassWindowedFrame(bool pass) { m_passWindowedFrame = pass; }
    // In hops: an offset of 1 adds one hop to the delay and takes one from the pre-roll.
    int synthesisOffset() const { return m_synthesisOffset; }
    // Hops held back until their overlap is complete: with 2, the first 20 frames give 18 hops.
    int overlapCount() const { return m_overlapCount; }
    const Signal32& analysisWindow() const { return m_analysisWindow; }
    const Signal32& synthesisWindow() const { return m_synthesisWindow; }
    // Right after configure this is the pre-roll, the zeros put in front of the input.
    std::int64_t queued() const { return getNumQueuedInput(); }

    Signal32 lastFrame;
    ComplexSignal32 lastSpectrum;
    bool lastBypass = false;
    bool dropEveryOther = false;
    bool planInside = false;
    int frames = 0;
};

/** In place, hands channel 0 over as the windowed frame, channel 1 in the time domain negated, and
    leaves the others' spectra; the handed channels' spectra are zeroed, so that they could only
    come out silent if the base transformed them back. */
class TimeDomainSpectral : public IdentitySpectral
{
public:
    // Asks for both hand-overs before it touches the spectrum. If either is refused, the spectrum
    // stays as it is, since it is then still needed as the result.
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool) override
    {
        const int n = frame.getNumSamples();
        handed = takeWindowedFrame(0);
        float* out = timeDomainResult(1);
        handed = handed && out != nullptr;
        // The frame is the windowed one, so negating its samples equals negating the spectrum and
        // transforming it back.
        if (out != nullptr)
            for (int i = 0; i < n; ++i)
                out[i] = -frame.getReadPointer(1)[i];
        if (handed)
            for (int c : {0, 1})
                std::fill(spectrum.getWritePointer(c), spectrum.getWritePointer(c) + spectrum.getNumSamples(),
                          std::complex<float>(0.0f, 0.0f));
        return true;
    }

    // Set anew by each call, so a refused hand-over turns it back to false.
    bool handed = false;
};

// Feeds x in blocks of random length (1 to maxBlock), then tail zeros, and joins the outputs.
Signal32 stream(IdentitySpectral& p, const Signal32& x, int tail, int maxBlock, unsigned seed)
{
    // A fixed seed repeats the same block lengths, which lets two processors, or one before and
    // after reset, be compared sample by sample.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(1, maxBlock);
    const Signal32 padded = Signal32::concatenate(x, Signal32(x.getNumChannels(), tail, 0.0f));
    // Has the channel count but no samples yet, since process returns empty blocks until the delay
    // is fed.
    Signal32 joined(x.getNumChannels(), 0);
    for (int start = 0; start < padded.getNumSamples();)
    {
        const int b = std::min(length(random), padded.getNumSamples() - start);
        const Signal32 out = p.process(padded.extractSection(start, b), false);
        // Holds for empty outputs too: they must still carry the channel count.
        EXPECT_EQ(out.getNumChannels(), x.getNumChannels());
        joined = Signal32::concatenate(joined, out);
        start += b;
    }
    return joined;
}

// Expected numbers for one setup. With n the frame size, h the hop and L the synthesis offset, the
// rows follow delay = (3 + L)h, preRoll = n - (1 + L)h and supportStart = n - (2 + L)h. For
// 4096/1024 with L = 1 that gives 4096, 2048 and 1024.
struct FrameCase
{
    int frameSize;
    int hopSize;
    bool lowLatency;
    int synthesisOffset;
    int delay;
    int preRoll;
    int supportStart; // synthesis window non-zero from here to supportStart + 2h - 1
};

// The first row has the largest hop allowed, half the frame, so its synthesis window covers the
// whole frame; in the other rows it covers a part.
const FrameCase frameCases[] = {
    {2048, 1024, true, 0, 3072, 1024, 0},     {4096, 512, true, 0, 1536, 3584, 3072},
    {4096, 1024, false, 1, 4096, 2048, 1024}, {1024, 256, false, 1, 1024, 512, 256},
    {512, 128, true, 0, 384, 384, 256},
};
} // namespace

TEST(BaseSpectralProcessor, NearestPowerOfTwoPrefersTheSmallerOnATie)
{
    // 44100 / 25 is 1764, which is 740 above 1024 and 284 below 2048, so 2048 wins; 768 lies 256
    // from both neighbours and takes the smaller. Zero and negative targets give 0. The next power
    // after 1 << 30 doesn't fit an int, so even INT_MAX gives 1 << 30.
    const std::pair<int, int> cases[] = {{44100 / 25, 2048},
                                         {768, 512},
                                         {3, 2},
                                         {1, 1},
                                         {0, 0},
                                         {-5, 0},
                                         {2, 2},
                                         {1536, 1024},
                                         {1537, 2048},
                                         {4096, 4096},
                                         {(1 << 30) + 1, 1 << 30},
                                         {1610612736, 1 << 30},
                                         {INT_MAX, 1 << 30}};
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(nearestPowerOfTwo(target), expected) << target;
}

TEST(BaseSpectralProcessor, WindowsDelayAndPreRoll)
{
    for (const auto& c : frameCases)
    {
        IdentitySpectral p;
        ASSERT_TRUE(p.configure(2, c.frameSize, c.hopSize, c.lowLatency));
        EXPECT_EQ(p.synthesisOffset(), c.synthesisOffset);
        EXPECT_EQ(p.overlapCount(), 2);
        EXPECT_EQ(p.getProcessingInfo().processingDelay, c.delay);
        EXPECT_EQ(p.getProcessingInfo().lengthRatio, 1.0);
        EXPECT_EQ(p.queued(), c.preRoll);
        ASSERT_EQ(p.analysisWindow().getNumChannels(), 2);
        ASSERT_EQ(p.synthesisWindow().getNumChannels(), 2);

        const int n = c.frameSize, h = c.hopSize;
        // Channel 1 is read, so a window filled in for channel 0 alone would show.
        const float* a = p.analysisWindow().getReadPointer(1);
        const float* s = p.synthesisWindow().getReadPointer(1);
        double sum = 0;
        for (int i = 0; i < n; ++i)
        {
            sum += a[i];
            const bool inSupport = i >= c.supportStart && i < c.supportStart + 2 * h;
            if (!inSupport)
            {
                ASSERT_EQ(s[i], 0.0f) << n << "/" << h << " at " << i;
                continue;
            }
            // analysis x synthesis is the placed Hann window over N.
            const int j = i - c.supportStart;
            // Sampled at j + 0.5, two such windows h apart add up to 1, because the cosine changes
            // sign over h; that is what lets overlap-add give back the input. The factor n is
            // there because the forward and inverse transforms together scale by n.
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (j + 0.5) / (2 * h));
            ASSERT_NEAR(static_cast<double>(a[i]) * s[i] * n, hann, 1e-5) << n << "/" << h << " at " << i;
        }
        // A real sinusoid of amplitude A puts A / 2 times the window's sum into its bin, so a sum
        // of 2 makes the bin magnitude A.
        EXPECT_NEAR(sum, 2.0, 1e-4);
    }
}

TEST(BaseSpectralProcessor, AnalysisWindowShapes)
{
    IdentitySpectral sqrtHann, skewed, hann;
    ASSERT_TRUE(sqrtHann.configure(1, 2048, 1024, true));
    ASSERT_TRUE(skewed.configure(1, 4096, 512, true));
    ASSERT_TRUE(hann.configure(1, 4096, 1024, false));
    // Finds the first of equal maxima. A symmetric window sampled at half steps has two equal
    // middle samples, such as 1023 and 1024, hence the tolerance of 1 below.
    auto peakOf = [](const Signal32& w)
    {
        const float* p = w.getReadPointer(0);
        return static_cast<int>(std::max_element(p, p + w.getNumSamples()) - p);
    };
    EXPECT_NEAR(peakOf(sqrtHann.analysisWindow()), 1024, 1);
    // sqrt(0.5) * 4096 is about 2896: this window leans towards the newest samples instead of
    // peaking at 2048.
    EXPECT_NEAR(peakOf(skewed.analysisWindow()), static_cast<int>(std::sqrt(0.5) * 4096), 2);
    EXPECT_NEAR(peakOf(hann.analysisWindow()), 2048, 1);
    // Square-root Hann against Hann: the ratio of the quarter point to the peak tells them apart.
    const float* s = sqrtHann.analysisWindow().getReadPointer(0);
    // About 0.707 for square-root Hann against 0.5 for plain Hann, far more apart than the
    // tolerance.
    EXPECT_NEAR(s[512] / s[1024], std::sqrt(0.5 - 0.5 * std::cos(2 * M_PI * 512.5 / 2048)), 1e-3);
    const float* h = hann.analysisWindow().getReadPointer(0);
    EXPECT_NEAR(h[1024] / h[2048], 0.5 - 0.5 * std::cos(2 * M_PI * 1024.5 / 4096), 1e-3);
}

TEST(BaseSpectralProcessor, IdentityReconstructsTheInputAlignedAfterItsDelay)
{
    // Blocks of up to 40000 samples outgrow the input buffer made with the format. Paired, three
    // channels take a pair and a single transform.
    for (const bool paired : {false, true})
        for (const int maxBlock : {3000, 40000})
            for (const auto& c : frameCases)
            {
                const int channels = paired ? 3 : 2;
                IdentitySpectral p;
                ASSERT_TRUE(p.configure(channels, c.frameSize, c.hopSize, c.lowLatency, paired));
                const Signal32 x = noise(channels, 50000, 3u);
                // With the delay as tail, all of x comes out: 50000 + 3072 samples hold 51 whole
                // hops of 1024, two are held back, and 49 * 1024 = 50176 covers the input.
                const Signal32 y = stream(p, x, c.delay, maxBlock, 4u);
                ASSERT_GE(y.getNumSamples(), x.getNumSamples()) << c.frameSize << "/" << c.hopSize;
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < x.getNumSamples(); ++i)
                        ASSERT_NEAR(y.getReadPointer(ch)[i], x.getReadPointer(ch)[i], 2e-6)
                            << c.frameSize << "/" << c.hopSize << " block " << maxBlock << " channel " << ch
                            << " sample " << i << (paired ? " paired" : "");
            }
}

TEST(BaseSpectralProcessor, ChannelsHandedOverInTheTimeDomainSkipTheInverseTransform)
{
    // Paired, channel 1 (in the time domain) would pair with channel 2 (a spectrum).
    for (const bool paired : {false, true})
        for (const auto& c : frameCases)
        {
            TimeDomainSpectral p;
            ASSERT_TRUE(p.configure(3, c.frameSize, c.hopSize, c.lowLatency, paired));
            const Signal32 x = noise(3, 30000, 5u);
            const Signal32 y = stream(p, x, c.delay, 3000, 6u);
            // Shows that the shortcut really ran; after a refusal channel 0 would come out right
            // through its spectrum anyway.
            EXPECT_TRUE(p.handed);
            ASSERT_GE(y.getNumSamples(), x.getNumSamples()) << c.frameSize << "/" << c.hopSize;
            for (int ch = 0; ch < 3; ++ch)
            {
                const float sign = ch == 1 ? -1.0f : 1.0f;
                for (int i = 0; i < x.getNumSamples(); ++i)
                    ASSERT_NEAR(y.getReadPointer(ch)[i], sign * x.getReadPointer(ch)[i], 2e-6)
                        << c.frameSize << "/" << c.hopSize << " channel " << ch << " sample " << i
                        << (paired ? " paired" : "");
            }
        }

    // Called from elsewhere, processInPlace can only give spectra.
    TimeDomainSpectral p;
    ASSERT_TRUE(p.configure(3, 512, 128, true));
    // A real transform of 512 samples has 512 / 2 + 1 = 257 bins.
    ComplexSignal32 spectrum(3, 257);
    EXPECT_TRUE(p.processInPlace(spectrum, Signal32(3, 512, 1.0f), false));
    EXPECT_FALSE(p.handed);
}

TEST(BaseSpectralProcessor, OutputStartsOnlyOnceTheDelayIsFed)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(2, 2048, 1024, true));
    const Signal32 x = noise(2, 3072, 5u);
    // 3071 samples finish two hops, and both are held back. One more sample finishes the third,
    // and a whole hop of 1024 comes out at once.
    const Signal32 first = p.process(x.extractSection(0, 3071), false);
    EXPECT_EQ(first.getNumSamples(), 0);
    EXPECT_EQ(first.getNumChannels(), 2);
    const Signal32 second = p.process(x.extractSection(3071, 1), false);
    ASSERT_EQ(second.getNumSamples(), 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(second.getReadPointer(0)[i], x.getReadPointer(0)[i], 2e-6) << i;
}

TEST(BaseSpectralProcessor, ResetReturnsToTheAlignedStart)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 1024, 256, false));
    const Signal32 x = noise(1, 5000, 6u);
    // 5000 samples hold 19 whole hops of 256. One goes to the synthesis offset and two to the
    // overlap, so 16 hops, 4096 samples, come out.
    const Signal32 a = stream(p, x, 0, 700, 7u);
    p.reset();
    const Signal32 b = stream(p, x, 0, 700, 7u);
    ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
    // Compared bit for bit, so queued input or overlap left from the first run would show.
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ(a.getReadPointer(0)[i], b.getReadPointer(0)[i]) << i;
    // floor(T / h) - L - K hops have come out.
    EXPECT_EQ(a.getNumSamples(), (5000 / 256 - 1 - 2) * 256);
}

TEST(BaseSpectralProcessor, RawFrameWhenWindowedFrameIsNotPassed)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 2048, 1024, true));
    p.setPassWindowedFrame(false);
    const Signal32 x = noise(1, 1024, 8u);
    // One hop of 1024 on top of the pre-roll fills exactly one frame, so lastFrame is the first
    // one.
    p.process(x, true);
    ASSERT_EQ(p.lastFrame.getNumSamples(), 2048);
    EXPECT_TRUE(p.lastBypass);
    // The first frame is the 1024-sample pre-roll followed by the input.
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(p.lastFrame.getReadPointer(0)[i], 0.0f);
        ASSERT_EQ(p.lastFrame.getReadPointer(0)[1024 + i], x.getReadPointer(0)[i]);
    }
    // The spectrum is still that of the windowed frame: its DC bin is the windowed sum.
    double windowedSum = 0;
    for (int i = 0; i < 2048; ++i)
        windowedSum += static_cast<double>(p.lastFrame.getReadPointer(0)[i]) * p.analysisWindow().getReadPointer(0)[i];
    EXPECT_NEAR(p.lastSpectrum.getReadPointer(0)[0].real(), windowedSum, 1e-3);
}

TEST(BaseSpectralProcessor, BinMagnitudeOfACentredSinusoidIsItsAmplitude)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 4096, 1024, false));
    Signal32 x(1, 8192);
    for (int i = 0; i < 8192; ++i)
        x.getWritePointer(0)[i] = static_cast<float>(0.5 * std::cos(2 * M_PI * 100 * i / 4096.0));
    // With a synthesis offset of 1, eight hops give seven frames. The last covers samples 4096 to
    // 8191, clear of the pre-roll, and holds exactly 100 periods, so its peak falls on bin 100.
    p.process(x, false);
    EXPECT_NEAR(std::abs(p.lastSpectrum.getReadPointer(0)[100]), 0.5, 1e-3);
}

TEST(BaseSpectralProcessor, SkippedSpectraShortenTheOutputByOneHopEach)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 1024, 512, true));
    p.dropEveryOther = true;
    // 20 hops bring 20 frames and ten of them are dropped. The two hops held back count from the
    // frames that gave a spectrum, so 8 hops come out instead of 18.
    const Signal32 y = p.process(noise(1, 512 * 20, 9u), false);
    IdentitySpectral q;
    ASSERT_TRUE(q.configure(1, 1024, 512, true));
    const Signal32 full = q.process(noise(1, 512 * 20, 9u), false);
    EXPECT_EQ(full.getNumSamples(), (20 - 2) * 512);
    EXPECT_EQ(y.getNumSamples(), (10 - 2) * 512);
}

TEST(BaseSpectralProcessor, UnusableFrameSettingsAreRefusedAndPassThrough)
{
    // Sizes that aren't positive, or a hop above half the frame: 2 * 513 is 1026, more than 1024.
    const std::pair<int, int> refused[] = {{0, 0}, {1024, 0}, {1024, -4}, {1024, 513}, {-8, 2}};
    for (const auto& [n, h] : refused)
    {
        IdentitySpectral p;
        EXPECT_FALSE(p.configure(2, n, h, true)) << n << "/" << h;
        const Signal32 x = noise(2, 3000, 10u);
        const Signal32 y = p.process(x, false);
        // Shared storage proves that the block itself comes back, not a copy that went through
        // frames.
        EXPECT_TRUE(y.sharesStorageWith(x));
        EXPECT_EQ(p.getProcessingInfo().processingDelay, 0);
    }
    // A configured processor given a hop of 0 later falls back to the unconfigured state.
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 1024, 256, true));
    // The refused call must also drop the setup made before it, or the old frames would go on
    // processing.
    EXPECT_FALSE(p.configure(1, 1024, 0, true));
    const Signal32 x = noise(1, 5000, 11u);
    EXPECT_TRUE(p.process(x, false).sharesStorageWith(x));
}

TEST(BaseSpectralProcessor, ASilentChannelStaysOutOfThePairedTransform)
{
    // Paired with silence, a channel comes out as it does unpaired, and the silence exactly.
    for (const int silent : {0, 1})
    {
        Signal32 x = noise(2, 20000, 9u);
        for (int i = 0; i < x.getNumSamples(); ++i)
            x.getWritePointer(silent)[i] = 0.0f;
        IdentitySpectral paired;
        IdentitySpectral single;
        ASSERT_TRUE(paired.configure(2, 2048, 512, true, true));
        ASSERT_TRUE(single.configure(2, 2048, 512, true, false));
        // 1536 is this setup's delay, three hops of 512. The same seed gives both processors the
        // same blocks.
        const Signal32 y = stream(paired, x, 1536, 3000, 4u);
        const Signal32 expected = stream(single, x, 1536, 3000, 4u);
        ASSERT_EQ(y.getNumSamples(), expected.getNumSamples());
        // Exact equality is asked for, since sharing one complex transform could leave rounding
        // errors from one channel in the other.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < y.getNumSamples(); ++i)
                ASSERT_EQ(y.getReadPointer(ch)[i], expected.getReadPointer(ch)[i])
                    << "silent " << silent << " channel " << ch << " sample " << i;
        // Guards against two silent outputs, which would make the comparison above pass for
        // nothing.
        EXPECT_GT(std::abs(y.getReadPointer(1 - silent)[5000]), 0.0f);
    }
}

TEST(BaseSpectralProcessor, PairsPackedWithoutTheirWindowedFrameGiveTheSameOutput)
{
    // Silent stretches in either channel, and in both at once, take the pair apart for a while.
    Signal32 x = noise(3, 40000, 11u);
    // Channel 0 is silent alone from 6000, both are from 10000 to 12000, then channel 1 alone up
    // to 20000. The 5000 samples from 26000 are longer than the largest frame, 4096, so whole
    // frames are silent in both. Channel 2 has no partner and stays noise.
    for (const auto& [channel, from, to] : {std::tuple{0, 6000, 12000}, std::tuple{1, 10000, 20000},
                                            std::tuple{0, 26000, 31000}, std::tuple{1, 26000, 31000}})
        std::fill(x.getWritePointer(channel) + from, x.getWritePointer(channel) + to, 0.0f);
    for (const auto& c : frameCases)
    {
        IdentitySpectral kept;
        IdentitySpectral packed;
        ASSERT_TRUE(kept.configure(3, c.frameSize, c.hopSize, c.lowLatency, true));
        // The last argument clears m_readsFrame; the output alone is compared, not lastFrame.
        ASSERT_TRUE(packed.configure(3, c.frameSize, c.hopSize, c.lowLatency, true, false));
        const Signal32 expected = stream(kept, x, c.delay, 3000, 12u);
        const Signal32 y = stream(packed, x, c.delay, 3000, 12u);
        ASSERT_EQ(y.getNumSamples(), expected.getNumSamples());
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < y.getNumSamples(); ++i)
                ASSERT_EQ(y.getReadPointer(ch)[i], expected.getReadPointer(ch)[i])
                    << c.frameSize << "/" << c.hopSize << " channel " << ch << " sample " << i;
    }
}

TEST(BaseSpectralProcessor, FftIsPlannedWhenFramesAreConfiguredNeverWhileProcessing)
{
    for (const bool paired : {false, true})
        for (const auto& c : frameCases)
        {
            IdentitySpectral p;
            // Read between construction and configure, so that the difference below counts the
            // plans of configure alone.
            const long plans = FftPlanner::getPlanCount();
            ASSERT_TRUE(p.configure(3, c.frameSize, c.hopSize, c.lowLatency, paired));
            // Forward and inverse, real and, for pairs, complex.
            const long planned = paired ? 4 : 2;
            EXPECT_EQ(FftPlanner::getPlanCount(), plans + planned) << c.frameSize;

            const long whileProcessing = FftPlanner::getPlansWhileProcessing();
            const Signal32 out = stream(p, noise(3, 3 * c.frameSize, 5u), 0, 700, 6u);
            // Without output, the run might not have reached a transform, and unchanged counters
            // would prove nothing.
            EXPECT_GT(out.getNumSamples(), 0);
            EXPECT_EQ(FftPlanner::getPlansWhileProcessing(), whileProcessing) << c.frameSize;
            EXPECT_EQ(FftPlanner::getPlanCount(), plans + planned) << c.frameSize;
        }
}

TEST(BaseSpectralProcessor, APlanMadeInsideProcessIsCounted)
{
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 512, 128, true));
    p.planInside = true;
    const long whileProcessing = FftPlanner::getPlansWhileProcessing();
    p.process(noise(1, 128, 7u), false); // the pre-roll holds the rest of one frame
    // One frame ran, and the transform allocated in it made two plans.
    EXPECT_EQ(FftPlanner::getPlansWhileProcessing(), whileProcessing + 2);
    p.planInside = false;
    p.process(noise(1, 128, 8u), false);
    EXPECT_EQ(FftPlanner::getPlansWhileProcessing(), whileProcessing + 2);
}

TEST(BaseSpectralProcessor, ASpectrumTheSubclassKeepsIsNotOverwritten)
{
    // The subclass keeps the spectrum it hands back; transforming it back must not touch that copy.
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(2, 1024, 256, true));
    const Signal32 out = p.process(noise(2, 2048, 9u), false);
    ASSERT_GT(out.getNumSamples(), 0);
    // 513 bins belong to a real transform of 1024 samples. lastFrame is the windowed frame here,
    // so transforming it again must give the spectrum that was kept.
    ComplexSignal32 expected(2, 513);
    FourierTransform fft;
    fft.forwardReal(p.lastFrame, expected);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= 512; ++k)
            ASSERT_LT(std::abs(p.lastSpectrum.getReadPointer(c)[k] - expected.getReadPointer(c)[k]), 1e-4f)
                << "channel " << c << " bin " << k;
}

TEST(BaseSpectralProcessor, BlocksLargerThanTheInputBufferKeepWhatIsQueued)
{
    // Each large block arrives while part of a frame is queued behind consumed input.
    IdentitySpectral p;
    ASSERT_TRUE(p.configure(1, 512, 128, true));
    const int delay = 384;
    const Signal32 x = noise(1, 120000, 10u);
    const Signal32 padded = Signal32::concatenate(x, Signal32(1, delay, 0.0f));
    Signal32 y(1, 0);
    int start = 0;
    // 1000 samples are 7 hops of 128 and 104 left over, so part of a hop is waiting when the block
    // of 30000 comes. The first four blocks sum to 101700, and the last takes the remaining 18684.
    for (int b : {1000, 30000, 700, 70000, padded.getNumSamples() - 101700})
    {
        y = Signal32::concatenate(y, p.process(padded.extractSection(start, b), false));
        start += b;
    }
    ASSERT_GE(y.getNumSamples(), x.getNumSamples());
    for (int i = 0; i < x.getNumSamples(); ++i)
        ASSERT_NEAR(y.getReadPointer(0)[i], x.getReadPointer(0)[i], 2e-6) << "sample " << i;
}
} // namespace baseSpectralProcessorTest
