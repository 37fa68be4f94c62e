#include "dsp/blocks/SampleRateConversion.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
// Below this the step would approach 0 and one input block would expand without limit.
constexpr double minimumPitch = 1.0;
// The table is kept below 32 MB: long filters get fewer phases.
constexpr long long maximumTableEntries = 1 << 22;

int largestPowerOfTwoUpTo(int value)
{
    int p = 1;
    while (p <= value / 2)
        p *= 2;
    return p;
}
} // namespace

SampleRateConversion::SampleRateConversion()
{
    m_pitchScale.initialize("PitchScale", "%", 0.0f, 1000.0f, 100.0f, 2);
    m_filterLengthMs.initialize("FilterLength", "ms", 0.1f, 100.0f, 1.5f, 2);
    m_cutOffScaling.initialize("CutOffScaling", "%", 50.0f, 100.0f, 100.0f, 2);
    m_upSamplingFactor.initialize("UpSamplingFactor", "", 1, 4096, 64, 0);
    m_linearInterpolation.initialize("LinearInterpolation", "", false);
    addParameter(&m_pitchScale);
    addParameter(&m_filterLengthMs);
    addParameter(&m_cutOffScaling);
    addParameter(&m_upSamplingFactor);
    addParameter(&m_linearInterpolation);
}

SampleRateConversion::~SampleRateConversion() = default;

std::string SampleRateConversion::getName() const
{
    return "ReSample";
}

bool SampleRateConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (input.getNumChannels() != output.getNumChannels() || !(input.getSampleRate() > 0.0) ||
        !(output.getSampleRate() > 0.0))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    updateSincTables();
    reset();
    return true;
}

double SampleRateConversion::effectivePitch() const
{
    return std::max(static_cast<double>(m_pitchScale.getValue()), minimumPitch);
}

double SampleRateConversion::stepFor(bool bypass) const
{
    const double ratio = m_inputFormat.getSampleRate() / m_outputFormat.getSampleRate();
    return bypass ? ratio : ratio * effectivePitch() / 100.0;
}

ProcessingInfo SampleRateConversion::getProcessingInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.processingDelay = m_filterLength / 2 + 1;
    info.latency = 0;
    info.lengthRatio = m_inputFormat.getSampleRate() > 0.0
                           ? 100.0 * m_outputFormat.getSampleRate() / (effectivePitch() * m_inputFormat.getSampleRate())
                           : 1.0;
    info.length = 0;
    return info;
}

int SampleRateConversion::getFilterLength() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_filterLength;
}

int SampleRateConversion::getNumPhases() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_phaseMask + 1;
}

void SampleRateConversion::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_readPosition = 0.0;
    m_inputQueue.clear();
    const int channels = m_inputFormat.getNumChannels();
    if (channels > 0 && m_filterLength / 2 > 0)
        m_inputQueue.add(Signal32(channels, m_filterLength / 2, 0.0f));
}

void SampleRateConversion::flush()
{
    reset();
}

void SampleRateConversion::updateSincTables()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!(m_inputFormat.getSampleRate() > 0.0) || !(m_outputFormat.getSampleRate() > 0.0))
        return;
    buildTables(stepFor(false));
}

void SampleRateConversion::buildTables(double step)
{
    const double taps =
        std::nearbyint(static_cast<double>(m_filterLengthMs.getValue()) * m_inputFormat.getSampleRate() / 1000.0);
    const int length = std::max(1, static_cast<int>(taps));
    // The phase is taken with a mask, so the factor must be a power of two.
    int phases = largestPowerOfTwoUpTo(std::max(1, m_upSamplingFactor.getValue()));
    while (phases > 1 && static_cast<long long>(phases) * length > maximumTableEntries)
        phases /= 2;

    m_filterLength = length;
    m_phaseMask = phases - 1;
    m_phaseShift = 0;
    while ((1 << m_phaseShift) < phases)
        ++m_phaseShift;
    m_identityPhase = -1;
    m_tableStep = step;

    const float fc = static_cast<float>(std::min(1.0 / step, 1.0)) * (m_cutOffScaling.getValue() / 100.0f);
    const double sigma = static_cast<float>(length) * 0.1f;
    const int centre = length / 2;
    if (m_sincTable.getNumChannels() != phases || m_sincTable.getNumSamples() != length)
        m_sincTable = Signal64(phases, length);
    for (int i = 0; i < phases; ++i)
    {
        double* row = m_sincTable.getWritePointer(i);
        for (int j = 0; j < length; ++j)
        {
            const double x = static_cast<double>(j - centre) - static_cast<double>(i) / phases;
            const double argument = pi * fc * x;
            const double sinc = argument == 0.0 ? 1.0 : std::sin(argument) / argument;
            row[j] = fc * std::exp(-0.5 * (x / sigma) * (x / sigma)) * sinc;
        }
        if (std::fmod(static_cast<double>(i) / phases - centre, 1.0) == 0.0 && fc == 1.0f)
            m_identityPhase = i;
    }
}

