/*
 * Turns each frame's spectrum into the difference between its retouched and its original form, and
 * adds the resynthesised difference to the delayed input. The signal overload of process queues
 * the input and drives the base class, which hands each frame to the spectrum overload; there a
 * gain per bin is worked out from reference, mask weight and strength, smoothed if the method asks
 * for it, and applied. setFormat must come before setReferenceSignal, which needs the frame size.
 * The mask is looked up at m_position, which moves on by one hop per frame.
 */
#include "neural/selection/RetouchProcessor.h"

#include "neural/selection/TimeFrequencyMask.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr int smoothingTaps = 7;

// Hann window with the half-sample offset, normalised to a sum of 1.
Signal32 smoothingResponse(int channels)
{
    Signal32 response(channels, smoothingTaps);
    // Over seven evenly spaced taps the cosines cancel, which leaves 7 x 0.5 = 3.5 as the sum and
    // explains the divisor. The middle tap is 1 / 3.5, about 0.286, and the two end taps are about
    // 0.014.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < smoothingTaps; ++i)
            response.getWritePointer(c)[i] =
                static_cast<float>((0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / smoothingTaps)) / 3.5);
    return response;
}
} // namespace

// The filter starts with an empty response because the real one needs a channel count; setFormat
// supplies it.
RetouchProcessor::RetouchProcessor() : m_smoothingFilter(Signal32())
{
    m_strength.initialize("Strength", "%", 0.0f, 100.0f, 0.0f, 1);
    // The parameters carry no labels; the overlay shows its own controls.
    m_direction.initialize("Direction", "", {"Reference Frame", "Reference Frequency"}, Direction::ReferenceFrame);
    m_direction.m_formatter = nullptr;
    m_method.initialize("Method", "", {"Attenuate", "Attenuate And Boost"}, Method::Attenuate);
    m_method.m_formatter = nullptr;
    m_frequencyScale.initialize("FrequencyScale", "", {"Mel", "Logarithmic", "Linear", "Bark"}, FrequencyScale::Linear);
    m_frequencyScale.m_formatter = nullptr;

    addParameter(&m_strength);
    addParameter(&m_direction);
    addParameter(&m_method);
    addParameter(&m_frequencyScale);
}

RetouchProcessor::~RetouchProcessor() = default;

bool RetouchProcessor::hasUsableInputFormat() const
{
    return m_inputFormat.getNumChannels() > 0 && m_inputFormat.getSampleRate() > 0.0;
}

void RetouchProcessor::rebuildMask()
{
    if (!hasUsableInputFormat())
        return;
    // The scale is read here, and only setFormat and setSelectionGeometry lead here, so a scale
    // set later takes effect at the next of those calls.
    m_mask = std::make_unique<TimeFrequencyMask>(m_geometry, m_inputFormat, m_frequencyScale.getValue(),
                                                 m_frameSize / 2 + 1, m_hopSize);
}

bool RetouchProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (m_inputFormat.getNumChannels() != m_outputFormat.getNumChannels() ||
        m_inputFormat.getSampleRate() != m_outputFormat.getSampleRate())
        return false;

    const int frameSize = nearestPowerOfTwo(static_cast<int>(m_inputFormat.getSampleRate() / 25.0));
    // The mask and later reference frames depend on these sizes, so they are set first. 44100 Hz
    // gives 1764, hence 2048 with a hop of 512.
    configureFrames(frameSize, frameSize / 4);
    rebuildMask();
    if (m_inputFormat.getNumChannels() > 0)
        m_smoothingFilter.setImpulseResponse(smoothingResponse(m_inputFormat.getNumChannels()));
    reset();
    return true;
}

void RetouchProcessor::reset()
{
    flush();
}

void RetouchProcessor::flush()
{
    // The dry queue is cleared along with the base class's stream, because process adds the two by
    // order alone.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseSpectralProcessor::flush();
    m_dryQueue.clear();
}

