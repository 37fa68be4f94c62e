#include "dsp/dynamics/Limiter.h"

#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/dynamics/ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr float levelFloor = 1.5848925e-10f;

void clamp(Signal32& s, float limit)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < s.getNumSamples(); ++i)
            p[i] = std::clamp(p[i], -limit, limit);
    }
}
} // namespace

Limiter::Limiter()
{
    m_inputLevel.initialize("Input level", "dB", 0.0f, 32.0f, 0.0f, 2);
    m_outputLevel.initialize("Output level", "dB", -32.0f, 0.0f, 0.0f, 2);
    m_attack.initialize("Attack time", "ms", 0.01f, 500.0f, 2.0f, 2);
    m_release.initialize("Release time", "ms", 1.0f, 5000.0f, 1000.0f, 2);
    m_lookAhead.initialize("Look-ahead time", "ms", 0.0f, 30.0f, 7.5f, 2);
    m_lookAhead.m_automatable = false;
    m_peakLinking.initialize("Peak channel linking", "%", 0.0f, 100.0f, 50.0f, 1);
    m_compressorLinking.initialize("Compressor channel linking", "%", 0.0f, 100.0f, 100.0f, 1);
    m_oversampling.initialize("Oversampling", "", 1, 4, 1, 0);
    m_autoRelease.initialize("Auto-Release", "", true);
    for (ProcessorParameter* parameter : std::initializer_list<ProcessorParameter*>{
             &m_inputLevel, &m_outputLevel, &m_attack, &m_release, &m_lookAhead, &m_peakLinking, &m_compressorLinking,
             &m_oversampling, &m_autoRelease})
        addParameter(parameter);
    m_minimumFilter.mode = SlidingFilter<float>::minimum;
}

Limiter::~Limiter() = default;

std::string Limiter::getName() const
{
    return "Limit";
}

ProcessingInfo Limiter::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::streaming;
    info.latency = m_lookAheadLength.load() / std::max(1, m_factor.load()) + m_oversamplingDelay.load();
    info.processingDelay = 0;
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

bool Limiter::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || input.getSampleRate() <= 0.0 ||
        input.getNumChannels() == 0 || input.getNumChannels() != output.getNumChannels())
        return false;
    const size_t n = static_cast<size_t>(input.getNumChannels());
    m_envelopes.assign(n, 1.0f);
    m_averages.assign(n, 0.1f);
    m_gainStates.assign(n, 1.0f);
    updateOversamplingFactor();
    reset();
    return true;
}

void Limiter::updateOversamplingFactor()
{
    const int factor = m_oversampling.getValue();
    m_factor.store(factor);
    m_oversampledRate = factor * m_inputFormat.getSampleRate();
    m_oversampler.prepare(m_inputFormat, factor);
    m_oversamplingDelay.store(m_oversampler.getDelay());
    updateLookAhead();
}

void Limiter::updateLookAhead()
{
    const int lookAhead =
        m_factor.load() * std::max(3, roundHalfEven(m_lookAhead.getValue() * m_inputFormat.getSampleRate() / 1000.0));
    m_lookAheadLength.store(lookAhead);
    m_lookAheadFilter = makeLookAheadSmoothing(lookAhead, m_gainStates);
    // One sample more than the delay: the smoothing's newest tap then also sees the peak that
    // reaches the output at that moment.
    m_minimumFilter.windowLength = lookAhead + 1;
    m_delay.delay = lookAhead;
}

void Limiter::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_lookAheadFilter)
        return;
    m_delay.process(Signal32(0, 0));
    m_minimumFilter.channels = 0;
    m_minimumFilter.position = 0;
    m_minimumFilter.queues.clear();
    m_oversampler.reset();
    std::fill(m_envelopes.begin(), m_envelopes.end(), 1.0f);
    std::fill(m_averages.begin(), m_averages.end(), 0.1f);
    std::fill(m_gainStates.begin(), m_gainStates.end(), 1.0f);
    presetLookAheadSmoothing(*m_lookAheadFilter, m_lookAheadLength.load(), m_gainStates);
}

