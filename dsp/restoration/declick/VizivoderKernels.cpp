/*
 * Numeric inner loops for repairing damaged audio: they mask and reshape spectra bin by bin, turn
 * a damage mask into blend weights, pick spectral peaks, and supply medians, running maxima and
 * the sums of linear prediction. The functions keep no state between calls; the caller owns the
 * buffers, scratch included, and medianOf alone resizes one. A tonal mask is built by
 * markTonalPeaks first, which clears it, and then by markProminentPeaks, which only adds to it.
 * takeColumn and inverseColumnNorms share one band layout, in which each row starts with its
 * diagonal and entry j lies j columns to its left. The functions with an AVX2 target need a
 * processor that has it, so the callers here test haveAvx2 before using them.
 */
#include "dsp/restoration/declick/VizivoderKernels.h"

#include "dsp/signal/VectorOperations.h"

#include <cstring>
#include <limits>
#include <utility>

namespace velmor::audio::vizivoder
{
VELMOR_CLONES_WIDE void maskBins(const std::complex<float>* x, const float* t, std::complex<float>* out, int bins)
{
    for (int k = 0; k < bins; ++k)
        out[k] = x[k] * t[k];
}

// The tonal part is scaled by unit before it is taken away, so it may come in unscaled, but xw
// must already be at its final scale.
VELMOR_CLONES_WIDE void weightedImpulse(const float* w, const float* xw, const float* tonal, float unit, float* z,
                                        int n)
{
    for (int i = 0; i < n; ++i)
        z[i] = w[i] * (xw[i] - tonal[i] * unit);
}

// A bin whose t is 1 contributes nothing and one whose t is 0 its whole magnitude; values between
// are weighted by what t leaves over.
VELMOR_CLONES_WIDE void impulseMagnitudes(const std::complex<float>* d, const float* t, float* e, int bins)
{
    for (int k = 0; k < bins; ++k)
        e[k] = magnitude(d[k]) * (1.0f - t[k]);
}

// The phase comes from p alone, which should have unit length for the result to have the reduced
// magnitude. The floor at zero keeps a large e from turning the phase round: a magnitude of 1 with
// e of 2 gives 0.5, and with e of 8 it gives 0 rather than -1.
VELMOR_CLONES_WIDE void shrinkMagnitudes(const std::complex<float>* in, const float* e, const std::complex<float>* p,
                                         std::complex<float>* out, int bins)
{
    for (int k = 0; k < bins; ++k)
        out[k] = std::max(magnitude(in[k]) - 0.25f * e[k], 0.0f) * p[k];
}

// y is both input and output, so a second call would weight it again. The factor keep is read only
// from first to last - 1 and counts as 1 elsewhere. The bounds must satisfy 0 <= first <= last <=
// n, or samples would be handled twice or out of range.
VELMOR_CLONES_WIDE void blendRebuild(const float* keep, const float* w, const float* xw, float unit, float* y,
                                     int first, int last, int n)
{
    for (int i = 0; i < first; ++i)
        y[i] = xw[i] + w[i] * y[i] * unit;
    for (int i = first; i < last; ++i)
        y[i] = keep[i] * xw[i] + w[i] * y[i] * unit;
    for (int i = last; i < n; ++i)
        y[i] = xw[i] + w[i] * y[i] * unit;
}

// Each damaged sample adds its damage, 1 - m, times the 2 half + 1 taps, centred on itself. spread
// needs n + 4 half values and n must be at least 1. The positions from -half to n + half - 1 are
// visited, so that damage at an edge counts as continuing outside the signal.
VELMOR_CLONES_WIDE void spreadDamage(const float* m, int n, const float* taps, int half, float* spread, float* w,
                                     float* kept)
{
    // spread[j + 2 half] is the weight of sample j, for j from -2 half to n + 2 half.
    std::fill(spread, spread + n + 4 * half, 0.0f);
    const auto spreadFrom = [&](int d)
    {
        // Positions outside the signal take the mask of the nearest end, so a damaged first sample
        // also spreads from the half positions before it.
        const float damage = 1.0f - m[std::clamp(d, 0, n - 1)];
        if (damage <= 0.0f)
            return;
        // Tap k lands on sample d - half + k, which spread holds 2 half further on. With half 1
        // and d -1, the three taps go to spread[0] to spread[2], samples -2 to 0; the last d, n +
        // half - 1, ends exactly at the last element.
        float* out = spread + d + half;
        for (int k = 0; k <= 2 * half; ++k)
            out[k] += damage * taps[k];
    };
    for (int d = -half; d < 0; ++d)
        spreadFrom(d);
    // Undamaged samples are passed over eight at a time, as most are not damaged: a sample is
    // undamaged exactly where its mask is at least 1.
    int d = 0;
    while (d < n)
    {
        if (d + 8 <= n)
        {
#if defined(__SSE2__)
            const __m128 one = _mm_set1_ps(1.0f);
            // Bit j is set where sample d + j is undamaged, the low four from the first register
            // and the high four from the second. A NaN compares false and so counts as damaged, as
            // it does in spreadFrom.
            const int whole = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(m + d), one)) |
                              (_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(m + d + 4), one)) << 4);
            if (whole == 0xff)
            {
                d += 8;
                continue;
            }
            // At least one of the low eight bits of whole is clear here, so this moves d by 0 to 7
            // to the first damaged sample. With samples 0, 1 and 3 undamaged and 2 damaged, d
            // moves by 2.
            d += __builtin_ctz(static_cast<unsigned>(~whole));
