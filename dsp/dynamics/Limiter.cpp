// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/Limiter.h"

#include "dsp/dynamics/LookAheadSmoothing.h"
#include "dsp/dynamics/ScopedFlushToZero.h"
#include "dsp/processor/SingleInputProcessing.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
const float convertedLevelScale = std::pow(10.0f, Limiter::convertedMarginDb / 20.0f);
const float oversampledLevelScale = std::pow(10.0f, Limiter::oversampledHeadroomDb / 20.0f);
// Between two output samples a true-peak meter reads three more (at 48 kHz); a short windowed
// sinc of twenty-four taps per phase finds them as closely as a meter reads them.
constexpr int meterTaps = 24;
constexpr int meterPhases = 3;

struct MeterInterpolator
{
    // Each phase reversed, so that it runs forward over the history.
    float taps[meterPhases][meterTaps];

    MeterInterpolator()
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr double half = meterTaps / 2 + 0.5;
        for (int p = 0; p < meterPhases; ++p)
        {
            // The value at (p + 1) / 4 past the sample meterTaps / 2 - 1 from the oldest.
            const double fraction = (p + 1) / 4.0;
            double sum = 0.0;
            double values[meterTaps];
            for (int j = 0; j < meterTaps; ++j)
            {
                const double x = (j - (meterTaps / 2 - 1)) - fraction;
                const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double window = 0.5 + 0.5 * std::cos(pi * x / half);
                values[j] = sinc * window;
                sum += values[j];
            }
            for (int j = 0; j < meterTaps; ++j)
                taps[p][j] = static_cast<float>(values[j] / sum);
        }
    }
};

const MeterInterpolator meterInterpolator;

/** Clamps to the limit; returns how many samples it had to change. */
long clamp(Signal32& s, float limit)
{
    long clipped = 0;
    for (int c = 0; c < s.getNumChannels(); ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < s.getNumSamples(); ++i)
        {
            clipped += std::fabs(p[i]) > limit ? 1 : 0;
            p[i] = std::clamp(p[i], -limit, limit);
        }
    }
    return clipped;
}

float dotProduct(const float* a, const float* b, int n) noexcept
{
    // Four partial sums, so that the loop vectorises without reordering a single sum.
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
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
    // The look-ahead at the input rate is the latency; the converters' round trip is the
    // processing delay (0 without oversampling).
    info.latency = m_lookAheadLength.load() / std::max(1, m_factor.load());
    info.processingDelay = m_oversamplingDelay.load();
    info.lengthRatio = 1.0;
    info.length = 0;
    return info;
}

bool Limiter::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    m_guardClips.store(0);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BaseAudioProcessor::setFormat(input, output);
    if (input.getSampleRate() != output.getSampleRate() || input.getSampleRate() <= 0.0 ||
        input.getNumChannels() == 0 || input.getNumChannels() != output.getNumChannels())
        return false;
    m_levelRows.assign(static_cast<size_t>(input.getNumChannels()), nullptr);
    m_gainRows.assign(static_cast<size_t>(input.getNumChannels()), nullptr);
    m_easedGains.assign(static_cast<size_t>(input.getNumChannels()), 1.0f);
    preparePaths();
    reset();
    return true;
}

void Limiter::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    if (samples > m_maximumBlockSize)
        setMaximumBlockSize(samples);
}

void Limiter::setMaximumBlockSize(int samples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_maximumBlockSize = std::max(1, samples);
    if (m_path->isPrepared())
        preparePaths();
}

