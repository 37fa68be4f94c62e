#pragma once

#include "dsp/restoration/denoise/NoiseHistogram.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** Learns a noise profile from magnitude spectra: a running mean and a level histogram per bin,
    cumulative or over a sliding window. The owner writes the format fields and then calls
    checkHistrogramFormat or reset; it serialises all calls. */
class NoiseEstimator
{
public:
    enum AnalysisMode
    {
        Learning = 0,
        Dynamic = 1,
        AdaptiveBroadband = 2,
        AdaptiveCombined = 3,
        NoiseFloor = 4
    };

    NoiseEstimator() = default;
    virtual ~NoiseEstimator() = default;

    /** Forgets all frames; a new all-zero histogram when the format is known. */
    void reset();
    /** Rebuilds the histogram for the current format, mapping bins by frequency, when its
        channels, bins or rate differ. */
    void checkHistrogramFormat();
    /** Adds one frame of C x B magnitudes. False for a frame that the adaptive modes leave
        uncounted (see countStride). */
    bool analyze(const Signal32& magnitudes);
    /** analyze, then getHeldNoiseMagnitudes into held; in the adaptive modes in one pass over
        the histogram once the lowest slots are followed. For a frame left uncounted it returns
        false and leaves held as it was, which is then still the held floor. */
    bool analyzeAndHold(const Signal32& magnitudes, Signal32& held);
    /** Makes the storage the adaptive modes need for the current format, the window's for the
        longest adaptation time: changing the mode or the time while processing then allocates
        nothing. The frames in the window are kept. */
    void reserveWindow(float longestAdaptationTime);
    Signal32 getNoiseMagnitudes() const;
    /** Per bin the lowest level with a count, 0 for an empty bin. In the adaptive modes also 0
        for a bin that has not settled near its lowest level: most of the window's frames must
        lie within 3 dB above it (4 dB in AdaptiveCombined). */
    Signal32 getAdaptiveNoiseMagnitudes() const;
    /** The same into result, which keeps its storage when it is large enough: the lowest slots
        are followed as analyze counts, so only a histogram changed by other hands is walked. */
    void getAdaptiveNoiseMagnitudes(Signal32& result);
    /** The adaptive floor for a running de-noiser, into result: a bin that has not settled keeps
        the floor it last settled at, but no higher than its lowest level in the window, and 0
        until it first settles. Speech keeps its bins busy for longer than the window, yet the
        noise under it is the noise of the pauses; a signal that falls below that floor lowers it.
        A settled floor rises by at most 3 dB per adaptation time where most bins rise, else 1.5 dB. */
    void getHeldNoiseMagnitudes(Signal32& result);
    /** Takes the histogram and brings it to the current channels, bins (by frequency), rate and
        144 levels. Must not be null. */
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> newHistogram);
    void setFromNoiseMagnitudes(const Signal32& magnitudes, double rate);
    /** The level of the quietest distinct peak of each bin's level distribution, smoothed on a
        quarter-Bark grid. */
    Signal32 estimateNoiseFloor() const;

    int getNumChannels() const { return static_cast<int>(speakers.size()); }
    int getNumBins() const { return frameSize / 2 + 1; }

    std::vector<SpeakerId> speakers;
    double sampleRate = 0.0;
    int hopSize = 0;
    int frameSize = 0;
    int64_t frameCount = 0;
    int analysisMode = AdaptiveBroadband;
    float adaptationTime = 1.0f;
    /** In the adaptive modes only every countStride-th frame is counted into the window: the
        window spans the same adaptation time in fewer frames, and the floor moves on counted
        frames only. The smoothing before the count still takes every frame. */
    int countStride = 1;
    /** In the adaptive modes, whether a bin's lowest level counts as noise only while the bin's
        magnitude moves from frame to frame as noise does (see fluctuates). */
    bool requireFluctuation = false;
    Signal32 meanMagnitudes;
    Signal32 smoothedMagnitudes;
    int levelCount = NoiseHistogram::standardLevels;
    std::unique_ptr<NoiseHistogram> histogram;

    /** Frames counted into the histogram in the adaptive modes, not yet removed. */
    int getNumRecentFrames() const noexcept { return m_recentCount; }

