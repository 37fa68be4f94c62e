#pragma once

#include <complex>
#include <cstddef>

/** Element-wise and reducing kernels on contiguous sample arrays.

    n is the element count: an operation given n <= 0 does nothing and one that returns a value
    returns 0, except for calcMax, calcMin and calcMaxAbs, which reject it. Failures throw
    std::runtime_error with a message starting "IPP exception: ". For the arithmetic the
    destination may be one of the sources. Note the operand order of subtract and divide: the
    second array minus (over) the first.
*/
namespace velmor::vo
{
// Two float arrays.
void add(const float* a, const float* b, float* dst, int n);
/** dst[i] = b[i] - a[i] */
void subtract(const float* a, const float* b, float* dst, int n);
void multiply(const float* a, const float* b, float* dst, int n);
/** dst[i] += a[i] * b[i] */
void multiplyAndAdd(const float* a, const float* b, float* dst, int n);
/** dst[i] = b[i] / a[i] */
void divide(const float* a, const float* b, float* dst, int n);
void min(const float* a, const float* b, float* dst, int n);
void max(const float* a, const float* b, float* dst, int n);

// A float array and a constant.
void constantAdd(const float* src, float c, float* dst, int n);
void constantSubtract(const float* src, float c, float* dst, int n);
void constantMultiply(const float* src, float c, float* dst, int n);
/** dst[i] = src[i] / c; a zero divisor throws. */
void constantDivide(const float* src, float c, float* dst, int n);
/** dst[i] = c / src[i] */
void constantDivide(float c, const float* src, float* dst, int n);
/** dst[i] += src[i] * c */
void constantMultiplyAndAdd(const float* src, float c, float* dst, int n);

// Unary.
void abs(const float* src, float* dst, int n);
void sqr(const float* src, float* dst, int n);
/** Also switches denormals-are-zero on for the calling thread. */
void sqrt(const float* src, float* dst, int n);
void ln(const float* src, float* dst, int n);
void exp(const float* src, float* dst, int n);
/** src and dst must not overlap. */
void reverse(const float* src, float* dst, int n);
void bound(const float* src, float* dst, float low, float high, int n);
void lowerBound(const float* src, float* dst, float value, int n);
void upperBound(const float* src, float* dst, float value, int n);

// Filling and copying; copy allows overlapping arrays.
void setToValue(float value, float* dst, int n);
void setToValue(std::complex<float> value, std::complex<float>* dst, int n);
void setToZero(float* dst, int n);
template <typename T> void copy(const T* src, T* dst, int n);

// Reductions.
float calcSum(const float* src, int n);
/** Root mean square. */
float calcRms(const float* src, int n);
float dotProduct(const float* a, const float* b, int n);
double dotProduct(const double* a, const double* b, int n);
float calcMax(const float* src, int n);
float calcMin(const float* src, int n);
float calcMaxAbs(const float* src, int n);

// Complex arrays.
void add(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n);
/** dst[i] = b[i] - a[i] */
void subtract(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n);
void multiply(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n);
void constantMultiply(const std::complex<float>* src, std::complex<float> c, std::complex<float>* dst, int n);
void calcMagnitudes(const std::complex<float>* src, float* dst, int n);
/** atan2(imaginary, real) in radians. */
void calcPhases(const std::complex<float>* src, float* dst, int n);
void convertRealToComplex(const float* src, std::complex<float>* dst, int n);
void convertPolarToCartesian(const float* magnitudes, const float* phases, std::complex<float>* dst, int n);

// Precision conversions.
void convert(const float* src, double* dst, int n);
/** Rounds to the nearest float. */
void convert(const double* src, float* dst, int n);

/** Ascending in-place sort; like the extreme values it rejects n <= 0. */
void sortAscending(float* data, int n);

/** dst[j] = src[phase + j * factor] for every such index below srcLength, that is
    ceil((srcLength - phase) / factor) values. */
void decimate(const float* src, int srcLength, float* dst, int factor, int phase);

/** n samples of magnitude * cos(2 pi * relativeFrequency * i + phase); relativeFrequency is in cycles
    per sample and must lie in [0, 0.5). */
void generateSinusoidal(float magnitude, float relativeFrequency, float phase, float* dst, int n);
/** generateSinusoidal for each of several channels at its own phase, their runs turned together. */
void generateSinusoids(float magnitude, float relativeFrequency, const float* phases, float* const* dst, int channels,
                       int n);

/** Blocks of at least this many bytes are aligned to it and backed by huge pages where the
    system allows. */
constexpr std::size_t largeBlockBytes = std::size_t(2) << 20;
/** 64-byte aligned block for sample storage (largeBlockBytes-aligned from that size on); nullptr
    for 0 bytes. Release with freeAligned. */
void* allocateAligned(std::size_t bytes);
void freeAligned(void* block);

/** Switches flush-to-zero and denormals-are-zero on for the calling thread. Every thread that
    runs DSP code calls this once when it starts: the mode is per thread. */
void enableFlushToZero();
/** Switches denormals-are-zero alone on or off for the calling thread. */
void setDenormalsAreZero(bool enabled);

/** One-time set-up of the kernels; switches flush-to-zero on for the calling thread. */
void initialise();
} // namespace velmor::vo
