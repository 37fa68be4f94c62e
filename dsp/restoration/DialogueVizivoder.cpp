/*
 * Removes short clicks from a spectrum by comparing each frame's magnitudes with an earlier and a
 * later frame and subtracting what briefly stands out. The spectral process() stores each frame in
 * a ring of magnitudes and phasors, judges a frame from the middle of that ring, and returns it
 * with its own phases, so output lags input by some hops. A curvature test says where a click is,
 * the excess over the neighbouring frames says how much to take, and a band weighting limits
 * where. setFormat() must succeed first, since it sizes the smoother, bin frequencies, weighting
 * and ring that the frames rely on.
 */
#include "dsp/restoration/DialogueVizivoder.h"

#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"

#include "dsp/blocks/Butterworth.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** m x phasor per bin. */
ComplexSignal32 withPhasors(const Signal32& m, const ComplexSignal32& phasors)
{
    ComplexSignal32 out(m.getNumChannels(), m.getNumSamples());
    for (int c = 0; c < m.getNumChannels(); ++c)
        for (int k = 0; k < m.getNumSamples(); ++k)
            out.getWritePointer(c)[k] = m.getReadPointer(c)[k] * phasors.getReadPointer(c)[k];
    return out;
}
} // namespace

DialogueVizivoder::DialogueVizivoder()
    : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int decimals, int scale)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, decimals, scale); };
    auto addBool = [this](const std::string& name, bool defaultValue) { m_parameters.addBool(name, defaultValue); };
    // process() picks parameters out of the list by id, so the order of these additions has to
    // agree with the ids. The entries from the low-cut switch to the high-cut slope must stay
    // together, because process() walks them as one range.
    addFloat("Sensitivity", "%", 0.0f, 100.0f, 50.0f, 1, 0);
    addFloat("Click expand", "ms", 0.0f, 250.0f, 0.0f, 1, 0);
    addBool("Enable low-cut", true);
    addFloat("Low-cut frequency", "Hz", 20.0f, 20000.0f, 1000.0f, 1, 1);
    addFloat("Low-cut slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0);
    addBool("Enable high-cut", false);
    addFloat("High-cut frequency", "Hz", 20.0f, 20000.0f, 12000.0f, 1, 1);
    addFloat("High-cut slope", "dB/Oct.", 6.0f, 240.0f, 12.0f, 2, 0);
    addBool("Solo Noise", false);
    addFloat("Detection frequency", "Hz", 100.0f, 20000.0f, 6000.0f, 1, 0);
}

DialogueVizivoder::~DialogueVizivoder() = default;

bool DialogueVizivoder::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The mutex is recursive because updateFrequencyWeighting() and reset() lock it again further
    // down.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 50.0));
    // The hop is a quarter of the frame, so fewer than four samples would give a hop of zero.
    // Returning here leaves the previous configuration untouched.
    if (frameSize < 4)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    configureFrames(frameSize, frameSize / 4);
    const int bins = frameSize / 2 + 1;
    // The smoother spans about an eighth of the bins: a frame of 1024 has 513 bins and gets 64
    // taps. Sampling the raised cosine at i + 0.5 keeps the end taps above zero, and a single tap
    // becomes 1, so the sum used as divisor is never zero.
    const int taps = std::max(1, bins / 8);
    m_binSmoother.resize(static_cast<size_t>(taps));
    double sum = 0.0;
    for (int i = 0; i < taps; ++i)
        sum += m_binSmoother[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / taps));
    for (auto& tap : m_binSmoother)
        tap = static_cast<float>(tap / sum);
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / frameSize);
    // Needs the bin frequencies filled in just above, and reset() needs the frame size set by
    // configureFrames().
    updateFrequencyWeighting();
    reset();
    return true;
}

ProcessingInfo DialogueVizivoder::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    // The frame given out is the middle of the ring, which adds half its length in hops to the
    // delay of the framing itself.
    if (info.processingDelay > 0)
        info.processingDelay += (historyLength / 2) * m_hopSize;
    return info;
}

