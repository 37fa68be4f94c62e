/*
 * Reduces audio to a chosen bit depth, adding noise before rounding and feeding past rounding
 * errors back through a filter that moves the noise to where hearing is less sensitive.
 * setFormat() makes room for the longest filter, designs the current one and seeds the noise;
 * process() designs it again when filter length or shaping level has changed. The coefficients are
 * stored with the longest lag first, and both process() and getWeightingCurve() depend on that
 * order. Methods that use the filter or the history take one recursive mutex, as they also call
 * each other.
 */
#include "dsp/effects/Dithering.h"

#include "dsp/blocks/MapScale.h"
#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/signal/ComplexSignal32.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** The threshold of hearing at the standard third-octave frequencies, then a steep rise above
    12.5 kHz where the ear hears little. */
std::vector<Coordinate2D> weightingPoints()
{
    return {{20.0, 78.5},    {25.0, 68.7},    {31.5, 59.5},   {40.0, 51.1},    {50.0, 44.0},    {63.0, 37.5},
            {80.0, 31.5},    {100.0, 26.5},   {125.0, 22.1},  {160.0, 17.9},   {200.0, 14.4},   {250.0, 11.4},
            {315.0, 8.6},    {400.0, 6.2},    {500.0, 4.4},   {630.0, 3.0},    {800.0, 2.2},    {1000.0, 2.4},
            {1250.0, 3.5},   {1600.0, 1.7},   {2000.0, -1.3}, {2500.0, -4.2},  {3150.0, -6.0},  {4000.0, -5.4},
            {5000.0, -1.5},  {6300.0, 6.0},   {8000.0, 12.6}, {10000.0, 13.9}, {12500.0, 12.3}, {15000.0, 20.0},
            {20000.0, 60.0}, {100000.0, 60.0}};
}
} // namespace

Dithering::Dithering()
{
    m_targetResolution.initialize("Target resolution", "bits", 8, 24, 16, 0);
    m_maximumShapingLevel.initialize("Maximum noise-shaping level", "dB", 0.0f, 48.0f, 24.0f, 1);
    m_ditherLevel.initialize("Dither level", "%", 0.0f, 100.0f, 100.0f, 1);
    m_filterLength.initialize("Filter length", "ms", 0.1f, 5.0f, 1.0f, 2);
    m_noiseShaping.initialize("Noise shaping", "", true);
    for (ProcessorParameter* parameter : std::initializer_list<ProcessorParameter*>{
             &m_targetResolution, &m_maximumShapingLevel, &m_ditherLevel, &m_filterLength, &m_noiseShaping})
        addParameter(parameter);
    m_weightingCurve = std::make_unique<SplineInterpolation>(weightingPoints());
}

Dithering::~Dithering() = default;

std::string Dithering::getName() const
{
    return "Dither";
}

// The power of two nearest to a 25th of the sample rate, the lower one on a tie. 48000 / 25 = 1920
// lies between 1024 and 2048, at distances 896 and 128, so the result is 2048. This is the
// transform size of the filter design.
int Dithering::getBlockSize(double sampleRate)
{
    const auto c = static_cast<int64_t>(sampleRate / 25.0);
    int64_t lower = 1;
    while (lower * 2 <= c)
        lower *= 2;
    const int64_t upper = lower * 2;
    return static_cast<int>(c - lower <= upper - c ? lower : upper);
}

bool Dithering::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Setting the same formats again leaves filter, error history and noise sequence undisturbed.
    if (input == m_inputFormat && output == m_outputFormat)
        return true;
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() != output.getNumChannels() || input.getSampleRate() != output.getSampleRate() ||
        input.getSampleRate() <= 0.0)
        return false;
    // Room for the longest filter, so that later changes reuse it.
    const int longest = roundHalfEven(m_filterLength.getMaximum() * input.getSampleRate() / 1000.0);
    m_coefficients.reserve(static_cast<size_t>(std::max(longest, 0)));
    m_errorHistory.ensureDimensions(input.getNumChannels(), std::max(longest, 0));
    // Back to zero samples after making the room. The size then differs from the number of taps,
    // so the first block sizes the history and clears it.
    m_errorHistory.ensureDimensions(input.getNumChannels(), 0);
    updateCoefficients();
    m_noiseGenerator.initializeUniform(input.getNumChannels(), 0.5f, 0.0f, static_cast<unsigned>(std::rand()));
    reset();
    return true;
}

// History and counter are reset together, because the counter determines which position in the
// history holds the oldest error.
void Dithering::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sampleCounter = 0;
    if (m_errorHistory.getNumSamples() > 0)
        m_errorHistory = Signal32(m_errorHistory.getNumChannels(), m_errorHistory.getNumSamples(), 0.0f);
}

std::vector<float> Dithering::getCoefficients()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_coefficients;
}

