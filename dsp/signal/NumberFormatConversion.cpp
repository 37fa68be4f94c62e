// The converters are the inner loops of every file read and write; see VectorOperations.cpp.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/signal/NumberFormatConversion.h"

#include "core/localization/Translator.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/VectorOperations.h"

#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <stdexcept>

// Byte swapping in load and store happens just for big-endian data, and the stereo vector paths
// move registers straight to and from memory. On a big-endian machine both would deliver reversed
// samples.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the native sample order is assumed little-endian");

namespace velmor::audio
{
namespace
{
using Byte = unsigned char;

// T must be an integer of 2, 4 or 8 bytes. A float argument would be converted by value instead of
// having its bits reversed, so callers move float samples through unsigned integers of the same
// width.
template <typename T> inline T swapBytes(T v)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(v));
    else
        return static_cast<T>(__builtin_bswap64(v));
}

// Copies the bytes because p need not be aligned for T: 24-bit samples, for example, start at
// multiples of three bytes. Reading through a cast pointer would be undefined there.
template <typename T, bool bigEndian> inline T load(const Byte* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return bigEndian ? swapBytes(v) : v;
}

// The mirror of load: the swap happens on the value, before the bytes go to a place that may be
// unaligned.
template <typename T, bool bigEndian> inline void store(Byte* p, T v)
{
    if (bigEndian)
        v = swapBytes(v);
    std::memcpy(p, &v, sizeof(T));
}

// Round to nearest, ties to even, in the current (default) rounding mode: adding and removing
// 1.5 * 2^mantissa bits drops the fraction. Valid for |v| < 2^22 (float) and 2^51 (double).
inline float roundToInteger(float v)
{
    // This is 1.5 * 2^23, where neighbouring floats lie 1 apart, so the addition itself rounds:
    // 2.5 becomes 12582914 and then 2, while 3.5 becomes 4. The extra half keeps negative values
    // in the same spacing. The compiler must not cancel the constant algebraically, or nothing is
    // rounded.
    constexpr float magic = 12582912.0f;
    return (v + magic) - magic;
}

inline double roundToInteger(double v)
{
    // 1.5 * 2^52, the same step for double. Its range covers full-scale 24-bit and 32-bit samples,
    // which the float version does not.
    constexpr double magic = 6755399441055744.0;
    return (v + magic) - magic;
}

// Infinities end at the limits, but not-a-number fails both comparisons and comes back unchanged.
// The writers therefore apply numberOrZero first.
template <typename T> inline T clampValue(T v, T low, T high)
{
    return v < low ? low : (v > high ? high : v);
}

// Not-a-number has no integer sample; it is stored as silence.
template <typename T> inline T numberOrZero(T v)
{
    return v == v ? v : T(0);
}

// Powers of two, so the scaling itself adds no rounding error. The most negative sample becomes
// exactly -1 and the most positive 8-bit or 16-bit one stays just below 1, as in 32767 / 32768 =
// 0.99997.
constexpr float scale7 = 1.0f / 128.0f;
constexpr float scale15 = 1.0f / 32768.0f;
constexpr float scale31 = 1.0f / 2147483648.0f;

// 8-bit unsigned samples have their zero at 128, the WAV convention.
void readUnsigned8(const void* source, float* destination, int count, int stride)
{
    const Byte* in = static_cast<const Byte*>(source);
    // The index is widened before it is multiplied, so a long block with many channels cannot
    // overflow int. Byte 0 gives -1, byte 128 gives 0 and byte 255 gives 127 / 128 = 0.9921875.
    for (int i = 0; i < count; ++i)
        destination[i] =
            static_cast<float>(static_cast<int>(in[static_cast<std::ptrdiff_t>(i) * stride]) - 128) * scale7;
}

