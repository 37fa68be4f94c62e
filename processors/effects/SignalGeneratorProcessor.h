#pragma once

#include "dsp/blocks/IirCoefficients.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/ProcessorTypeTable.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
/** Produces a test signal instead of processing its input: a sine, an exponential or linear
    sweep, or white, pink or brown noise, at a level and for a duration. The input block gives
    only the length of the output; the processing information asks for duration x rate samples,
    which hold exactly one sweep. */
class SignalGeneratorProcessor : public BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    static constexpr UUID m_uuid = processorTypeRow("SignalGeneratorProcessor").type;

    enum SignalType
    {
        sine = 0,
        exponentialSweep = 1,
        linearSweep = 2,
        whiteNoise = 3,
        pinkNoise = 4,
        brownNoise = 5
    };

    enum ParameterIndex
    {
        durationIndex = 0,
        typeIndex,
        levelIndex,
        startFrequencyIndex,
        endFrequencyIndex,
        numParameters
    };

    /** Output scales that bring the coloured noises near the white noise's level. */
    static constexpr float brownNoiseScale = 0.0426579528f;
    static constexpr float pinkNoiseScale = 0.327717781f;
    /** The brown noise's high-pass, which keeps its integrator from drifting. */
    static constexpr double brownHighPassHz = 20.0;
    static constexpr int pinkStates = 7;

    SignalGeneratorProcessor();
    ~SignalGeneratorProcessor() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;
    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override;

    /** The tonal state, for tests: the phase (sum of instantaneous frequencies, kept below one
        sample rate) and the position within one sweep, 0 <= q < 1. */
    double getPhase() const noexcept { return m_phase; }
    double getSweepPosition() const noexcept { return m_sweepLength > 0.0 ? m_sweepSample / m_sweepLength : 0.0; }
    /** The frequency in Hz the next sample's successor will advance by at position q. */
    double instantaneousFrequency(double q) const;

private:
    void generateTone(int channels, int n);
    void generateNoise(int n, SignalType type);
    double sampleRate() const;

    TypedProcessorParameter<float> m_duration;
    TypedProcessorParameter<SignalType> m_type;
    TypedProcessorParameter<float> m_level;
    TypedProcessorParameter<float> m_startFrequency;
    TypedProcessorParameter<float> m_endFrequency;

    /** Samples of the sweep, duration x rate, and how far into it the next sample is. Counted in
        samples rather than summed fractions, so that a sweep wraps exactly after its duration. */
    double m_sweepLength = 0.0;
    double m_sweepSample = 0.0;
    double m_phase = 0.0;
    NoiseGenerator m_noise;
    /** pinkStates values per channel; the brown integrator uses the first. */
    std::vector<std::array<float, pinkStates>> m_noiseState;
    std::vector<IirChannelState> m_highPass;
    // Reused from block to block so that steady processing allocates nothing.
    Signal32 m_output;
};
} // namespace velmor::audio