void Limiter::preparePaths()
{
    // Every factor's path is made here, with room for the longest look-ahead, so that a change
    // of oversampling or look-ahead while running only picks one and allocates nothing.
    size_t lines = 0;
    size_t outputs = 0;
    for (int k = 1; k <= maximumFactor; ++k)
    {
        LookAheadGainPath& path = m_paths[static_cast<size_t>(k - 1)];
        path.prepare(m_inputFormat, k, m_maximumBlockSize, 1.0f);
        const int longestLookAhead =
            path.getFactor() *
            std::max(3, roundHalfEven(m_lookAhead.getMaximum() * m_inputFormat.getSampleRate() / 1000.0));
        path.reserve(longestLookAhead, longestLookAhead + 1);
        path.setLookAhead(longestLookAhead, longestLookAhead + 1, PeakHold::minimum);
        const size_t channels = static_cast<size_t>(m_inputFormat.getNumChannels());
        if (path.getFactor() > 1 && !path.getRoundTrip().empty())
            lines =
                std::max(lines, (path.getRoundTrip().size() - 1 + static_cast<size_t>(m_maximumBlockSize)) * channels);
        if (path.getFactor() > 1)
            outputs = std::max(outputs, static_cast<size_t>(meterTaps - 1 + m_maximumBlockSize) * channels);
    }
    m_convertedLines.assign(lines, 0.0f);
    m_convertedOutputs.assign(outputs, 0.0f);
    updateOversamplingFactor();
}

void Limiter::updateOversamplingFactor()
{
    m_path = &m_paths[static_cast<size_t>(std::clamp(m_oversampling.getValue(), 1, maximumFactor) - 1)];
    m_path->reset(1.0f);
    m_factor.store(m_path->getFactor());
    m_oversamplingDelay.store(m_path->getOversamplingDelay());
    const int k = m_factor.load();
    const int taps = static_cast<int>(m_path->getDecimator().size());
    const std::vector<float>& roundTrip = m_path->getRoundTrip();
    m_convertedDelay = k > 1 && taps > 0 ? (taps - 1) / 2 + k * meterTaps / 2 : 0;
    m_convertedStride = k > 1 && !roundTrip.empty() ? static_cast<int>(roundTrip.size()) - 1 + m_maximumBlockSize : 0;
    m_convertedOutputStride = k > 1 ? meterTaps - 1 + m_maximumBlockSize : 0;
    // Within the room made for every factor: no allocation.
    m_convertedLines.assign(
        static_cast<size_t>(m_convertedStride) * static_cast<size_t>(m_inputFormat.getNumChannels()), 0.0f);
    m_convertedOutputs.assign(
        static_cast<size_t>(m_convertedOutputStride) * static_cast<size_t>(m_inputFormat.getNumChannels()), 0.0f);
    updateLookAhead();
}

void Limiter::updateLookAhead()
{
    const int lookAhead =
        m_factor.load() * std::max(3, roundHalfEven(m_lookAhead.getValue() * m_inputFormat.getSampleRate() / 1000.0));
    m_lookAheadLength.store(lookAhead);
    // The down-converted signal is seen that converter's half length late: only a look-ahead
    // well beyond it still leaves the smoothing time to act on what it adds to a peak.
    m_convertedPeaks = m_factor.load() > 1 && m_convertedDelay > 0 && lookAhead >= 2 * m_convertedDelay;
    // One sample more than the delay: the smoothing's newest tap then also sees the peak that
    // reaches the output at that moment.
    m_path->setLookAhead(lookAhead, lookAhead + 1, PeakHold::minimum);
    m_releaseEase = 1.0f - std::exp(-1.0f / std::max(1.0f, easeFraction * static_cast<float>(lookAhead)));
}

void Limiter::reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_path->isPrepared())
        m_path->reset(1.0f);
    std::fill(m_easedGains.begin(), m_easedGains.end(), 1.0f);
    std::fill(m_convertedLines.begin(), m_convertedLines.end(), 0.0f);
}