#else
            // This path skips only whole undamaged blocks; in a mixed block d goes on one sample
            // at a time, and spreadFrom returns early for the undamaged ones.
            bool any = false;
            for (int j = 0; j < 8; ++j)
                any |= !(1.0f - m[d + j] <= 0.0f);
            if (!any)
            {
                d += 8;
                continue;
            }
#endif
        }
        spreadFrom(d);
        ++d;
    }
    for (d = n; d < n + half; ++d)
        spreadFrom(d);
    for (int j = 0; j < n; ++j)
    {
        // The spreads of neighbouring damaged samples overlap and may add up to more than 1; the
        // cap keeps kept from going negative.
        w[j] = std::min(spread[j + 2 * half], 1.0f);
        kept[j] = 1.0f - w[j];
    }
}

// Splits each bin so that m[k] * p[k] gives x[k] back, up to rounding. A zero bin gets the phasor
// 1, so p has a usable direction everywhere.
VELMOR_CLONES_WIDE void magnitudesAndPhasors(const std::complex<float>* x, float* m, std::complex<float>* p, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        m[k] = magnitude(x[k]);
        const bool nonZero = m[k] > 0.0f;
        // Dividing by 1 in place of a zero magnitude avoids 0 / 0, and the choice is made by
        // selection rather than a branch, which lets the loop vectorise.
        const float divisor = nonZero ? m[k] : 1.0f;
        const float re = x[k].real() / divisor;
        const float im = x[k].imag() / divisor;
        p[k] = std::complex<float>(nonZero ? re : 1.0f, nonZero ? im : 0.0f);
    }
}

VELMOR_CLONES_WIDE void flatPhasors(const float* t, const std::complex<float>* p, float unit, std::complex<float>* f,
                                    int bins)
{
    for (int k = 0; k < bins; ++k)
        f[k] = (1.0f - t[k]) * unit * p[k];
}

VELMOR_CLONES_WIDE void multiplyInto(float* m, const float* a, int n)
{
    for (int i = 0; i < n; ++i)
        m[i] *= a[i];
}

VELMOR_CLONES_WIDE void centredWindowed(const float* x, float mean, const float* window, float* xw, int n)
{
    for (int i = 0; i < n; ++i)
        xw[i] = (x[i] - mean) * window[i];
}

// Moves reference towards the part of m above e, or all of m when e is null. It climbs by the
// fraction rise of the gap but falls the whole way at once: from 1 with rise 0.1, a target of 3
// gives 1.2 and a target of 0.4 gives 0.4.
VELMOR_CLONES_WIDE void followReference(const float* m, const float* e, float rise, float* reference, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        const float d = std::max(m[k] - (e != nullptr ? e[k] : 0.0f), 0.0f) - reference[k];
        reference[k] += rise * std::max(d, 0.0f) + std::min(d, 0.0f);
    }
}

// By linearity, if w is the window's spectrum this equals removing mean before windowing, as
// centredWindowed does on samples. offset is returned as well, so that adding it to centred
// restores in.
VELMOR_CLONES_WIDE void centredSpectrum(const std::complex<float>* in, float mean, const std::complex<float>* w,
                                        std::complex<float>* offset, std::complex<float>* centred, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        offset[k] = mean * w[k];
        centred[k] = in[k] - offset[k];
    }
}

#if VELMOR_DECLICK_AVX2

