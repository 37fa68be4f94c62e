// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/Oversampler.h"

#include "dsp/dynamics/LookAheadSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
namespace
{
// Half of the prototype's length in input samples: 1.5 ms of taps in all.
constexpr double halfLengthSeconds = 0.00075;
// Side lobes about 90 dB down.
constexpr double kaiserBeta = 9.0;
// The cut-off as a share of half the input rate.
constexpr double cutOff = 0.9;

/** Eight partial sums side by side, so that the loop vectorises and stays inline. */
inline float dot(const float* a, const float* b, int n) noexcept
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] += a[i + j] * b[i + j];
    float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60 && term > 1e-17 * sum; ++k)
    {
        const double h = x / (2.0 * k);
        term *= h * h;
        sum += term;
    }
    return sum;
}

/** The lowpass just below half the input rate, at K times that rate, 2 K T + 1 taps centred on K T,
    with unity gain at the input samples' own times. */
std::vector<double> prototype(int factor, int halfTaps)
{
    const int centre = factor * halfTaps;
    const int length = 2 * centre + 1;
    std::vector<double> h(static_cast<size_t>(length));
    const double norm = besselI0(kaiserBeta);
    for (int n = 0; n < length; ++n)
    {
        const double t = static_cast<double>(n - centre) / factor;
        const double sinc = n == centre ? 1.0 : std::sin(M_PI * cutOff * t) / (M_PI * cutOff * t);
        const double r = static_cast<double>(n - centre) / centre;
        h[static_cast<size_t>(n)] = sinc * besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return h;
}
} // namespace

void Oversampler::prepare(const AudioFormat& input, int factor, int maximumBlockSize)
{
    m_factor = std::clamp(factor, 1, 4);
    m_channels = input.getNumChannels();
    m_maximumBlock = std::max(1, maximumBlockSize);
    m_halfTaps = std::max(4, roundHalfEven(halfLengthSeconds * input.getSampleRate()));
    if (m_factor < 2)
    {
        m_phases.clear();
        m_decimator.clear();
        m_roundTrip.clear();
        m_main = Interpolator();
        m_sideChain = Interpolator();
        m_downLines.clear();
        m_downsampled = Signal32();
        return;
    }
    const int k = m_factor;
    const int t = m_halfTaps;
    const std::vector<double> h = prototype(k, t);
    const int length = static_cast<int>(h.size());
    const int phaseTaps = 2 * t + 1;

    // Each phase reversed, so that it runs forward over the history; every phase passes a
    // constant unchanged.
    m_phases.assign(static_cast<size_t>(k * phaseTaps), 0.0f);
    for (int p = 0; p < k; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < phaseTaps; ++j)
            if (p + k * j < length)
                sum += h[static_cast<size_t>(p + k * j)];
        for (int j = 0; j < phaseTaps; ++j)
            if (p + k * j < length)
                m_phases[static_cast<size_t>(p * phaseTaps + (phaseTaps - 1 - j))] =
                    static_cast<float>(h[static_cast<size_t>(p + k * j)] / sum);
    }
    double sum = 0.0;
    for (double v : h)
        sum += v;
    m_decimator.resize(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        m_decimator[static_cast<size_t>(length - 1 - n)] = static_cast<float>(h[static_cast<size_t>(n)] / sum);
    // The down-converter's tap k a + p meets up-converted samples of phase p, each of which is
    // phase p's taps over the input: the taps of both, convolved, at the input rate.
    std::vector<double> roundTrip(static_cast<size_t>(4 * t + 1), 0.0);
    for (int a = 0; a <= 2 * t; ++a)
        for (int p = 0; p < k && k * a + p < length; ++p)
            for (int v = 0; v < phaseTaps; ++v)
                roundTrip[static_cast<size_t>(a + v)] +=
                    static_cast<double>(m_decimator[static_cast<size_t>(k * a + p)]) *
                    static_cast<double>(m_phases[static_cast<size_t>(p * phaseTaps + v)]);
    m_roundTrip.assign(roundTrip.begin(), roundTrip.end());

    const size_t channels = static_cast<size_t>(std::max(0, m_channels));
    for (Interpolator* up : {&m_main, &m_sideChain})
    {
        up->lines.assign(channels * static_cast<size_t>(2 * t + m_maximumBlock), 0.0f);
        up->output = Signal32(m_channels, k * m_maximumBlock, 0.0f);
    }
    m_downLines.assign(channels * static_cast<size_t>(length - 1 + k * m_maximumBlock), 0.0f);
    m_downsampled = Signal32(m_channels, m_maximumBlock, 0.0f);
}