void Limiter::detectConvertedPeaks(const Signal32& x, const Signal32& input, Signal32& levels)
{
    // The down-converter's output where it keeps a sample comes straight from the input through
    // both converters in one, at the input rate: a quarter of the work at x4 of running the
    // down-converter over x.
    const std::vector<float>& taps = m_path->getRoundTrip();
    const int length = static_cast<int>(taps.size());
    const int history = length - 1;
    const int n = input.getNumSamples();
    const int channels = x.getNumChannels();
    const int factor = m_factor.load();
    if (history + n > m_convertedStride || meterTaps - 1 + n > m_convertedOutputStride)
    {
        // A block longer than planned for: grow once, keeping the histories.
        const auto grow = [channels](std::vector<float>& lines, int& stride, int kept, int needed)
        {
            std::vector<float> grown(static_cast<size_t>(needed) * static_cast<size_t>(channels), 0.0f);
            for (int c = 0; c < channels; ++c)
                std::copy_n(lines.begin() + static_cast<long>(c) * stride, kept,
                            grown.begin() + static_cast<long>(c) * needed);
            lines.swap(grown);
            stride = needed;
        };
        grow(m_convertedLines, m_convertedStride, history, std::max(m_convertedStride, history + n));
        grow(m_convertedOutputs, m_convertedOutputStride, meterTaps - 1,
             std::max(m_convertedOutputStride, meterTaps - 1 + n));
    }
    for (int c = 0; c < channels; ++c)
    {
        float* line = m_convertedLines.data() + static_cast<size_t>(c) * static_cast<size_t>(m_convertedStride);
        float* outputs =
            m_convertedOutputs.data() + static_cast<size_t>(c) * static_cast<size_t>(m_convertedOutputStride);
        std::copy_n(input.getReadPointer(c), n, line + history);
        const float* newest = x.getReadPointer(c);
        float* level = levels.getWritePointer(c);
        for (int i = 0; i < x.getNumSamples(); ++i)
            level[i] = std::max(std::fabs(newest[i]), detectorFloor) * convertedLevelScale;
        for (int q = 0; q < n; ++q)
            outputs[meterTaps - 1 + q] = dotProduct(taps.data(), line + q, length);
        // The converter's output where it keeps a sample (every factor-th, in step with the dry
        // delay), late by half its length, and the waveform between those samples as a true-peak
        // meter reads it, a few samples later still, raise the newest samples' levels where they
        // are larger: the newest keeps the whole look-ahead for the bulk of each peak, the
        // converted signal adds its overshoot. The margin covers rounding.
        for (int q = 0; q < n; ++q)
        {
            float converted = std::fabs(outputs[meterTaps - 1 + q]);
            for (int p = 0; p < meterPhases; ++p)
                converted =
                    std::max(converted, std::fabs(dotProduct(meterInterpolator.taps[p], outputs + q, meterTaps)));
            converted *= convertedLevelScale;
            for (int p = 0; p < factor; ++p)
                level[q * factor + p] = std::max(level[q * factor + p], converted);
        }
        std::copy(line + n, line + n + history, line);
        std::copy(outputs + n, outputs + n + meterTaps - 1, outputs);
    }
}

Signal32 Limiter::applyChannelLinking(const Signal32& gains, float linking)
{
    if (linking <= 0.0f || gains.getNumChannels() < 2)
        return gains;
    Signal32 result = gains;
    std::vector<float*> rows(static_cast<size_t>(result.getNumChannels()));
    for (int c = 0; c < result.getNumChannels(); ++c)
        rows[static_cast<size_t>(c)] = result.getWritePointer(c);
    std::vector<float> extreme(static_cast<size_t>(result.getNumSamples()));
    linkChannels(rows.data(), result.getNumChannels(), result.getNumSamples(), linking, true, extreme.data());
    return result;
}

void Limiter::computeGains(const Signal32& levels, Signal32& gains)
{
    GainComputer& computer = m_path->computer;
    computer.setUp(m_attack.getValue() * 0.001, m_release.getValue() * 0.001, m_path->getRate(),
                   m_autoRelease.getValue(), 1, true);
    const int n = levels.getNumSamples();
    const int channels = levels.getNumChannels();
    std::vector<const float*>& in = m_levelRows;
    std::vector<float*>& out = m_gainRows;
    for (int c = 0; c < channels; ++c)
    {
        // The targets first, in a loop that vectorises; the gains replace them.
        in[static_cast<size_t>(c)] = levels.getReadPointer(c);
        out[static_cast<size_t>(c)] = gains.getWritePointer(c);
        vo::lowerBound(in[static_cast<size_t>(c)], out[static_cast<size_t>(c)], 1.0f, n);
        vo::constantDivide(1.0f, out[static_cast<size_t>(c)], out[static_cast<size_t>(c)], n);
    }
    computer.runPrecomputed(in.data(), out.data(), channels, n, m_path->states);
}

