#include "dsp/effects/Modulation.h"

#include "dsp/effects/EffectTools.h"
#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
/** Two channels' values side by side. */
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
/** Two stages of two channels each. */
using Quad = double __attribute__((vector_size(32)));
using FloatQuad = float __attribute__((vector_size(16)));

/** One notch step: the terms of the previous output last, so that the recursion waits on one
    subtraction, product and sum per sample. */
template <typename Vector>
inline Vector notchStep(Vector x, Vector x1, Vector x2, Vector y1, Vector y2, Vector b0, Vector a1, Vector a2)
{
    return (b0 * (x + x2) - a2 * y2) + a1 * (x1 - y1);
}

/** Two pairs in one 256-bit vector. AVX code of its own: clang compiles a lambda without its
    caller's target, where returning a 256-bit vector changes the ABI. */
__attribute__((target("avx2"), always_inline)) inline Quad join(Pair a, Pair b)
{
    return Quad{a[0], a[1], b[0], b[1]};
}

/** The wavefront's whole steps from first to last (see filterPhaserPair) with stages 0-1 and 2-3
    in one 256-bit vector each: the same operations lane by lane as two channels at a time. */
__attribute__((target("avx2"))) void wavefrontAvx(float* both, int first, int last, int interval, Pair* x1, Pair* x2,
                                                  Pair* y1, Pair* y2, const Pair (*b0)[5], const Pair (*a1)[5],
                                                  const Pair (*a2)[5], void (*design)(const void*, int),
                                                  const void* context)
{
    Quad qx1[2], qx2[2], qy1[2], qy2[2];
    for (int g = 0; g < 2; ++g)
    {
        qx1[g] = join(x1[2 * g], x1[2 * g + 1]);
        qx2[g] = join(x2[2 * g], x2[2 * g + 1]);
        qy1[g] = join(y1[2 * g], y1[2 * g + 1]);
        qy2[g] = join(y2[2 * g], y2[2 * g + 1]);
    }
    Pair px1 = x1[4], px2 = x2[4], py1 = y1[4], py2 = y2[4];
    for (int t = first; t < last; ++t)
    {
        design(context, t);
        Quad qb0[2], qa1[2], qa2[2];
        for (int g = 0; g < 2; ++g)
        {
            const int s0 = (t - 2 * g) % 5, s1 = (t - 2 * g - 1) % 5;
            qb0[g] = join(b0[s0][2 * g], b0[s1][2 * g + 1]);
            qa1[g] = join(a1[s0][2 * g], a1[s1][2 * g + 1]);
            qa2[g] = join(a2[s0][2 * g], a2[s1][2 * g + 1]);
        }
        const int s4 = (t - 4) % 5;
        const Pair pb0 = b0[s4][4], pa1 = a1[s4][4], pa2 = a2[s4][4];
        float* rows[5];
        for (int st = 0; st < 5; ++st)
            rows[st] = both + 2 * (t - st) * interval;
        for (int k = 0; k < interval; ++k)
        {
            for (int g = 0; g < 2; ++g)
            {
                float* p0 = rows[2 * g] + 2 * k;
                float* p1 = rows[2 * g + 1] + 2 * k;
                FloatQuad in;
                std::memcpy(&in, p0, 2 * sizeof(float));
                std::memcpy(reinterpret_cast<float*>(&in) + 2, p1, 2 * sizeof(float));
                const Quad x = __builtin_convertvector(in, Quad);
                // notchStep's operations, written out: a 256-bit argument outside AVX code changes the ABI.
                const Quad v = (qb0[g] * (x + qx2[g]) - qa2[g] * qy2[g]) + qa1[g] * (qx1[g] - qy1[g]);
                qx2[g] = qx1[g];
                qx1[g] = x;
                qy2[g] = qy1[g];
                qy1[g] = v;
                const FloatQuad out = __builtin_convertvector(v, FloatQuad);
                std::memcpy(p0, &out, 2 * sizeof(float));
                std::memcpy(p1, reinterpret_cast<const float*>(&out) + 2, 2 * sizeof(float));
            }
            float* p = rows[4] + 2 * k;
            FloatPair in;
            std::memcpy(&in, p, sizeof(in));
            const Pair x = __builtin_convertvector(in, Pair);
            const Pair v = notchStep(x, px1, px2, py1, py2, pb0, pa1, pa2);
            px2 = px1;
            px1 = x;
            py2 = py1;
            py1 = v;
            const FloatPair out = __builtin_convertvector(v, FloatPair);
            std::memcpy(p, &out, sizeof(out));
        }
    }
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h)
        {
            x1[2 * g + h] = Pair{qx1[g][2 * h], qx1[g][2 * h + 1]};
            x2[2 * g + h] = Pair{qx2[g][2 * h], qx2[g][2 * h + 1]};
            y1[2 * g + h] = Pair{qy1[g][2 * h], qy1[g][2 * h + 1]};
            y2[2 * g + h] = Pair{qy2[g][2 * h], qy2[g][2 * h + 1]};
        }
    x1[4] = px1;
    x2[4] = px2;
    y1[4] = py1;
    y2[4] = py2;
}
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