private:
    /** Sizes what a frame of the adaptive modes writes into, for frames of that shape. */
    void prepareFrameStorage(int channels, int bins);
    /** Makes the window's ring hold frames + 1 frames of that shape, keeping those in it. */
    void growWindowRing(int channels, int bins, int frames);
    bool hasFormat() const { return !speakers.empty() && sampleRate > 0.0 && frameSize > 0; }
    /** h rebuilt for the current format: source channel by clampChannels (min(i, C_h - 1)) or
        modulo, source bin the nearest by frequency. */
    std::unique_ptr<NoiseHistogram> remapped(const NoiseHistogram& h, bool clampChannels) const;
    /** analyze, and analyzeAndHold with held set. */
    bool analyzeFrame(const Signal32& magnitudes, Signal32* held);
    /** Adds one to the slot of every magnitude of the frame and notes the slots in the
        window's newest entry when window is set. */
    void countIn(const Signal32& frame, bool window);
    /** countIn into the window, countOutOldest as far as the window asks, and the held floor
        into held, bin by bin while its counts are in the cache. False, having done nothing, where
        only the separate steps can do it (lowest slots not followed, sizes that differ, more
        than one frame leaving). */
    bool countInAndHold(const Signal32& frame, Signal32& held);
    /** The window's entry for a new frame of channels x bins slots, counted in; the ring is
        grown first when the window has become longer. */
    uint8_t* newWindowEntry(int channels, int bins);
    /** Subtracts the oldest window entry's slots. */
    void countOutOldest();
    void forgetWindow();
    void forgetHeldFloor();
    /** Whether more than three quarters of the bins with a held floor stand in frame 1.5 dB above
        it (noise that grows, not a voice). */
    bool risesBroadly(const Signal32& frame) const;
    /** W: the frames counted over the adaptation time, at least 1. */
    int windowFrames() const;
    /** Whether the adaptive modes leave the frame uncounted, by countStride. */
    bool skipsFrame();
    const LevelSlots& slots();
    /** The frames a bin must hold near its lowest level for that level to count as noise; 0
        outside the adaptive modes, where the lowest level always counts. */
    int settledCount() const;
    /** How many level slots above its lowest a bin's frames may lie and still count as settled. */
    int floorSpread() const;
    /** The tilt table of channel for a held floor that falls with frequency, or null when the
        floor is about level or not yet known. */
    const float* floorTilt(int channel, int bins);
    /** The frames between the two that followFluctuation compares. */
    int fluctuationLag() const;
    /** Sizes followFluctuation's storage for frames of that shape, forgetting it if it changes. */
    void prepareFluctuation(int channels, int bins);
    /** Follows, per bin, the share of frames whose magnitude moved from the frame a few hops
        before as noise moves (requireFluctuation). */
    void followFluctuation(const Signal32& x);
    /** Per bin of channel, the share followFluctuation keeps, or null where every bin may settle. */
    const float* fluctuation(int channel, int bins) const;
    /** The lowest slot with a count of every bin, walked afresh. */
    void findLowestSlots();

    // The sliding window keeps only the slot of every bin of every frame, which is all that
    // removing a frame needs: a ring of m_recentCapacity frames of
    // m_recentChannels x m_recentBins slots.
    std::vector<uint8_t> m_recentSlots;
    int m_recentCapacity = 0;
    int m_recentStart = 0;
    int m_recentCount = 0;
    int m_recentChannels = 0;
    int m_recentBins = 0;
    /** Frames still to be left uncounted before the next one is counted. */
    int m_framesToSkip = 0;
    std::unique_ptr<LevelSlots> m_slots;
    /** The smoothed frame as counted in the adaptive modes, held partials capped. */
    Signal32 m_capped;
    std::vector<float> m_spanMinima;
    std::vector<float> m_levelledFrame;
    /** Per channel 2 B values: the factors that make the held floor's slope level, then their
        inverses; made for the slope in m_tiltSlopes. */
    std::vector<float> m_tilts;
    std::vector<float> m_tiltSlopes;
    /** The raw magnitudes of the last frames (a ring of whole frames) and per bin the share of
        frames that moved, for requireFluctuation. */
    std::vector<float> m_lagged;
    std::vector<float> m_moving;
    /** Per channel the DC bin's own share, which m_moving holds no higher than bin 1's. */
    std::vector<float> m_dcMoving;
    int m_laggedTurn = 0;
    int m_laggedFrames = 0;
    /** Per channel and bin the floor at which it last settled, 0 before. */
    Signal32 m_heldFloor;
    /** The factor by which a settled floor may rise per adaptation time, chosen per counted frame. */
    float m_floorRise = 1.4125376f;
    // Per channel and bin the lowest slot with a count (levels when empty), valid while
    // m_lowestOf is the histogram and only countIn and countOutOldest have changed it.
    std::vector<int16_t> m_lowest;
    const NoiseHistogram* m_lowestOf = nullptr;
};
} // namespace velmor::audio
