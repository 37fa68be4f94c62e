#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/Signal64.h"
#include "dsp/signal/SignalQueue.h"

#include <mutex>

namespace velmor::audio
{
/** Converts a stream from the input to the output sample rate and, through the pitch scale,
    plays it faster or slower, interpolating with a polyphase table of Gaussian-windowed sincs in
    double precision.

    The output is aligned with the input: output sample k is input time k times the step. The
    kernel looks floor(L / 2) + 1 samples ahead, which is the reported processing delay; that many
    further input samples push every earlier one out. reset and flush drop what is held back.
*/
class SampleRateConversion : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        pitchScaleIndex,
        filterLengthIndex,
        cutOffScalingIndex,
        upSamplingFactorIndex,
        linearInterpolationIndex
    };

    SampleRateConversion();
    ~SampleRateConversion() override;

    /** Refuses (false, nothing changed) formats with different channel counts or a sample rate
        that is not positive. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    /** Empties the input and primes it with floor(L / 2) zeros; the read position becomes 0. */
    void reset() override;
    /** The same as reset: held-back samples belong to the stream before a seek. */
    void flush() override;
    /** With bypass the pitch scale is left out: equal rates pass the input through (aligned, as
        at a step of 1), different rates are still converted. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

    /** Rebuilds the filter length, the phase mask and the sinc table from the parameters and
        formats. */
    void updateSincTables();

    /** Taps per kernel, in input samples. */
    int getFilterLength() const;
    /** Rows of the table: the up-sampling factor in use, a power of two. */
    int getNumPhases() const;

private:
    double stepFor(bool bypass) const;
    double effectivePitch() const;
    void buildTables(double step);

    TypedProcessorParameter<float> m_pitchScale;
    TypedProcessorParameter<float> m_filterLengthMs;
    TypedProcessorParameter<float> m_cutOffScaling;
    TypedProcessorParameter<int> m_upSamplingFactor;
    BoolProcessorParameter m_linearInterpolation;

    mutable std::recursive_mutex m_mutex;
    int m_filterLength = 0;
    int m_phaseMask = 0;
    int m_phaseShift = 0;
    int m_identityPhase = -1;
    double m_tableStep = 0.0;
    Signal64 m_sincTable;
    SignalQueue<Signal32> m_inputQueue;
    double m_readPosition = 0.0;
    Signal64 m_queueCopy;
    Signal64 m_output;
    Signal32 m_queueBlock;
};
} // namespace velmor::audio