/** For each pattern of eight bits, the positions of its set bits in order, a byte each. */
constexpr std::array<std::uint64_t, 256> setBitPositions = []
{
    std::array<std::uint64_t, 256> positions{};
    for (int pattern = 0; pattern < 256; ++pattern)
    {
        int count = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((pattern >> bit) & 1)
                positions[static_cast<size_t>(pattern)] |= static_cast<std::uint64_t>(bit) << (8 * count++);
    }
    return positions;
}();

/** medianOf's keeping of the keys whose byte at shift is digit, eight keys at a time moved
    together to the front; kept counts those kept so far. Returns the keys looked at. */
__attribute__((target("avx2,popcnt"))) int keepDigitAvx2(std::uint32_t* keys, int size, int shift, std::uint32_t digit,
                                                         int& kept)
{
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(digit));
    const __m256i byte = _mm256_set1_epi32(0xff);
    // The shift is known only at run time, so it goes in a register for the instruction that
    // shifts all lanes by one count.
    const __m128i count = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + 8 <= size; k += 8)
    {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + k));
        const __m256i match = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srl_epi32(block, count), byte), wanted);
        const int pattern = _mm256_movemask_ps(_mm256_castsi256_ps(match));
        // The table's bytes become lane numbers that bring the matching keys to the front. Lanes
        // after them repeat key 0 of the block; they lie beyond the new kept, so later writes
        // replace them or they are ignored.
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&setBitPositions[static_cast<size_t>(pattern)])));
        // The block was read whole before it is written: kept never passes k.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keys + kept), _mm256_permutevar8x32_epi32(block, order));
        kept += _mm_popcnt_u32(static_cast<unsigned>(pattern));
    }
    return k;
}
#endif

// Estimates the median from every fourth value, starting with the first: 10 values give 3 keys,
// from indices 0, 4 and 8. Floats become unsigned keys of the same order, a selection by bytes
// from the top narrows them down, and nth_element finishes. n must be at least 1, since a key is
// always read at the end. For an even number of keys the upper of the two middle ones is returned.
float medianOf(const float* values, int n, std::vector<std::uint32_t>& buffer)
{
    auto size = (n + 3) / 4;
    buffer.resize(static_cast<size_t>(size));
    std::uint32_t* keys = buffer.data();
    int converted = 0;
#if defined(__SSE2__)
    // Four keys at a time from the first values of four groups of four.
    for (; 4 * converted + 16 <= n; converted += 4)
    {
        const auto group = [&](int g) { return _mm_castps_si128(_mm_loadu_ps(values + 4 * (converted + g))); };
        // The unpacking leaves the first value of each group in group order, the same values the
        // plain loop below takes one at a time.
        const __m128i bits =
            _mm_unpacklo_epi64(_mm_unpacklo_epi32(group(0), group(1)), _mm_unpacklo_epi32(group(2), group(3)));
        const __m128i flip = _mm_or_si128(_mm_srai_epi32(bits, 31), _mm_set1_epi32(static_cast<int>(0x80000000u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + converted), _mm_xor_si128(bits, flip));
    }
#endif
    for (; converted < size; ++converted)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, values + 4 * converted, sizeof bits);
        // Negative floats have all bits flipped, as a larger magnitude must sort lower; the others
        // have just the sign bit set, which puts them above. Thus -2 becomes 0x3fffffff, -1
        // becomes 0x407fffff and 1 becomes 0xbf800000.
        keys[converted] = bits ^ ((bits >> 31) != 0 ? 0xffffffffu : 0x80000000u);
    }
    int rank = size / 2;
    // Four interleaved counts keep repeated bytes from waiting on each other's stores.
    std::uint32_t counts[4][256];
    // Each pass keeps only the keys whose byte at shift is that of the wanted key, so the
    // survivors agree in all higher bytes and the next byte decides. With 32 keys or fewer left,
    // sorting out the rank directly takes over.
    for (int shift = 24; shift >= 0 && size > 32; shift -= 8)
    {
        std::memset(counts, 0, sizeof counts);
        int i = 0;
        for (; i + 4 <= size; i += 4)
            for (int j = 0; j < 4; ++j)
                ++counts[j][(keys[i + j] >> shift) & 0xffu];
        for (; i < size; ++i)
            ++counts[0][(keys[i] >> shift) & 0xffu];
        // The four counts are added a register at a time before the digit is sought in one.
        for (int d = 0; d < 256; d += 4)
        {
#if defined(__SSE2__)
            __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&counts[0][d]));
            for (int j = 1; j < 4; ++j)
                sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&counts[j][d])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&counts[0][d]), sum);
#else
            for (int l = 0; l < 4; ++l)
                counts[0][d + l] += counts[1][d + l] + counts[2][d + l] + counts[3][d + l];
