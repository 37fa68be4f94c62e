/*
 * Lifts high frequencies by giving them the level found an octave lower, working on one short-time
 * spectrum at a time. The gain for a bin is a filter curve times the smoothed envelope at half its
 * frequency, divided by the smoothed level already present; the boosted copy is added to the dry
 * magnitudes and the input phases are kept. setFormat must succeed first, since it builds the bin
 * frequencies, octave map, kernels and curve that processInPlace reads. Band changes made through
 * setParameterValue compute the curve on the calling thread and swap it in under m_mutex, while
 * the display spectra have a mutex of their own.
 */
#include "dsp/filters/HighFrequencySynthesis.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/processor/WindowFunctions.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
/** The channels of s summed into sum, in order. */
void sumChannels(const Signal32& s, Signal32& sum)
{
    // Channel 0 is read unconditionally, so s needs at least one channel. The result is a sum, not
    // a mean: two channels at 0.5 give 1.0.
    const int n = s.getNumSamples();
    sum.ensureDimensions(1, n);
    float* row = sum.getWritePointer(0);
    vo::copy(s.getReadPointer(0), row, n);
    for (int c = 1; c < s.getNumChannels(); ++c)
        vo::add(row, s.getReadPointer(c), row, n);
}

constexpr float noiseFloor = 1.58489256e-5f; // -96 dB

/** A Hann window summing to 1. */
std::vector<float> normalisedHann(int channels, int length)
{
    // Summed over every channel's copy as the filter kernels were, for the same rounding.
    const Signal32 window = WindowFunctions::generateHannWindow(channels, length);
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            sum += window.getReadPointer(c)[i];
    // The sum spans all the channels' copies, so channels / sum is the reciprocal of one window's
    // sum: two copies summing to 4.5 each give 9 and a scale of 2/9.
    const float scale = static_cast<float>(channels) / sum;
    std::vector<float> kernel(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        kernel[static_cast<size_t>(i)] = window.getReadPointer(0)[i] * scale;
    return kernel;
}
} // namespace

HighFrequencySynthesis::HighFrequencySynthesis()
{
    struct Row
    {
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals, scale;
    };
    // The rows must stay in the order of the parameter indices, because the rest of the class
    // reads m_parameters by those indices. The two levels come before the band parameters, which
    // setParameterValue relies on to tell them apart.
    static const Row rows[numParameters] = {
        {"Dry level", "dB", -48.0f, 12.0f, 0.0f, 2, 0},
        {"Effect level", "dB", -48.0f, 12.0f, 0.0f, 2, 0},
        {"Low-cut frequency", "Hz", 4000.0f, 24000.0f, 10000.0f, 1, 1},
        {"Low-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2, 0},
        {"Low-shelf frequency", "Hz", 4000.0f, 24000.0f, 12000.0f, 1, 1},
        {"Low-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2, 0},
        {"Low-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0},
        {"High-shelf frequency", "Hz", 4000.0f, 24000.0f, 14000.0f, 1, 1},
        {"High-shelf gain", "dB", -24.0f, 24.0f, 0.0f, 2, 0},
        {"High-shelf slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0},
        {"High-cut frequency", "Hz", 4000.0f, 24000.0f, 20000.0f, 1, 1},
        {"High-cut slope", "dB/Oct.", 6.0f, 240.0f, 48.0f, 2, 0},
    };
    for (int i = 0; i < numParameters; ++i)
    {
        const Row& row = rows[i];
        m_parameters[static_cast<size_t>(i)].initialize(row.name, row.unit, row.minimum, row.maximum, row.defaultValue,
                                                        row.decimals, row.scale);
        addParameter(&m_parameters[static_cast<size_t>(i)]);
    }
}

HighFrequencySynthesis::~HighFrequencySynthesis() = default;

std::string HighFrequencySynthesis::getName() const
{
    return "Durivoru";
}

bool HighFrequencySynthesis::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate())
        return false;
    const double rate = input.getSampleRate();
    // At 48000 Hz this turns 480 into 512 samples, which gives a hop of 128 and 257 bins.
    const int n = nearestPowerOfTwo(static_cast<int>(rate / 100.0));
    // Below 4 samples the quarter-frame hop would be 0.
    if (n < 4 || !configureFrames(n, n / 4))
        return false;

    const int bins = n / 2 + 1;
    const int channels = std::max(1, input.getNumChannels());
    // Bin k reads the envelope at k / 2, an octave lower: bin 200 reads bin 100, while bin 201
    // falls between bins 100 and 101 and needs interpolation.
    m_envelopeOctaveMap.createInterpolationMap(bins, bins, [](double x) { return 0.5 * x; });
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / n);
    // The smoothing covers about a twentieth of the spectrum, but at least 3 bins: 257 bins give
    // 12, 65 bins give 3.
    const int envelopeLength = bins / 20 >= 4 ? bins / 20 : 3;
    m_envelopeKernel = normalisedHann(channels, envelopeLength);
    m_gainKernel = normalisedHann(channels, 9);
    m_noiseGenerator.initializeUniform(channels, noiseFloor, 0.0f, static_cast<unsigned>(m_seeds()));
    // Has to follow the filling of m_binFrequencies, which the curve is evaluated at.
    updateFilter();
    reset();
    return true;
}

void HighFrequencySynthesis::reset()
{
    flush();
}

// Rebuilds the curve on whichever thread calls it. setFormat uses it for a new set of bins,
// processInPlace for band changes that did not come through setParameterValue.
void HighFrequencySynthesis::updateFilter()
{
    m_filterCurve = makeFilterCurve(m_binFrequencies, std::max(1, m_inputFormat.getNumChannels()));
}

void HighFrequencySynthesis::setParameterValue(int index, float value, void* sender, bool notify)
{
    const bool band = index >= lowCutFrequency && index < numParameters;
    // Raised before the value changes, so that processInPlace leaves the change marks alone and
    // does not build the same curve itself.
    if (band)
        m_curvesBeingMade.fetch_add(1);
    BaseSpectralProcessor::setParameterValue(index, value, sender, notify);
    if (!band)
        return;
    std::vector<float> frequencies;
    int channels = 0;
    {
        // Only the inputs are copied under the lock; the evaluation below runs without it and so
        // does not hold up other users of m_mutex.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        frequencies = m_binFrequencies;
        channels = std::max(1, m_inputFormat.getNumChannels());
    }
    Signal32 curve = makeFilterCurve(frequencies, channels);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A format set meanwhile made its own.
        if (frequencies == m_binFrequencies && !frequencies.empty())
            std::swap(m_filterCurve, curve);
        // The marks are cleared before the count drops. In the other order, processInPlace could
        // find them still set and rebuild a curve that is already in place.
        for (int i = lowCutFrequency; i < numParameters; ++i)
            m_parameters[static_cast<size_t>(i)].fetchChanged();
        m_curvesBeingMade.fetch_sub(1);
    }
    // The curve replaced is released here, not on the processing thread.
}

