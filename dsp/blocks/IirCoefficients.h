#pragma once

#include <vector>

namespace velmor::audio
{
/** The transfer function of one IIR filter: numerator b0..bN and denominator a0..aN of equal
    length. The denominator is not normalised; the filters divide by a0 (which must not be 0).

    The creators design second-order sections by the usual audio-equalizer formulas; every design
    frequency is capped at 0.45 of the sample rate. */
struct IirCoefficients
{
    std::vector<double> b;
    std::vector<double> a;

    /** N: one less than the number of numerator values (0 for an empty set). */
    int getOrder() const noexcept { return b.empty() ? 0 : static_cast<int>(b.size()) - 1; }

    static IirCoefficients createLowPass(double frequency, double sampleRate, double q);
    /** The same in place: allocates nothing once the set has held a second-order section. */
    void makeLowPass(double frequency, double sampleRate, double q);
    static IirCoefficients createHighPass(double frequency, double sampleRate, double q);
    /** 0 dB at the centre frequency. */
    static IirCoefficients createBandPass(double frequency, double q, double sampleRate);
    /** Gain is linear; the slope's Q is fixed at 1/sqrt(2). */
    static IirCoefficients createHighShelf(double frequency, double gain, double sampleRate);
    /** Gain is linear; the slope's Q is fixed at 1/sqrt(2). */
    static IirCoefficients createLowShelf(double frequency, double gain, double sampleRate);
    /** Gain is linear at the centre frequency, 1 far from it. */
    static IirCoefficients createPeak(double frequency, double gain, double q, double sampleRate);
    /** Zero at the centre frequency, 1 far from it. */
    static IirCoefficients createNotch(double frequency, double q, double sampleRate);
    /** A high shelf turned about the corner: 1/sqrt(gain) far below it, sqrt(gain) far above. */
    static IirCoefficients createTilt(double frequency, double gain, double sampleRate);

    /** Q of a second-order section from its bandwidth in octaves. */
    static double qFromBandwidth(double octaves);

    /** |H| on the unit circle at the given frequency. */
    double getMagnitude(double frequency, double sampleRate) const;
};

/** One channel of an IIR filter, computed in double precision. It keeps past inputs and outputs
    (direct form I), which do not depend on the coefficients, so a filter retuned to coefficients
    of the same order continues without a gap or transient of its own. */
class IirChannelState
{
public:
    /** Keeps the delay line when the order is unchanged, else starts from zeros. */
    void setCoefficients(const IirCoefficients& coefficients);
    void reset();

    /** in and out may be the same array. */
    template <typename T> void process(const T* in, T* out, int n);

    int getOrder() const noexcept { return m_order; }

private:
    int m_order = 0;
    std::vector<double> m_b;
    std::vector<double> m_a;
    std::vector<double> m_delay;
};
} // namespace velmor::audio
