/*
 * Rebuilds each short-time spectrum from its own phases and magnitudes that have had brief peaks
 * taken down towards the quieter neighbouring frame. Raw blocks enter a dry queue and then the
 * base class's framing, which hands spectra to repairFrame through either the in-place or the list
 * form. repairFrame enters the newest frame into a five-slot ring and returns the frame two hops
 * older, so that both neighbours of the repaired frame are known. The ring, the detection envelope
 * and the dry queue carry state between calls under one recursive lock. setFormat must come first,
 * since it sizes the frames, the smoother and the bin frequencies.
 */
#include "dsp/restoration/declick/DialogueVizivoder.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/restoration/BinSmoothing.h"
#include "dsp/restoration/MidSide.h"

#include "dsp/blocks/Butterworth.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
/** A bin is a click's where the louder of the two neighbouring frames holds less than this
    share of the centre's magnitude around it. */
constexpr float louderNeighbourShare = 0.7f;

} // namespace

DialogueVizivoder::DialogueVizivoder()
    : m_parameters([this](ProcessorParameter* parameter) { addParameter(parameter); })
{
    auto addFloat = [this](const std::string& name, const std::string& unit, float minimum, float maximum,
                           float defaultValue, int decimals, int scale)
    { m_parameters.addFloat(name, unit, minimum, maximum, defaultValue, decimals, scale); };
    auto addBool = [this](const std::string& name, bool defaultValue) { m_parameters.addBool(name, defaultValue); };
    // The order of these calls must match ParameterId: value(), isOn() and the loop over the band
    // settings in repairFrame find a parameter by its position in the list.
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
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!isRestorableFormat(input, output))
        return false;
    const double rate = input.getSampleRate();
    // At 48 kHz, 960 samples round to a frame of 1024, with hops of 256 and 513 bins. Two hops are
    // therefore half a frame.
    const int frameSize = nearestPowerOfTwo(static_cast<int>(rate / 50.0));
    // Below four samples the hop of a quarter frame would be zero. Like the refusal above, this
    // comes before anything is stored.
    if (frameSize < 4)
        return false;
    BaseAudioProcessor::setFormat(input, output);
    configureFrames(frameSize, frameSize / 4);
    const int bins = frameSize / 2 + 1;
    const int taps = std::max(1, bins / 8);
    m_binSmoother.resize(static_cast<size_t>(taps));
    double sum = 0.0;
    // The half-sample offset keeps the ends of the Hann window above zero, and a single tap comes
    // out as 1, so the sum that the taps are divided by is not zero. Once normalised, the smoother
    // leaves a constant spectrum unchanged.
    for (int i = 0; i < taps; ++i)
        sum += m_binSmoother[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(twoPi * (i + 0.5) / taps));
    for (auto& tap : m_binSmoother)
        tap = static_cast<float>(tap / sum);
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k)
        m_binFrequencies[static_cast<size_t>(k)] = static_cast<float>(k * rate / frameSize);
    // Needs the stored input format for the channel count and the bin frequencies just filled in.
    updateFrequencyWeighting();
    reset();
    return true;
}

ProcessingInfo DialogueVizivoder::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto info = BaseSpectralProcessor::getProcessingInfo();
    // The centre of the ring lies historyLength / 2 = 2 hops behind the newest frame, which at 48
    // kHz adds 512 samples. A delay of zero from the base class is passed on as zero.
    if (info.processingDelay > 0)
        info.processingDelay += (historyLength / 2) * m_hopSize;
    return info;
}