#endif
        }
        std::uint32_t digit = 0;
        // The counts add up to size and rank is below size, so the search ends within the table.
        // With 40 keys, rank 20 and counts of 10 and 30 in the first two digits, rank drops to 10
        // and digit 1 is chosen; 30 keys stay and the passes end.
        for (;; ++digit)
        {
            const auto inDigit = static_cast<int>(counts[0][digit]);
            if (rank < inDigit)
                break;
            // rank becomes the position among the keys that will be kept, so it must be reduced
            // together with the narrowing of size.
            rank -= inDigit;
        }
        // Kept without a branch: which keys match is as hard to predict as a comparison.
        int kept = 0;
        int k = 0;
#if VELMOR_DECLICK_AVX2
        if (haveAvx2 && havePopcount)
            k = keepDigitAvx2(keys, size, shift, digit, kept);
#endif
        // Takes the keys the wide loop left, or all of them without it. Each key is written at
        // kept whether it matches or not; a mismatch is overwritten by the next, and since kept
        // never passes k no unread key is lost.
        for (; k < size; ++k)
        {
            keys[kept] = keys[k];
            kept += ((keys[k] >> shift) & 0xffu) == digit ? 1 : 0;
        }
        size = kept;
    }
    std::nth_element(keys, keys + rank, keys + size);
    const std::uint32_t key = keys[rank];
    // Undoes the mapping: a key with its top bit set came from a float without the sign bit, so
    // only that bit is flipped back; otherwise all bits are.
    const std::uint32_t bits = key ^ ((key >> 31) != 0 ? 0x80000000u : 0xffffffffu);
    float median = 0.0f;
    std::memcpy(&median, &bits, sizeof median);
    return median;
}

// Clears tonal, then marks a peak and the bin on either side of it. A peak must exceed its
// neighbours and twice the bins two away, as in 1, 2, 5, 2, 1. Because those bins are read,
// spectra of four bins or fewer stay unmarked.
void markTonalPeaks(const Signal32& magnitudes, Signal32& tonal)
{
    fill(tonal, 0.0f);
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    if (bins <= 4)
        return;
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        largest = std::max(largest, vo::calcMax(r, bins));
    }
    // One threshold, about a quarter of the largest bin of all channels, serves every channel, so
    // a much quieter channel may get no marks. In silence it is zero, and the strict comparison
    // marks nothing.
    const float threshold = 0.25118864f * largest;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        float* t = tonal.getWritePointer(c);
        for (int k = 2; k <= bins - 3; ++k)
            if (r[k] > threshold && r[k] > std::max(std::max(r[k - 1], r[k + 1]), 2.0f * std::max(r[k - 2], r[k + 2])))
                t[k - 1] = t[k] = t[k + 1] = 1.0f;
    }
}

/** Whether each bin k of r from 1 to bins - 2 is a local maximum that exceeds three times the mean
    of the other bins within halfWidth, 1 or 0 into peak; sums[k] holds the bins from
    max(0, k - halfWidth) to min(bins - 1, k + halfWidth). Every bin is tested, without branches,
    so that the loop vectorises. */
VELMOR_CLONES_WIDE void prominentMaxima(const float* r, const double* sums, int bins, int halfWidth, long long* peak)
{
    for (int k = 1; k + 1 < bins; ++k)
    {
        // The window holds the difference of its ends plus one bins, less the three around k. With
        // halfWidth 2 that is 2 well inside the spectrum and 1 at k = 1.
        const int others = std::min(bins - 1, k + halfWidth) - std::max(0, k - halfWidth) - 2;
        const double rest = sums[k] - r[k - 1] - r[k] - r[k + 1];
        // Where others is 0 the floating-point division gives no trap, and the test others > 0
        // clears the result. The tests are joined by & rather than && so that none is skipped by a
        // jump.
        peak[k] = static_cast<long long>(!(r[k] <= r[k - 1])) & static_cast<long long>(!(r[k] <= r[k + 1])) &
                  static_cast<long long>(others > 0) & static_cast<long long>(r[k] > 3.0 * rest / others);
    }
}

