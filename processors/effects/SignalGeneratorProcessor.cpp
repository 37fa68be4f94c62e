/*
 * Replaces the input with a test signal: a steady or swept sine, or noise that is filtered for the
 * pink and brown types. The tone's phase and sweep place persist between blocks, so the wave goes
 * on without a break, and the noise filters keep their memory per channel. setFormat() sizes that
 * memory and has to run before noise can be filtered; reset() takes the tone back to its start.
 * process() takes parameter changes first, then fills m_output and scales it by the level.
 */
#include "processors/effects/SignalGeneratorProcessor.h"

#include "dsp/processor/SingleInputProcessing.h"
#include "processors/effects/SignalGeneratorUI.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmor::audio
{
SignalGeneratorProcessor::SignalGeneratorProcessor()
{
    m_duration.initialize("SignalDuration", "seconds", 0.01f, 3600.0f, 10.0f, 2);
    // The panel names the types; the parameter itself shows the number.
    m_type.initialize("SignalType", "", {"0", "1", "2", "3", "4", "5"}, sine);
    m_type.m_formatter = nullptr;
    m_level.initialize("SignalLevel", "", -96.0f, 12.0f, -12.0f, 2);
    m_startFrequency.initialize("StartFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2);
    m_endFrequency.initialize("EndFrequency", "Hz", 0.1f, 24000.0f, 1000.0f, 2);
    for (ProcessorParameter* p :
         std::initializer_list<ProcessorParameter*>{&m_duration, &m_type, &m_level, &m_startFrequency, &m_endFrequency})
        addParameter(p);
    initializePresetHandling(this);
}

SignalGeneratorProcessor::~SignalGeneratorProcessor() = default;

std::string SignalGeneratorProcessor::getName() const
{
    return "Signal Generator";
}

std::shared_ptr<ProcessorUI> SignalGeneratorProcessor::createUserInterface()
{
    return std::make_shared<SignalGeneratorUI>(this);
}

double SignalGeneratorProcessor::sampleRate() const
{
    return m_inputFormat.getSampleRate();
}

bool SignalGeneratorProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const bool result = BaseAudioProcessor::setFormat(input, output);
    // A negative count would become a huge size in the casts below.
    const int channels = std::max(input.getNumChannels(), 0);
    m_noise.initializeGaussian(channels, 1.0f, 0.0f, static_cast<unsigned>(std::rand()));
    m_noiseState.assign(static_cast<size_t>(channels), {});
    m_highPass.assign(static_cast<size_t>(channels), IirChannelState{});
    // The high-pass needs a finite rate with its cutoff below half of it; otherwise the channel
    // states stay as constructed.
    if (std::isfinite(input.getSampleRate()) && input.getSampleRate() > 2.0 * brownHighPassHz)
    {
        const auto highPass = IirCoefficients::createHighPass(brownHighPassHz, input.getSampleRate(), 0.7071067811865);
        for (auto& state : m_highPass)
            state.setCoefficients(highPass);
    }
    reset();
    return result;
}

void SignalGeneratorProcessor::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    // Storage for the longest block expected, so that the first blocks allocate nothing either.
    const int channels = std::max(m_inputFormat.getNumChannels(), 0);
    if (samples > 0 && channels > 0)
    {
        m_output.ensureDimensions(channels, samples);
    }
}

ProcessingInfo SignalGeneratorProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingKind = ProcessingInfo::generates;
    info.lengthRatio = 1.0;
    // The length in samples, rounded: 10 seconds at 48000 Hz give 480000.
    info.length = std::llround(static_cast<double>(m_duration.getValue()) * sampleRate());
    return info;
}

void SignalGeneratorProcessor::reset()
{
    m_phase = 0.0;
    m_sweepSample = 0.0;
    const double samples = static_cast<double>(m_duration.getValue()) * sampleRate();
    // A duration or rate that gives no positive length, NaN included, ends as 0, which
    // generateTone() treats as standing at the start of the sweep.
    m_sweepLength = samples > 0.0 ? samples : 0.0;
}

// The frequency at the share q of the sweep, 0 being its start. From 100 to 1600 Hz, q = 0.5 gives
// 400 Hz in the exponential sweep (equal ratios in equal times) and 850 Hz in the linear one;
// other types stay at the start frequency.
double SignalGeneratorProcessor::instantaneousFrequency(double q) const
{
    const float fa = m_startFrequency.getValue();
    const float fb = m_endFrequency.getValue();
    switch (m_type.getValue())
    {
    case exponentialSweep:
        return static_cast<double>(fa) * std::pow(static_cast<double>(fb / fa), q);
    case linearSweep:
        return static_cast<double>(fa) + static_cast<double>(fb - fa) * q;
    default:
        return fa;
    }
}

