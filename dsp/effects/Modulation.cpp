#include "dsp/effects/Modulation.h"

#include "dsp/effects/EffectTools.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

Modulation::Modulation()
{
    m_dryLevel.initialize("DryLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    m_effectLevel.initialize("EffectLevel", "dB", -60.0f, 6.0f, 0.0f, 2);
    m_effectMode.initialize("EffectMode", "", {"Flanger", "Phaser"}, flanger);
    m_effectMode.m_formatter = nullptr;
    m_modulationShape.initialize("ModulationShape", "", ModulationGenerator::Sinusoidal,
                                 ModulationGenerator::Triangular, ModulationGenerator::Sinusoidal, 0);
    m_modulationShape.m_discrete = true;
    m_modulationDepth.initialize("ModulationDepth", "%", 0.0f, 100.0f, 20.0f, 1);
    m_modulationFrequency.initialize("ModulationFrequency", "Hz", 0.1f, 10.0f, 1.0f, 2, 1);
    m_delayTime.initialize("DelayTime", "ms", 0.0f, 100.0f, 0.0f, 1);
    for (ProcessorParameter* p :
         std::initializer_list<ProcessorParameter*>{&m_dryLevel, &m_effectLevel, &m_effectMode, &m_modulationShape,
                                                    &m_modulationDepth, &m_modulationFrequency, &m_delayTime})
        addParameter(p);
}

Modulation::~Modulation() = default;

std::string Modulation::getName() const
{
    return "Modulate";
}

float Modulation::notchFrequency(float m, int stage, double sampleRate)
{
    const float f = 500.0f * std::pow(2.0f, m + static_cast<float>(stage));
    return std::clamp(f, 1.0f, static_cast<float>(0.495 * sampleRate));
}

void Modulation::setUpFlanger()
{
    const auto shape = static_cast<ModulationGenerator::ModulationType>(m_modulationShape.getValue());
    m_flangerDelay.setDelay(m_delayTime.getValue() / 1000.0f, shape, m_modulationDepth.getValue() * 0.005f / 100.0f,
                            m_modulationFrequency.getValue(), 0.0f, 0.0f);
}

void Modulation::setUpPhaserModulator(float phase)
{
    const auto shape = static_cast<ModulationGenerator::ModulationType>(m_modulationShape.getValue());
    m_phaserModulator.setModulation(shape, 1.0f, m_modulationFrequency.getValue(),
                                    m_modulationDepth.getValue() / 100.0f, phase, 0.0f);
}

int Modulation::phaserDelaySamples() const
{
    return static_cast<int>(
        std::nearbyint(static_cast<double>(m_delayTime.getValue()) * m_inputFormat.getSampleRate() / 1000.0));
}

bool Modulation::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || !effects::isUsableSampleRate(input.getSampleRate()))
        return false;
    const int channels = input.getNumChannels();
    m_phaserDelay = Delay<float>();
    m_flangerDelay.setFormat(channels, input.getSampleRate());
    m_phaserModulator.channels = channels;
    m_phaserModulator.sampleRate = input.getSampleRate();
    setUpFlanger();
    m_phaserDelay.delay = phaserDelaySamples();
    setUpPhaserModulator(0.0f);
    m_notchSections.assign(static_cast<size_t>(std::max(channels, 0)),
                           IirCoefficients{{1.0, 0.0, 1.0}, {1.0, 0.0, 1.0}});
    return true;
}

void Modulation::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int delay = m_phaserDelay.delay;
    m_phaserDelay = Delay<float>();
    m_phaserDelay.delay = delay;
    m_flangerDelay.reset();
    if (m_phaserModulator.channels > 0)
        setUpPhaserModulator(0.0f);
    for (auto& filter : m_notchFilters)
        filter.reset();
}

void Modulation::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    effects::processFirstInput(*this, inputs, outputs, bypass);
}

Signal32 Modulation::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (bypass)
        return input;
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    if (channels != m_inputFormat.getNumChannels() || m_phaserModulator.channels != channels || n == 0)
        return input;

    const bool modeChanged = m_effectMode.m_changed.load();
    const bool delayChanged = m_delayTime.m_changed.load();
    const bool sweepChanged = m_modulationShape.m_changed.load() || m_modulationDepth.m_changed.load() ||
                              m_modulationFrequency.m_changed.load();
    const double rate = m_inputFormat.getSampleRate();
    Signal32 wet;
    if (m_effectMode.getValue() == flanger)
    {
        if (modeChanged || delayChanged || sweepChanged)
            setUpFlanger();
        for (int index = 0; index < numParameters; ++index)
            parameterAt(index)->fetchChanged();
        wet = m_flangerDelay.process(input);
    }
    else
    {
        if (modeChanged || delayChanged)
            m_phaserDelay.delay = phaserDelaySamples();
        if (modeChanged || sweepChanged)
            setUpPhaserModulator(m_phaserModulator.getPhase());
        for (int index = 0; index < numParameters; ++index)
            parameterAt(index)->fetchChanged();

        const Signal<float> m = m_phaserModulator.generate(n);
        Signal32 y(channels, n);
        for (int k0 = 0; k0 < n; k0 += notchUpdateInterval)
        {
            const int length = std::min(notchUpdateInterval, n - k0);
            Signal32 x = input.extractSection(k0, length);
            for (int s = 0; s < numNotches; ++s)
            {
                for (int c = 0; c < channels; ++c)
                {
                    const float f = notchFrequency(m.getReadPointer(c)[k0], s, rate);
                    const double theta = 2.0 * pi * std::min(f / rate, 0.45);
                    const double alpha = std::sin(theta) / 2.0;
                    IirCoefficients& section = m_notchSections[static_cast<size_t>(c)];
                    section.b = {1.0, -2.0 * std::cos(theta), 1.0};
                    section.a = {1.0 + alpha, -2.0 * std::cos(theta), 1.0 - alpha};
                }
                m_notchFilters[static_cast<size_t>(s)].setFilter(m_notchSections);
                x = m_notchFilters[static_cast<size_t>(s)].process(x);
            }
            for (int c = 0; c < channels; ++c)
                std::copy(x.getReadPointer(c), x.getReadPointer(c) + length, y.getWritePointer(c) + k0);
        }
        wet = m_phaserDelay.process(y);
    }

    const float dry = effects::gainFromDecibels(m_dryLevel.getValue());
    const float effect = effects::gainFromDecibels(m_effectLevel.getValue());
    Signal32 out(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        const float* w = wet.getReadPointer(c);
        float* o = out.getWritePointer(c);
        for (int k = 0; k < n; ++k)
            o[k] = in[k] * dry + w[k] * effect;
    }
    return out;
}
} // namespace velmor::audio
