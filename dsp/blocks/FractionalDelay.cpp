#include "dsp/blocks/FractionalDelay.h"

#include "dsp/signal/VectorDispatch.h"
#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;
using Float4 = float __attribute__((vector_size(16)));
/** The stereo read's run of samples, and how far it writes its input ahead: at least sixteen
    past every sample of the run. */
constexpr int chunk = 64;
constexpr int writeAhead = chunk + 16;

/** a b + c rounded once. */
__attribute__((target("fma"))) inline float fused(float a, float b, float c)
{
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

/** The half-band read of two channels swept alike. Where eight samples in a row read from the
    same whole position (nearly always: the sweep moves a whole up-sampled step in tens of
    samples) they are worked out side by side, one sample per lane, with the sums taken in the
    same order as the one-sample read, so both give the same values. Multiplications and additions
    are not fused unless written so: fusing some would round the two reads differently. */
#if defined(__clang__)
__attribute__((target("avx2,fma"))) void
#else
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void
#endif
readStereoAvx(const float* m, float centre, float highest, int latency, const std::array<std::array<float, 9>, 2>& base,
              const std::array<std::array<float, 9>, 2>& slope, float* __restrict left, float* __restrict right,
              const float* __restrict inLeft, const float* __restrict inRight, float* __restrict outLeft,
              float* __restrict outRight, int n, int& writeAt, int mask)
{
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    const int size = mask + 1;
    const int start = writeAt;
    // The input goes in a run of samples ahead of the reads (which never reach the newest
    // seven), so that no read waits for a store still in flight; the ring has room for
    // writeAhead more than the sample read.
    int written = 0;
    const auto writeBefore = [&](int end)
    {
        end = std::min(end, n);
        while (written < end)
        {
            const int at = (start + written) & mask;
            const int run = std::min(end - written, size - at);
            std::memcpy(left + at, inLeft + written, sizeof(float) * static_cast<size_t>(run));
            std::memcpy(left + at + size, inLeft + written, sizeof(float) * static_cast<size_t>(run));
            std::memcpy(right + at, inRight + written, sizeof(float) * static_cast<size_t>(run));
            std::memcpy(right + at + size, inRight + written, sizeof(float) * static_cast<size_t>(run));
            written += run;
        }
    };
    alignas(32) float a[2][16] = {};
    alignas(32) float b[2][16] = {};
    for (size_t p = 0; p < 2; ++p)
        for (size_t u = 0; u < 9; ++u)
        {
            a[p][u] = base[p][u];
            b[p][u] = slope[p][u];
        }
    // The read positions of a run of samples worked out first, eight at a time, so that the reads
    // need not wait for them.
    alignas(32) float fractions[chunk];
    alignas(32) int offsets[chunk];
    const __m256 centres = _mm256_set1_ps(centre);
    const __m256 highests = _mm256_set1_ps(highest);
    const __m256i latencies = _mm256_set1_epi32(latency);
    for (int first = 0; first < n; first += chunk)
    {
        const int count = std::min(chunk, n - first);
        writeBefore(first + writeAhead);
        int k = 0;
        for (; k + 8 <= count; k += 8)
        {
            const __m256 d = _mm256_min_ps(
                _mm256_max_ps(_mm256_add_ps(_mm256_loadu_ps(m + first + k), centres), _mm256_setzero_ps()), highests);
            const __m256i whole = _mm256_cvttps_epi32(d);
            _mm256_store_ps(fractions + k, _mm256_sub_ps(d, _mm256_cvtepi32_ps(whole)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + k), _mm256_sub_epi32(latencies, whole));
        }
        for (; k < count; ++k)
        {
            const float d = std::clamp(m[first + k] + centre, 0.0f, highest);
            const int whole = static_cast<int>(d);
            fractions[k] = d - static_cast<float>(whole);
            offsets[k] = latency - whole;
        }
        for (int i = 0; i < count;)
        {
            const int j = first + i;
            const int r = offsets[i];
            const int back = ((r + 1) >> 1) + 7;
            const int parity = r & 1;
            const float* ta = a[parity];
            const float* tb = b[parity];
            // Sample j's nine inputs start at x; those of the next samples one further on each (the
            // ring holds every sample twice, so a run past its end reads the copy).
            const int at = ((start + j) & mask) + size - back;
            const float* x = left + at;
            const float* y = right + at;
            if (i + 8 <= count && at + 16 <= 2 * size &&
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + i)), _mm256_set1_epi32(r)))) == 0xff)
            {
                const __m256 f = _mm256_loadu_ps(fractions + i);
                __m256 taps[9];
#pragma GCC unroll 9
                for (int u = 0; u < 9; ++u)
                    taps[u] = _mm256_fmadd_ps(f, _mm256_broadcast_ss(tb + u), _mm256_broadcast_ss(ta + u));
                const float* inputs[2] = {x, y};
                float* outputs[2] = {outLeft + j, outRight + j};
#pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    const float* z = inputs[c];
                    __m256 p[8];
#pragma GCC unroll 8
                    for (int u = 0; u < 8; ++u)
                        p[u] = _mm256_mul_ps(taps[u], _mm256_loadu_ps(z + u));
                    const __m256 sum =
                        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[1]), _mm256_add_ps(p[4], p[5])),
                                      _mm256_add_ps(_mm256_add_ps(p[2], p[3]), _mm256_add_ps(p[6], p[7])));
                    _mm256_storeu_ps(outputs[c], _mm256_fmadd_ps(taps[8], _mm256_loadu_ps(z + 8), sum));
                }
                i += 8;
                continue;
            }
            const float fraction = fractions[i];
            const __m256 taps = _mm256_fmadd_ps(_mm256_set1_ps(fraction), _mm256_load_ps(tb), _mm256_load_ps(ta));
            const float last = fused(fraction, tb[8], ta[8]);
            const __m256 h =
                _mm256_hadd_ps(_mm256_mul_ps(taps, _mm256_loadu_ps(x)), _mm256_mul_ps(taps, _mm256_loadu_ps(y)));
            const __m128 q = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
            const __m128 sums = _mm_hadd_ps(q, q);
            outLeft[j] = fused(last, x[8], _mm_cvtss_f32(sums));
            outRight[j] = fused(last, y[8], _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, 1)));
            ++i;
        }
    }
    writeBefore(n);
    writeAt = (start + n) & mask;
}
} // namespace

