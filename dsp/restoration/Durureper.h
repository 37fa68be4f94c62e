#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/restoration/SampleFifo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** One run of clipped samples of one sign inside a frame (both ends inclusive). */
struct ClippedRegion
{
    int channel;
    int first;
    int last;
};

/** Restores peaks flattened by clipping. Samples at or beyond the positive threshold or at or
    below the negative one are clipped; each run of them is rebuilt from a spectral estimate,
    refined over several iterations while the other samples keep their values. Running level
    histograms of the input and the output are kept for display.

    "Detect Thresholds" is decided from the level histogram of the input from its first loud
    sample on, not from whatever block comes first: once clipped samples pile up at the edge of
    the levels, or after ten seconds without. The processing thread tells no listener: values
    it changes are told by deliverPendingNotifications, on the message thread. */
class Durureper : public BaseSpectralProcessor
{
public:
    enum ParameterId
    {
        positiveThreshold,
        negativeThreshold,
        linkThresholds,
        detectThresholds,
        inputGain,
        outputGain,
        qualityFactor
    };
    static constexpr int histogramBins = 512;

    Durureper();
    ~Durureper() override;

    /** Refuses formats whose input and output differ in channel count or rate, and formats
        without channels; the previous configuration then stays. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Linked thresholds follow each other. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** Also drops the dry signal kept for bypass, which belongs to the stream being flushed. */
    void flush() override;
    /** Gains and histograms apply under bypass too; the bypassed output is the input times both
        gains, delayed as reported. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** Tells the listeners about the parameters the processing changed (detected thresholds);
        for the message thread, which calls it on its timer. */
    void deliverPendingNotifications();
    std::string getName() const override { return "DuRure 2"; }

    /** One channel of 512 values: the share of the block's samples at each level from -1 to 1,
        summed over the channels. */
    Signal32 createHistogram(const Signal32& block) const;
    Signal32 getInputHistogram() const;
    Signal32 getOutputHistogram() const;

    /** The clipped runs of a windowed frame for the current thresholds. */
    std::vector<ClippedRegion> findClippedRegions(const Signal32& frame, Signal32& limitFollowing,
                                                  Signal32& reliable) const;
    /** The number of rebuild iterations for the current "Quality Factor". */
    int getIterationCount() const;

private:
    /** A running level histogram: the processing thread's copy and the one handed to the editor. */
    struct LevelHistogram
    {
        std::vector<float> running;
        std::vector<int> counts;
        bool started = false;
        Signal32 shared;
    };

    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    void updateHistogram(LevelHistogram& histogram, const Signal32& block);
    /** Counts the levels from the first loud sample on and decides the thresholds once they show
        clipping, or after ten seconds. */
    void collectForDetection(const Signal32& block);
    void detect();
    void follow(int follower, float newValue);
    void findRegions(const Signal32& frame);
    /** Rebuilds spectrum (the frame's) in place from m_regions, m_limitFollowing and m_reliable. */
    void rebuild(ComplexSignal32& spectrum, const Signal32& frame);

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    LevelHistogram m_inputHistogram;
    LevelHistogram m_outputHistogram;
    mutable std::mutex m_histogramMutex;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SampleFifo m_dryQueue;
    Signal32 m_scaledInput;
    Signal32 m_result;
    // Threshold detection: level counts from the first loud sample on.
    std::array<std::int64_t, histogramBins> m_detectionCounts{};
    std::int64_t m_detectionSamples = 0;
    /** Parameters changed by the processing, one bit each, not yet told. */
    std::atomic<unsigned> m_pendingNotifications{0};
    // Work storage of one frame's rebuild.
    std::vector<ClippedRegion> m_regions;
    Signal32 m_limitFollowing;
    Signal32 m_reliable;
    ComplexSignal32 m_original;
    Signal32 m_originalMagnitude;
    ComplexSignal32 m_clipSpectrum;
    Signal32 m_clipPower;
    Signal32 m_rebuilt;
    Signal32 m_restored;
};
} // namespace velmor::audio