void DialogueVizivoder::updateFrequencyWeighting()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int bins = static_cast<int>(m_binFrequencies.size());
    // Starts at one in each bin, so with both cuts off the whole spectrum is open to removal; with
    // both on, their responses multiply.
    Signal32 weights(1, bins, 1.0f);
    if (isOn(enableLowCut))
    {
        // Each 6 dB per octave counts as one filter order, so a slope of 12 passes 2.
        const Signal32 highPass = Butterworth::evaluateHighPassFilter(m_binFrequencies, value(lowCutFrequency),
                                                                      value(lowCutSlope) / 6.0f, 0.0f);
        for (int k = 0; k < bins; ++k)
            weights.getWritePointer(0)[k] *= highPass.getReadPointer(0)[k];
    }
    if (isOn(enableHighCut))
    {
        const Signal32 lowPass = Butterworth::evaluateLowPassFilter(m_binFrequencies, value(highCutFrequency),
                                                                    value(highCutSlope) / 6.0f, 0.0f);
        for (int k = 0; k < bins; ++k)
            weights.getWritePointer(0)[k] *= lowPass.getReadPointer(0)[k];
    }
    m_frequencyWeighting = weights.createMultichannelSignal(std::max(1, m_inputFormat.getNumChannels()));
}

Signal32 DialogueVizivoder::getFrequencyWeighting() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_frequencyWeighting;
}

void DialogueVizivoder::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int channels = std::max(1, m_inputFormat.getNumChannels());
    const int bins = m_frameSize / 2 + 1;
    // Zero magnitudes with unit phasors make the unused slots silent but valid.
    m_magnitudeHistory.assign(historyLength, Signal32(channels, bins, 0.0f));
    m_phaseHistory.assign(historyLength, ComplexSignal32(channels, bins));
    for (auto& phases : m_phaseHistory)
        for (int c = 0; c < channels; ++c)
            std::fill(phases.getWritePointer(c), phases.getWritePointer(c) + bins, std::complex<float>(1.0f, 0.0f));
    m_ringPosition = 0;
    m_framesSeen = 0;
    // Empty signals fail the shape check in process(), so the next frame seeds both states afresh.
    m_previousCurvature = Signal32();
    m_detectionEnvelope = Signal32();
    m_dryQueue.clear();
    flush();
}

Signal32 DialogueVizivoder::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The raw input is queued on each call, and exactly as many samples leave the queue as the
    // base class returns, whether used or skipped. This keeps both streams aligned, so bypass can
    // be switched at any time without a jump in position.
    m_dryQueue.add(input);
    Signal32 output = BaseSpectralProcessor::process(input, bypass);
    if (bypass)
        return m_dryQueue.get(output.getNumSamples());
    m_dryQueue.skip(output.getNumSamples());
    return output;
}

Signal32 DialogueVizivoder::smooth(const Signal32& x) const
{
    return smoothedAcrossBins(x, m_binSmoother);
}

