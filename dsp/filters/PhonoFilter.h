#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <atomic>
#include <complex>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** The equalisation curve of disc recording (emphasis) or playback (de-emphasis), from the
    three time constants of its analog network, normalised to 0 dB at 1 kHz and applied as a
    minimum-phase FIR filter of about 50 ms on every channel. The default constants give the
    RIAA curve. */
class PhonoFilter : public BaseAudioProcessor
{
public:
    enum FilterMode : int
    {
        emphasis = 0,
        deemphasis = 1
    };

    PhonoFilter();

    /** Refuses (changing nothing) input and output of different sample rates. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override { return "Phono Filter"; }

    /** Redesigns the filter for the current parameters and clears its history. */
    void updateFilter();
    /** A change of the curve is designed here, on the caller's thread, and the finished filter
        swapped in at a block boundary: processing only uses it. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    /** The curve's linear gain at each frequency in Hz, from the current parameter values. */
    Signal32 evaluateReponseCurve(const std::vector<float>& frequencies) const;
    /** H(s) of the current mode, time constants in seconds. */
    std::complex<double> evaluateTransferFunction(const std::complex<double>& s, double t1, double t2, double t3) const;
    /** Taps of the impulse response at a sample rate: the power of two nearest to 50 ms. */
    static int filterLengthFor(double sampleRate);
    /** The current impulse response (one channel per input channel), empty before a format. */
    Signal32 getImpulseResponse() const;

    TypedProcessorParameter<int> m_filterMode;
    TypedProcessorParameter<float> m_outputLevel;
    TypedProcessorParameter<float> m_t1;
    TypedProcessorParameter<float> m_t2;
    TypedProcessorParameter<float> m_t3;

private:
    /** The minimum-phase response of the current curve, for channels at rate. Callers hold
        m_designLock. */
    Signal32 designImpulseResponse(double rate, int channels);

    mutable std::recursive_mutex m_lock;
    /** Held while a design uses the design tools below; never by processing, which leaves a
        change to the setter making it. */
    std::mutex m_designLock;
    std::atomic<int> m_designsBeingMade{0};
    std::unique_ptr<FirFilter> m_filter;
    Signal32 m_impulseResponse;
    std::vector<Signal32> m_filtered;
    PhaseDistributions m_phase;
    // Measures each design on its grid; kept so that a redesign while processing reuses the
    // plans that setting the format made.
    FourierTransform m_designTransform;
};
} // namespace velmor::audio