// Samples the hearing curve at the transform's bins, turns it into gains, gives them minimum phase
// and transforms back to an impulse response, whose first m lags after zero become the taps. A
// length of 1 ms at 48000 Hz gives 48 taps. With no taps, process() only dithers and rounds.
void Dithering::updateCoefficients()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double fs = m_inputFormat.getSampleRate();
    const int m = fs > 0.0 ? roundHalfEven(m_filterLength.getValue() * fs / 1000.0) : 0;
    if (m <= 0)
    {
        m_coefficients.clear();
        return;
    }
    // In kept storage throughout (room made at format time), so that a change while processing
    // allocates nothing.
    m_coefficients.assign(static_cast<size_t>(m), 0.0f);

    const int n = getBlockSize(fs);
    const int bins = n / 2 + 1;
    std::vector<double>& levels = m_levels;
    levels.resize(static_cast<size_t>(bins));
    double mean = 0.0;
    // The bins run evenly from 0 Hz to half the sample rate: with 1025 bins at 48000 Hz, bin 1 is
    // at about 23.4 Hz and bin 1024 at 24000 Hz.
    for (int k = 0; k < bins; ++k)
    {
        levels[static_cast<size_t>(k)] = m_weightingCurve->evaluate(fs / 2.0 * k / (bins - 1));
        mean += levels[static_cast<size_t>(k)];
    }
    mean /= bins;
    const double ceiling = m_maximumShapingLevel.getValue();
    Signal32& magnitudes = m_magnitudes;
    magnitudes.ensureDimensions(1, bins);
    for (int k = 0; k < bins; ++k)
    {
        // Taking off the mean centres the curve on 0 dB, since error feedback can move noise
        // between frequencies but not lower its average level in decibels. Halving softens the
        // shape, and only boosts are capped: a level of 60 against a mean of 30 gives 15 dB, or 12
        // dB with the ceiling at 12.
        const double g = std::min(0.5 * (levels[static_cast<size_t>(k)] - mean), ceiling);
        magnitudes.getWritePointer(0)[k] = static_cast<float>(std::pow(10.0, g / 20.0));
    }
    Signal32& phases = m_phases;
    phases.ensureDimensions(1, bins);
    // Minimum phase makes the response causal and gathers its energy in the first lags, so that
    // cutting it to m taps loses little.
    m_phaseDistributions.getMinimumPhaseSignal(magnitudes, phases);
    ComplexSignal32& spectrum = m_spectrum;
    spectrum.setFromPolar(magnitudes, phases);
    Signal32& h = m_impulse;
    h.ensureDimensions(1, n);
    // The spectrum's contents are used up here; the next design fills it anew with setFromPolar().
    m_transform.inverseRealDestroying(spectrum, h);

    const float* taps = h.getReadPointer(0);
    const double width = 2.0 * m + 1.0;
    for (int lag = 1; lag <= m && lag < n; ++lag)
    {
        // The falling half of a raised cosine, which fades the cut end out. It would be exactly 1
        // at lag 0; with 48 taps it is about 0.999 at lag 1 and 0.0003 at lag 48.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (m + lag + 0.5) / width);
        // Lag 1 goes to the last place and lag m to the first. The sign is turned because
        // process() subtracts the feedback, and n undoes the scale of the inverse transform. Lag 0
        // is not stored: it is the current sample's own error.
        m_coefficients[static_cast<size_t>(m - lag)] = static_cast<float>(-taps[lag] / n * w);
    }
}

void Dithering::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    // The caller's last output still shares the working block: let it go first, so that the
    // block is not copied.
    if (&outputs != &inputs)
        outputs.clear();
    // If outputs is the same vector as inputs it was not cleared, so inputs[0] still exists here,
    // and it is processed before assign replaces it.
    outputs.assign(1, process(inputs[0], bypass));
}

