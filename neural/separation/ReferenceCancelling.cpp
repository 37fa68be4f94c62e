#include "neural/separation/ReferenceCancelling.h"

#include "dsp/blocks/Butterworth.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
ReferenceCancelling::ReferenceCancelling()
{
    m_reductionLevel.initialize("ReductionLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_ambienceLevel.initialize("AmbienceLevel", "%", 0.0f, 100.0f, 100.0f, 1);
    m_reverbTime.initialize("ReverbTime", "s", 0.0f, 12.0f, 0.0f, 1);
    m_timeAlign.initialize("TimeAlign", "ms", -50.0f, 50.0f, 0.0f, 1);
    m_referenceChannel.initialize("ReferenceChannel", "", 0, 1, 1, 0);
    m_enableEmphasis.initialize("EnableEmphasisFilter", "", false);
    m_lowShelfFrequency.initialize("LowShelfFrequency", "Hz", 20.0f, 20000.0f, 100.0f, 0, 1);
    m_lowShelfGain.initialize("LowShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowShelfSlope.initialize("LowShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_lowMidFrequency.initialize("LowMidFrequency", "Hz", 20.0f, 20000.0f, 500.0f, 0, 1);
    m_lowMidGain.initialize("LowMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_lowMidBandWidth.initialize("LowMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 0);
    m_highMidFrequency.initialize("HighMidFrequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, 1);
    m_highMidGain.initialize("HighMidGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highMidBandWidth.initialize("HighMidBandWidth", "Oct.", 0.1f, 3.0f, 1.0f, 0);
    m_highShelfFrequency.initialize("HighShelfFrequency", "Hz", 20.0f, 20000.0f, 8000.0f, 0, 1);
    m_highShelfGain.initialize("HighShelfGain", "dB", -24.0f, 24.0f, 0.0f, 0);
    m_highShelfSlope.initialize("HighShelfSlope", "dB/oct.", 3.0f, 96.0f, 12.0f, 0);
    m_analysisMode.initialize("AnalysisMode", "", false);
    m_residualMode.initialize("ResidualMode", "", false);
    for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{
             &m_reductionLevel,     &m_ambienceLevel,     &m_reverbTime,       &m_timeAlign,     &m_referenceChannel,
             &m_enableEmphasis,     &m_lowShelfFrequency, &m_lowShelfGain,     &m_lowShelfSlope, &m_lowMidFrequency,
             &m_lowMidGain,         &m_lowMidBandWidth,   &m_highMidFrequency, &m_highMidGain,   &m_highMidBandWidth,
             &m_highShelfFrequency, &m_highShelfGain,     &m_highShelfSlope,   &m_analysisMode,  &m_residualMode})
        addParameter(p);
}

ReferenceCancelling::~ReferenceCancelling() = default;

std::string ReferenceCancelling::getName() const
{
    return "Reference Canceller";
}

bool ReferenceCancelling::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumChannels() != 2 || input != output)
        return false;
    const double rate = input.getSampleRate();
    const int n = nearestPowerOfTwo(static_cast<int>(rate / 12.5));
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!configureFrames(n, n / 2))
            return false;
    }
    const int bins = getNumBins();
    m_binFrequencies.resize(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i)
        m_binFrequencies[static_cast<size_t>(i)] = static_cast<float>(i * rate / n);
    {
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        const size_t cells = static_cast<size_t>(cellCount) * static_cast<size_t>(bins);
        if (m_histogram.size() == cells && m_estimatedTransferFunction.getNumSamples() == bins)
        {
            updateUserTransferFunctionLocked();
        }
        else
        {
            // Nothing is cancelled until an estimate exists.
            m_histogram.assign(cells, 0);
            m_estimatedTransferFunction = Signal32(1, bins, 0.0f);
            m_userTransferFunction = m_estimatedTransferFunction;
        }
        if (m_ambienceEstimate.getNumSamples() != bins)
            m_ambienceEstimate = Signal32();
    }
    m_referenceDelay = Delay<float>();
    m_signalDelay = Delay<float>();
    setDelayLengths();
    return true;
}

void ReferenceCancelling::setDelayLengths()
{
    const double t = m_timeAlign.getValue();
    const double rate = m_inputFormat.getSampleRate();
    m_referenceDelay.delay = static_cast<int>(std::nearbyint(std::max(-t, 0.0) * 0.001 * rate));
    m_signalDelay.delay = static_cast<int>(std::nearbyint(std::max(t, 0.0) * 0.001 * rate));
}