// Both curves are multiplied into the first channel's row, which is then copied to the others. A
// disabled filter leaves its factor at 1. The lock is recursive because repairFrame also calls
// this while process holds it.
void DialogueVizivoder::updateFrequencyWeighting()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int bins = static_cast<int>(m_binFrequencies.size());
    const int channels = std::max(1, m_inputFormat.getNumChannels());
    // In place, so that a change while processing allocates nothing once the format has sized it.
    m_frequencyWeighting.ensureDimensions(channels, bins);
    float* weights = m_frequencyWeighting.getWritePointer(0);
    std::fill(weights, weights + bins, 1.0f);
    if (isOn(enableLowCut))
    {
        const float fc = value(lowCutFrequency);
        // Each order of a Butterworth filter gives 6 dB per octave, so 12 dB/Oct. is order 2.
        // Slopes between multiples of 6 give fractional orders.
        const float order = value(lowCutSlope) / 6.0f;
        for (int k = 0; k < bins; ++k)
            weights[k] *= Butterworth::highPassMagnitude(m_binFrequencies[static_cast<size_t>(k)], fc, order, 0.0f);
    }
    if (isOn(enableHighCut))
    {
        const float fc = value(highCutFrequency);
        const float order = value(highCutSlope) / 6.0f;
        for (int k = 0; k < bins; ++k)
            weights[k] *= Butterworth::lowPassMagnitude(m_binFrequencies[static_cast<size_t>(k)], fc, order, 0.0f);
    }
    for (int c = 1; c < channels; ++c)
        std::copy(weights, weights + bins, m_frequencyWeighting.getWritePointer(c));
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
    // Every frame of the ring has storage of its own, so that writing one never copies another.
    m_magnitudeHistory.resize(historyLength);
    m_phaseHistory.resize(historyLength);
    for (int i = 0; i < historyLength; ++i)
    {
        m_magnitudeHistory[static_cast<size_t>(i)] = Signal32(channels, bins, 0.0f);
        m_phaseHistory[static_cast<size_t>(i)] = ComplexSignal32(channels, bins, std::complex<float>(1.0f, 0.0f));
    }
    m_ringPosition = 0;
    m_framesSeen = 0;
    // Left empty on purpose: the next frame sees the size mismatch and seeds both from its own
    // values, so nothing from before the reset leaks in.
    m_previousCurvature = Signal32();
    m_detectionEnvelope = Signal32();
    for (auto* work : {&m_excess, &m_curvature, &m_gain, &m_smoothedExcess, &m_detection, &m_weighted, &m_repaired})
        work->ensureDimensions(channels, bins);
    // The dry queue holds what the frames have not yet given back: about a frame and the history.
    m_dry = Signal32(channels, 4 * m_frameSize + 8192, 0.0f);
    m_dryStart = 0;
    m_dryCount = 0;
    flush();
}

// Appends at the end of the stored run. When the block no longer fits behind it, the run is moved
// to the front, and the storage grows only if the run and the block together exceed it.
void DialogueVizivoder::queueDry(const Signal32& input)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    if (n == 0)
        return;
    if (m_dry.getNumChannels() != channels)
    {
        // Another channel count starts the queue again.
        m_dry = Signal32(channels, std::max(n, 4 * m_frameSize + 8192), 0.0f);
        m_dryStart = 0;
        m_dryCount = 0;
    }
    if (m_dryStart + m_dryCount + n > m_dry.getNumSamples())
    {
        if (m_dryCount + n > m_dry.getNumSamples())
        {
            // Doubling the needed size leaves room for further blocks before the next move or
            // growth.
            Signal32 larger(channels, 2 * (m_dryCount + n));
            for (int c = 0; c < channels; ++c)
                vo::copy(m_dry.getReadPointer(c) + m_dryStart, larger.getWritePointer(c), m_dryCount);
            m_dry = larger;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
            {
                float* row = m_dry.getWritePointer(c);
                // The ranges may overlap. A forward copy is right here because the destination
                // starts before the source.
                std::copy(row + m_dryStart, row + m_dryStart + m_dryCount, row);
            }
        }
        m_dryStart = 0;
    }
    for (int c = 0; c < channels; ++c)
        vo::copy(input.getReadPointer(c), m_dry.getWritePointer(c) + m_dryStart + m_dryCount, n);
    m_dryCount += n;
}

// Asking for more than is queued takes what there is. An emptied queue starts again at the front,
// which puts off the next move.
void DialogueVizivoder::takeDry(int count, bool keep)
{
    count = std::min(count, m_dryCount);
    if (keep)
    {
        m_dryOutput.ensureDimensions(m_dry.getNumChannels(), count);
        for (int c = 0; c < m_dry.getNumChannels(); ++c)
            vo::copy(m_dry.getReadPointer(c) + m_dryStart, m_dryOutput.getWritePointer(c), count);
    }
    m_dryStart += count;
    m_dryCount -= count;
    if (m_dryCount == 0)
        m_dryStart = 0;
}

Signal32 DialogueVizivoder::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Queued before the base class runs, so that the samples it returns for this very block can
    // already be matched with their raw input.
    queueDry(input);
    Signal32 output = BaseSpectralProcessor::process(input, bypass);
    if (bypass && m_dry.getNumChannels() > 0)
    {
        takeDry(output.getNumSamples(), true);
        return m_dryOutput;
    }
    // As many raw samples are dropped as were put out, so the front of the queue stays at the
    // input of the next output sample and bypass can be switched at any block.
    takeDry(output.getNumSamples(), false);
    return output;
}

void DialogueVizivoder::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

void DialogueVizivoder::smooth(const Signal32& x, Signal32& out) const
{
    smoothedAcrossBins(x, m_binSmoother, out);
}