FractionalDelay::FractionalDelay(int upsampling, int filterLength)
    : m_upsampling(std::max(upsampling, 1)), m_filterLength(std::max(filterLength, 1))
{
}

void FractionalDelay::setFormat(int channels, double sampleRate, double maximumSpanSeconds)
{
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_modulation.channels = channels;
    m_modulation.sampleRate = sampleRate;

    // A Hann-windowed sinc, low-pass at the original Nyquist frequency.
    const int length = m_filterLength;
    Signal32 kernel(1, length);
    float* taps = kernel.getWritePointer(0);
    for (int i = 0; i < length; ++i)
    {
        const float step = static_cast<float>(length / 2 - i) * (1.0f / static_cast<float>(m_upsampling));
        const auto c = static_cast<float>(step * pi);
        if (c == 0.0f)
            taps[i] = 1.0f;
        else
            taps[i] = static_cast<float>(std::sin(c) / static_cast<double>(c) *
                                         (0.5 - 0.5 * std::cos((2.0 * i + 2.0) * pi / (length + 1))));
    }
    m_kernel = kernel;
    // Branch p holds the taps t = p, p + M, ... in reverse, each branch padded to one length.
    const int branch = (length + m_upsampling - 1) / m_upsampling;
    m_taps.assign(static_cast<size_t>(branch * m_upsampling), 0.0f);
    for (int p = 0; p < m_upsampling; ++p)
        for (int u = 0; u < branch; ++u)
        {
            const int t = p + m_upsampling * (branch - 1 - u);
            if (t < length)
                m_taps[static_cast<size_t>(p * branch + u)] = taps[t];
        }

    // The half-band case's reads over nine inputs: (1 - f) times the r sample plus f times the
    // r - 1 sample is base + f slope, by the parity of r.
    if (m_upsampling == 2 && branch == 8)
        for (int parity = 0; parity < 2; ++parity)
        {
            const float* older = m_taps.data() + (parity == 0 ? 0 : 8);
            const float* newer = m_taps.data() + (parity == 0 ? 8 : 0);
            std::array<float, 9> r{}, rMinusOne{};
            for (int u = 0; u < 8; ++u)
            {
                r[static_cast<size_t>(u)] = older[u];
                rMinusOne[static_cast<size_t>(u + parity)] = newer[u];
            }
            for (size_t u = 0; u < 9; ++u)
            {
                m_blendBase[static_cast<size_t>(parity)][u] = r[u];
                m_blendSlope[static_cast<size_t>(parity)][u] = rMinusOne[u] - r[u];
            }
        }

    m_ring.clear();
    m_ringMask = 0;
    const double span = std::isfinite(maximumSpanSeconds) ? std::clamp(maximumSpanSeconds, 0.0, 60.0) : 0.0;
    reserveFor(static_cast<int>(std::ceil(span * (m_upsampling * sampleRate))) + m_filterLength);
    reserveFor(m_latency);
    reset();
}