// Adds to the marks already in tonal without clearing any. sums and peaks are scratch that must
// already hold at least bins elements, since they are not resized here, and halfWidth must not
// exceed bins, as the first sum reads that many.
void markProminentPeaks(const Signal32& magnitudes, int halfWidth, Signal32& tonal, std::vector<double>& sums,
                        std::vector<long long>& peaks)
{
    const int channels = magnitudes.getNumChannels();
    const int bins = magnitudes.getNumSamples();
    if (halfWidth < 2 || bins < 3)
        return;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = magnitudes.getReadPointer(c);
        float* t = tonal.getWritePointer(c);
        // The running sums are added in one chain; the tests follow in a pass of their own, so that
        // the chain does not wait on their branches.
        double sum = 0.0;
        for (int k = 0; k < halfWidth; ++k)
            sum += r[k];
        // Before bin k is stored, the bin entering its window is added and the one leaving is
        // taken away. With halfWidth 2 and k 3, r[5] enters and r[0] leaves, so sum covers bins 1
        // to 5.
        for (int k = 0; k < bins; ++k)
        {
            if (k + halfWidth < bins)
                sum += r[k + halfWidth];
            if (k > halfWidth)
                sum -= r[k - halfWidth - 1];
            sums[static_cast<size_t>(k)] = sum;
        }
        prominentMaxima(r, sums.data(), bins, halfWidth, peaks.data());
        // The first and last bins are left out, since prominentMaxima does not write their flags;
        // this also keeps the marks on k - 1 and k + 1 in range.
        for (int k = 1; k + 1 < bins; ++k)
            if (peaks[static_cast<size_t>(k)] != 0)
                t[k - 1] = t[k] = t[k + 1] = 1.0f;
    }
}

// Eight separate float sums spell out an order of additions that vectorises without the compiler
// having to regroup them. They are joined in double, as is the tail of up to seven values.
VELMOR_CLONES_WIDE double squaredDistance(const float* a, const float* b, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float d = a[i + j] - b[i + j];
            lanes[j] += d * d;
        }
    double sum = 0.0;
    for (float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

// Returns 0 for an empty array. NaN values are passed over, because std::max keeps its first
// argument when the comparison is false.
VELMOR_CLONES_WIDE float largestMagnitudeOf(const float* x, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] = std::max(lanes[j], std::abs(x[i + j]));
    for (; i < n; ++i)
        lanes[0] = std::max(lanes[0], std::abs(x[i]));
    return *std::max_element(lanes, lanes + 8);
}

// Computes forward[i] = max(x[i], a * forward[i - 1]) and the mirror image from the end with c.
// Each value depends on the one before, so four parts run side by side as if independent, and the
// influence across their borders is mended afterwards. n must be at least 4 so that no part is
// empty, the factors must not be negative, and the outputs must not overlap x.
void decayBothWays(const float* x, int n, float a, float c, float* forward, float* backward)
{
    constexpr int parts = 4;
    int starts[parts + 1];
    for (int s = 0; s <= parts; ++s)
        starts[s] = static_cast<int>(static_cast<long long>(n) * s / parts);
    const int length = starts[1] - starts[0];
    float f[parts];
    float b[parts];
    for (int s = 0; s < parts; ++s)
    {
        f[s] = forward[starts[s]] = x[starts[s]];
        b[s] = backward[starts[s + 1] - 1] = x[starts[s + 1] - 1];
    }
    for (int k = 1; k < length; ++k)
        for (int s = 0; s < parts; ++s)
        {
            const int i = starts[s] + k;
            const int j = starts[s + 1] - 1 - k;
            f[s] = forward[i] = std::max(x[i], a * f[s]);
            b[s] = backward[j] = std::max(x[j], c * b[s]);
        }
    // The last quarters may be a value longer.
    for (int s = 0; s < parts; ++s)
        for (int k = length; k < starts[s + 1] - starts[s]; ++k)
        {
            const int i = starts[s] + k;
            const int j = starts[s + 1] - 1 - k;
            f[s] = forward[i] = std::max(x[i], a * f[s]);
            b[s] = backward[j] = std::max(x[j], c * b[s]);
        }
    // Goes upwards, so that the value carried in is already mended. With a = 0.5 and parts of two
    // values, an 8 at the start followed by zeros gives 8, 4 in the first part, then 2, 1 and 0.5,
    // 0.25 carried into the next ones.
    for (int s = 1; s < parts; ++s)
    {
        float carried = forward[starts[s] - 1];
        for (int i = starts[s]; i < starts[s + 1]; ++i)
        {
            carried = a * carried;
            // Once the part's own value is at least the carried one, it stays so from there on, as
            // both shrink by the same factor; the rest of the part is already right.
            if (!(forward[i] < carried))
                break;
            forward[i] = carried;
        }
    }
    // The mirror of the loop above: it goes downwards, as each part takes its carry from the first
    // value of the part after it.
    for (int s = parts - 2; s >= 0; --s)
    {
        float carried = backward[starts[s + 1]];
        for (int j = starts[s + 1] - 1; j >= starts[s]; --j)
        {
            carried = c * carried;
            if (!(backward[j] < carried))
                break;
            backward[j] = carried;
        }
    }
}