void Oversampler::reset()
{
    std::fill(m_main.lines.begin(), m_main.lines.end(), 0.0f);
    std::fill(m_sideChain.lines.begin(), m_sideChain.lines.end(), 0.0f);
    std::fill(m_downLines.begin(), m_downLines.end(), 0.0f);
}

const Signal32& Oversampler::upsample(const Signal32& x)
{
    if (m_factor < 2)
        return x;
    interpolate(m_main, x);
    return m_main.output;
}

const Signal32& Oversampler::upsampleSideChain(const Signal32& x)
{
    if (m_factor < 2)
        return x;
    interpolate(m_sideChain, x);
    return m_sideChain.output;
}

void Oversampler::interpolate(Interpolator& converter, const Signal32& x)
{
    const int k = m_factor;
    const int history = 2 * m_halfTaps;
    const int phaseTaps = history + 1;
    const int channels = std::min(m_channels, x.getNumChannels());
    const int total = x.getNumSamples();
    converter.output.ensureDimensions(m_channels, k * total);
    const size_t stride = static_cast<size_t>(history + m_maximumBlock);
    for (int c = 0; c < m_channels; ++c)
    {
        float* line = converter.lines.data() + static_cast<size_t>(c) * stride;
        float* y = converter.output.getWritePointer(c);
        // Blocks longer than planned for go through in pieces.
        for (int done = 0; done < total;)
        {
            const int n = std::min(m_maximumBlock, total - done);
            if (c < channels)
                std::memcpy(line + history, x.getReadPointer(c) + done, sizeof(float) * static_cast<size_t>(n));
            else
                std::fill(line + history, line + history + n, 0.0f);
            for (int i = 0; i < n; ++i)
                for (int p = 0; p < k; ++p)
                    y[k * (done + i) + p] =
                        dot(m_phases.data() + static_cast<size_t>(p * phaseTaps), line + i, phaseTaps);
            std::memmove(line, line + n, sizeof(float) * static_cast<size_t>(history));
            done += n;
        }
    }
    return;
}

Signal32& Oversampler::downsample(Signal32& y, int length)
{
    if (m_factor < 2)
        return y;
    const int k = m_factor;
    const int taps = static_cast<int>(m_decimator.size());
    const int history = taps - 1;
    const int available = std::min(length, y.getNumSamples() / k);
    m_downsampled.ensureDimensions(m_channels, length);
    const size_t stride = static_cast<size_t>(history + k * m_maximumBlock);
    for (int c = 0; c < m_channels; ++c)
    {
        float* line = m_downLines.data() + static_cast<size_t>(c) * stride;
        float* out = m_downsampled.getWritePointer(c);
        for (int done = 0; done < available;)
        {
            const int n = std::min(m_maximumBlock, available - done);
            std::memcpy(line + history, y.getReadPointer(c) + k * done, sizeof(float) * static_cast<size_t>(k * n));
            for (int i = 0; i < n; ++i)
                out[done + i] = dot(m_decimator.data(), line + k * i, taps);
            std::memmove(line, line + k * n, sizeof(float) * static_cast<size_t>(history));
            done += n;
        }
        // A short high-rate block leaves the rest silent rather than shifting the stream.
        std::fill(out + available, out + length, 0.0f);
    }
    return m_downsampled;
}
} // namespace velmor::audio
