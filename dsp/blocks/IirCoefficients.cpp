/*
 * Turns a corner frequency, Q and linear gain into second-order coefficients, and runs such
 * coefficients over the samples of one channel. The creators leave a0 in the set; setCoefficients
 * divides it out once, so the sample loop needs no division. The loop carries past inputs and
 * outputs from block to block in m_delay, so coefficients must be set first and blocks must arrive
 * in order.
 */
#include "dsp/blocks/IirCoefficients.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmor::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Angle per sample in radians. The cap keeps a positive frequency's angle below pi, where the
// sine, and so alpha, stays positive: 30000 Hz at 48000 Hz is designed as 21600 Hz.
double designOmega(double frequency, double sampleRate)
{
    return 2.0 * pi * std::min(frequency / sampleRate, 0.45);
}
} // namespace

IirCoefficients IirCoefficients::createLowPass(double frequency, double sampleRate, double q)
{
    IirCoefficients result;
    result.makeLowPass(frequency, sampleRate, q);
    return result;
}

void IirCoefficients::makeLowPass(double frequency, double sampleRate, double q)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    // Both sets sum to 2 - 2 cosW, so the gain at 0 Hz is 1; with alternating signs the numerator
    // sums to 0, a zero at half the sample rate.
    b.assign({(1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0});
    a.assign({1.0 + alpha, -2.0 * cosW, 1.0 - alpha});
}