Signal32 Limiter::applyChannelLinking(const Signal32& gains, float linking)
{
    if (linking <= 0.0f || gains.getNumChannels() < 2)
        return gains;
    Signal32 result(gains.getNumChannels(), gains.getNumSamples());
    const float share = std::min(linking, 100.0f) / 100.0f;
    for (int i = 0; i < gains.getNumSamples(); ++i)
    {
        float m = gains.getReadPointer(0)[i];
        for (int c = 1; c < gains.getNumChannels(); ++c)
            m = std::min(m, gains.getReadPointer(c)[i]);
        for (int c = 0; c < gains.getNumChannels(); ++c)
            result.getWritePointer(c)[i] = linking >= 100.0f ? m : (1.0f - share) * gains.getReadPointer(c)[i] + share * m;
    }
    return result;
}

Signal32 Limiter::computeGains(const Signal32& levels)
{
    const double rate = m_oversampledRate;
    const float attack = onePoleCoefficient(m_attack.getValue() * 0.001, rate);
    const float release = onePoleCoefficient(m_release.getValue() * 0.001, rate);
    const float average = onePoleCoefficient(0.2, rate);
    const bool autoRelease = m_autoRelease.getValue();
    float releaseWeight = 1.0f - release;
    Signal32 gains(levels.getNumChannels(), levels.getNumSamples());
    for (int c = 0; c < levels.getNumChannels(); ++c)
    {
        const float* e = levels.getReadPointer(c);
        float* out = gains.getWritePointer(c);
        float& envelope = m_envelopes[static_cast<size_t>(c)];
        float& mean = m_averages[static_cast<size_t>(c)];
        float& state = m_gainStates[static_cast<size_t>(c)];
        for (int i = 0; i < levels.getNumSamples(); ++i)
        {
            const float x = std::max(e[i], levelFloor);
            if (autoRelease)
                followAutomaticRelease(x, attack, release, average, 1, envelope, mean, releaseWeight);
            const float target = 1.0f / std::max(1.0f, x);
            state = state > target ? state * attack + target * (1.0f - attack)
                                   : state * (1.0f - releaseWeight) + target * releaseWeight;
            out[i] = state;
        }
    }
    return gains;
}

void Limiter::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    Signal32 output = process(inputs[0], bypass);
    outputs.assign(1, output);
}

Signal32 Limiter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedFlushToZero flushToZero;
    if (!m_lookAheadFilter || input.getNumChannels() != m_inputFormat.getNumChannels() || input.getNumSamples() == 0)
        return input;

    if (m_oversampling.fetchChanged())
        updateOversamplingFactor();
    if (m_lookAhead.fetchChanged())
        updateLookAhead();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    const int factor = m_factor.load();
    const float inputGain = std::pow(10.0f, m_inputLevel.getValue() / 20.0f);
    const float ceiling = std::pow(10.0f, m_outputLevel.getValue() / 20.0f);
    const Signal32 x = m_oversampler.upsample(bypass ? input : Signal32(input * inputGain));
    const Signal32 dry = m_delay.process(x);
    const Signal32 levels = Signal32::abs(x);

    const Signal32 program = applyChannelLinking(computeGains(levels), m_compressorLinking.getValue());
    Signal32 peak = levels * program;
    for (int c = 0; c < peak.getNumChannels(); ++c)
    {
        float* p = peak.getWritePointer(c);
        for (int i = 0; i < peak.getNumSamples(); ++i)
            p[i] = 1.0f / std::max(p[i], 1.0f);
    }
    const Signal32 target = program * applyChannelLinking(peak, m_peakLinking.getValue());
    const Signal32 gains = m_lookAheadFilter->processMultiple(m_minimumFilter.process(target))[0];

    Signal32 y = dry;
    if (!bypass)
    {
        y = gains * dry;
        clamp(y, 1.0f);
        y = y * ceiling;
    }
    writeDecimated(m_outputWriters, y, factor);
    writeDecimated(m_gainWriters, gains, factor);
    Signal32 out = m_oversampler.downsample(y, input.getNumSamples());
    // The down-converter's ringing can carry a limited peak past the ceiling.
    if (!bypass && factor >= 2)
        clamp(out, ceiling);
    return out;
}
} // namespace velmor::audio
