#pragma once

#include "dsp/blocks/Delay.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <complex>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Removes from one channel of a stereo recording what the other channel, the reference,
    contributes to it.

    Per bin, the transfer function from reference to signal is learnt from a histogram of level
    ratios while "AnalysisMode" is on, optionally shaped by a four-band emphasis curve, and the
    predicted magnitude (plus a decaying ambience term for reverberant interference) is
    subtracted from the signal channel, keeping its phase. Both outputs carry the result.
    Formats other than stereo at equal rates are refused, and other inputs pass through.
*/
class ReferenceCancelling : public BaseSpectralProcessor
{
public:
    enum ParameterIndex
    {
        reductionLevelIndex,
        ambienceLevelIndex,
        reverbTimeIndex,
        timeAlignIndex,
        referenceChannelIndex,
        enableEmphasisIndex,
        lowShelfFrequencyIndex,
        lowShelfGainIndex,
        lowShelfSlopeIndex,
        lowMidFrequencyIndex,
        lowMidGainIndex,
        lowMidBandWidthIndex,
        highMidFrequencyIndex,
        highMidGainIndex,
        highMidBandWidthIndex,
        highShelfFrequencyIndex,
        highShelfGainIndex,
        highShelfSlopeIndex,
        analysisModeIndex,
        residualModeIndex
    };

    /** Histogram cells per bin, over -R .. +R dB. */
    static constexpr int cellCount = 640;
    static constexpr float rangeDb = 64.0f;
    /** The most bins a stored response may have: a frame of 65536, beyond any rate the
        frame rule meets in practice. */
    static constexpr int maxStoredBins = 32769;

    ReferenceCancelling();
    ~ReferenceCancelling() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Drops buffered audio and the delay lines' contents; the estimate survives. */
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    /** An emphasis parameter remakes the emphasis curves here, on the caller's thread. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    std::string getName() const override;

    /** The applied transfer function: the estimate, times the emphasis curve when enabled. */
    void updateUserTransferFunction();
    /** Empties the histogram; with analysis off the estimate becomes 1 in every bin. */
    void resetEstimation();

    /** The learnt response, one channel of bins values; empty before the first format. */
    Signal32 getFilterResponse() const;
    /** Takes a stored response: before any format as it stands (kept by a format of as many
        bins), afterwards stretched to the current bins by nearest lower bin; no channel or no
        values give 1 everywhere. Refuses (false, nothing changed) more than one channel, more
        than maxStoredBins values, or values that are negative or not finite. */
    bool setFilterResponse(const Signal32& stored);
    Signal32 getUserTransferFunction() const;
    Signal32 getLatestSignalMagnitude() const;
    const std::vector<float>& getBinFrequencies() const noexcept { return m_binFrequencies; }
    int getReferenceDelay() const noexcept { return m_referenceDelay.delay; }
    int getSignalDelay() const noexcept { return m_signalDelay.delay; }

protected:
    TypedProcessorParameter<float> m_reductionLevel;
    TypedProcessorParameter<float> m_ambienceLevel;
    TypedProcessorParameter<float> m_reverbTime;
    TypedProcessorParameter<float> m_timeAlign;
    TypedProcessorParameter<int> m_referenceChannel;
    BoolProcessorParameter m_enableEmphasis;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfGain;
    TypedProcessorParameter<float> m_lowShelfSlope;
    TypedProcessorParameter<float> m_lowMidFrequency;
    TypedProcessorParameter<float> m_lowMidGain;
    TypedProcessorParameter<float> m_lowMidBandWidth;
    TypedProcessorParameter<float> m_highMidFrequency;
    TypedProcessorParameter<float> m_highMidGain;
    TypedProcessorParameter<float> m_highMidBandWidth;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfGain;
    TypedProcessorParameter<float> m_highShelfSlope;
    BoolProcessorParameter m_analysisMode;
    BoolProcessorParameter m_residualMode;

private:
    void estimate(const float* signalMagnitude, const float* referenceMagnitude, int bins);
    void setDelayLengths();
    /** Empties the histogram for the bins, and its fullest cells with it. Needs m_estimationMutex held. */
    void clearHistogram(int bins);
    /** Needs m_estimationMutex held. Allocates nothing once the bins are set. */
    void updateUserTransferFunctionLocked();
    /** The four emphasis curves for the current bins and parameters (allocates; not for the
        processing thread). */
    void updateEmphasisCurves();
    /** One frame's work: the signal channel with the predicted interference removed (or the
        removed part) into out's bins. */
    void cancel(const ComplexSignal32& spectrum, bool bypass, std::complex<float>* out);
    int getNumBins() const { return m_frameSize > 0 ? m_frameSize / 2 + 1 : 0; }

    mutable std::mutex m_estimationMutex;
    std::vector<int32_t> m_histogram;
    /** Per bin, the fullest histogram cell (the lowest of equals) and its count. */
    std::vector<int> m_peakCells;
    std::vector<int32_t> m_peakCounts;
    Signal32 m_estimatedTransferFunction;
    Signal32 m_userTransferFunction;
    Signal32 m_ambienceEstimate;
    Signal32 m_latestSignalMagnitude;
    std::vector<float> m_binFrequencies;
    /** Low shelf, two peaks and high shelf, applied in that order; empty while off. */
    std::vector<Signal32> m_emphasisCurves;
    // Working storage of the processing thread, kept between blocks and frames.
    Signal32 m_signalMagnitude;
    Signal32 m_referenceMagnitude;
    Signal32 m_transfer;
    Signal32 m_signalChannel;
    Signal32 m_referenceChannelBlock;
    Signal32 m_block;
    Delay<float> m_referenceDelay;
    Delay<float> m_signalDelay;
};
} // namespace velmor::audio
