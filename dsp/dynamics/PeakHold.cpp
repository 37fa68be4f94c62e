// The per-sample loops of the gain path vectorise at O3; errno is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "no-math-errno")
#endif

#include "dsp/dynamics/PeakHold.h"

#include <algorithm>
#include <limits>

namespace velmor::audio
{
// Sizes the three buffers for this window and forgets all history through reset. A channel count
// below 0 becomes 0 and a window below 1 becomes 1, so a segment has at least one sample. The mode
// has to be set before reset, which picks the fill value from it.
void PeakHold::prepare(int channels, int window, Mode mode)
{
    m_channels = std::max(0, channels);
    m_window = std::max(1, window);
    m_mode = mode;
    const size_t c = static_cast<size_t>(m_channels);
    const size_t w = static_cast<size_t>(m_window);
    m_segments.assign(c * w, 0.0f);
    m_suffixes.assign(c * (w + 1), 0.0f);
    m_prefixes.assign(c, 0.0f);
    reset();
}

void PeakHold::reserve(int channels, int maximumWindow)
{
    // The same clamps and sizes as in prepare, so the two have to change together; only capacity
    // grows here, and the window in use stays as it is.
    const size_t c = static_cast<size_t>(std::max(0, channels));
    const size_t w = static_cast<size_t>(std::max(1, maximumWindow));
    m_segments.reserve(c * w);
    m_suffixes.reserve(c * (w + 1));
    m_prefixes.reserve(c);
}

void PeakHold::reset()
{
    // An empty history: the identity of the extreme.
    const float none =
        m_mode == maximum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    std::fill(m_suffixes.begin(), m_suffixes.end(), none);
    std::fill(m_prefixes.begin(), m_prefixes.end(), none);
    m_position = 0;
}

void PeakHold::process(const float* const* in, float* const* out, int n)
{
    if (m_mode == maximum)
        run<true>(in, out, n);
    else
        run<false>(in, out, n);
}

// Worked example with window 3, maximum, input 1 5 2 | 4 0 3: the first segment gives 1 5 5 and
// leaves the suffixes 5 5 2 none; the second gives max(5, 4) = 5, max(2, 4) = 4 and max(none, 4) =
// 4.
template <bool isMaximum> void PeakHold::run(const float* const* in, float* const* out, int n)
{
    auto extreme = [](float a, float b) { return isMaximum ? std::max(a, b) : std::min(a, b); };
    const float none = isMaximum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const int w = m_window;
    int position = m_position;
    for (int c = 0; c < m_channels; ++c)
    {
        const float* x = in[c];
        float* y = out[c];
        float* segment = m_segments.data() + static_cast<size_t>(c) * static_cast<size_t>(w);
        float* suffix = m_suffixes.data() + static_cast<size_t>(c) * static_cast<size_t>(w + 1);
        float prefix = m_prefixes[static_cast<size_t>(c)];
        position = m_position;
        for (int i = 0; i < n;)
        {
            // A run ends at the block's or the segment's end, whichever comes first, so the inner
            // loop needs no wrap test.
            const int run = std::min(n - i, w - position);
            for (int k = 0; k < run; ++k)
            {
                const float v = x[i + k];
                // The sample is stored before y is written, which is what allows out to be in.
                segment[position + k] = v;
                prefix = extreme(prefix, v);
                y[i + k] = extreme(suffix[position + k + 1], prefix);
            }
            i += run;
            position += run;
            if (position == w)
            {
                // The segment is complete: its suffix extremes serve the next one.
                suffix[w] = none;
                for (int k = w - 1; k >= 0; --k)
                    suffix[k] = extreme(suffix[k + 1], segment[k]);
                prefix = none;
                position = 0;
            }
        }
        m_prefixes[static_cast<size_t>(c)] = prefix;
    }
    // Each channel starts from the same m_position and moves on by n, so the last channel's end
    // position holds for all.
    m_position = position;
}

template void PeakHold::run<true>(const float* const*, float* const*, int);
template void PeakHold::run<false>(const float* const*, float* const*, int);
} // namespace velmor::audio