void writeUnsigned8(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    for (int i = 0; i < count; ++i)
    {
        // The offset goes in before clamping, so the limits are those of the stored byte: -1 gives
        // 0, silence gives 128, and 1 gives 256, which is held at 255.
        const float v = clampValue(numberOrZero(source[i]) * 128.0f + 128.0f, 0.0f, 255.0f);
        out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<Byte>(static_cast<int>(roundToInteger(v)));
    }
}

void readSigned8(const void* source, float* destination, int count, int stride)
{
    const auto* in = static_cast<const std::int8_t*>(source);
    // The stored zero is already 0 here, so no offset is removed: -128 gives -1 and 127 gives
    // 0.9921875.
    for (int i = 0; i < count; ++i)
        destination[i] = static_cast<float>(in[static_cast<std::ptrdiff_t>(i) * stride]) * scale7;
}

void writeSigned8(const float* source, void* destination, int count, int stride)
{
    auto* out = static_cast<std::int8_t*>(destination);
    for (int i = 0; i < count; ++i)
    {
        // The range is lopsided: 1.0 scales to 128, which has no signed 8-bit value, and
        // converting it unclamped would be undefined. It is stored as 127.
        const float v = clampValue(numberOrZero(source[i]) * 128.0f, -128.0f, 127.0f);
        out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<std::int8_t>(roundToInteger(v));
    }
}

template <bool bigEndian> void readSigned16(const void* source, float* destination, int count, int stride)
{
    const Byte* in = static_cast<const Byte*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 2;
    for (int i = 0; i < count; ++i)
    {
        // The bytes are put in order as unsigned bits and only then read as signed. Big-endian
        // bytes 80 00 become 0x8000, that is -32768, and so -1.0.
        const auto v = static_cast<std::int16_t>(load<std::uint16_t, bigEndian>(in + i * step));
        destination[i] = static_cast<float>(v) * scale15;
    }
}

// The order matters: not-a-number is removed before the clamp, which would let it through, and the
// clamp comes before the rounding, which is valid only below 2^22. 0.5 gives 16384 and 1.0 gives
// 32767. Results must match eightToSigned16, since one block can pass through both.
inline std::int16_t toSigned16(float v)
{
    return static_cast<std::int16_t>(roundToInteger(clampValue(numberOrZero(v) * 32768.0f, -32768.0f, 32767.0f)));
}

/** Eight samples from in to 16 bits, as toSigned16 does it. The compiler keeps the clamping and
    the not-a-number test scalar (they are comparisons that may trap), so the vector steps are
    written out. */
inline __m128i eightToSigned16(const float* in)
{
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    // Unaligned loads, because the source may begin at any sample of a channel, such as the start
    // offset of writeInterleaved.
    __m128 a = _mm_loadu_ps(in);
    __m128 b = _mm_loadu_ps(in + 4);
    // Not-a-number becomes 0; the conversion rounds to nearest, ties to even.
    a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), scale), low), high);
    // Comparing a lane with itself gives all ones, or all zeros for not-a-number, so the AND keeps
    // the sample or leaves 0.
    b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), scale), low), high);
    // The saturating pack does not replace the clamp. A float too large for 32 bits converts to
    // the most negative integer, so a huge positive sample would be packed as -32768. The four
    // values of a come first.
    return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

template <bool bigEndian> void writeSigned16(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 2;
    // Converted a piece at a time, eight samples per step, into contiguous values, and only then
    // spread to the interleaved places.
    constexpr int piece = 256;
    // The vector loop stores with an instruction that requires 16-byte alignment. It advances by
    // eight 2-byte values from the aligned start, so each store meets that.
    alignas(16) std::int16_t converted[piece];
    for (int first = 0; first < count; first += piece)
    {
        // The last piece may be shorter: 601 samples are taken as 256, 256 and 89, and the 89 as
        // eleven vector steps and one scalar step.
        const int n = count - first < piece ? count - first : piece;
        const float* in = source + first;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(converted + i), eightToSigned16(in + i));
        for (; i < n; ++i)
            converted[i] = toSigned16(in[i]);
        // Only this channel's two bytes in each frame are written, which lets the caller fill the
        // other channels in separate calls. With stride 2 the second piece begins at byte 256 * 4
        // = 1024.
        Byte* at = out + static_cast<std::ptrdiff_t>(first) * step;
        for (int i = 0; i < n; ++i)
            store<std::uint16_t, bigEndian>(at + i * step, static_cast<std::uint16_t>(converted[i]));
    }
}