// ahead[i] is the maximum from the start of i's block to i, and behind[i] that from i to the
// block's end. The larger of behind[i] and ahead[i + block - 1] is then the maximum of the block
// values from i on: with block 3 and i 1, they cover 1 to 2 and 3. block must be at least 1.
void blockMaxima(const float* x, int n, int block, float* ahead, float* behind)
{
    const auto single = [&](int b)
    {
        const int e = std::min(n, b + block);
        float f = ahead[b] = x[b];
        float g = behind[e - 1] = x[e - 1];
        for (int k = b + 1; k < e; ++k)
        {
            f = ahead[k] = std::max(f, x[k]);
            g = behind[b + e - 1 - k] = std::max(g, x[b + e - 1 - k]);
        }
    };
    int b = 0;
    // Two blocks are run together so that four chains of maxima overlap instead of each waiting on
    // its last result; single takes a block left over, which may be short.
    for (; b + 2 * block <= n; b += 2 * block)
    {
        const int c = b + block;
        const int e = c + block;
        float f = ahead[b] = x[b];
        float g = behind[c - 1] = x[c - 1];
        float f1 = ahead[c] = x[c];
        float g1 = behind[e - 1] = x[e - 1];
        for (int k = 1; k < block; ++k)
        {
            f = ahead[b + k] = std::max(f, x[b + k]);
            g = behind[c - 1 - k] = std::max(g, x[c - 1 - k]);
            f1 = ahead[c + k] = std::max(f1, x[c + k]);
            g1 = behind[e - 1 - k] = std::max(g1, x[e - 1 - k]);
        }
    }
    for (; b < n; b += block)
        single(b);
}

#if VELMOR_DECLICK_AVX2

// Computes eight successive errors, errors[i] being the sum of a[j] * y[i - j] for j from 0 to p.
// The values from y[-p] to y[7] must be readable.
__attribute__((target("avx2"))) void predictionErrorsAvx2(const double* a, int p, const float* y, double* errors)
{
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
    {
        const __m256d aj = _mm256_set1_pd(a[j]);
        low = _mm256_add_pd(low, _mm256_mul_pd(aj, _mm256_cvtps_pd(_mm_loadu_ps(y - j))));
        high = _mm256_add_pd(high, _mm256_mul_pd(aj, _mm256_cvtps_pd(_mm_loadu_ps(y + 4 - j))));
    }
    _mm256_storeu_pd(errors, low);
    _mm256_storeu_pd(errors + 4, high);
}

/** firstCovarianceRow's lags from k on, eight at a time so that eight chains of additions overlap;
    returns the first lag left. */
__attribute__((target("avx2"))) int covarianceRowAvx2(const double* x, int n, int p, int k, double* row)
{
    for (; k + 7 <= p; k += 8)
        covarianceLagsAvx2<8>(x, n, p, k, row);
    for (; k + 3 <= p; k += 4)
        covarianceLagsAvx2<4>(x, n, p, k, row);
    return k;
}
#endif

// row[k] is the sum of x[i] * x[i - k] for i from p to n - 1, so each lag has the same n - p
// products. With p 2 and n 5, row[1] is x[2]x[1] + x[3]x[2] + x[4]x[3]. The wide loops take lags
// from 0 up and the later loops go on from the k they leave.
void firstCovarianceRow(const double* x, int n, int p, double* row)
{
    const double* head = x + p;
    const int count = n - p;
    int k = 0;
#if VELMOR_DECLICK_AVX2
    if (haveAvx2)
        k = covarianceRowAvx2(x, n, p, k, row);
#endif
#if defined(__SSE2__)
    for (; k + 1 <= p; k += 2)
    {
        const double* b = x + p - k;
        const double* b1 = b - 1;
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        __m128d low1 = _mm_setzero_pd();
        __m128d high1 = _mm_setzero_pd();
        int t = 0;
        for (; t + 4 <= count; t += 4)
        {
            const __m128d a0 = _mm_loadu_pd(head + t);
            const __m128d a1 = _mm_loadu_pd(head + t + 2);
            low = _mm_add_pd(low, _mm_mul_pd(a0, _mm_loadu_pd(b + t)));
            high = _mm_add_pd(high, _mm_mul_pd(a1, _mm_loadu_pd(b + t + 2)));
            low1 = _mm_add_pd(low1, _mm_mul_pd(a0, _mm_loadu_pd(b1 + t)));
            high1 = _mm_add_pd(high1, _mm_mul_pd(a1, _mm_loadu_pd(b1 + t + 2)));
        }
        double sums[4];
        double sums1[4];
        _mm_storeu_pd(sums, low);
        _mm_storeu_pd(sums + 2, high);
        _mm_storeu_pd(sums1, low1);
        _mm_storeu_pd(sums1 + 2, high1);
        for (; t < count; ++t)
        {
            sums[0] += head[t] * b[t];
            sums1[0] += head[t] * b1[t];
        }
        // The four partial sums are joined in the same grouping as in the plain loop below, which
        // handles the last lag when an odd number is left.
        row[k] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        row[k + 1] = (sums1[0] + sums1[1]) + (sums1[2] + sums1[3]);
    }
#endif
    for (; k <= p; ++k)
    {
        const double* b = x + p - k;
        double sums[4] = {};
        int t = 0;
        for (; t + 4 <= count; t += 4)
            for (int l = 0; l < 4; ++l)
                sums[l] += head[t + l] * b[t + l];
        for (; t < count; ++t)
            sums[0] += head[t] * b[t];
        row[k] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }
}

