#pragma once

#include <vector>

namespace velmor::audio
{
/** For every sample, the maximum (or minimum) of the current sample and the window - 1 samples
    before it, per channel and across blocks. The van Herk/Gil-Werman scheme: the stream is cut
    into segments of one window; a sample's window is the tail of the previous segment (its
    suffix extremes, made once when that segment is complete) and the head of the current one (a
    running extreme), so each sample costs three comparisons whatever the window, without
    branches on the data. Storage is sized by prepare; process allocates nothing.

    After prepare or reset the history is empty: the window then covers only what came since. */
class PeakHold
{
public:
    enum Mode
    {
        maximum,
        minimum
    };

    void prepare(int channels, int window, Mode mode);
    /** Makes room for windows of up to maximumWindow, so that prepare allocates nothing for them. */
    void reserve(int channels, int maximumWindow);
    void reset();

    int getWindow() const noexcept { return m_window; }
    int getNumChannels() const noexcept { return m_channels; }
    Mode getMode() const noexcept { return m_mode; }

    /** in and out hold channels rows of n samples; out may be in. */
    void process(const float* const* in, float* const* out, int n);

private:
    template <bool isMaximum> void run(const float* const* in, float* const* out, int n);

    int m_channels = 0;
    int m_window = 1;
    Mode m_mode = maximum;
    int m_position = 0;            // within the current segment
    std::vector<float> m_segments; // per channel: the current segment's samples
    std::vector<float> m_suffixes; // per channel: window + 1 suffix extremes of the previous segment
    std::vector<float> m_prefixes; // per channel: the current segment's running extreme
};
} // namespace velmor::audio