void Modulation::setUpPhaserModulator(double phase)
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
    if (from == to && n <= capacity - from)
    {
        // A steady delay whose reads never reach what this block overwrites: two copies.
        for (int c = 0; c < channels; ++c)
        {
            float* line = m_phaserLine[static_cast<size_t>(c)].data();
            float* row = y.getWritePointer(c);
            const int first = std::min(n, capacity - m_phaserWrite);
            std::copy(row, row + first, line + m_phaserWrite);
            std::copy(row + first, row + n, line);
            const int read = m_phaserWrite - from < 0 ? m_phaserWrite - from + capacity : m_phaserWrite - from;
            const int firstOut = std::min(n, capacity - read);
            std::copy(line + read, line + read + firstOut, row);
            std::copy(line, line + (n - firstOut), row + firstOut);
        }
        m_phaserWrite = (m_phaserWrite + n) % capacity;
        m_phaserDelay = to;
        return;
    }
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

void Modulation::filterPhaserPair(const Signal32& x, Signal32& y, int c0, int pair, const Signal32& m)
{
    constexpr int interval = notchUpdateInterval;
    const int channels = y.getNumChannels();
    const int n = y.getNumSamples();
    const double rate = m_inputFormat.getSampleRate();
    // Products by the reciprocal instead of quotients: a rounding of the angle in double, and a
    // doubled frequency still gives exactly the doubled angle.
    const double inverseRate = 1.0 / rate;
    // A lone channel runs in both lanes, which then hold the same values.
    const int right = pair == 2 ? c0 + 1 : c0;
    const float* rows[2] = {x.getReadPointer(c0), x.getReadPointer(right)};
    // The two channels side by side, so that a step loads and stores both at once.
    if (m_pairBuffer.size() < static_cast<size_t>(2 * n))
        m_pairBuffer.resize(static_cast<size_t>(2 * n));
    float* both = m_pairBuffer.data();
    for (int k = 0; k < n; ++k)
    {
        both[2 * k] = rows[0][k];
        both[2 * k + 1] = rows[1][k];
    }
    const float* sweeps[2] = {m.getReadPointer(c0), m.getReadPointer(right)};
    Pair x1[numNotches], x2[numNotches], y1[numNotches], y2[numNotches];
    for (int st = 0; st < numNotches; ++st)
    {
        const auto& zl = m_notchStates[static_cast<size_t>(st * channels + c0)];
        const auto& zr = m_notchStates[static_cast<size_t>(st * channels + right)];
        x1[st] = Pair{zl[0], zr[0]};
        x2[st] = Pair{zl[1], zr[1]};
        y1[st] = Pair{zl[2], zr[2]};
        y2[st] = Pair{zl[3], zr[3]};
    }
    // b0 (= b2), a1 (= b1) and a2 of each stage's notch, for the last numNotches chunks.
    Pair b0[numNotches][numNotches], a1[numNotches][numNotches], a2[numNotches][numNotches];
    const auto design = [&](int chunk)
    {
        const auto slot = static_cast<size_t>(chunk % numNotches);
        Pair cosines[numNotches], sines[numNotches];
        for (int i = 0; i < pair; ++i)
        {
            // The notch follows the sweep at the chunk's first sample; the stages lie an octave
            // apart, so an unclamped stage's angle doubles the previous one's.
            const float octave = 500.0f * std::exp2(sweeps[i][chunk]);
            double previous = -1.0, cosPrevious = 0.0, sinPrevious = 0.0;
            for (int st = 0; st < numNotches; ++st)
            {
                const float f =
                    std::clamp(octave * static_cast<float>(1 << st), 1.0f, static_cast<float>(0.495 * rate));
                const double theta = 2.0 * pi * std::min(f * inverseRate, 0.45);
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
                cosines[st][i] = cosine;
                sines[st][i] = sine;
            }
        }
        // Both channels' coefficients at once (a lone channel's in both lanes).
        for (int st = 0; st < numNotches; ++st)
        {
            if (pair == 1)
            {
                cosines[st][1] = cosines[st][0];
                sines[st][1] = sines[st][0];
            }
            const Pair alpha = sines[st] / 2.0;
            // One division: products by its reciprocal differ from quotients by a rounding of
            // the double coefficients, far below the float samples' own.
            const Pair inverse = 1.0 / (1.0 + alpha);
            b0[slot][st] = inverse;
            a1[slot][st] = -2.0 * cosines[st] * inverse;
            a2[slot][st] = (1.0 - alpha) * inverse;
        }
    };
    // One step of stage st over sample k of the block, with the coefficients of its chunk.
    const auto step = [&](int st, int k, size_t slot)
    {
        FloatPair in;
        std::memcpy(&in, both + 2 * k, sizeof(in));
        const Pair x = __builtin_convertvector(in, Pair);
        const Pair v = notchStep(x, x1[st], x2[st], y1[st], y2[st], b0[slot][st], a1[slot][st], a2[slot][st]);
        x2[st] = x1[st];
        x1[st] = x;
        y2[st] = y1[st];
        y1[st] = v;
        const FloatPair out = __builtin_convertvector(v, FloatPair);
        std::memcpy(both + 2 * k, &out, sizeof(out));
    };
    // A wavefront over the chunks: at step t stage st filters chunk t - st, which stage st - 1
    // finished at the step before. The stages of one step do not wait on each other, so that
    // their recursions overlap; each sample meets the same operations as stage by stage.
    const int chunks = (n + interval - 1) / interval;
    // Whole steps run from numNotches - 1 up to the first chunk that is not whole.
    const int wholeEnd = n / interval;
    const bool wide = cpu::hasAvx2();
    for (int t = 0; t < chunks + numNotches - 1; ++t)
    {
        if (wide && t == numNotches - 1 && wholeEnd > t)
        {
            wavefrontAvx(
                both, t, wholeEnd, interval, x1, x2, y1, y2, b0, a1, a2,
                [](const void* context, int chunk) { (*static_cast<decltype(design)*>(context))(chunk); }, &design);
            t = wholeEnd - 1;
            continue;
        }
        if (t < chunks)
            design(t);
        const int firstStage = std::max(0, t - chunks + 1);
        const int lastStage = std::min(numNotches - 1, t);
        if (firstStage == 0 && lastStage == numNotches - 1 && (t + 1) * interval <= n)
        {
            for (int k = 0; k < interval; ++k)
            {
#pragma GCC unroll 8
                for (int st = 0; st < numNotches; ++st)
                    step(st, (t - st) * interval + k, static_cast<size_t>((t - st) % numNotches));
            }
            continue;
        }
        for (int st = firstStage; st <= lastStage; ++st)
        {
            const int chunk = t - st;
            const int end = std::min(n, (chunk + 1) * interval);
            for (int k = chunk * interval; k < end; ++k)
                step(st, k, static_cast<size_t>(chunk % numNotches));
        }
    }
    float* outs[2] = {y.getWritePointer(c0), y.getWritePointer(right)};
    for (int k = 0; k < n; ++k)
    {
        outs[0][k] = both[2 * k];
        outs[1][k] = both[2 * k + 1];
    }
    for (int st = 0; st < numNotches; ++st)
    {
        m_notchStates[static_cast<size_t>(st * channels + c0)] = {x1[st][0], x2[st][0], y1[st][0], y2[st][0]};
        if (pair == 2)
            m_notchStates[static_cast<size_t>(st * channels + right)] = {x1[st][1], x2[st][1], y1[st][1], y2[st][1]};
    }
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
    // The other mode's blocks are kept ready, so that switching modes while running allocates nothing.
    m_flanged.ensureDimensions(channels, n);
    m_flangerDelay.prepareBlocks(n);
    m_phaserModulator.prepareBlocks(n);
    m_filtered.ensureDimensions(channels, n);
    m_modulation.ensureDimensions(channels, (n + notchUpdateInterval - 1) / notchUpdateInterval);
    if (m_pairBuffer.size() < static_cast<size_t>(2 * n))
        m_pairBuffer.resize(static_cast<size_t>(2 * n));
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

        // The notches follow the sweep only at each run's first sample.
        m_phaserModulator.generateEvery(n, notchUpdateInterval, m_modulation);
        const Signal32& m = m_modulation;
        Signal32& y = m_filtered;
        y.ensureDimensions(channels, n);
        // Channels two at a time, so that two independent recursions share each pass.
        for (int c0 = 0; c0 < channels; c0 += 2)
            filterPhaserPair(input, y, c0, std::min(2, channels - c0), m);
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
