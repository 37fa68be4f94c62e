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
    // The longest delay plus twice the deepest excursion.
    m_flangerDelay.setFormat(channels, input.getSampleRate(), 0.1 + 2.0 * 0.005);
    m_phaserModulator.channels = channels;
    m_phaserModulator.sampleRate = input.getSampleRate();
    setUpFlanger();
    // The longest delay the parameter reaches, plus the sample written before it is read.
    const int longest = static_cast<int>(std::ceil(100.0 * input.getSampleRate() / 1000.0)) + 1;
    m_phaserLine.assign(static_cast<size_t>(std::max(channels, 0)),
                        std::vector<float>(static_cast<size_t>(longest), 0.0f));
    m_phaserWrite = 0;
    m_phaserLineFresh = true;
    m_phaserDelay = m_phaserDelayTarget = std::min(phaserDelaySamples(), longest - 1);
    setUpPhaserModulator(0.0f);
    m_notchStates.assign(static_cast<size_t>(numNotches * std::max(channels, 0)), std::array<double, 4>{});
    return true;
}

void Modulation::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& line : m_phaserLine)
        std::fill(line.begin(), line.end(), 0.0f);
    m_phaserWrite = 0;
    m_phaserLineFresh = true;
    m_phaserDelay = m_phaserDelayTarget;
    m_flangerDelay.reset();
    if (m_phaserModulator.channels > 0)
        setUpPhaserModulator(0.0f);
    for (auto& state : m_notchStates)
        state = {};
}

void Modulation::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    // The caller's last output still shares the working block: let it go first, so that the
    // block is not copied.
    if (!inputs.empty() && &outputs != &inputs)
        outputs.clear();
    effects::processFirstInput(*this, inputs, outputs, bypass);
}