IirCoefficients IirCoefficients::createHighPass(double frequency, double sampleRate, double q)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    return {{(1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

// Here q comes before the sample rate, unlike in createLowPass; all are doubles, so swapped
// arguments still compile.
IirCoefficients IirCoefficients::createBandPass(double frequency, double q, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    return {{alpha, 0.0, -alpha}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

IirCoefficients IirCoefficients::createHighShelf(double frequency, double gain, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    // The shelf reaches A squared, hence the root: gain 4 gives A = 2. The gain must be positive.
    const double A = std::sqrt(gain);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * std::sin(w) * (std::sqrt(2.0) / 2.0);
    return {{A * ((A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha), -2.0 * A * ((A - 1.0) + (A + 1.0) * cosW),
             A * ((A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha)},
            {(A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha, 2.0 * ((A - 1.0) - (A + 1.0) * cosW),
             (A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha}};
}

IirCoefficients IirCoefficients::createLowShelf(double frequency, double gain, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double A = std::sqrt(gain);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * std::sin(w) * (std::sqrt(2.0) / 2.0);
    // The high shelf with the sign of cosW turned, which mirrors the response: the gain applies at
    // 0 Hz and 1 at half the sample rate.
    return {{A * ((A + 1.0) - (A - 1.0) * cosW + twoSqrtAAlpha), 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW),
             A * ((A + 1.0) - (A - 1.0) * cosW - twoSqrtAAlpha)},
            {(A + 1.0) + (A - 1.0) * cosW + twoSqrtAAlpha, -2.0 * ((A - 1.0) + (A + 1.0) * cosW),
             (A + 1.0) + (A - 1.0) * cosW - twoSqrtAAlpha}};
}

IirCoefficients IirCoefficients::createPeak(double frequency, double gain, double q, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double A = std::sqrt(gain);
    const double alpha = std::sin(w) / (2.0 * q);
    // At the centre only the alpha terms remain, and their ratio is A squared, the gain. A gain of
    // 1/4 swaps the two sets of gain 4, so the two cancel exactly.
    return {{1.0 + alpha * A, -2.0 * cosW, 1.0 - alpha * A}, {1.0 + alpha / A, -2.0 * cosW, 1.0 - alpha / A}};
}

IirCoefficients IirCoefficients::createNotch(double frequency, double q, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cosW = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    return {{1.0, -2.0 * cosW, 1.0}, {1.0 + alpha, -2.0 * cosW, 1.0 - alpha}};
}

IirCoefficients IirCoefficients::createTilt(double frequency, double gain, double sampleRate)
{
    auto c = createHighShelf(frequency, gain, sampleRate);
    const double scale = 1.0 / std::sqrt(gain);
    // Scaling the numerator alone moves the whole curve and leaves the poles in place: gain 4
    // turns a shelf from 1 to 4 into one from 0.5 to 2.
    for (auto& v : c.b)
        v *= scale;
    return c;
}

double IirCoefficients::qFromBandwidth(double octaves)
{
    // One octave gives 1 / (2 * 0.3536), about 1.414. The bandwidth must be above 0, or this
    // divides by zero.
    return 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0 * octaves));
}

double IirCoefficients::getMagnitude(double frequency, double sampleRate) const
{
    // Horner in z^-1 on the unit circle.
    const std::complex<double> zInv = std::polar(1.0, -2.0 * pi * frequency / sampleRate);
    // Starts at the highest power, so each step multiplies by z^-1 and adds the next lower
    // coefficient. An a0 other than 1 needs no care, as it is part of the denominator.
    std::complex<double> num = 0.0;
    std::complex<double> den = 0.0;
    for (auto it = b.rbegin(); it != b.rend(); ++it)
        num = num * zInv + *it;
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        den = den * zInv + *it;
    return std::abs(num) / std::abs(den);
}

void IirChannelState::setCoefficients(const IirCoefficients& coefficients)
{
    // The numerator sets the order: a shorter denominator is filled with zeros and a longer one is
    // cut.
    const int order = coefficients.getOrder();
    const double a0 = coefficients.a.empty() ? 1.0 : coefficients.a[0];
    m_b.assign(static_cast<size_t>(order) + 1, 0.0);
    m_a.assign(static_cast<size_t>(order) + 1, 0.0);
    for (int k = 0; k <= order; ++k)
    {
        if (k < static_cast<int>(coefficients.b.size()))
            m_b[static_cast<size_t>(k)] = coefficients.b[static_cast<size_t>(k)] / a0;
        if (k < static_cast<int>(coefficients.a.size()))
            m_a[static_cast<size_t>(k)] = coefficients.a[static_cast<size_t>(k)] / a0;
    }
    // Holds order inputs, then order outputs. A new order moves the boundary between them, so old
    // values would be read as the wrong kind.
    if (order != m_order || m_delay.size() != 2 * static_cast<size_t>(order))
        m_delay.assign(2 * static_cast<size_t>(order), 0.0);
    m_order = order;
}

void IirChannelState::reset()
{
    std::fill(m_delay.begin(), m_delay.end(), 0.0);
}

template <typename T> void IirChannelState::process(const T* in, T* out, int n)
{
    const int order = m_order;
    // Before the first setCoefficients the output is left untouched.
    if (m_b.empty())
        return;
    const double b0 = m_b[0];
    if (order == 2)
    {
        // The sections the system designs are biquads: keep them out of the general loop.
        const double b1 = m_b[1], b2 = m_b[2], a1 = m_a[1], a2 = m_a[2];
        // Local copies of the history, written back after the loop for the next block.
        double x1 = m_delay[0], x2 = m_delay[1], y1 = m_delay[2], y2 = m_delay[3];
        for (int i = 0; i < n; ++i)
        {
            // Read before out[i] is written, which lets both arrays be the same. The feedback
            // keeps y in double, not the value rounded to T.
            const double x = in[i];
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = static_cast<T>(y);
        }
        m_delay[0] = x1;
        m_delay[1] = x2;
        m_delay[2] = y1;
        m_delay[3] = y2;
        return;
    }
    // Past inputs in m_delay[0 .. order), past outputs after them, most recent first.
    double* past = m_delay.data();
    double* pastOut = past + order;
    for (int i = 0; i < n; ++i)
    {
        const double x = in[i];
        double y = b0 * x;
        for (int k = 1; k <= order; ++k)
            y += m_b[static_cast<size_t>(k)] * past[k - 1] - m_a[static_cast<size_t>(k)] * pastOut[k - 1];
        // Shifts from the oldest end so that no value is overwritten before it has moved: for
        // order 3, slot 1 goes to 2, then 0 to 1.
        for (int k = order - 1; k > 0; --k)
        {
            past[k] = past[k - 1];
            pastOut[k] = pastOut[k - 1];
        }
        // With order 0 the delay line is empty and has no slot to write; the filter is then a
        // plain gain.
        if (order > 0)
        {
            past[0] = x;
            pastOut[0] = y;
        }
        out[i] = static_cast<T>(y);
    }
}

// The template body is visible only here, so another sample type needs its own line.
template void IirChannelState::process<float>(const float*, float*, int);
template void IirChannelState::process<double>(const double*, double*, int);
} // namespace velmor::audio