// Both channels of a stereo block at once: the converted vectors are interleaved in registers
// instead of being stored two bytes at a time.
void writeStereoSigned16(const float* left, const float* right, void* destination, int count)
{
    Byte* out = static_cast<Byte*>(destination);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i l = eightToSigned16(left + i);
        const __m128i r = eightToSigned16(right + i);
        // A frame takes four bytes. The low unpack yields l0 r0 l1 r1 l2 r2 l3 r3, which fills 16
        // bytes, and the high unpack yields frames 4 to 7 for the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(l, r));
    }
    // Up to seven frames remain; toSigned16 rounds them just as the vector steps do.
    for (; i < count; ++i)
    {
        store<std::int16_t, false>(out + 4 * i, toSigned16(left[i]));
        store<std::int16_t, false>(out + 4 * i + 2, toSigned16(right[i]));
    }
}

// Stereo 16-bit frames to both channels at once: four frames per step, each 32-bit lane
// holding one frame, the left sample in its low half.
void readStereoSigned16(const void* source, float* left, float* right, int count)
{
    const Byte* in = static_cast<const Byte*>(source);
    const __m128 scale = _mm_set1_ps(scale15);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        // Shifting left drops the right sample, and the arithmetic shift back extends the sign of
        // the left one. A lane of 0x0001FFFF gives left -1 and right 1.
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(frames, 16), 16);
        const __m128i r = _mm_srai_epi32(frames, 16);
        _mm_storeu_ps(left + i, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + i, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
    // Up to three frames are left; a full 16-byte load here would run past the source.
    for (; i < count; ++i)
    {
        left[i] = static_cast<float>(load<std::int16_t, false>(in + 4 * i)) * scale15;
        right[i] = static_cast<float>(load<std::int16_t, false>(in + 4 * i + 2)) * scale15;
    }
}

// Stereo float frames split into, or made from, the two channels, bit for bit.
void readStereoFloat32(const void* source, float* left, float* right, int count)
{
    const Byte* in = static_cast<const Byte*>(source);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * i));
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(in + 8 * i + 16));
        // a holds l0 r0 l1 r1 and b holds l2 r2 l3 r3. Lanes 0 and 2 of both make the left
        // channel, lanes 1 and 3 the right.
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; i < count; ++i)
    {
        // Copying bytes leaves the bit pattern alone, including that of not-a-number, and asks for
        // no alignment.
        std::memcpy(left + i, in + 8 * i, 4);
        std::memcpy(right + i, in + 8 * i + 4, 4);
    }
}

void writeStereoFloat32(const float* left, const float* right, void* destination, int count)
{
    Byte* out = static_cast<Byte*>(destination);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        // The low unpack gives l0 r0 l1 r1 and the high one l2 r2 l3 r3, four frames of eight
        // bytes in stored order.
        _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(reinterpret_cast<float*>(out + 8 * i + 16), _mm_unpackhi_ps(l, r));
    }
    for (; i < count; ++i)
    {
        std::memcpy(out + 8 * i, left + i, 4);
        std::memcpy(out + 8 * i + 4, right + i, 4);
    }
}

// The 24 bits become the top of a 32-bit value, scaled like 32-bit samples.
template <bool bigEndian> inline std::int32_t assemble24(const Byte* p)
{
    // Each byte becomes unsigned before the shift, since a byte of 128 or more moved up 24 places
    // would overflow int. Bytes FF FF FF give 0xFFFFFF00, or -256, which scales to -1 / 8388608.
    if (bigEndian)
        return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                         (std::uint32_t(p[2]) << 8));
    return static_cast<std::int32_t>((std::uint32_t(p[2]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[0]) << 8));
}