void FractionalDelay::reserveFor(int latency)
{
    // The oldest input read lies latency / M plus a branch's length back.
    const int needed = latency / m_upsampling + m_filterLength / m_upsampling + 4 + writeAhead;
    int size = 16;
    while (size < needed)
        size *= 2;
    if (!m_ring.empty() && m_ringMask + 1 >= size && static_cast<int>(m_ring.size()) == m_channels)
        return;
    // Each sample is written twice, size apart, so that any branch reads one contiguous run.
    m_ring.assign(static_cast<size_t>(std::max(m_channels, 0)),
                  std::vector<float>(static_cast<size_t>(2 * size), 0.0f));
    m_ringMask = size - 1;
    m_write = 0;
}

void FractionalDelay::setDelay(float delay, ModulationGenerator::ModulationType type, float depth, float rate,
                               double phase, float spread)
{
    // The offset swings over [0, 2 depth]: a negative (or undefined) depth is no swing at all.
    depth = depth > 0.0f ? depth : 0.0f;
    m_sweepMade = 0;
    m_delay = delay;
    m_modulationType = type;
    m_depth = depth;
    m_rate = rate;
    m_spread = spread;

    const float span = 2.0f * depth + delay;
    m_latency = static_cast<int>(std::ceil(span * (m_upsampling * m_sampleRate))) + m_filterLength;
    m_centre = static_cast<float>(depth * (m_upsampling * m_sampleRate));
    m_modulation.setModulation(type, 0.0f, rate, m_centre, phase, spread);
    if (m_channels > 0)
        reserveFor(m_latency);
}

void FractionalDelay::reset()
{
    m_sweepMade = 0;
    for (auto& line : m_ring)
        std::fill(line.begin(), line.end(), 0.0f);
    m_write = 0;
}

void FractionalDelay::restart()
{
    reset();
    m_modulation.restart();
}

Signal32 FractionalDelay::process(const Signal32& in)
{
    Signal32 out;
    process(in, out);
    return out;
}

void FractionalDelay::prepareBlocks(int n)
{
    if (m_channels > 0 && n > 0)
        m_modulationBlock.ensureDimensions(m_channels, n);
    m_modulation.prepareBlocks(n);
}

void FractionalDelay::makeSweeps(FractionalDelay* const* delays, int count, int n)
{
    std::array<ModulationGenerator*, 8> generators{};
    std::array<Signal<float>*, 8> blocks{};
    int ready = 0;
    for (int i = 0; i < count; ++i)
    {
        FractionalDelay& d = *delays[i];
        // Only delays whose process will use the sweep; any left over make their own.
        if (ready == static_cast<int>(generators.size()) || d.m_channels < 1 || n < 1 ||
            static_cast<int>(d.m_ring.size()) != d.m_channels)
            continue;
        generators[static_cast<size_t>(ready)] = &d.m_modulation;
        blocks[static_cast<size_t>(ready)] = &d.m_modulationBlock;
        d.m_sweepMade = n;
        ++ready;
    }
    ModulationGenerator::generateTogether(generators.data(), blocks.data(), ready, n);
}

