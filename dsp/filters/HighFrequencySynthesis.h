#pragma once

#include "dsp/blocks/MapScale.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <array>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

namespace velmor::audio
{
/** Restores weak or missing top octaves: in frames of about 10 ms, the broadband envelope an
    octave below each bin, shaped by a low cut, two shelves and a high cut, becomes the target
    level of the bin, and whatever the bin holds is raised to it with its phase unchanged. Tonal
    peaks are flattened out of the envelope first. "Dry level" and "Effect level" mix the frame and
    the synthesised part. Keeps an input and an output display spectrum for the editor. */
class HighFrequencySynthesis : public BaseSpectralProcessor
{
public:
    enum Parameters
    {
        dryLevel = 0,
        effectLevel,
        lowCutFrequency,
        lowCutSlope,
        lowShelfFrequency,
        lowShelfGain,
        lowShelfSlope,
        highShelfFrequency,
        highShelfGain,
        highShelfSlope,
        highCutFrequency,
        highCutSlope,
        numParameters
    };

    HighFrequencySynthesis();
    ~HighFrequencySynthesis() override;

    /** Refuses different input and output sample rates. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    /** Restarts the framing; the display spectra go on decaying from where they are. */
    void reset() override;
    std::string getName() const override;
    using BaseSpectralProcessor::process;
    bool processInPlace(ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;

    /** Recomputes the product of the four band responses. Callers hold m_mutex. */
    void updateFilter();
    /** A band parameter's curve is made here, on the caller's thread, and swapped in: the frames
        only use it. */
    void setParameterValue(int index, float value, void* sender, bool notify) override;

    /** Summed over the channels, rising at once and falling 48 dB per second; empty until the
        first frame. */
    Signal32 getInputDisplaySpectrum() const;
    Signal32 getOutputDisplaySpectrum() const;
    const std::vector<float>& getBinFrequencies() const noexcept { return m_binFrequencies; }
    const Signal32& getFilterCurve() const noexcept { return m_filterCurve; }

private:
    static void decayTowards(Signal32& display, const Signal32& sum, float fall);
    /** The product of the four band responses at the frequencies, for the channels. */
    Signal32 makeFilterCurve(const std::vector<float>& frequencies, int channels) const;

    std::array<TypedProcessorParameter<float>, numParameters> m_parameters;
    std::vector<float> m_binFrequencies;
    MapScale m_envelopeOctaveMap;
    Signal32 m_filterCurve;
    NoiseGenerator m_noiseGenerator;
    // Seeds for the noise of every format, so that a run is reproducible.
    std::minstd_rand m_seeds{1};
    /** Hann kernels, each summing to 1, for the envelope and the gain across the bins. */
    std::vector<float> m_envelopeKernel;
    std::vector<float> m_gainKernel;
    // Work buffers kept between frames so that a frame allocates nothing.
    Signal32 m_magnitudes;
    Signal32 m_phases;
    Signal32 m_noise;
    Signal32 m_flattened;
    Signal32 m_envelope;
    Signal32 m_octave;
    Signal32 m_present;
    Signal32 m_ratio;
    Signal32 m_gain;
    Signal32 m_result;
    Signal32 m_outputSum;
    Signal32 m_inputSum;
    Signal32 m_inputDisplaySpectrum;
    Signal32 m_outputDisplaySpectrum;
    float m_displayDecayRate = 48.0f;
    mutable std::mutex m_displayMutex;
    /** Setters making a curve: until they swap it in, the frames leave the change to them. */
    std::atomic<int> m_curvesBeingMade{0};
};
} // namespace velmor::audio