#if VELMOR_DECLICK_AVX2
#endif

// Takes the share of column b out of the rows b + 1 to last of a band matrix, as one step of its
// factorisation. Only entries right of column b change, so the factor row[a - b] stays intact
// while it is used.
void takeColumn(double* band, int width, int b, int last, const double* column)
{
    for (int a = b + 1; a <= last; ++a)
    {
        double* row = band + static_cast<size_t>(a) * static_cast<size_t>(width);
        // column is held backwards, the value for row r at last - r, so that it runs the same way
        // as the band's rows. With b 2, last 5 and a 4, row[0] uses column[1], for row 4, and
        // row[1] uses column[2], for row 3.
        const double* other = column + last - a;
        const double factor = row[a - b];
        int j = 0;
#if defined(__SSE2__)
        const __m128d f = _mm_set1_pd(factor);
        for (; j + 2 <= a - b; j += 2)
            _mm_storeu_pd(row + j, _mm_sub_pd(_mm_loadu_pd(row + j), _mm_mul_pd(_mm_loadu_pd(other + j), f)));
#endif
        for (; j < a - b; ++j)
            row[j] -= other[j] * factor;
    }
}

#if VELMOR_DECLICK_AVX2
// The same update as takeColumn, four entries at a time; the entries do not depend on each other,
// so no sums have to be regrouped.
__attribute__((target("avx2"))) void takeColumnAvx2(double* band, int width, int b, int last, const double* column)
{
    for (int a = b + 1; a <= last; ++a)
    {
        double* row = band + static_cast<size_t>(a) * static_cast<size_t>(width);
        const double* other = column + last - a;
        const double factor = row[a - b];
        const __m256d f = _mm256_set1_pd(factor);
        int j = 0;
        for (; j + 4 <= a - b; j += 4)
            _mm256_storeu_pd(row + j,
                             _mm256_sub_pd(_mm256_loadu_pd(row + j), _mm256_mul_pd(_mm256_loadu_pd(other + j), f)));
        for (; j < a - b; ++j)
            row[j] -= other[j] * factor;
    }
}
#endif

#if VELMOR_DECLICK_AVX2
// Adds to the sums already in the lanes, so the caller must set them before the first call. Only
// whole groups of eight are taken; the return value is the first index left for the caller to add.
__attribute__((target("avx2"))) int periodLanesAvx2(const float* context, const float* held, const float* copy,
                                                    int span, float* crossLanes, float* energyLanes)
{
    __m256 cross = _mm256_loadu_ps(crossLanes);
    __m256 energy = _mm256_loadu_ps(energyLanes);
    int j = 0;
    for (; j + 8 <= span; j += 8)
    {
        const __m256 c = _mm256_loadu_ps(copy + j);
        cross = _mm256_add_ps(cross, _mm256_mul_ps(_mm256_loadu_ps(context + j), c));
        energy = _mm256_add_ps(energy, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(held + j), c), c));
    }
    _mm256_storeu_ps(crossLanes, cross);
    _mm256_storeu_ps(energyLanes, energy);
    return j;
}
#endif

#if VELMOR_DECLICK_AVX2
// Computes four successive errors of x less mean, reading from x[-p] to x[3]. The mean is
// subtracted in float, before the widening to double.
__attribute__((target("avx2"))) void filterLanesAvx2(const double* a, int p, const float* x, float mean, double* errors)
{
    const __m128 m = _mm_set1_ps(mean);
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
        sum = _mm256_add_pd(sum,
                            _mm256_mul_pd(_mm256_set1_pd(a[j]), _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(x - j), m))));
    _mm256_storeu_pd(errors, sum);
}