template <bool bigEndian> void readSigned24(const void* source, float* destination, int count, int stride)
{
    // The last sample is read after the loop without a further test, so an empty request has to
    // leave here.
    if (count <= 0)
        return;
    const Byte* in = static_cast<const Byte*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 3;
    // A four-byte load reads one byte of the next stored sample, so all but the last sample take it.
    int i = 0;
    for (; i < count - 1; ++i)
    {
        const std::uint32_t word = load<std::uint32_t, false>(in + i * step);
        // Both forms discard the neighbour's byte. Little-endian data holds it at the top, where
        // the shift pushes it out; after the swap of big-endian data it sits at the bottom, where
        // the mask clears it. Big-endian 80 00 00 gives 0x80000000, so -1.0.
        const std::uint32_t bits = bigEndian ? (__builtin_bswap32(word) & 0xFFFFFF00u) : (word << 8);
        destination[i] = static_cast<float>(static_cast<std::int32_t>(bits)) * scale31;
    }
    // Here i is count - 1. This sample may end the buffer, so exactly its three bytes are read.
    destination[i] = static_cast<float>(assemble24<bigEndian>(in + i * step)) * scale31;
}

// Rounded at 24-bit precision: truncating a 32-bit rounding would bias every sample by half a step.
template <bool bigEndian> void writeSigned24(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 3;
    for (int i = 0; i < count; ++i)
    {
        // Computed in double because the values reach 2^23, beyond the 2^22 up to which the float
        // rounding holds.
        const double v = clampValue(static_cast<double>(numberOrZero(source[i])) * 8388608.0, -8388608.0, 8388607.0);
        // Going through a signed integer gives negative values their two's complement bits, whose
        // low three bytes are the sample: -1.0 becomes 0xFF800000, stored little-endian as 00 00
        // 80.
        const auto t = static_cast<std::uint32_t>(static_cast<std::int32_t>(roundToInteger(v)));
        Byte* p = out + i * step;
        p[bigEndian ? 2 : 0] = static_cast<Byte>(t);
        p[1] = static_cast<Byte>(t >> 8);
        p[bigEndian ? 0 : 2] = static_cast<Byte>(t >> 16);
    }
}

template <bool bigEndian> void readSigned32(const void* source, float* destination, int count, int stride)
{
    const Byte* in = static_cast<const Byte*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 4;
    for (int i = 0; i < count; ++i)
    {
        const auto v = static_cast<std::int32_t>(load<std::uint32_t, bigEndian>(in + i * step));
        // A float keeps 24 significant bits, so large samples are rounded on reading: 2147483647
        // becomes exactly 1.0.
        destination[i] = static_cast<float>(v) * scale31;
    }
}

template <bool bigEndian> void writeSigned32(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 4;
    for (int i = 0; i < count; ++i)
    {
        // The upper limit 2147483647 has no float of its own; the nearest is 2^31, which no longer
        // fits the integer. Double holds the limit exactly.
        const double v =
            clampValue(static_cast<double>(numberOrZero(source[i])) * 2147483648.0, -2147483648.0, 2147483647.0);
        const auto t = static_cast<std::int32_t>(roundToInteger(v));
        store<std::uint32_t, bigEndian>(out + i * step, static_cast<std::uint32_t>(t));
    }
}