// Input is returned unchanged on bypass, for an empty block, or when its channel count differs
// from the one the noise generator was set up for.
Signal32 Dithering::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (bypass)
        return input;
    // Both are fetched, so that neither change is seen again later.
    bool changed = m_filterLength.fetchChanged();
    changed |= m_maximumShapingLevel.fetchChanged();
    if (changed)
        updateCoefficients();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    if (channels != m_inputFormat.getNumChannels() || channels != m_noiseGenerator.getNumChannels() || length == 0)
        return input;

    // Steps per unit of amplitude: 16 bits gives 2^15 = 32768, so one step is 1/32768.
    const float q = std::ldexp(1.0f, m_targetResolution.getValue() - 1);
    Signal32& dither = m_dither;
    m_noiseGenerator.generate(length, dither);
    const Signal32& second = m_secondDither;
    m_noiseGenerator.generate(length, m_secondDither);
    const float ditherScale = m_ditherLevel.getValue() / 100.0f;
    for (int c = 0; c < channels; ++c)
    {
        float* d = dither.getWritePointer(c);
        const float* e = second.getReadPointer(c);
        // The sum of two uniform draws has a triangular distribution, which keeps the level of the
        // rounding noise from varying with the signal. The dither is in units of one step, as it
        // is added after scaling by q.
        for (int i = 0; i < length; ++i)
            d[i] = (d[i] + e[i]) * ditherScale;
    }

    const int m = static_cast<int>(m_coefficients.size());
    // After a change of filter length the stored errors no longer sit at the positions their lags
    // call for, so the history starts again from silence.
    if (m_errorHistory.getNumSamples() != m || m_errorHistory.getNumChannels() != channels)
    {
        // In the room made at format time.
        m_errorHistory.ensureDimensions(channels, m);
        for (int c = 0; c < channels; ++c)
            std::fill(m_errorHistory.getWritePointer(c), m_errorHistory.getWritePointer(c) + m, 0.0f);
    }

    Signal32& output = m_output;
    output.ensureDimensions(channels, length);
    const float* coefficients = m_coefficients.data();
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        const float* d = dither.getReadPointer(c);
        float* out = output.getWritePointer(c);
        float* history = m > 0 ? m_errorHistory.getWritePointer(c) : nullptr;
        for (int i = 0; i < length; ++i)
        {
            // The ring position of this sample, which until overwritten holds the error from m
            // samples ago. The counter moves on only after the channel loop, so all channels use
            // the same positions.
            const int k = m > 0 ? static_cast<int>((m_sampleCounter + i) % m) : 0;
            float x = in[i];
            if (!std::isfinite(x))
            {
                // Fed back, such an error would make every later sample non-finite.
                out[i] = x;
                if (m > 0)
                    history[k] = 0.0f;
                continue;
            }
            if (m > 0 && m_noiseShaping.getValue())
            {
                // Two runs around the ring spare a modulo per tap. With m = 4 and k = 1,
                // history[0] is the newest error and meets coefficients[3], while history[1] to
                // history[3], oldest first, meet coefficients[0] to coefficients[2].
                float feedback = 0.0f;
                for (int j = 0; j < k; ++j)
                    feedback += coefficients[m - k + j] * history[j];
                for (int j = k; j < m; ++j)
                    feedback += coefficients[j - k] * history[j];
                x -= feedback;
            }
            // At 16 bits, 0.1 becomes 3276.8; with a dither of 0.3 that is 3277.1, which rounds to
            // 3277 and gives about 0.100006.
            const float y = std::nearbyint(q * x + d[i]) / q;
            out[i] = y;
            // The error is measured against x after the feedback was taken off, so it holds this
            // sample's rounding and dither alone. It is stored with noise shaping off as well, so
            // switching it on starts from real recent errors.
            if (m > 0)
                history[k] = y - x;
        }
    }
    m_sampleCounter += length;
    return output;
}

// The noise-shaping filter's gain in decibels at count points, spaced logarithmically from lowest
// to highest. The result is flat at 0 dB when shaping is off, no format is set or there are no
// taps.
Signal32 Dithering::getWeightingCurve(float lowest, float highest, int count)
{
    if (count <= 0)
        return Signal32(1, 0);
    if (!m_noiseShaping.getValue())
        return Signal32(1, count, 0.0f);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double fs = m_inputFormat.getSampleRate();
    if (fs <= 0.0)
        return Signal32(1, count, 0.0f);
    const int n = getBlockSize(fs);
    // Both are fetched, so that neither change is seen again later.
    bool changed = m_filterLength.fetchChanged();
    changed |= m_maximumShapingLevel.fetchChanged();
    // Fetching here uses up the change, so the filter has to be designed again at this point;
    // process() would no longer notice it.
    if (changed)
        updateCoefficients();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();
    const int m = static_cast<int>(m_coefficients.size());
    if (m == 0)
        return Signal32(1, count, 0.0f);
    Signal32 h(1, n, 0.0f);
    float* taps = h.getWritePointer(0);
    // Rebuilds the response the noise passes through: the current error unchanged at lag 0, then
    // the stored taps with order and sign turned back.
    taps[0] = 1.0f;
    for (int lag = 1; lag <= m && lag < n; ++lag)
        taps[lag] = -m_coefficients[static_cast<size_t>(m - lag)];
    ComplexSignal32 spectrum(1, n / 2 + 1);
    m_transform.forwardReal(h, spectrum);
    const Signal32 magnitudes = spectrum.getMagnitudeSignal();

    MapScale scale;
    // The lower bound keeps the logarithm finite for zero or negative frequencies.
    const double low = std::log10(std::max(lowest, 1e-3f));
    const double high = std::log10(std::max(highest, 1e-3f));
    // From 20 to 20000 Hz, x = 0.5 falls on about 632 Hz, which at 48000 Hz is 0.026 of the half
    // rate. Frequencies above the half rate are held at the last bin.
    scale.createInterpolationMap(
        n / 2 + 1, count, [=](double x) { return std::min(1.0, std::pow(10.0, low + (high - low) * x) / (fs / 2.0)); });
    Signal32 result = scale.apply(magnitudes);
    float* p = result.getWritePointer(0);
    // The floor limits a zero magnitude to -400 dB instead of minus infinity.
    for (int i = 0; i < result.getNumSamples(); ++i)
        p[i] = 20.0f * std::log10(std::max(p[i], 1e-20f));
    return result;
}
} // namespace velmor::audio