void FractionalDelay::process(const Signal32& in, Signal32& out)
{
    const int n = in.getNumSamples();
    const int channels = m_channels;
    if (channels < 1 || n < 1 || static_cast<int>(m_ring.size()) != channels)
    {
        out = Signal32(std::max(channels, 0), std::max(n, 0), 0.0f);
        return;
    }
    out.ensureDimensions(channels, n);

    if (m_sweepMade != n)
        m_modulation.generate(n, m_modulationBlock);
    m_sweepMade = 0;
    const int factor = m_upsampling;
    const int branch = static_cast<int>(m_taps.size()) / factor;
    const int size = m_ringMask + 1;
    const int latency = m_latency;
    const float centre = m_centre;
    const float highest = 2.0f * centre;
    const float* taps = m_taps.data();
    // Up-sampled sample r back from the current input's (r >= 0): branch (M - r mod M) mod M,
    // whose newest input lies (r + p) / M back; the branch's taps run from its oldest input on.
    const auto upsampled = [&](const float* line, int current, int r)
    {
        const int p = (factor - r % factor) % factor;
        const int back = (r + p) / factor + branch - 1;
        const float* x = line + (current + size - back);
        const float* h = taps + p * branch;
        float sum = 0.0f;
        for (int u = 0; u < branch; ++u)
            sum += h[u] * x[u];
        return sum;
    };
    // Every owner's case, up-sampling by 2 with eight taps per branch: the two samples read start
    // at the same input or one apart, so one blended dot product of fixed length gives the output.
    const bool halfBand = factor == 2 && branch == 8;
    // r even: r from branch 0 and r - 1 from branch 1, both from the same input; r odd: r from
    // branch 1, r - 1 from branch 0 one input later. The blended taps a + f b go over the first
    // eight inputs four at a time, then the ninth (the same sum as base + f slope, in another
    // order of rounding).
    const auto blended = [this](const float* line, int current, int r, float f)
    {
        const int back = ((r + 1) >> 1) + 7;
        const float* x = line + (current - back);
        const float* a = m_blendBase[r & 1].data();
        const float* b = m_blendSlope[r & 1].data();
        Float4 a0, a1, b0, b1, x0, x1;
        std::memcpy(&a0, a, sizeof(a0));
        std::memcpy(&a1, a + 4, sizeof(a1));
        std::memcpy(&b0, b, sizeof(b0));
        std::memcpy(&b1, b + 4, sizeof(b1));
        std::memcpy(&x0, x, sizeof(x0));
        std::memcpy(&x1, x + 4, sizeof(x1));
        const Float4 p = (a0 + f * b0) * x0 + (a1 + f * b1) * x1;
        return ((p[0] + p[2]) + (p[1] + p[3])) + (a[8] + f * b[8]) * x[8];
    };
    // Channels swept alike (the chorus's voices) share each sample's read position.
    constexpr int mostShared = 8;
    bool shared = halfBand && channels > 1 && channels <= mostShared;
    for (int c = 1; shared && !m_modulation.channelsAlike() && c < channels; ++c)
        shared = std::memcmp(m_modulationBlock.getReadPointer(0), m_modulationBlock.getReadPointer(c),
                             sizeof(float) * static_cast<size_t>(n)) == 0;
    const bool avx = cpu::hasAvx2Fma();
    if (shared && channels == 2 && avx)
    {
        readStereoAvx(m_modulationBlock.getReadPointer(0), centre, highest, latency, m_blendBase, m_blendSlope,
                      m_ring[0].data(), m_ring[1].data(), in.getReadPointer(0), in.getReadPointer(1),
                      out.getWritePointer(0), out.getWritePointer(1), n, m_write, m_ringMask);
        return;
    }
    if (shared)
    {
        const float* m = m_modulationBlock.getReadPointer(0);
        std::array<float*, mostShared> lines{};
        std::array<const float*, mostShared> sources{};
        std::array<float*, mostShared> targets{};
        for (int c = 0; c < channels; ++c)
        {
            lines[static_cast<size_t>(c)] = m_ring[static_cast<size_t>(c)].data();
            sources[static_cast<size_t>(c)] = in.getReadPointer(c);
            targets[static_cast<size_t>(c)] = out.getWritePointer(c);
        }
        int write = m_write;
        for (int j = 0; j < n; ++j)
        {
            const float d = std::clamp(m[j] + centre, 0.0f, highest);
            const int whole = static_cast<int>(d);
            const float f = d - static_cast<float>(whole);
            const int r = latency - whole;
            // The blended taps once for all channels.
            const int back = ((r + 1) >> 1) + 7;
            const float* a = m_blendBase[r & 1].data();
            const float* b = m_blendSlope[r & 1].data();
            Float4 a0, a1, b0, b1;
            std::memcpy(&a0, a, sizeof(a0));
            std::memcpy(&a1, a + 4, sizeof(a1));
            std::memcpy(&b0, b, sizeof(b0));
            std::memcpy(&b1, b + 4, sizeof(b1));
            const Float4 low = a0 + f * b0;
            const Float4 high = a1 + f * b1;
            const float last = a[8] + f * b[8];
            for (size_t c = 0; c < static_cast<size_t>(channels); ++c)
            {
                float* line = lines[c];
                line[write] = line[write + size] = sources[c][j];
                const float* x = line + (write + size - back);
                Float4 x0, x1;
                std::memcpy(&x0, x, sizeof(x0));
                std::memcpy(&x1, x + 4, sizeof(x1));
                const Float4 p = low * x0 + high * x1;
                targets[c][j] = ((p[0] + p[2]) + (p[1] + p[3])) + last * x[8];
            }
            write = (write + 1) & m_ringMask;
        }
        m_write = write;
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* m = m_modulationBlock.getReadPointer(c);
        const float* src = in.getReadPointer(c);
        float* line = m_ring[static_cast<size_t>(c)].data();
        float* dst = out.getWritePointer(c);
        int write = m_write;
        for (int j = 0; j < n; ++j)
        {
            line[write] = line[write + size] = src[j];
            const float d = std::clamp(m[j] + centre, 0.0f, highest);
            // d is never negative: truncation is the floor, without a library call.
            const int whole = static_cast<int>(d);
            const float f = d - static_cast<float>(whole);
            const int r = latency - whole;
            if (halfBand)
                dst[j] = blended(line, write + size, r, f);
            else
                dst[j] = f * upsampled(line, write, r - 1) + (1.0f - f) * upsampled(line, write, r);
            write = (write + 1) & m_ringMask;
        }
        if (c + 1 == channels)
            m_write = write;
    }
}
} // namespace velmor::audio