void RetouchProcessor::setProcessingPosition(int64_t position)
{
    m_position = position;
}

void RetouchProcessor::setSelectionGeometry(const TimeFrequencyGeometry& geometry)
{
    m_geometry = geometry;
    rebuildMask();
}

void RetouchProcessor::setReferenceSignal(Signal32 signal, float referenceFrequency)
{
    m_referenceFrequency = referenceFrequency;
    const int n = m_frameSize;
    if (n < 1 || signal.getNumSamples() != n || signal.getNumChannels() != m_inputFormat.getNumChannels() ||
        m_analysisWindow.getNumChannels() < signal.getNumChannels())
        return;

    const int channels = signal.getNumChannels();
    Signal32 windowed(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            windowed.getWritePointer(c)[i] = signal.getReadPointer(c)[i] * m_analysisWindow.getReadPointer(c)[i];
    // n real samples yield n / 2 + 1 bins, 1025 for 2048. hasReferenceFrame compares this count
    // with the frame's, so a reference taken at another frame size is ignored.
    ComplexSignal32 spectrum(channels, n / 2 + 1);
    m_fft.forwardReal(windowed, spectrum);
    m_referenceMagnitudes = spectrum.getMagnitudeSignal();
    m_referencePhases = spectrum.getPhaseSignal();

    // Finds the loudest bin of each channel, the anchor for the phases later. The strict
    // comparison keeps the lowest of equal bins, and a silent channel keeps bin 0.
    m_peakBins.assign(static_cast<size_t>(channels), 0);
    for (int c = 0; c < channels; ++c)
    {
        const float* magnitudes = m_referenceMagnitudes.getReadPointer(c);
        float level = 0.0f;
        for (int k = 0; k < n / 2 + 1; ++k)
            if (magnitudes[k] > level)
            {
                level = magnitudes[k];
                m_peakBins[static_cast<size_t>(c)] = k;
            }
    }
}

bool RetouchProcessor::hasReferenceFrame(int channels, int bins) const
{
    return m_referenceMagnitudes.getNumChannels() >= channels && m_referenceMagnitudes.getNumSamples() == bins &&
           static_cast<int>(m_peakBins.size()) >= channels;
}

Signal32 RetouchProcessor::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_frameSize < 1)
        return BaseSpectralProcessor::process(input, bypass);

    m_dryQueue.add(input);
    // Framing delays the change, so n can be smaller than the input; the n oldest queued samples
    // are the ones it belongs to.
    Signal32 change = BaseSpectralProcessor::process(input, bypass);
    const int n = change.getNumSamples();
    if (n < 1)
        return change;
    const Signal32 dry = m_dryQueue.get(n);
    for (int c = 0; c < std::min(change.getNumChannels(), dry.getNumChannels()); ++c)
    {
        float* out = change.getWritePointer(c);
        const float* d = dry.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            out[i] += d[i];
    }
    return change;
}