// Computes each sample once and writes it to all channels. The phase is counted so that a whole
// turn equals the sample rate, and therefore grows by the frequency in Hz per sample: 1000 Hz at
// 48000 takes 48 samples a turn. Because it is summed up, a change of frequency bends the wave but
// makes no jump.
void SignalGeneratorProcessor::generateTone(int channels, int n)
{
    const double rate = sampleRate();
    const double toRadians = 6.283185307179586 / rate;
    for (int k = 0; k < n; ++k)
    {
        const float v = static_cast<float>(std::sin(m_phase * toRadians));
        for (int c = 0; c < channels; ++c)
            m_output.getWritePointer(c)[k] = v;
        m_phase += instantaneousFrequency(m_sweepLength > 0.0 ? m_sweepSample / m_sweepLength : 0.0);
        // One whole turn is rate: kept below it, the phase loses no precision over hours.
        if (m_phase >= rate)
            m_phase -= rate;
        m_sweepSample += 1.0;
        if (m_sweepSample >= m_sweepLength)
            m_sweepSample = m_sweepLength > 0.0 ? std::fmod(m_sweepSample - m_sweepLength, m_sweepLength) : 0.0;
    }
}

// White noise stays as generated; the other two types are filtered in place.
void SignalGeneratorProcessor::generateNoise(int n, SignalType type)
{
    m_noise.generate(n, m_output);
    const int channels = std::min(m_output.getNumChannels(), static_cast<int>(m_noiseState.size()));
    for (int c = 0; c < channels; ++c)
    {
        float* x = m_output.getWritePointer(c);
        auto& b = m_noiseState[static_cast<size_t>(c)];
        if (type == pinkNoise)
        {
            for (int k = 0; k < n; ++k)
            {
                const float w = x[k];
                // Six one-pole filters with different memories are summed to tilt the spectrum.
                // The first forgets half of its value in about 608 samples, the fifth in little
                // more than one.
                b[0] = 0.99886f * b[0] + 0.0555179f * w;
                b[1] = 0.99332f * b[1] + 0.0750759f * w;
                b[2] = 0.969f * b[2] + 0.153852f * w;
                b[3] = 0.8665f * b[3] + 0.3104856f * w;
                b[4] = 0.55f * b[4] + 0.5329522f * w;
                b[5] = -0.7616f * b[5] - 0.016898f * w;
                const float y = 0.5362f * w + b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6];
                x[k] = y * pinkNoiseScale;
                // Set after the sum, so that b[6] adds the white sample of the step before.
                b[6] = 0.115926f * w;
            }
        }
        else if (type == brownNoise)
        {
            for (int k = 0; k < n; ++k)
            {
                // A running sum of white noise wanders slowly away from zero; the high-pass below
                // takes that drift out of the output.
                b[0] += x[k];
                x[k] = b[0] * brownNoiseScale;
            }
            m_highPass[static_cast<size_t>(c)].process(x, x, n);
        }
    }
}

Signal32 SignalGeneratorProcessor::process(const Signal32& input, bool bypass)
{
    // While bypassed nothing advances: phase, sweep and pending parameter changes wait for the
    // next block that is processed.
    if (bypass)
        return input;
    if (m_duration.m_changed.load())
    {
        // The sweep keeps its place and goes on at the new speed.
        const double samples = static_cast<double>(m_duration.getValue()) * sampleRate();
        // The position is read before the length changes, then scaled to the new one: sample
        // 120000 of 480000 becomes 240000 of 960000 when the duration doubles. This comes before
        // the loop below fetches the changes, since it depends on the changed flag.
        const double position = getSweepPosition();
        m_sweepLength = samples > 0.0 ? samples : 0.0;
        m_sweepSample = position * m_sweepLength;
    }
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    // The input gives only the block length and, for tones, the channel count; its samples are not
    // used.
    const int n = input.getNumSamples();
    const auto type = m_type.getValue();
    if (type == whiteNoise || type == pinkNoise || type == brownNoise)
    {
        generateNoise(n, type);
    }
    else
    {
        const int channels = input.getNumChannels();
        m_output.ensureDimensions(channels, n);
        generateTone(channels, n);
    }
    // Decibels to a factor, worked out once per block: -20 gives 0.1 and 0 leaves the signal as it
    // is.
    const float gain = std::pow(10.0f, m_level.getValue() / 20.0f);
    for (int c = 0; c < m_output.getNumChannels(); ++c)
    {
        float* x = m_output.getWritePointer(c);
        for (int k = 0; k < n; ++k)
            x[k] *= gain;
    }
    return m_output;
}

void SignalGeneratorProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}
} // namespace velmor::audio