// Runs the filter the other way, on the values ahead: out[i] is the sum of a[j] * e[i + j], so e
// must be readable up to e[p + 3].
__attribute__((target("avx2"))) void backwardLanesAvx2(const double* a, int p, const double* e, double* out)
{
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j <= p; ++j)
        sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(a[j]), _mm256_loadu_pd(e + j)));
    _mm256_storeu_pd(out, sum);
}
#endif

/** Takes from sums (a lane a column of a factor's inverse) the products of row k of the factor
    (diagonal first) with the columns' values in rows from to k - 1, held varianceColumns lanes a
    row in columns, each lane in the order of the rows. */
inline void columnLanes(const double* row, int k, int from, const double* columns, double* sums)
{
    for (int b = from; b < k; ++b)
        for (int l = 0; l < varianceColumns; ++l)
            sums[l] -= row[k - b] * columns[b * varianceColumns + l];
}

#if VELMOR_DECLICK_AVX2
// Does the work of columnLanes with the sums held in two registers throughout; each lane still
// subtracts its products in the order of the rows.
__attribute__((target("avx2"))) void columnLanesAvx2(const double* row, int k, int from, const double* columns,
                                                     double* sums)
{
    static_assert(varianceColumns == 8, "two registers of lanes");
    __m256d low = _mm256_loadu_pd(sums);
    __m256d high = _mm256_loadu_pd(sums + 4);
    for (int b = from; b < k; ++b)
    {
        const __m256d r = _mm256_set1_pd(row[k - b]);
        low = _mm256_sub_pd(low, _mm256_mul_pd(r, _mm256_loadu_pd(columns + b * varianceColumns)));
        high = _mm256_sub_pd(high, _mm256_mul_pd(r, _mm256_loadu_pd(columns + b * varianceColumns + 4)));
    }
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
}
#endif

// Finds the squared length of each column of the inverse of a lower band factor L, which is the
// diagonal of the inverse of L times its transpose. Each column is solved by forward substitution,
// varianceColumns at a time. For L with rows 2 and 1, 4, column 0 is 0.5, -0.125 and gives
// 0.265625; column 1 is 0.25 and gives 0.0625. The diagonals must not be zero, and columns needs m
// * varianceColumns elements.
void inverseColumnNorms(const double* band, int width, int m, int p, double* columns, double* variances)
{
    const auto rowOf = [&](int k) { return band + static_cast<size_t>(k) * static_cast<size_t>(width); };
    for (int i = 0; i < m; i += varianceColumns)
    {
        const int lanes = std::min(varianceColumns, m - i);
        double norms[varianceColumns] = {};
        // Lanes past the last column take zeros, so that they stay finite.
        for (int k = i; k < m; ++k)
            for (int l = lanes; l < varianceColumns; ++l)
                columns[k * varianceColumns + l] = 0.0;
        for (int l = 0; l < lanes; ++l)
        {
            // A column of the inverse is zero above its own diagonal, so it starts here with the
            // reciprocal. The elements above it in columns are not written and must not be read.
            const double v = 1.0 / rowOf(i + l)[0];
            columns[(i + l) * varianceColumns + l] = v;
            norms[l] = v * v;
        }
        for (int k = i + 1; k < m; ++k)
        {
            const double* row = rowOf(k);
            double sums[varianceColumns] = {};
            // A column takes its sums from its own row on: below the last column's first row,
            // lane by lane.
            int b = std::max(i, k - p);
            for (; b < std::min(k, i + varianceColumns - 1); ++b)
                for (int l = 0; l <= b - i; ++l)
                    sums[l] -= row[k - b] * columns[b * varianceColumns + l];
#if VELMOR_DECLICK_AVX2
            if (haveAvx2)
                columnLanesAvx2(row, k, b, columns, sums);
            else
#endif
                columnLanes(row, k, b, columns, sums);
            // Only columns that started above row k are solved here; the column that starts at k
            // already has its reciprocal, which must not be overwritten.
            for (int l = 0; l < std::min(lanes, k - i); ++l)
            {
                const double v = sums[l] / row[0];
                columns[k * varianceColumns + l] = v;
                norms[l] += v * v;
            }
        }
        std::copy(norms, norms + lanes, variances + i);
    }
}
} // namespace velmor::audio::vizivoder
