// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/RaisedCosineSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
// Builds the tables and buffers for this window length and starts every channel at a gain of 1.
// The taps come out of two running sums, the plain one and one harmonic. For 4 taps they are
// 0.073, 0.427, 0.427 and 0.073, which add up to 1, so a constant gain passes unchanged.
void RaisedCosineSmoothing::prepare(int channels, int taps, int maximumBlockSize)
{
    m_channels = std::max(0, channels);
    m_taps = std::max(1, taps);
    m_maximumBlock = std::max(1, maximumBlockSize);
    const size_t c = static_cast<size_t>(m_channels);
    const size_t l = static_cast<size_t>(m_taps);
    m_sums.assign(c, 0.0);
    m_real.assign(c, 0.0);
    m_imaginary.assign(c, 0.0);
    m_weights.resize(2 * l);
    m_turns.resize(2 * l);
    const double w = 2.0 * M_PI / m_taps;
    for (int k = 0; k < m_taps; ++k)
    {
        const size_t i = 2 * static_cast<size_t>(k);
        m_weights[i] = std::cos(w * k);
        m_weights[i + 1] = -std::sin(w * k);
        // The half-sample offset makes the window symmetric, and the division by the taps is
        // folded in here, so that run scales only the plain sum.
        m_turns[i] = std::cos(w * (k + 0.5)) / m_taps;
        m_turns[i + 1] = std::sin(w * (k + 0.5)) / m_taps;
    }
    // Each line has room for the history and one whole block behind it, which run relies on.
    m_lines.assign(c * (l + static_cast<size_t>(m_maximumBlock)), 0.0f);
    m_differences.assign(c * static_cast<size_t>(m_maximumBlock), 0.0);
    m_pieceIn.assign(c, nullptr);
    m_pieceOut.assign(c, nullptr);
    // Every channel at unity (the empty list holds none, so each takes 1).
    preset(std::vector<float>());
}

// Repeats the sizes of prepare without touching the current state; a buffer added there needs its
// reserve here too.
void RaisedCosineSmoothing::reserve(int channels, int maximumTaps, int maximumBlockSize)
{
    const size_t c = static_cast<size_t>(std::max(0, channels));
    const size_t l = static_cast<size_t>(std::max(1, maximumTaps));
    const size_t b = static_cast<size_t>(std::max(1, maximumBlockSize));
    for (auto* v : {&m_sums, &m_real, &m_imaginary})
        v->reserve(c);
    m_weights.reserve(2 * l);
    m_turns.reserve(2 * l);
    m_lines.reserve(c * (l + b));
    m_differences.reserve(c * b);
    m_pieceIn.reserve(c);
    m_pieceOut.reserve(c);
}

// Lines and sums have to agree, since run only ever adds differences to the sums: a history set
// without its sum would leave a lasting offset. Channels beyond the end of gains take 1.
void RaisedCosineSmoothing::preset(const std::vector<float>& gains)
{
    const size_t stride = static_cast<size_t>(m_taps + m_maximumBlock);
    for (int c = 0; c < m_channels; ++c)
    {
        const size_t i = static_cast<size_t>(c);
        const float g = i < gains.size() ? gains[i] : 1.0f;
        std::fill_n(m_lines.begin() + static_cast<std::ptrdiff_t>(i * stride), m_taps, g);
        m_sums[i] = static_cast<double>(g) * m_taps;
        // A whole period of the harmonic over a constant adds up to nothing.
        m_real[i] = 0.0;
        m_imaginary[i] = 0.0;
    }
    m_phase = 0;
}

void RaisedCosineSmoothing::process(const float* const* in, float* const* out, int n)
{
    if (n <= m_maximumBlock)
    {
        run(in, out, n);
        return;
    }
    // A block longer than planned for, in pieces.
    for (int done = 0; done < n; done += m_maximumBlock)
    {
        // With room for 512 samples, a block of 1200 goes through as 512, 512 and 176. The state
        // carries over from piece to piece, so the result is that of one block.
        for (int c = 0; c < m_channels; ++c)
        {
            m_pieceIn[static_cast<size_t>(c)] = in[c] + done;
            m_pieceOut[static_cast<size_t>(c)] = out[c] + done;
        }
        run(m_pieceIn.data(), m_pieceOut.data(), std::min(m_maximumBlock, n - done));
    }
}

