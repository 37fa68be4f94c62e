#pragma once

#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/OwnedParameters.h"
#include "dsp/signal/SignalQueue.h"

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
    histograms of the input and the output are kept for display. */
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
    /** Gains and histograms apply under bypass too; the bypassed output is the input times both
        gains, delayed as reported. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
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
    float value(int id) const { return parameterAt(id)->getAsFloatValue(); }
    void updateHistogram(Signal32& stored, const Signal32& block);
    void detect();
    void follow(int follower, float newValue);
    ComplexSignal32 rebuild(const ComplexSignal32& spectrum, const Signal32& frame,
                            const std::vector<ClippedRegion>& regions, const Signal32& limitFollowing,
                            const Signal32& reliable);

    OwnedParameters m_parameters;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    Signal32 m_inputHistogram;
    Signal32 m_outputHistogram;
    mutable std::mutex m_histogramMutex;
    /** The raw input, from which a bypassed stream is taken exactly. */
    SignalQueue<Signal32> m_dryQueue;
};
} // namespace velmor::audio