void Limiter::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    processSingleInput(*this, inputs, outputs, bypass);
}

Signal32 Limiter::process(const Signal32& input, bool bypass)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedFlushToZero flushToZero;
    if (!m_path->isPrepared() || input.getNumChannels() != m_inputFormat.getNumChannels() || input.getNumSamples() == 0)
        return input;

    if (m_oversampling.fetchChanged())
        updateOversamplingFactor();
    if (m_lookAhead.fetchChanged())
        updateLookAhead();
    for (int index = 0; index < numParameters; ++index)
        parameterAt(index)->fetchChanged();

    const int factor = m_factor.load();
    const int channels = input.getNumChannels();
    const float inputGain = std::pow(10.0f, m_inputLevel.getValue() / 20.0f);
    const float ceiling = std::pow(10.0f, m_outputLevel.getValue() / 20.0f);

    Signal32& scaled = m_path->work(0, input.getNumSamples());
    for (int c = 0; c < channels; ++c)
        vo::constantMultiply(input.getReadPointer(c), bypass ? 1.0f : inputGain, scaled.getWritePointer(c),
                             input.getNumSamples());
    const Signal32& x = m_path->upsample(scaled);
    const int n = x.getNumSamples();
    Signal32& y = m_path->work(1, n);
    m_path->delay(x, y);
    Signal32& levels = m_path->work(2, n);
    if (m_convertedPeaks)
        detectConvertedPeaks(x, scaled, levels);
    else
        for (int c = 0; c < channels; ++c)
        {
            vo::abs(x.getReadPointer(c), levels.getWritePointer(c), n);
            vo::lowerBound(levels.getReadPointer(c), levels.getWritePointer(c), detectorFloor, n);
            // Oversampled with a look-ahead too short to read the down-converted signal, the path
            // aims under the ceiling by that converter's overshoot, so that the guard stays a guard.
            if (factor > 1)
                vo::constantMultiply(levels.getReadPointer(c), oversampledLevelScale, levels.getWritePointer(c), n);
        }

    Signal32& program = m_path->work(3, n);
    computeGains(levels, program);
    m_path->link(program, m_compressorLinking.getValue(), true);
    // The instantaneous peak gain on what the program gain lets through; levels become it.
    for (int c = 0; c < channels; ++c)
    {
        float* p = levels.getWritePointer(c);
        vo::multiply(program.getReadPointer(c), p, p, n);
        vo::lowerBound(p, p, 1.0f, n);
        vo::constantDivide(1.0f, p, p, n);
    }
    m_path->link(levels, m_peakLinking.getValue(), true);
    for (int c = 0; c < channels; ++c)
        vo::multiply(levels.getReadPointer(c), program.getReadPointer(c), program.getWritePointer(c), n);
    m_path->hold(program);
    // A rising gain (a release) eases in, so that the corners where it turns are round; a falling
    // one passes at once, so that the held gain's protection stays whole.
    if (static_cast<int>(m_easedGains.size()) == channels)
    {
        const float a = m_releaseEase;
        for (int c = 0; c < channels; ++c)
        {
            float* g = program.getWritePointer(c);
            float state = m_easedGains[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i)
            {
                state = g[i] < state ? g[i] : state + (g[i] - state) * a;
                g[i] = state;
            }
            m_easedGains[static_cast<size_t>(c)] = state;
        }
    }
    const Signal32& gains = m_path->smooth(program);

    if (!bypass)
        for (int c = 0; c < channels; ++c)
        {
            float* d = y.getWritePointer(c);
            vo::multiply(gains.getReadPointer(c), d, d, n);
            vo::bound(d, d, -1.0f, 1.0f, n);
            vo::constantMultiply(d, ceiling, d, n);
        }
    writeDecimated(m_outputWriters, y, factor);
    writeDecimated(m_gainWriters, gains, factor);
    if (factor < 2)
        return y;
    Signal32& out = m_path->downsample(y, input.getNumSamples());
    // The down-converter's ringing can carry a limited peak past the ceiling.
    if (!bypass)
        m_guardClips += clamp(out, ceiling);
    return out;
}
} // namespace velmor::audio