// Two passes: the first takes every channel's input into its line and forms the differences, the
// second turns them into output. No output is written before all input is copied, so out may be
// in.
void RaisedCosineSmoothing::run(const float* const* in, float* const* out, int n)
{
    const int l = m_taps;
    const size_t stride = static_cast<size_t>(l + m_maximumBlock);
    const double* weights = m_weights.data();
    const double* turns = m_turns.data();
    const double scale = 1.0 / l;
    // The difference of each new sample to the one taps before it, in a loop that vectorises.
    for (int c = 0; c < m_channels; ++c)
    {
        float* line = m_lines.data() + static_cast<size_t>(c) * stride;
        double* d = m_differences.data() + static_cast<size_t>(c) * static_cast<size_t>(m_maximumBlock);
        std::memcpy(line + l, in[c], sizeof(float) * static_cast<size_t>(n));
        // When the block is longer than the window, line[i] for i >= l is already a sample of this
        // block, so no special case is needed.
        for (int i = 0; i < n; ++i)
            d[i] = static_cast<double>(line[l + i]) - static_cast<double>(line[i]);
        // The newest l samples become the next block's history. The ranges overlap when n is less
        // than l, hence memmove.
        std::memmove(line, line + n, sizeof(float) * static_cast<size_t>(l));
    }
    // The running sums: two channels side by side, so that their chains overlap.
    int phase = m_phase;
    for (int c = 0; c < m_channels; c += 2)
    {
        const bool pair = c + 1 < m_channels;
        const size_t a = static_cast<size_t>(c);
        // With an odd channel count the last channel is paired with itself; the second half of the
        // work is then computed but neither written out nor stored.
        const size_t b = pair ? a + 1 : a;
        const double* da = m_differences.data() + a * static_cast<size_t>(m_maximumBlock);
        const double* db = m_differences.data() + b * static_cast<size_t>(m_maximumBlock);
        float* ya = out[c];
        float* yb = out[pair ? c + 1 : c];
        double sa = m_sums[a], ra = m_real[a], ia = m_imaginary[a];
        double sb = m_sums[b], rb = m_real[b], ib = m_imaginary[b];
        phase = m_phase;
        for (int i = 0; i < n;)
        {
            // Up to the end of the period, so the tables are read in order.
            const int run = std::min(n - i, l - phase);
            const double* w = weights + 2 * phase;
            const double* t = turns + 2 * phase;
            for (int k = 0; k < run; ++k)
            {
                const double wr = w[2 * k];
                const double wi = w[2 * k + 1];
                const double tr = t[2 * k];
                const double ti = t[2 * k + 1];
                const double xa = da[i + k];
                const double xb = db[i + k];
                // The old sample left the window exactly one period ago, so it carried the same
                // weight as the new one, and one product with the difference adds the new and
                // removes the old.
                sa += xa;
                ra += xa * wr;
                ia += xa * wi;
                sb += xb;
                rb += xb * wr;
                ib += xb * wi;
                // Turning the harmonic by the current phase plus a half lines it up with the
                // newest sample; the real part of that product is the cosine part of the taps.
                ya[i + k] = static_cast<float>(sa * scale - (ra * tr - ia * ti));
                if (pair)
                    yb[i + k] = static_cast<float>(sb * scale - (rb * tr - ib * ti));
            }
            i += run;
            phase += run;
            if (phase == l)
                phase = 0;
        }
        m_sums[a] = sa;
        m_real[a] = ra;
        m_imaginary[a] = ia;
        if (pair)
        {
            m_sums[b] = sb;
            m_real[b] = rb;
            m_imaginary[b] = ib;
        }
    }
    // All channels end at the same phase. It must stay in step with the sums, whose harmonic is
    // tied to the table position.
    m_phase = phase;
}
} // namespace velmor::audio