template <bool bigEndian> void readFloat32(const void* source, float* destination, int count, int stride)
{
    // An empty request would give the decimation below a length of 1 - stride.
    if (count <= 0)
        return;
    if (!bigEndian)
    {
        const float* in = static_cast<const float*>(source);
        // Native floats need no conversion, so a lone channel is copied and an interleaved one is
        // picked out by decimation. The length ends at the last wanted sample: 4 samples at stride
        // 2 span 7 elements, indices 0, 2, 4 and 6.
        if (stride == 1)
            vo::copy(in, destination, count);
        else
            vo::decimate(in, (count - 1) * stride + 1, destination, stride, 0);
        return;
    }
    const Byte* in = static_cast<const Byte*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 4;
    for (int i = 0; i < count; ++i)
    {
        // The swap is done on integer bits. Before it the bytes are not yet a meaningful float,
        // and treating them as one could alter them.
        const std::uint32_t bits = load<std::uint32_t, true>(in + i * step);
        std::memcpy(destination + i, &bits, 4);
    }
}

template <bool bigEndian> void writeFloat32(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 4;
    for (int i = 0; i < count; ++i)
    {
        // Nothing is clamped or replaced here, so samples beyond full scale and not-a-number reach
        // the destination with their bits unchanged.
        std::uint32_t bits;
        std::memcpy(&bits, source + i, 4);
        store<std::uint32_t, bigEndian>(out + i * step, bits);
    }
}

template <bool bigEndian> void readFloat64(const void* source, float* destination, int count, int stride)
{
    const Byte* in = static_cast<const Byte*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 8;
    for (int i = 0; i < count; ++i)
    {
        const std::uint64_t bits = load<std::uint64_t, bigEndian>(in + i * step);
        double v;
        std::memcpy(&v, &bits, 8);
        // Narrowing to float drops the precision a double holds beyond 24 significant bits.
        destination[i] = static_cast<float>(v);
    }
}

template <bool bigEndian> void writeFloat64(const float* source, void* destination, int count, int stride)
{
    Byte* out = static_cast<Byte*>(destination);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 8;
    for (int i = 0; i < count; ++i)
    {
        // Widening is exact, so a sample written here and read back with readFloat64 has the same
        // value.
        const double v = source[i];
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        store<std::uint64_t, bigEndian>(out + i * step, bits);
    }
}

// The reader and writer for one format and byte order, kept as a pair so that setFormat installs
// matching directions.
struct Converters
{
    NumberFormatConversion::Reader reader;
    NumberFormatConversion::Writer writer;
};

// Indexed by the format value, then by big-endian.
constexpr Converters converterTable[][2] = {
    {{readUnsigned8, writeUnsigned8}, {readUnsigned8, writeUnsigned8}},
    {{readSigned8, writeSigned8}, {readSigned8, writeSigned8}},
    {{readSigned16<false>, writeSigned16<false>}, {readSigned16<true>, writeSigned16<true>}},
    {{readSigned24<false>, writeSigned24<false>}, {readSigned24<true>, writeSigned24<true>}},
    {{readSigned32<false>, writeSigned32<false>}, {readSigned32<true>, writeSigned32<true>}},
    {{readFloat32<false>, writeFloat32<false>}, {readFloat32<true>, writeFloat32<true>}},
    {{readFloat64<false>, writeFloat64<false>}, {readFloat64<true>, writeFloat64<true>}},
};

// Taken from the table itself, so the bounds check in setFormat follows when a row is added.
constexpr int numFormats = static_cast<int>(sizeof(converterTable) / sizeof(converterTable[0]));
// Both tables are indexed by the same format value, so a new format needs a row in each. This
// compares only their lengths; the order has to be kept by hand.
static_assert(numFormats == sizeof(numberFormatBytesPerSample) / sizeof(numberFormatBytesPerSample[0]));
} // namespace

void NumberFormatConversion::setFormat(NumberFormat format, bool bigEndian)
{
    m_format = format;
    m_bigEndian = bigEndian;
    // The enumeration has a fixed underlying type, so a stored integer such as 7 can arrive here
    // as a format without a table row.
    const int index = static_cast<int>(format);
    if (index < 0 || index >= numFormats)
    {
        m_bytesPerSample = 0;
        return;
    }
    m_bytesPerSample = numberFormatBytesPerSample[index];
    // The 8-bit rows hold the same pair twice, since single bytes have no order.
    const Converters& converters = converterTable[index][bigEndian ? 1 : 0];
    m_reader = converters.reader;
    m_writer = converters.writer;
}