void Modulation::delayPhaserPath(Signal32& y)
{
    const int channels = y.getNumChannels();
    const int n = y.getNumSamples();
    if (static_cast<int>(m_phaserLine.size()) != channels || m_phaserLine.empty())
        return;
    const int capacity = static_cast<int>(m_phaserLine[0].size());
    const int to = std::clamp(m_phaserDelayTarget, 0, capacity - 1);
    const int from = m_phaserLineFresh ? to : m_phaserDelay;
    m_phaserLineFresh = false;
    for (int c = 0; c < channels; ++c)
    {
        float* line = m_phaserLine[static_cast<size_t>(c)].data();
        float* row = y.getWritePointer(c);
        int write = m_phaserWrite;
        for (int k = 0; k < n; ++k)
        {
            line[write] = row[k];
            const int oldRead = write - from < 0 ? write - from + capacity : write - from;
            if (from == to)
            {
                row[k] = line[oldRead];
            }
            else
            {
                // From the old timeline to the new one over the block.
                const int newRead = write - to < 0 ? write - to + capacity : write - to;
                const double r = 0.5 - 0.5 * std::cos(pi * (k + 1) / n);
                row[k] = static_cast<float>((1.0 - r) * line[oldRead] + r * line[newRead]);
            }
            if (++write == capacity)
                write = 0;
        }
        if (c + 1 == channels)
            m_phaserWrite = write;
    }
    m_phaserDelay = to;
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
    const Signal32* wet = &m_filtered;
    if (m_effectMode.getValue() == flanger)
    {
        if (modeChanged || delayChanged || sweepChanged)
            setUpFlanger();
        for (int index = 0; index < numParameters; ++index)
            parameterAt(index)->fetchChanged();
        m_flangerDelay.process(input, m_flanged);
        wet = &m_flanged;
    }
    else
    {
        if (modeChanged || delayChanged)
            m_phaserDelayTarget = phaserDelaySamples();
        if (modeChanged || sweepChanged)
            setUpPhaserModulator(m_phaserModulator.getPhase());
        for (int index = 0; index < numParameters; ++index)
            parameterAt(index)->fetchChanged();

        m_phaserModulator.generate(n, m_modulation);
        const Signal32& m = m_modulation;
        Signal32& y = m_filtered;
        y.ensureDimensions(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy(input.getReadPointer(c), input.getReadPointer(c) + n, y.getWritePointer(c));
        // Channels two at a time, so that two independent recursions share each pass.
        for (int c0 = 0; c0 < channels; c0 += 2)
        {
            const int pair = std::min(2, channels - c0);
            for (int k0 = 0; k0 < n; k0 += notchUpdateInterval)
            {
                const int length = std::min(notchUpdateInterval, n - k0);
                // Per channel and stage: b0 (= b2) and a1 (= b1) and a2 of the notch.
                double b0[numNotches][2] = {}, a1[numNotches][2] = {}, a2[numNotches][2] = {};
                for (int i = 0; i < pair; ++i)
                {
                    const int c = c0 + i;
                    // The notch follows the sweep at the chunk's first sample; the stages lie an
                    // octave apart, so an unclamped stage's angle doubles the previous one's.
                    const float octave = 500.0f * std::pow(2.0f, m.getReadPointer(c)[k0]);
                    double previous = -1.0, cosPrevious = 0.0, sinPrevious = 0.0;
                    for (int st = 0; st < numNotches; ++st)
                    {
                        const float f = std::clamp(octave * static_cast<float>(1 << st), 1.0f,
                                                   static_cast<float>(0.495 * rate));
                        const double theta = 2.0 * pi * std::min(f / rate, 0.45);
                        double cosine, sine;
                        if (previous > 0.0 && theta == 2.0 * previous)
                        {
                            cosine = 2.0 * cosPrevious * cosPrevious - 1.0;
                            sine = 2.0 * sinPrevious * cosPrevious;
                        }
                        else
                        {
                            cosine = std::cos(theta);
                            sine = std::sin(theta);
                        }
                        previous = theta;
                        cosPrevious = cosine;
                        sinPrevious = sine;
                        const double alpha = sine / 2.0;
                        const double a0 = 1.0 + alpha;
                        b0[st][i] = 1.0 / a0;
                        a1[st][i] = -2.0 * cosine / a0;
                        a2[st][i] = (1.0 - alpha) / a0;
                    }
                }
                for (int st = 0; st < numNotches; ++st)
                {
                    if (pair == 2)
                    {
                        auto& zl = m_notchStates[static_cast<size_t>(st * channels + c0)];
                        auto& zr = m_notchStates[static_cast<size_t>(st * channels + c0 + 1)];
                        double lx1 = zl[0], lx2 = zl[1], ly1 = zl[2], ly2 = zl[3];
                        double rx1 = zr[0], rx2 = zr[1], ry1 = zr[2], ry2 = zr[3];
                        const double lb0 = b0[st][0], la1 = a1[st][0], la2 = a2[st][0];
                        const double rb0 = b0[st][1], ra1 = a1[st][1], ra2 = a2[st][1];
                        float* left = y.getWritePointer(c0) + k0;
                        float* right = y.getWritePointer(c0 + 1) + k0;
                        for (int k = 0; k < length; ++k)
                        {
                            const double xl = left[k];
                            const double xr = right[k];
                            const double vl = lb0 * (xl + lx2) + la1 * (lx1 - ly1) - la2 * ly2;
                            const double vr = rb0 * (xr + rx2) + ra1 * (rx1 - ry1) - ra2 * ry2;
                            lx2 = lx1;
                            lx1 = xl;
                            ly2 = ly1;
                            ly1 = vl;
                            rx2 = rx1;
                            rx1 = xr;
                            ry2 = ry1;
                            ry1 = vr;
                            left[k] = static_cast<float>(vl);
                            right[k] = static_cast<float>(vr);
                        }
                        zl = {lx1, lx2, ly1, ly2};
                        zr = {rx1, rx2, ry1, ry2};
                    }
                    else
                    {
                        auto& z = m_notchStates[static_cast<size_t>(st * channels + c0)];
                        double x1 = z[0], x2 = z[1], y1 = z[2], y2 = z[3];
                        const double cb0 = b0[st][0], ca1 = a1[st][0], ca2 = a2[st][0];
                        float* row = y.getWritePointer(c0) + k0;
                        for (int k = 0; k < length; ++k)
                        {
                            const double x = row[k];
                            const double v = cb0 * (x + x2) + ca1 * (x1 - y1) - ca2 * y2;
                            x2 = x1;
                            x1 = x;
                            y2 = y1;
                            y1 = v;
                            row[k] = static_cast<float>(v);
                        }
                        z = {x1, x2, y1, y2};
                    }
                }
            }
        }
        delayPhaserPath(y);
    }

    const float dry = effects::gainFromDecibels(m_dryLevel.getValue());
    const float effect = effects::gainFromDecibels(m_effectLevel.getValue());
    Signal32& out = m_output;
    out.ensureDimensions(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer(c);
        const float* w = wet->getReadPointer(c);
        float* o = out.getWritePointer(c);
        for (int k = 0; k < n; ++k)
            o[k] = in[k] * dry + w[k] * effect;
    }
    return out;
}
} // namespace velmor::audio
