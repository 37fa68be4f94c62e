#pragma once

#include "dsp/blocks/Delay.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/SlidingFilter.h"
#include "dsp/dynamics/Oversampler.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Look-ahead peak limiter: an input gain, a smoothed program gain with attack, release and an
    automatic release, an instantaneous peak gain on top, both linked across channels by their
    own amounts, and an output ceiling that no output sample exceeds, also when the gain path
    runs at two to four times the input rate.

    Every block comes back with the length it had, late by the reported latency (look-ahead plus
    the oversampling round trip, in input samples). */
class Limiter : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        inputLevelIndex,
        outputLevelIndex,
        attackIndex,
        releaseIndex,
        lookAheadIndex,
        peakLinkingIndex,
        compressorLinkingIndex,
        oversamplingIndex,
        autoReleaseIndex,
        numParameters
    };

    Limiter();
    ~Limiter() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    /** A block whose channel count differs from the input format's comes back unchanged. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The first input through the single-block form. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    void updateOversamplingFactor();
    void updateLookAhead();
    /** Moves every channel's gains towards the smallest of all channels by linking percent. */
    static Signal32 applyChannelLinking(const Signal32& gains, float linking);

    int getLookAheadLength() const noexcept { return m_lookAheadLength.load(); }
    /** The oversampling round trip's share of the latency, in input samples. */
    int getOversamplingDelay() const noexcept { return m_oversamplingDelay.load(); }

    /** Held while processing; editors take it to change the writer lists. */
    std::recursive_mutex m_mutex;
    std::vector<BaseAudioWriter*> m_outputWriters;
    std::vector<BaseAudioWriter*> m_gainWriters;

private:
    Signal32 computeGains(const Signal32& levels);

    TypedProcessorParameter<float> m_inputLevel;
    TypedProcessorParameter<float> m_outputLevel;
    TypedProcessorParameter<float> m_attack;
    TypedProcessorParameter<float> m_release;
    TypedProcessorParameter<float> m_lookAhead;
    TypedProcessorParameter<float> m_peakLinking;
    TypedProcessorParameter<float> m_compressorLinking;
    TypedProcessorParameter<int> m_oversampling;
    BoolProcessorParameter m_autoRelease;

    std::vector<float> m_envelopes;
    std::vector<float> m_averages;
    std::vector<float> m_gainStates;
    double m_oversampledRate = 0.0;
    std::unique_ptr<FirFilter> m_lookAheadFilter;
    std::atomic<int> m_lookAheadLength{0};
    std::atomic<int> m_factor{1};
    std::atomic<int> m_oversamplingDelay{0};
    SlidingFilter<float> m_minimumFilter;
    Delay<float> m_delay;
    Oversampler m_oversampler;
};
} // namespace velmor::audio
