#pragma once

#include <vector>

namespace velmor::audio
{
/** The raised-cosine FIR of the look-ahead, (1 - cos(2 pi (i + 0.5) / taps)) / taps for
    i = 0 .. taps - 1, in every channel, at a cost per sample that does not grow with the taps.

    The taps are a sum over the window minus the real part of one harmonic of it, and since the
    harmonic has a whole period over the window both are running sums: each new sample adds its
    difference to the sample taps before it, the harmonic weighted by a table of the period. The
    sums are kept in double precision, so over hours of audio they stay within float rounding of
    the direct convolution. Storage is sized by prepare; process allocates nothing. */
class RaisedCosineSmoothing
{
public:
    void prepare(int channels, int taps, int maximumBlockSize);
    /** The history as if each channel had been fed its gain for the whole window. */
    void preset(const std::vector<float>& gains);
    /** Makes room for up to maximumTaps taps, so that prepare allocates nothing for them. */
    void reserve(int channels, int maximumTaps, int maximumBlockSize);

    int getTaps() const noexcept { return m_taps; }
    int getNumChannels() const noexcept { return m_channels; }

    /** in and out hold channels rows of n samples; out may be in. Blocks longer than prepared for
        are taken in pieces. */
    void process(const float* const* in, float* const* out, int n);

private:
    void run(const float* const* in, float* const* out, int n);

    int m_channels = 0;
    int m_taps = 1;
    int m_maximumBlock = 1;
    int m_phase = 0;                   // the newest sample's place in the period
    std::vector<double> m_sums;        // per channel: sum over the window
    std::vector<double> m_real;        // per channel: the harmonic, real part
    std::vector<double> m_imaginary;   // per channel: the harmonic, imaginary part
    std::vector<double> m_weights;     // per phase: e^(-j w k), real and imaginary interleaved
    std::vector<double> m_turns;       // per phase: e^(j w (k + 0.5)) / taps, interleaved
    std::vector<float> m_lines;        // per channel: taps samples of history, then a block
    std::vector<double> m_differences; // per channel: a block of x[n] - x[n - taps]
    std::vector<const float*> m_pieceIn;
    std::vector<float*> m_pieceOut;
};
} // namespace velmor::audio
