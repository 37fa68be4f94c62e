#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/SlidingFilter.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Shifts the phase of every frequency component by one angle, leaving the magnitudes alone:
    the input delayed by half the filter, times the cosine, plus a windowed FIR Hilbert
    transform, times the sine. The angle is set per channel (fixed mode) or estimated from the
    peak asymmetry of both paths over about 200 ms (adaptive mode), which then publishes it
    into the angle parameters. Serves up to ten channels, one angle parameter each. */
class PhaseRotation : public BaseAudioProcessor
{
public:
    enum RotationMode : int
    {
        adaptive = 0,
        fixed = 1
    };

    static constexpr int maxChannels = 10;
    static constexpr int firstAngle = 2;

    /** Per channel, how far a signal's positive peak outweighs its negative one over a window
        of the last samples: (max + min) / (max - min), 0 for a symmetric signal. */
    class RotationEstimator
    {
    public:
        void configure(int windowLength);
        void reset();
        Signal32 process(const Signal32& x);
        /** Into result, allocating nothing once the blocks have had this size. */
        void process(const Signal32& x, Signal32& result);

    private:
        SlidingFilter<float> m_maximum;
        SlidingFilter<float> m_minimum;
        Signal32 m_maxima;
        Signal32 m_minima;
    };

    PhaseRotation();

    /** Refuses, changing nothing, unequal sample rates and more than ten channels. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** The filter's half length, plus its whole length in adaptive mode, as latency. */
    ProcessingInfo getProcessingInfo() const override;
    /** With "Link channels" on, an editor change of one angle is copied to the others. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void reset() override;
    /** Makes the blocks of both modes for calls of this size, so that switching modes while
        running allocates nothing. */
    void setEstimatedBlockSize(int samples) override;
    /** Bypass keeps every path running and returns the input delayed by the latency, so
        switching it keeps the timing and leaving it resumes from current history. */
    Signal32 process(const Signal32& input, bool bypass) override;
    std::string getName() const override;

    /** Taps of the Hilbert and smoothing kernels at a sample rate: odd, about 200 ms. */
    static int filterLengthFor(double sampleRate);
    int getFilterLength() const { return m_filterLength; }

    TypedProcessorParameter<int> m_mode;
    BoolProcessorParameter m_link;
    std::array<TypedProcessorParameter<float>, maxChannels> m_angles;

private:
    /** A fixed whole-sample delay on a kept ring, so that delaying allocates nothing. */
    struct DelayLine
    {
        void reset(int channels, int length);
        void process(const Signal32& input, Signal32& output);

        Signal32 ring;
        int length = 0;
        int position = 0;
    };

    /** Fills m_adaptiveOutput and m_delayedDirect from the block's two paths. */
    void processAdaptive(const Signal32& input, const Signal32& direct, const Signal32& hilbert);
    /** Runs both modes once over silence of n samples, then resets: every kept block is made. */
    void prepareBlocks(int n);

    mutable std::recursive_mutex m_lock;
    int m_filterLength = 0;
    std::unique_ptr<FirFilter> m_hilbertFilter;
    std::unique_ptr<FirFilter> m_angleSmoothingFilter;
    // The delay lines and the working blocks are kept from block to block: steady processing
    // allocates nothing.
    DelayLine m_directDelay;
    DelayLine m_adaptiveDirectDelay;
    DelayLine m_adaptiveHilbertDelay;
    Signal32 m_direct;
    std::vector<Signal32> m_hilbert;
    Signal32 m_output;
    Signal32 m_hilbertMeasure;
    Signal32 m_directMeasure;
    Signal32 m_real;
    Signal32 m_imaginary;
    Signal32 m_theta;
    std::vector<Signal32> m_smoothed;
    Signal32 m_delayedDirect;
    Signal32 m_delayedHilbert;
    Signal32 m_adaptiveOutput;
    std::array<float, maxChannels> m_publishedAngles{};
    RotationEstimator m_directEstimator;
    RotationEstimator m_hilbertEstimator;
};
} // namespace velmor::audio