std::vector<ComplexSignal32> RetouchProcessor::process(const ComplexSignal32& spectrum, const Signal32&, bool)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    ComplexSignal32 change(channels, bins, {0.0f, 0.0f});

    const auto direction = m_direction.getValue();
    const auto method = m_method.getValue();
    const float strength = m_strength.getValue();
    if (direction == Direction::ReferenceFrame && !hasReferenceFrame(channels, bins))
    {
        // Nothing to pull towards: the frame passes unchanged.
        m_position += m_hopSize;
        return {change};
    }

    const Signal32 magnitudes = spectrum.getMagnitudeSignal();
    const Signal32 phases = spectrum.getPhaseSignal();
    // Stays empty without polygons or a mask, and the size test below then gives all bins full
    // weight.
    Signal32 weights;
    if (m_geometry.hasPolygons() && m_mask != nullptr)
        weights = m_mask->getBinMask(m_position);
    if (weights.getNumChannels() < channels || weights.getNumSamples() < bins)
        weights = Signal32(channels, bins, 1.0f);

    // The reference bin of direction 1, kept inside the spectrum whatever frequency was given.
    int referenceBin = 0;
    if (direction == Direction::ReferenceFrequency)
    {
        // The cast rounds down: 1000 Hz with frames of 2048 samples at 48000 Hz is 42.67, so bin
        // 42. A negative or NaN result gives bin 0.
        const double q = static_cast<float>(m_frameSize) * m_referenceFrequency / m_inputFormat.getSampleRate();
        referenceBin = q >= 0.0 ? static_cast<int>(std::min(q, static_cast<double>(bins - 1))) : 0;
    }

    Signal32 gains(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        const float* w = weights.getReadPointer(c);
        float* g = gains.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
        {
            // Gain 1 means no change. Silent bins keep it, which avoids a division by zero below,
            // and the negated test catches NaN as well.
            g[k] = 1.0f;
            if (!(m[k] > 0.0f))
                continue;
            const float r =
                direction == Direction::ReferenceFrame ? m_referenceMagnitudes.getReadPointer(c)[k] : m[referenceBin];
            float ratio = r / m[k];
            if (method == Method::Attenuate)
                ratio = std::min(1.0f, ratio);
            else if (method != Method::AttenuateAndBoost)
                continue;
            // With magnitude 0.8, reference 0.2, weight 1 and strength 50, the ratio 0.25 is
            // raised to 0.5 and gives 0.5, so the bin drops to 0.4. A weight or strength of 0
            // gives exactly 1.
            g[k] = std::pow(ratio, w[k] * strength / 100.0f);
        }
    }
    m_position += m_hopSize;

    // A lone bin with gain 0 among ones has the deviation -1; the middle tap makes that about
    // -0.286, so the lowest gain ends near 0.714.
    if (method == Method::Attenuate)
    {
        // Smoothing the deviation from 1 rather than the gains themselves is the same filter (the
        // taps sum to 1) but keeps bins away from any change at exactly 1.
        const Signal32 smoothed = m_smoothingFilter.applyDirectly(gains - 1.0f, true);
        if (smoothed.getNumChannels() >= channels && smoothed.getNumSamples() == bins)
            gains = smoothed + 1.0f;
    }

    for (int c = 0; c < channels; ++c)
    {
        const auto* x = spectrum.getReadPointer(c);
        const float* m = magnitudes.getReadPointer(c);
        const float* p = phases.getReadPointer(c);
        const float* g = gains.getReadPointer(c);
        auto* y = change.getWritePointer(c);
        if (direction == Direction::ReferenceFrequency)
        {
            // The gain is real, so the bin keeps its own phase.
            for (int k = 0; k < bins; ++k)
                y[k] = x[k] * g[k] - x[k];
            continue;
        }

        const float* referencePhases = m_referencePhases.getReadPointer(c);
        const int peak = m_peakBins[static_cast<size_t>(c)];
        for (int k = 0; k < bins; ++k)
        {
            if (g[k] == 1.0f)
                continue; // own magnitude and own phase: no change
            const float a = m[k] * g[k];
            // The reference frame's phase pattern, anchored at its loudest bin to this frame.
            const double f = static_cast<double>(referencePhases[k]) - referencePhases[peak] + p[peak];
            // Brings the phase within half a turn either way before it is mixed: 6.5 becomes about
            // 0.217.
            const auto wrapped = static_cast<float>(std::remainder(f, twoPi));
            // The clamped gain is also the share of the bin's own phase: at 0.25, three quarters
            // come from the reference pattern, while at 1 or above the own phase stays.
            const float v = g[k] < 0.0f ? 0.0f : std::min(1.0f, g[k]);
            const float phase = (1.0f - v) * wrapped + v * p[k];
            std::complex<float> retouched;
            if (a >= 0.0f)
                retouched = {a * std::cos(phase), a * std::sin(phase)};
            else
                retouched = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
            // The original is taken off because the signal overload adds the input back.
            y[k] = retouched - x[k];
        }
    }
    return {change};
}
} // namespace velmor::audio