void NumberFormatConversion::read(const void* source, float* destination, int count, int stride) const
{
    // Tested before the count, so a forgotten setFormat shows up even on an empty read.
    if (m_reader == nullptr)
        throw std::logic_error("NumberFormatConversion: no format set");
    // The converters are called only with a positive count.
    if (count > 0)
        m_reader(source, destination, count, stride);
}

void NumberFormatConversion::write(const float* source, void* destination, int count, int stride) const
{
    if (m_writer == nullptr)
        throw std::logic_error("NumberFormatConversion: no format set");
    if (count > 0)
        m_writer(source, destination, count, stride);
}

void NumberFormatConversion::writeInterleaved(const Signal32& block, void* destination) const
{
    writeInterleaved(block, 0, block.getNumSamples(), destination);
}

void NumberFormatConversion::writeInterleaved(const Signal32& block, int start, int count, void* destination) const
{
    if (m_writer == nullptr)
        throw std::logic_error("NumberFormatConversion: no format set");
    const int channels = block.getNumChannels();
    if (count <= 0)
        return;
    // The stereo routines write native byte order only, so big-endian data takes the general path
    // below. They replace two strided passes over the destination with one.
    if (channels == 2 && m_format == NumberFormat::signed16 && !m_bigEndian)
    {
        writeStereoSigned16(block.getReadPointer(0) + start, block.getReadPointer(1) + start, destination, count);
        return;
    }
    if (channels == 2 && m_format == NumberFormat::float32 && !m_bigEndian)
    {
        writeStereoFloat32(block.getReadPointer(0) + start, block.getReadPointer(1) + start, destination, count);
        return;
    }
    // Channel c begins c samples into the first frame and then advances by whole frames. For
    // 24-bit stereo, channel 1 starts at byte 3 and its samples lie 6 bytes apart.
    for (int c = 0; c < channels; ++c)
        m_writer(block.getReadPointer(c) + start,
                 static_cast<Byte*>(destination) + static_cast<size_t>(c) * m_bytesPerSample, count, channels);
}

void NumberFormatConversion::readInterleaved(const void* source, Signal32& block, int count) const
{
    if (m_reader == nullptr)
        throw std::logic_error("NumberFormatConversion: no format set");
    const int channels = block.getNumChannels();
    if (count <= 0)
        return;
    // The same formats have a fast path as in writeInterleaved. The block is not resized on either
    // path, so each channel must already have room for count samples.
    if (channels == 2 && !m_bigEndian && (m_format == NumberFormat::signed16 || m_format == NumberFormat::float32))
    {
        // Both routines share one signature, so the format only selects which to call.
        auto* const reader = m_format == NumberFormat::signed16 ? readStereoSigned16 : readStereoFloat32;
        reader(source, block.getWritePointer(0), block.getWritePointer(1), count);
        return;
    }
    for (int c = 0; c < channels; ++c)
        m_reader(static_cast<const Byte*>(source) + static_cast<size_t>(c) * m_bytesPerSample, block.getWritePointer(c),
                 count, channels);
}

std::vector<std::pair<NumberFormat, std::string>> NumberFormatConversion::getNumberFormatChoices()
{
    using localization::translate;
    // Each label travels with its format, so a choice must be mapped back through the pair and not
    // its position: 16 bit PCM is at index 1 but has the value 2.
    return {
        {NumberFormat::unsigned8, translate("8 bit PCM")}, {NumberFormat::signed16, translate("16 bit PCM")},
        {NumberFormat::signed24, translate("24 bit PCM")}, {NumberFormat::signed32, translate("32 bit PCM")},
        {NumberFormat::float32, translate("32 bit IEEE")}, {NumberFormat::float64, translate("64 bit IEEE")},
    };
}
} // namespace velmor::audio