// Multiplies the four filter responses bin by bin and repeats the product for each channel. Slopes
// are divided by 6 because a Butterworth filter falls 6 dB per octave for each order: 48 dB/Oct.
// becomes order 8.
Signal32 HighFrequencySynthesis::makeFilterCurve(const std::vector<float>& f, int channels) const
{
    const auto value = [this](int i) { return m_parameters[static_cast<size_t>(i)].getValue(); };
    const Signal32 curve =
        Butterworth::evaluateHighPassFilter(f, value(lowCutFrequency), value(lowCutSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateLowShelfFilter(f, value(lowShelfGain), value(lowShelfFrequency),
                                            value(lowShelfSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateHighShelfFilter(f, value(highShelfGain), value(highShelfFrequency),
                                             value(highShelfSlope) / 6.0f, 0.0f) *
        Butterworth::evaluateLowPassFilter(f, value(highCutFrequency), value(highCutSlope) / 6.0f, 0.0f);
    return curve.createMultichannelSignal(channels);
}

// Rises at once and falls gradually, by the share fall of the remaining distance. With fall = 0.1,
// a display value of 1.0 over an input of 0.5 becomes 0.95, while an input of 2.0 is taken over
// directly. A changed bin count restarts the display from the current sum.
void HighFrequencySynthesis::decayTowards(Signal32& display, const Signal32& sum, float fall)
{
    const int bins = sum.getNumSamples();
    if (display.getNumSamples() != bins)
    {
        // A copy of its own: sharing the work buffer would copy it at the next frame.
        display = Signal32(1, bins);
        vo::copy(sum.getReadPointer(0), display.getWritePointer(0), bins);
        return;
    }
    float* d = display.getWritePointer(0);
    const float* s = sum.getReadPointer(0);
    for (int k = 0; k < bins; ++k)
    {
        const float difference = s[k] - d[k];
        d[k] += fall * std::min(difference, 0.0f) + std::max(difference, 0.0f);
    }
}

std::vector<ComplexSignal32> HighFrequencySynthesis::process(const ComplexSignal32& spectrum, const Signal32& frame,
                                                             bool bypass)
{
    ComplexSignal32 output = spectrum;
    processInPlace(output, frame, bypass);
    return {output};
}

bool HighFrequencySynthesis::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    // A spectrum that does not match the configured frame, or has more channels than the curve,
    // passes through unchanged; the loops below index by these sizes.
    if (channels < 1 || bins != m_frameSize / 2 + 1 || m_filterCurve.getNumChannels() < channels)
        return true;

    // A change not made through setParameterValue is taken up here.
    bool bandChanged = false;
    // fetchChanged stands first in the || so that it runs for each parameter and clears its mark,
    // even after a change has been found.
    if (m_curvesBeingMade.load() == 0)
        for (int i = lowCutFrequency; i < numParameters; ++i)
            bandChanged = m_parameters[static_cast<size_t>(i)].fetchChanged() || bandChanged;
    m_parameters[dryLevel].fetchChanged();
    m_parameters[effectLevel].fetchChanged();
    if (bandChanged)
        updateFilter();

    m_magnitudes.ensureDimensions(channels, bins);
    m_phases.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        vo::calcMagnitudes(spectrum.getReadPointer(c), m_magnitudes.getWritePointer(c), bins);
        vo::calcPhases(spectrum.getReadPointer(c), m_phases.getWritePointer(c), bins);
    }
    const Signal32& magnitudes = m_magnitudes;

    // The broadband envelope: noise keeps empty bins from vanishing, and every strict local peak
    // is flattened so that tones do not lift the octave above them.
    m_noiseGenerator.generate(bins, m_noise);
    m_flattened.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::add(magnitudes.getReadPointer(c), m_noise.getReadPointer(c), m_flattened.getWritePointer(c), bins);
    if (bins > 4)
        for (int c = 0; c < channels; ++c)
        {
            const float* m = magnitudes.getReadPointer(c);
            float* w = m_flattened.getWritePointer(c);
            // Peaks are looked for in the untouched magnitudes, so bins already flattened do not
            // hide later ones. Magnitudes 1, 2, 9, 2, 1.5 become five times 1, the smaller of the
            // outer two.
            for (int j = 0; j + 4 < bins; ++j)
                if (m[j + 2] > std::max(m[j + 1], m[j + 3]))
                    std::fill_n(w + j, 5, std::min(m[j], m[j + 4]));
        }
    FirFilter::applyKernelDirectly(m_envelopeKernel, m_flattened, m_envelope, true);
    m_envelopeOctaveMap.apply(m_envelope, m_octave);
    m_present.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
        vo::lowerBound(magnitudes.getReadPointer(c), m_present.getWritePointer(c), noiseFloor, bins);
    // m_flattened is reused here: its earlier content has already gone into m_envelope, and from
    // now on it holds the smoothed present level. The floor applied before smoothing keeps this
    // divisor above zero.
    FirFilter::applyKernelDirectly(m_envelopeKernel, m_present, m_flattened, true);
    // The target (the curve times the octave below's envelope) over what is present.
    m_ratio.ensureDimensions(channels, bins);
    // With a curve of 1, an octave envelope of 0.02 and a present level of 0.001, the ratio is 20.
    for (int c = 0; c < channels; ++c)
    {
        const float* curve = m_filterCurve.getReadPointer(c);
        const float* octave = m_octave.getReadPointer(c);
        const float* present = m_flattened.getReadPointer(c);
        float* r = m_ratio.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            r[k] = (curve[k] * octave[k]) / present[k];
    }
    FirFilter::applyKernelDirectly(m_gainKernel, m_ratio, m_gain, true);

    const float dry = std::pow(10.0f, m_parameters[dryLevel].getValue() / 20.0f);
    const float effect = std::pow(10.0f, m_parameters[effectLevel].getValue() / 20.0f);
    m_result.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        const float* g = m_gain.getReadPointer(c);
        float* y = m_result.getWritePointer(c);
        // The effect scales the bin's own magnitude, so a bin at zero stays at zero; the noise
        // above shapes only the envelope and is not added to the output.
        for (int k = 0; k < bins; ++k)
            y[k] = m[k] * dry + (g[k] * effect) * m[k];
    }

    const double rate = m_inputFormat.getSampleRate();
    // Makes the fall independent of hop and rate, with m_displayDecayRate acting in dB per second.
    // A rate of 20 with a hop of 128 at 48000 Hz is about 0.053 dB per frame, so fall is about
    // 0.006.
    const float fall =
        1.0f - std::pow(10.0f, -static_cast<float>(m_hopSize) * m_displayDecayRate / static_cast<float>(rate) / 20.0f);
    sumChannels(m_result, m_outputSum);
    sumChannels(magnitudes, m_inputSum);
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        decayTowards(m_outputDisplaySpectrum, m_outputSum, fall);
        decayTowards(m_inputDisplaySpectrum, m_inputSum, fall);
    }
    // Bypass takes effect only here. The analysis and both displays keep running, so the output
    // display still shows the processed spectrum while bypassed.
    spectrum.setFromPolar(bypass ? magnitudes : m_result, m_phases);
    return true;
}

Signal32 HighFrequencySynthesis::getInputDisplaySpectrum() const
{
    // Keeps a reader from meeting a half-updated spectrum. The two getters lock separately, so a
    // frame may pass between calls to them.
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_inputDisplaySpectrum;
}

Signal32 HighFrequencySynthesis::getOutputDisplaySpectrum() const
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_outputDisplaySpectrum;
}
} // namespace velmor::audio
