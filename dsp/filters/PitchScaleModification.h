#pragma once

#include "dsp/filters/FormantScaling.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <vector>

namespace velmor::audio
{
/** Shifts the pitch without changing the duration, as up to four voices with their own interval,
    fine tuning, level and balance, summed into one output. Each voice moves every partial (the
    bins around a spectral peak) as a whole to the peak's shifted bin, keeping its shape and level,
    and runs its own phase at the scaled instantaneous frequency of the source bins, restarting
    where the source jumps. With
    "MaintainTimbre" each voice is put back under the input's spectral envelope at its own level. */
class PitchScaleModification : public BaseSpectralProcessor
{
public:
    static constexpr int numVoices = 4;

    enum TransposeDirection
    {
        up = 0,
        down = 1
    };

    enum Parameters
    {
        enableVoice = 0,
        transposeInterval = 4,
        transposeDirection = 8,
        fineTuning = 12,
        volume = 16,
        pan = 20,
        maintainTimbre = 24,
        timbreSmoothing = 25
    };

    PitchScaleModification();
    ~PitchScaleModification() override;

    /** Refuses input and output of different channel counts and a frame size of 0. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Restarts the framing only: the carried phases and magnitudes go on from the last frame. */
    void reset() override;
    using BaseSpectralProcessor::process;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::string getName() const override;

    /** The pitch ratio of a voice from its interval, direction and fine tuning. */
    float getPitchRatio(int voice) const;
    void setParameterValue(int index, float value, void* sender, bool notify) override;

private:
    struct Voice
    {
        BoolProcessorParameter enable;
        TypedProcessorParameter<int> interval;
        TypedProcessorParameter<TransposeDirection> direction;
        TypedProcessorParameter<float> fineTuning;
        TypedProcessorParameter<float> volume;
        TypedProcessorParameter<float> pan;
        // Running synthesis phase per channel and bin, wrapped to (-pi, pi] in double: in single
        // precision a phase that grows by hundreds of radians per frame loses its fraction within
        // a minute.
        std::vector<std::vector<double>> phase;
        /** The running phases start again from the source's at the next frame. */
        bool restartPhase = true;
    };

    /** The log envelope of the magnitudes into m_logEnvelope. */
    void computeLogEnvelope(const Signal32& magnitudes);
    /** m_voiceOutput, shifted by ratio, under the unshifted envelope at its own energy. */
    void restoreEnvelope(float ratio);
    /** The voice's spectrum into m_voiceOutput. */
    void processVoice(int v, const Signal32& magnitudes, const Signal32& phases);

    std::array<Voice, numVoices> m_voices;
    BoolProcessorParameter m_maintainTimbre;
    TypedProcessorParameter<float> m_timbreSmoothing;
    FormantScaling m_formants;
    Signal32 m_previousPhase;
    Signal32 m_previousMagnitudes;
    std::vector<int> m_maxima;
    // Work buffers kept between frames so that a frame allocates nothing.
    Signal32 m_magnitudes;
    Signal32 m_phases;
    Signal32 m_envelope;
    Signal32 m_logEnvelope;
    ComplexSignal32 m_voiceOutput;
    /** Whether a frame has set the previous phases and magnitudes. */
    bool m_havePrevious = false;
};
} // namespace velmor::audio