std::vector<ComplexSignal32> DialogueVizivoder::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    const auto& parameters = getParameters();
    bool bandChanged = false;
    // fetchChanged() stands to the left of the || so that it runs for each parameter in the range,
    // even after a change was found.
    for (int id = enableLowCut; id <= highCutSlope; ++id)
        bandChanged = parameters[static_cast<size_t>(id)]->fetchChanged() || bandChanged;
    if (bandChanged)
        updateFrequencyWeighting();
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->fetchChanged();

    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    const Signal32 m = spectrum.getMagnitudeSignal();
    ComplexSignal32 phasors(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const float a = m.getReadPointer(c)[k];
            // A silent bin has no phase, so it takes a phasor of one instead of dividing by zero.
            phasors.getWritePointer(c)[k] =
                a > 0.0f ? spectrum.getReadPointer(c)[k] / a : std::complex<float>(1.0f, 0.0f);
        }
    const int newest = m_ringPosition;
    m_magnitudeHistory[static_cast<size_t>(newest)] = m;
    m_phaseHistory[static_cast<size_t>(newest)] = phasors;
    // The slot after the newest holds the oldest frame, which serves as the "before" neighbour.
    // The references stay valid because the ring is not written again during this call.
    const Signal32& a = m_magnitudeHistory[static_cast<size_t>((newest + 1) % historyLength)];
    const Signal32& centre = m_magnitudeHistory[static_cast<size_t>((newest + 3) % historyLength)];
    const ComplexSignal32 centrePhases = m_phaseHistory[static_cast<size_t>((newest + 3) % historyLength)];
    m_ringPosition = (newest + 1) % historyLength;

    Signal32 excess(channels, bins);
    Signal32 curvature(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const float before = a.getReadPointer(c)[k];
            const float after = m.getReadPointer(c)[k];
            const float middle = centre.getReadPointer(c)[k];
            // Measured against the quieter neighbour: before 0.2, middle 1.0 and after 0.5 give an
            // excess of 0.8. A bin that is no louder than both neighbours gives zero.
            excess.getWritePointer(c)[k] = std::max(middle - std::min(before, after), 0.0f);
            // Relative to the middle level, so quiet and loud clicks score alike: 1.0 between two
            // frames of 0.75 gives about 0.5, while a steady or evenly rising level gives about
            // zero.
            curvature.getWritePointer(c)[k] = (2.0f * middle - before - after) / (middle + 1e-6f);
        }
    // Smoothing comes before the clamp so that negative curvature in nearby bins can cancel
    // isolated positive peaks.
    Signal32 g = smooth(curvature);
    const Signal32 smoothedExcess = smooth(excess);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& v = g.getWritePointer(c)[k];
            v = std::clamp(v, 0.0f, 1.0f);
            float& e = excess.getWritePointer(c)[k];
            // Caps a bin at twice its local average, so a single narrow peak is not taken out in
            // full.
            e = std::min(e, 2.0f * smoothedExcess.getReadPointer(c)[k]);
        }
    if (m_previousCurvature.getNumChannels() != channels || m_previousCurvature.getNumSamples() != bins)
        m_previousCurvature = g;
    // At 0 % the threshold is 1, which the clamped curvature cannot exceed, so nothing is
    // detected; at 100 % any positive curvature counts.
    const float threshold = 1.0f - value(sensitivity) / 100.0f;
    Signal32 detection(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            detection.getWritePointer(c)[k] =
                std::max(g.getReadPointer(c)[k], m_previousCurvature.getReadPointer(c)[k]) > threshold ? 1.0f : 0.0f;
    m_previousCurvature = g;

    const float expand = value(clickExpand);
    // The envelope falls to a tenth within the expand time. With 187.5 frames per second and 100
    // ms that is 18.75 frames, a decay of about 0.116 per frame. Without expansion, 1 makes the
    // envelope equal the detection.
    const float decay =
        expand > 0.0f ? static_cast<float>(
                            1.0 - std::pow(10.0, -1.0 / ((m_inputFormat.getSampleRate() / m_hopSize) * expand * 0.001)))
                      : 1.0f;
    if (m_detectionEnvelope.getNumChannels() != channels || m_detectionEnvelope.getNumSamples() != bins)
        m_detectionEnvelope = detection;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& envelope = m_detectionEnvelope.getWritePointer(c)[k];
            const float e = detection.getReadPointer(c)[k] - envelope;
            // Rises at once to a new detection and falls by the decay fraction.
            envelope += decay * std::min(e, 0.0f) + std::max(e, 0.0f);
        }
    Signal32 weighted = smooth(m_detectionEnvelope);
    double weightedFrequency = 0.0;
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& w = weighted.getWritePointer(c)[k];
            w *= excess.getReadPointer(c)[k];
            weightedFrequency += static_cast<double>(m_binFrequencies[static_cast<size_t>(k)]) * w;
            total += w;
        }
    // One decision for the whole frame and all channels: the mean frequency of the detected excess
    // must reach the detection frequency. Amounts of 2 at 4 kHz and 6 at 8 kHz average 7 kHz,
    // which passes a setting of 6 kHz. With nothing detected the mean is 0 and the frame is left
    // alone.
    const bool removes = !(value(detectionFrequency) > weightedFrequency / (total + 1e-6));
    Signal32 repaired = centre;
    if (removes)
        for (int c = 0; c < channels; ++c)
        {
            // Extra channels share the last channel's weights.
            const float* weight =
                m_frequencyWeighting.getReadPointer(std::min(c, m_frequencyWeighting.getNumChannels() - 1));
            for (int k = 0; k < bins; ++k)
                repaired.getWritePointer(c)[k] -= weight[k] * weighted.getReadPointer(c)[k];
        }

    const int seen = m_framesSeen;
    m_framesSeen = std::min(m_framesSeen + 1, historyLength);
    // Giving out no frame for the first two calls creates the delay of the middle frame.
    if (seen < 2)
        return {};
    // Until the ring is full, the oldest slot still holds the zeros from reset(), which would make
    // the start of the sound look like a click.
    if (bypass || m_framesSeen < historyLength)
        return {withPhasors(centre, centrePhases)};
    // The difference is exactly what was subtracted, so it is silent in frames where nothing is
    // removed.
    if (isOn(soloNoise))
        return {withPhasors(centre - repaired, centrePhases)};
    return {withPhasors(repaired, centrePhases)};
}
} // namespace velmor::audio
