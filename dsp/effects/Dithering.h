#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/blocks/NoiseGenerator.h"
#include "dsp/blocks/PhaseDistributions.h"
#include "dsp/blocks/SplineInterpolation.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** Requantises to 8 to 24 bits with triangular dither and optional noise shaping: an
    error-feedback filter whose noise transfer function follows the threshold of hearing, made
    minimum phase and limited to a maximum gain above its mean. */
class Dithering : public BaseAudioProcessor
{
public:
    enum ParameterIndex
    {
        targetResolutionIndex,
        maximumShapingLevelIndex,
        ditherLevelIndex,
        filterLengthIndex,
        noiseShapingIndex,
        numParameters
    };

    Dithering();
    ~Dithering() override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    /** A block whose channel count differs from the input format's comes back unchanged. A
        non-finite sample passes as it is and feeds no error back. */
    Signal32 process(const Signal32& input, bool bypass) override;
    /** The first input through the single-block form. */
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    std::string getName() const override;

    void updateCoefficients();
    /** The noise transfer function in dB at count frequencies spaced logarithmically from lowest
        to highest Hz. */
    Signal32 getWeightingCurve(float lowest, float highest, int count);

    /** The power of two nearest to a 25th of the sample rate, the smaller one on a tie. */
    static int getBlockSize(double sampleRate);
    /** The error-feedback taps, entry M - L for lag L. */
    std::vector<float> getCoefficients();
    /** The hearing-threshold curve the noise shaping follows, in dB over Hz. */
    const SplineInterpolation& getWeightingSpline() const { return *m_weightingCurve; }

    std::recursive_mutex m_mutex;

private:
    TypedProcessorParameter<int> m_targetResolution;
    TypedProcessorParameter<float> m_maximumShapingLevel;
    TypedProcessorParameter<float> m_ditherLevel;
    TypedProcessorParameter<float> m_filterLength;
    BoolProcessorParameter m_noiseShaping;

    FourierTransform m_transform;
    std::vector<float> m_coefficients;
    Signal32 m_errorHistory;
    // The design's working storage, kept from one design to the next.
    std::vector<double> m_levels;
    Signal32 m_magnitudes;
    Signal32 m_phases;
    ComplexSignal32 m_spectrum;
    Signal32 m_impulse;
    int64_t m_sampleCounter = 0;
    PhaseDistributions m_phaseDistributions;
    std::unique_ptr<SplineInterpolation> m_weightingCurve;
    NoiseGenerator m_noiseGenerator;
    Signal32 m_dither;
    Signal32 m_secondDither;
    Signal32 m_output;
};
} // namespace velmor::audio