bool DialogueVizivoder::processInPlace(ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    // The first two frames give no spectrum: the list form takes them.
    if (m_framesSeen < 2)
        return false;
    return repairFrame(spectrum, bypass, spectrum);
}

std::vector<ComplexSignal32> DialogueVizivoder::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    ComplexSignal32 out;
    if (!repairFrame(spectrum, bypass, out))
        return {};
    return {out};
}

bool DialogueVizivoder::repairFrame(const ComplexSignal32& spectrum, bool bypass, ComplexSignal32& out)
{
    const auto& parameters = getParameters();
    bool bandChanged = false;
    // The call stands to the left of ||, so a change already found does not skip it for the
    // remaining band parameters.
    for (int id = enableLowCut; id <= highCutSlope; ++id)
        bandChanged = parameters[static_cast<size_t>(id)]->fetchChanged() || bandChanged;
    if (bandChanged)
        updateFrequencyWeighting();
    for (auto* parameter : parameters)
        if (parameter != nullptr)
            parameter->fetchChanged();

    const int channels = spectrum.getNumChannels();
    const int bins = spectrum.getNumSamples();
    const int newest = m_ringPosition;
    Signal32& m = m_magnitudeHistory[static_cast<size_t>(newest)];
    ComplexSignal32& phasors = m_phaseHistory[static_cast<size_t>(newest)];
    m.ensureDimensions(channels, bins);
    phasors.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const std::complex<float>* x = spectrum.getReadPointer(c);
        float* magnitude = m.getWritePointer(c);
        std::complex<float>* phasor = phasors.getWritePointer(c);
        vo::calcMagnitudes(x, magnitude, bins);
        // A silent bin gets the phasor 1, which avoids a division by zero. The magnitude is zero
        // there, so its phase does not matter.
        for (int k = 0; k < bins; ++k)
            phasor[k] = magnitude[k] > 0.0f ? x[k] / magnitude[k] : std::complex<float>(1.0f, 0.0f);
    }
    // With five slots, the one after the newest holds the oldest frame, four hops back, and newest
    // + 3 is the same as newest - 2. For newest = 4 these are slots 0 and 2.
    const Signal32& a = m_magnitudeHistory[static_cast<size_t>((newest + 1) % historyLength)];
    const Signal32& centre = m_magnitudeHistory[static_cast<size_t>((newest + 3) % historyLength)];
    const ComplexSignal32& centrePhases = m_phaseHistory[static_cast<size_t>((newest + 3) % historyLength)];
    m_ringPosition = (newest + 1) % historyLength;

    Signal32& excess = m_excess;
    excess.ensureDimensions(channels, bins);
    m_curvature.ensureDimensions(channels, bins);
    m_louderNeighbour.ensureDimensions(channels, bins);
    // Curvature is 0 for a steady bin, 2 for a peak with silent neighbours and 1 for an onset that
    // holds its level (0, 1, 1). That onset also has an excess of 1, so the comparison with the
    // louder neighbour further down is what tells it from a click.
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            const float before = a.getReadPointer(c)[k];
            const float after = m.getReadPointer(c)[k];
            const float middle = centre.getReadPointer(c)[k];
            excess.getWritePointer(c)[k] = std::max(middle - std::min(before, after), 0.0f);
            m_louderNeighbour.getWritePointer(c)[k] = std::max(before, after);
            m_curvature.getWritePointer(c)[k] = (2.0f * middle - before - after) / (middle + 1e-6f);
        }
    Signal32& g = m_gain;
    smooth(m_curvature, g);
    smooth(excess, m_smoothedExcess);
    smooth(m_louderNeighbour, m_smoothedLouder);
    smooth(centre, m_smoothedCentre);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& v = g.getWritePointer(c)[k];
            // Clamped only after smoothing, so that bins dipping in time offset peaking ones
            // around them.
            v = std::clamp(v, 0.0f, 1.0f);
            float& e = excess.getWritePointer(c)[k];
            // A click is broad, so a bin far above its surroundings is held back. At 48 kHz the
            // smoother has 64 taps with a largest weight of about 0.031, so a lone excess of 1 is
            // capped near 0.06.
            e = std::min(e, 2.0f * m_smoothedExcess.getReadPointer(c)[k]);
        }
    const auto copyInto = [channels, bins](const Signal32& from, Signal32& to)
    {
        to.ensureDimensions(channels, bins);
        for (int c = 0; c < channels; ++c)
            vo::copy(from.getReadPointer(c), to.getWritePointer(c), bins);
    };
    if (m_previousCurvature.getNumChannels() != channels || m_previousCurvature.getNumSamples() != bins)
        copyInto(g, m_previousCurvature);
    // At 0 % the threshold is 1, which the clamped curvature cannot exceed, so nothing is
    // detected. At 100 % any positive curvature passes this half of the test.
    const float threshold = 1.0f - value(sensitivity) / 100.0f;
    Signal32& detection = m_detection;
    detection.ensureDimensions(channels, bins);
    // The previous frame's curvature counts too, so a peak can still be marked one frame later.
    // The level test uses the current frames only, and its strict comparison leaves silence
    // unmarked.
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            detection.getWritePointer(c)[k] =
                std::max(g.getReadPointer(c)[k], m_previousCurvature.getReadPointer(c)[k]) > threshold &&
                        m_smoothedLouder.getReadPointer(c)[k] <
                            louderNeighbourShare * m_smoothedCentre.getReadPointer(c)[k]
                    ? 1.0f
                    : 0.0f;
    copyInto(g, m_previousCurvature);

    const float expand = value(clickExpand);
    // The envelope falls to a tenth in the expand time. At 48 kHz there are 187.5 frames a second,
    // so 100 ms is 18.75 frames and each takes off about 11.6 % of the envelope. With no expansion
    // the factor is 1 and the envelope equals the detection.
    const float decay =
        expand > 0.0f ? static_cast<float>(
                            1.0 - std::pow(10.0, -1.0 / ((m_inputFormat.getSampleRate() / m_hopSize) * expand * 0.001)))
                      : 1.0f;
    if (m_detectionEnvelope.getNumChannels() != channels || m_detectionEnvelope.getNumSamples() != bins)
        copyInto(detection, m_detectionEnvelope);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& envelope = m_detectionEnvelope.getWritePointer(c)[k];
            const float e = detection.getReadPointer(c)[k] - envelope;
            // Rises go through at once and only falls are slowed by the decay.
            envelope += decay * std::min(e, 0.0f) + std::max(e, 0.0f);
        }
    Signal32& weighted = m_weighted;
    smooth(m_detectionEnvelope, weighted);
    double weightedFrequency = 0.0;
    double total = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
        {
            float& w = weighted.getWritePointer(c)[k];
            // The envelope only scales the excess of this frame: a long expansion removes nothing
            // where the centre does not stand above its quieter neighbour.
            w *= excess.getReadPointer(c)[k];
            weightedFrequency += static_cast<double>(m_binFrequencies[static_cast<size_t>(k)]) * w;
            total += w;
        }
    // One decision for the whole frame, over all channels, made before the band weights apply.
    // Equal amounts at 4 and 10 kHz centre at 7 kHz and pass the default of 6 kHz. With nothing to
    // remove the quotient is 0, below the lowest setting, so the frame stays as it is.
    const bool removes = !(value(detectionFrequency) > weightedFrequency / (total + 1e-6));
    Signal32& repaired = m_repaired;
    copyInto(centre, repaired);
    if (removes)
        for (int c = 0; c < channels; ++c)
        {
            const float* weight =
                m_frequencyWeighting.getReadPointer(std::min(c, m_frequencyWeighting.getNumChannels() - 1));
            // The excess is at most the distance to the quieter neighbour, so even full removal
            // brings a bin down to that neighbour's level and not below it.
            for (int k = 0; k < bins; ++k)
                repaired.getWritePointer(c)[k] -= weight[k] * weighted.getReadPointer(c)[k];
        }

    // The count before this frame decides whether there is output: the third frame is the first to
    // have a real frame at the centre.
    const int seen = m_framesSeen;
    m_framesSeen = std::min(m_framesSeen + 1, historyLength);
    if (seen < 2)
        return false;
    const Signal32* result = &repaired;
    // Until the fifth frame the oldest slot still holds the zeros of the reset, which would make
    // any sound look like an onset, so the centre passes unchanged. This branch also comes before
    // "Solo Noise", which thus has no effect during bypass.
    if (bypass || m_framesSeen < historyLength)
        result = &centre;
    else if (isOn(soloNoise))
        for (int c = 0; c < channels; ++c)
        {
            float* r = repaired.getWritePointer(c);
            const float* x = centre.getReadPointer(c);
            for (int k = 0; k < bins; ++k)
                r[k] = x[k] - r[k];
        }
    // From here on spectrum is no longer read, which is what allows out to be the same object.
    out.ensureDimensions(channels, bins);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = result->getReadPointer(c);
        const std::complex<float>* phasor = centrePhases.getReadPointer(c);
        std::complex<float>* y = out.getWritePointer(c);
        for (int k = 0; k < bins; ++k)
            y[k] = x[k] * phasor[k];
    }
    return true;
}
} // namespace velmor::audio