void ReferenceCancelling::reset()
{
    flush();
    const int referenceLength = m_referenceDelay.delay;
    const int signalLength = m_signalDelay.delay;
    m_referenceDelay = Delay<float>();
    m_signalDelay = Delay<float>();
    m_referenceDelay.delay = referenceLength;
    m_signalDelay.delay = signalLength;
}

Signal32 ReferenceCancelling::process(const Signal32& input, bool bypass)
{
    if (input.getNumChannels() != 2)
        return input;
    if (m_timeAlign.fetchChanged())
        setDelayLengths();
    if (m_referenceChannel.fetchChanged())
        resetEstimation();
    for (ProcessorParameter* p : getParameters())
        if (p != nullptr)
            p->fetchChanged();

    const int r = m_referenceChannel.getValue();
    const Signal32 signal = m_signalDelay.process(input.extractChannels(1 - r, 1));
    const Signal32 reference = m_referenceDelay.process(input.extractChannels(r, 1));
    Signal32 block(2, input.getNumSamples());
    std::copy_n(signal.getReadPointer(0), signal.getNumSamples(), block.getWritePointer(1 - r));
    std::copy_n(reference.getReadPointer(0), reference.getNumSamples(), block.getWritePointer(r));
    return BaseSpectralProcessor::process(block, bypass);
}

std::vector<ComplexSignal32> ReferenceCancelling::process(const ComplexSignal32& spectrum, const Signal32&, bool bypass)
{
    const int bins = spectrum.getNumSamples();
    const int r = m_referenceChannel.getValue();
    const auto* s = spectrum.getReadPointer(1 - r);
    const auto* q = spectrum.getReadPointer(r);

    Signal32 signalMagnitude(1, bins);
    Signal32 referenceMagnitude(1, bins);
    float* ms = signalMagnitude.getWritePointer(0);
    float* mq = referenceMagnitude.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        ms[i] = std::abs(s[i]);
        mq[i] = std::abs(q[i]);
    }
    if (m_analysisMode.getValue())
        estimate(ms, mq, bins);

    Signal32 transfer;
    {
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        m_latestSignalMagnitude = signalMagnitude;
        updateUserTransferFunctionLocked();
        transfer = m_userTransferFunction;
    }
    if (m_ambienceEstimate.getNumSamples() != bins)
        m_ambienceEstimate = Signal32(1, bins, 0.0f);
    if (transfer.getNumSamples() != bins)
        transfer = Signal32(1, bins, 0.0f);

    const float reduction = m_reductionLevel.getValue() / 100.0f;
    const float ambienceLevel = m_ambienceLevel.getValue() / 100.0f;
    const float* u = transfer.getReadPointer(0);
    float* ambience = m_ambienceEstimate.getWritePointer(0);
    const double reverbTime = m_reverbTime.getValue();
    const double rate = m_inputFormat.getSampleRate();
    const float c = reverbTime > 0.1 ? static_cast<float>(std::pow(0.001, m_hopSize / (reverbTime * rate))) : 0.0f;
    const bool residual = m_residualMode.getValue();

    ComplexSignal32 result(2, bins);
    auto* out = result.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        float e = u[i] * (mq[i] * reduction + ambience[i] * ambienceLevel);
        e -= std::max(e - ms[i], 0.0f);
        if (reverbTime > 0.1)
        {
            const float d = mq[i] - ambience[i];
            ambience[i] += std::max(d, 0.0f) + (1.0f - c) * std::min(d, 0.0f);
        }
        else
        {
            ambience[i] = mq[i];
        }
        const std::complex<float> removed = std::polar(e, std::arg(s[i]));
        out[i] = bypass ? s[i] : residual ? removed : s[i] - removed;
    }
    std::copy_n(out, bins, result.getWritePointer(1));
    return {result};
}

