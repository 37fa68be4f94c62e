#pragma once

// The vector kernels of the partitioned convolution (FirFilter): products of spectra in chunks and
// the packing between real signals, pairs of them and their spectra. Each has a scalar form and
// vector forms chosen by the processor at run time, which give exactly the scalar form's results.

namespace velmor::audio::firkernels
{
// Spectra are stored in chunks of 16 bins, their 16 real parts and then their 16 imaginary parts,
// so that the product loop multiplies whole vectors without shuffling lanes. Spectra are padded
// to whole chunks.
constexpr int chunkBins = 16;
constexpr int vectorFloats = 2 * chunkBins;

/** Where bin k's real part lies in a spectrum in chunks; its imaginary part is chunkBins on. */
inline int chunkedAt(int k)
{
    return k / chunkBins * vectorFloats + k % chunkBins;
}

/** out = the sum over k of x[k] * h[k], complex arrays of floats values (a multiple of
    vectorFloats) in chunks. */
void sumOfProducts(const float* const* x, const float* const* h, int pairs, float* out, int floats);

/** z = a + i b, sample by sample, n samples; b null is silence. */
void interleave(const float* a, const float* b, float* z, int n);
/** a = Re z, b = Im z, n samples (b null: only a). */
void deinterleave(const float* z, float* a, float* b, int n);

/** The half spectra (bins 0 .. n/2, in chunks) of real a and b from the n-point transform z of
    a + i b (b null: only a). z: n + 1 entries, the last free. */
void splitSpectra(const float* z, int n, float* a, float* b);
/** The n-point spectrum z whose inverse transform is a + i b, from the half spectra (in chunks)
    of real a and b (b null: silence). The imaginary parts of bins 0 and n/2 are taken as 0, as a
    complex-to-real transform takes them. z: n + 1 entries, the last free. */
void joinSpectra(const float* a, const float* b, int n, float* z);

/** The half spectrum x (bins 0 .. m, in chunks) of the real signal whose sample pairs z (m + 1
    entries, the last free) transform to; the twiddles wr, wi. */
void unpackReal(float* z, const float* wr, const float* wi, int m, float* x);
/** The m-point spectrum z whose inverse transform is 2m times the sample pairs of the real signal
    with half spectrum x (bins 0 .. m, in chunks; the imaginary parts of bins 0 and m are taken
    as 0, as a complex-to-real transform takes them). */
void packReal(float* x, const float* wr, const float* wi, int m, float* z);
} // namespace velmor::audio::firkernels