Signal32 SampleRateConversion::process(const Signal32& input, bool bypass)
{
    if (input.getNumSamples() == 0)
        return input;

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool changed = false;
    changed |= m_pitchScale.fetchChanged();
    changed |= m_filterLengthMs.fetchChanged();
    changed |= m_cutOffScaling.fetchChanged();
    changed |= m_upSamplingFactor.fetchChanged();
    m_linearInterpolation.fetchChanged();
    if (changed)
        updateSincTables();

    const int channels = m_inputFormat.getNumChannels();
    if (channels < 1 || m_sincTable.getNumSamples() == 0)
        return input;

    const double step = stepFor(bypass);
    // Bypassing a pitch change at different rates still converts the rate, with its own cut-off.
    if (step != 1.0 && step != m_tableStep)
        buildTables(step);

    if (input.getNumChannels() == channels)
    {
        m_inputQueue.add(input);
    }
    else
    {
        Signal32 matched(channels, input.getNumSamples(), 0.0f);
        for (int c = 0; c < std::min(channels, input.getNumChannels()); ++c)
            vo::copy(input.getReadPointer(c), matched.getWritePointer(c), input.getNumSamples());
        m_inputQueue.add(matched);
    }

    const int length = m_filterLength;
    const int centre = length / 2;
    const auto queued = m_inputQueue.getNumSamples();
    const double count = static_cast<double>(queued - length - 1) / step;
    if (!(count >= 1.0))
        return Signal32(channels, 0);
    const int n = static_cast<int>(count);

    const int q = static_cast<int>(queued);
    m_queueBlock.ensureDimensions(channels, q);
    m_inputQueue.peek(m_queueBlock);
    m_queueCopy.ensureDimensions(channels, q);
    for (int c = 0; c < channels; ++c)
        vo::convert(m_queueBlock.getReadPointer(c), m_queueCopy.getWritePointer(c), q);
    m_output.ensureDimensions(channels, n);

    const double start = m_readPosition;
    double position = start;
    if (step == 1.0)
    {
        for (int c = 0; c < channels; ++c)
            vo::copy(m_queueCopy.getReadPointer(c) + centre, m_output.getWritePointer(c), n);
        position += n;
    }
    else
    {
        const int phases = m_phaseMask + 1;
        const bool linear = m_linearInterpolation.getValue();
        for (int c = 0; c < channels; ++c)
        {
            const double* x = m_queueCopy.getReadPointer(c);
            double* y = m_output.getWritePointer(c);
            auto at = [&](long long t)
            {
                const long long base = t >> m_phaseShift;
                const int phase = static_cast<int>(t & m_phaseMask);
                if (phase == m_identityPhase)
                    return x[base + centre];
                return vo::dotProduct(x + base, m_sincTable.getReadPointer(phase), length);
            };
            position = start;
            for (int k = 0; k < n; ++k)
            {
                const double scaled = position * phases;
                const auto t = static_cast<long long>(scaled);
                const double value = at(t);
                if (linear)
                {
                    const float f = static_cast<float>(scaled - static_cast<double>(t));
                    y[k] = value + (at(t + 1) - value) * f;
                }
                else
                {
                    y[k] = value;
                }
                position += step;
            }
        }
    }

    const double consumed = std::floor(position);
    m_inputQueue.skip(static_cast<int>(consumed));
    m_readPosition = position - consumed;

    Signal32 output(channels, n);
    for (int c = 0; c < channels; ++c)
        vo::convert(m_output.getReadPointer(c), output.getWritePointer(c), n);
    return output;
}
} // namespace velmor::audio