void ReferenceCancelling::estimate(const float* signalMagnitude, const float* referenceMagnitude, int bins)
{
    const float floor = std::pow(10.0f, -2.0f * rangeDb / 20.0f);
    {
        std::lock_guard<std::mutex> lock(m_estimationMutex);
        if (m_histogram.size() != static_cast<size_t>(cellCount) * static_cast<size_t>(bins))
            return;
        for (int i = 0; i < bins; ++i)
        {
            const float ratio = signalMagnitude[i] / std::max(referenceMagnitude[i], floor);
            if (!(ratio > 0.0f))
                continue;
            const float x = (20.0f * std::log10(ratio) + rangeDb) / (2.0f * rangeDb);
            const float position = cellCount * x;
            // Truncated toward zero, so a position just below 0 still counts in cell 0.
            if (position > -1.0f && position < static_cast<float>(cellCount))
                ++m_histogram[static_cast<size_t>(i) * cellCount + static_cast<size_t>(static_cast<int>(position))];
        }
    }
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    if (m_histogram.size() != static_cast<size_t>(cellCount) * static_cast<size_t>(bins))
        return;
    Signal32 estimated(1, bins);
    float* value = estimated.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
    {
        const int32_t* cells = m_histogram.data() + static_cast<size_t>(i) * cellCount;
        int best = cellCount / 2;
        int32_t highest = 0;
        for (int cell = 0; cell < cellCount - 1; ++cell)
        {
            if (cells[cell] > highest)
            {
                highest = cells[cell];
                best = cell;
            }
        }
        value[i] = std::pow(10.0f, ((static_cast<float>(best + 1) / cellCount) * 2.0f - 1.0f) * rangeDb / 20.0f);
    }
    m_estimatedTransferFunction = estimated;
}

void ReferenceCancelling::updateUserTransferFunction()
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    updateUserTransferFunctionLocked();
}

void ReferenceCancelling::updateUserTransferFunctionLocked()
{
    if (!m_enableEmphasis.getValue() ||
        m_estimatedTransferFunction.getNumSamples() != static_cast<int>(m_binFrequencies.size()))
    {
        m_userTransferFunction = m_estimatedTransferFunction;
        return;
    }
    const auto& f = m_binFrequencies;
    m_userTransferFunction =
        m_estimatedTransferFunction *
        Butterworth::evaluateLowShelfFilter(f, m_lowShelfGain.getValue(), m_lowShelfFrequency.getValue(),
                                            m_lowShelfSlope.getValue() / 6.0f, 0.0f) *
        Butterworth::evaluatePeakFilter(f, m_lowMidGain.getValue(), m_lowMidFrequency.getValue(),
                                        m_lowMidBandWidth.getValue(), 2.0f) *
        Butterworth::evaluatePeakFilter(f, m_highMidGain.getValue(), m_highMidFrequency.getValue(),
                                        m_highMidBandWidth.getValue(), 2.0f) *
        Butterworth::evaluateHighShelfFilter(f, m_highShelfGain.getValue(), m_highShelfFrequency.getValue(),
                                             m_highShelfSlope.getValue() / 6.0f, 0.0f);
}

void ReferenceCancelling::resetEstimation()
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    const int bins = getNumBins();
    m_histogram.assign(static_cast<size_t>(cellCount) * static_cast<size_t>(bins), 0);
    if (!m_analysisMode.getValue())
        m_estimatedTransferFunction = Signal32(1, bins, 1.0f);
}

Signal32 ReferenceCancelling::getFilterResponse() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return m_estimatedTransferFunction;
}

Signal32 ReferenceCancelling::getUserTransferFunction() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return m_userTransferFunction;
}

Signal32 ReferenceCancelling::getLatestSignalMagnitude() const
{
    std::lock_guard<std::mutex> lock(m_estimationMutex);
    return m_latestSignalMagnitude;
}

bool ReferenceCancelling::setFilterResponse(const Signal32& stored)
{
    // A stored response comes from presets and chain files: its shape decides allocations.
    const int channels = stored.getNumChannels();
    const int length = channels > 0 ? stored.getNumSamples() : 0;
    if (channels > 1 || length > maxStoredBins || length < 0)
        return false;
    for (int i = 0; i < length; ++i)
    {
        const float v = stored.getReadPointer(0)[i];
        if (!std::isfinite(v) || v < 0.0f)
            return false;
    }

    std::lock_guard<std::mutex> lock(m_estimationMutex);
    if (m_binFrequencies.empty())
    {
        m_histogram.assign(static_cast<size_t>(cellCount) * static_cast<size_t>(length), 0);
        m_estimatedTransferFunction = Signal32(1, length);
        if (length > 0)
            std::copy_n(stored.getReadPointer(0), length, m_estimatedTransferFunction.getWritePointer(0));
        return true;
    }
    const int bins = static_cast<int>(m_binFrequencies.size());
    Signal32 response(1, bins, 1.0f);
    if (length > 0)
        for (int k = 0; k < bins; ++k)
            response.getWritePointer(0)[k] = stored.getReadPointer(0)[static_cast<int64_t>(k) * length / bins];
    m_estimatedTransferFunction = response;
    updateUserTransferFunctionLocked();
    return true;
}
} // namespace velmor::audio
