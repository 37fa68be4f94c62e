/*
 * Tests the conversion between float samples and stored PCM or IEEE bytes, in both directions and
 * both byte orders. Four small helpers set up a converter and push a single value through it;
 * storedInteger turns the bytes back into a number, so rounding and clamping can be checked
 * against plain integers. That single-sample result is then the yardstick for long 16-bit rows,
 * and the channel-by-channel calls are the yardstick for the whole-block reader and writer.
 * Buffers are often prefilled with a marker value, so that skipped or stray writes show up. A
 * converter needs setFormat before it converts anything; without it the calls tested here throw
 * std::logic_error.
 */
#include "dsp/signal/NumberFormatConversion.h"
#include "core/localization/Translator.h"
#include "dsp/signal/Signal32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

using velmor::audio::NumberFormat;
using velmor::audio::NumberFormatConversion;
using velmor::audio::Signal32;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Returns a converter with its format already set, little-endian unless the caller asks otherwise.
NumberFormatConversion conversion(NumberFormat format, bool bigEndian = false)
{
    NumberFormatConversion c;
    c.setFormat(format, bigEndian);
    return c;
}

// Stores one sample with a count and stride of 1. The result is exactly as long as the format's
// sample, so comparing it with a byte list also checks the size.
Bytes written(NumberFormat format, bool bigEndian, float value)
{
    const NumberFormatConversion c = conversion(format, bigEndian);
    // The 0xAA filler makes a byte that write leaves alone visible in the comparison.
    Bytes out(static_cast<std::size_t>(c.getBytesPerSample()), 0xAA);
    c.write(&value, out.data(), 1, 1);
    return out;
}

// The reverse of written: decodes one sample from the front of stored, which must hold at least
// one whole sample of the format.
float readBack(NumberFormat format, bool bigEndian, const Bytes& stored)
{
    // No test expects -99, so a read that stores nothing fails the caller's comparison.
    float value = -99.0f;
    conversion(format, bigEndian).read(stored.data(), &value, 1, 1);
    return value;
}

// Writes the value in little-endian order and puts the integer together again by hand,
// independently of the converter's own reader. The 64-bit result holds unsigned 8-bit codes (0 to
// 255) and the full signed 32-bit range alike.
std::int64_t storedInteger(NumberFormat format, float value)
{
    const Bytes b = written(format, false, value);
    switch (format)
    {
    case NumberFormat::unsigned8:
        return b[0];
    case NumberFormat::signed8:
        return static_cast<std::int8_t>(b[0]);
    case NumberFormat::signed16:
        // The cast restores the sign: bytes 00 80 combine to 32768, which becomes -32768.
        return static_cast<std::int16_t>(b[0] | (b[1] << 8));
    case NumberFormat::signed24:
        // The three bytes go into the top 24 bits so that the sign lands in bit 31, and the shift
        // back by 8 extends it. Bytes FF FF FF become 0xFFFFFF00, which is -256, and then -1.
        return static_cast<std::int32_t>((std::uint32_t(b[0]) << 8) | (std::uint32_t(b[1]) << 16) |
                                         (std::uint32_t(b[2]) << 24)) >>
               8;
    case NumberFormat::signed32:
    {
        // Copying the bytes straight into an integer relies on the machine itself being
        // little-endian, to match the order asked of written.
        std::int32_t v;
        std::memcpy(&v, b.data(), 4);
        return v;
    }
    // Float formats have no integer code, so pass only integer formats to this helper; the 0 here
    // is not a conversion result.
    default:
        return 0;
    }
}
} // namespace

TEST(NumberFormatConversion, BytesPerSample)
{
    // Indexed by the numeric value of NumberFormat, so the order of the enumerators matters: the
    // same index also selects the entry in numberFormatBytesPerSample. Reordering the enum means
    // changing both tables.
    const int expected[] = {1, 1, 2, 3, 4, 4, 8};
    for (int f = 0; f < 7; ++f)
        for (bool bigEndian : {false, true})
        {
            const NumberFormatConversion c = conversion(static_cast<NumberFormat>(f), bigEndian);
            EXPECT_EQ(c.getBytesPerSample(), expected[f]);
            EXPECT_EQ(velmor::audio::numberFormatBytesPerSample[f], expected[f]);
            EXPECT_EQ(c.isBigEndian(), bigEndian);
        }
}

TEST(NumberFormatConversion, WritingIntegersRoundsAndClamps)
{
    struct Case
    {
        NumberFormat format;
        float value;
        std::int64_t stored;
    };
    // Each value is scaled by 2^(bits-1), rounded to the nearest integer with ties to even, then
    // clamped. For 16 bits, 3 * 2^-16 scales to 1.5 and is stored as 2, while 2^-16 scales to 0.5
    // and is stored as 0. 32767.5 / 32768 rounds up to 32768, which does not fit, and clamps to
    // 32767. For unsigned 8-bit the offset of 128 is added as well: 1.5 / 128 gives 2, stored as
    // 130.
    const Case cases[] = {
        // Unsigned 8-bit has its zero at 128.
        {NumberFormat::unsigned8, 0.0f, 128},
        {NumberFormat::unsigned8, 1.0f, 255},
        {NumberFormat::unsigned8, -1.0f, 0},
        {NumberFormat::unsigned8, 0.5f, 192},
        {NumberFormat::unsigned8, -2.0f, 0},
        {NumberFormat::unsigned8, 1.5f / 128, 130}, // tie: to even
        {NumberFormat::signed8, 1.0f, 127},
        {NumberFormat::signed8, -1.0f, -128},
        {NumberFormat::signed8, 0.5f / 128, 0},
        {NumberFormat::signed16, 0.5f, 16384},
        {NumberFormat::signed16, 1.5f, 32767},
        {NumberFormat::signed16, -1.5f, -32768},
        // Full scale and just below it: the top must clamp to 32767, never wrap round.
        {NumberFormat::signed16, 1.0f, 32767},
        {NumberFormat::signed16, -1.0f, -32768},
        {NumberFormat::signed16, std::nextafter(1.0f, 0.0f), 32767},
        {NumberFormat::signed16, 32767.5f / 32768, 32767},
        {NumberFormat::signed16, 32766.5f / 32768, 32766}, // tie: to even
        {NumberFormat::signed16, -32767.5f / 32768, -32768},
        {NumberFormat::signed16, std::nextafter(-1.0f, 0.0f), -32768},
        {NumberFormat::signed16, std::ldexp(1.0f, -16), 0},
        {NumberFormat::signed16, 3 * std::ldexp(1.0f, -16), 2},
        {NumberFormat::signed16, 0.7f / 32768, 1},
        {NumberFormat::signed16, -0.7f / 32768, -1},
        {NumberFormat::signed24, 1.0f, 8388607},
        {NumberFormat::signed24, -1.0f, -8388608},
        // Rounded, not floored: 0.75 and -0.25 of a step.
        {NumberFormat::signed24, 0.75f / 8388608, 1},
        {NumberFormat::signed24, -0.25f / 8388608, 0},
        {NumberFormat::signed24, -0.75f / 8388608, -1},
        {NumberFormat::signed24, 2.5f / 8388608, 2},
        {NumberFormat::signed24, 3.5f / 8388608, 4},
        {NumberFormat::signed32, -1.0f, std::numeric_limits<std::int32_t>::min()},
        {NumberFormat::signed32, 2.0f, std::numeric_limits<std::int32_t>::max()},
        {NumberFormat::signed32, 1.0f, std::numeric_limits<std::int32_t>::max()},
        {NumberFormat::signed32, 0.25f, 536870912},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedInteger(c.format, c.value), c.stored)
            << "format " << static_cast<int>(c.format) << " value " << c.value;
}

TEST(NumberFormatConversion, LongSixteenBitRowsConvertEverySampleAsASingleOne)
{
    // Long rows take a vector path; each sample must come out as it does alone (ties to even,
    // clamping, not-a-number as silence), at every place of an interleaved row.
    const float inf = std::numeric_limits<float>::infinity();
    // Ties on both sides of zero, values at and beyond full scale, infinities and not-a-number:
    // the inputs where a vector conversion most easily differs from a scalar one.
    const float specials[] = {0.5f / 32768,
                              1.5f / 32768,
                              2.5f / 32768,
                              -0.5f / 32768,
                              -1.5f / 32768,
                              1.0f,
                              -1.0f,
                              1.5f,
                              -1.5f,
                              inf,
                              -inf,
                              0.7f / 32768,
                              std::numeric_limits<float>::quiet_NaN(),
                              32767.5f / 32768,
                              -32768.5f / 32768,
                              0.3f};
    std::vector<float> row;
    // Every third sample is a special value, and the 335 such places run through all sixteen many
    // times. The sine between them peaks near 1.2, so ordinary samples clamp too. 1003 is odd, so
    // a vector loop working on 2, 4 or 8 samples leaves a remainder to convert.
    for (int i = 0; i < 1003; ++i)
        row.push_back(i % 3 == 0 ? specials[(i / 3) % 16] : std::sin(0.37f * static_cast<float>(i)) * 1.2f);
    for (const bool bigEndian : {false, true})
    {
        for (const int stride : {1, 2, 3})
        {
            const auto c = conversion(NumberFormat::signed16, bigEndian);
            // The buffer covers whole frames, including the gap after the last sample, so the look
            // at out[at + 2] below stays in bounds for strides 2 and 3.
            Bytes out(row.size() * 2 * static_cast<size_t>(stride), 0xAB);
            c.write(row.data(), out.data(), static_cast<int>(row.size()), stride);
            for (size_t i = 0; i < row.size(); ++i)
            {
                const size_t at = i * 2 * static_cast<size_t>(stride);
                // Picks the high and low byte according to the stored order, so that both byte
                // orders are compared with the same little-endian reference.
                const int hi = bigEndian ? out[at] : out[at + 1];
                const int lo = bigEndian ? out[at + 1] : out[at];
                ASSERT_EQ(static_cast<std::int16_t>(lo | (hi << 8)), storedInteger(NumberFormat::signed16, row[i]))
                    << "sample " << i << " value " << row[i] << " stride " << stride;
                if (stride > 1)
                {
                    // Looks at the byte right after the sample, the first one that a store
                    // ignoring the stride would overwrite.
                    ASSERT_EQ(out[at + 2], 0xAB) << "the other channels' bytes stay";
                }
            }
        }
    }
}

// The whole-block writer must store exactly what the channel-by-channel writer stores, on its
// stereo 16-bit path (vector body and tail) as on the general one.
TEST(NumberFormatConversion, InterleavedBlocksAreStoredAsChannelByChannel)
{
    const float specials[] = {0.5f / 32768,
                              1.5f / 32768,
                              -2.5f / 32768,
                              1.0f,
                              -1.0f,
                              1.5f,
                              -1.5f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              32767.5f / 32768,
                              -32768.5f / 32768};
    // Frame counts 7, 8 and 9 lie on either side of a multiple of eight, 1 is the shortest block,
    // and 1003 leaves three frames after the last full eight.
    for (const NumberFormat format : {NumberFormat::signed16, NumberFormat::signed24, NumberFormat::float32})
        for (const bool bigEndian : {false, true})
            for (const int channels : {1, 2, 3})
                for (const int frames : {1, 7, 8, 9, 1003})
                {
                    Signal32 block(channels, frames);
                    // Special values come every fourth frame, shifted by one frame per channel, so
                    // neighbouring channels do not have them in the same frame. Channel 0 has one
                    // at frame 4 (index 4, -1.0) and channel 1 at frame 3 (index 6, -1.5). Four
                    // and eleven share no factor, so the long block reaches all eleven in each
                    // channel.
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < frames; ++i)
                            block.getWritePointer(c)[i] =
                                (i + c) % 4 == 0 ? specials[static_cast<size_t>(i + 3 * c) % std::size(specials)]
                                                 : std::sin(0.31f * static_cast<float>(i) + static_cast<float>(c));
                    const auto conv = conversion(format, bigEndian);
                    const size_t bytes = static_cast<size_t>(frames * channels * conv.getBytesPerSample());
                    // The four extra bytes are compared too, so a block writer that runs past the
                    // end is noticed.
                    Bytes expected(bytes + 4, 0xCD), actual(bytes + 4, 0xCD);
                    for (int c = 0; c < channels; ++c)
                        conv.write(block.getReadPointer(c), expected.data() + c * conv.getBytesPerSample(), frames,
                                   channels);
                    conv.writeInterleaved(block, actual.data());
                    ASSERT_EQ(actual, expected) << "format " << static_cast<int>(format) << " big-endian " << bigEndian
                                                << " channels " << channels << " frames " << frames;
                }
    // With no format set the call must throw, and the null destination is only there because
    // nothing may be stored.
    EXPECT_THROW(NumberFormatConversion().writeInterleaved(Signal32(2, 4, 0.0f), nullptr), std::logic_error);
}

// The whole-block reader must give exactly what the channel-by-channel reader gives, on its
// stereo paths (vector body and tail) as on the general one; any bytes, not-a-number included.
TEST(NumberFormatConversion, InterleavedFramesAreReadAsChannelByChannel)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. It is not reset
    // between combinations, so each goes on with further bytes of the sequence.
    std::uint32_t seed = 12345;
    for (int f = 0; f <= static_cast<int>(NumberFormat::float64); ++f)
        for (const bool bigEndian : {false, true})
            for (const int channels : {1, 2, 3})
                for (const int frames : {1, 3, 4, 5, 1003})
                {
                    const auto format = static_cast<NumberFormat>(f);
                    const auto conv = conversion(format, bigEndian);
                    Bytes source(static_cast<size_t>(frames * channels * conv.getBytesPerSample()));
                    for (auto& byte : source)
                    {
                        // Unsigned arithmetic wraps modulo 2^32, as this generator needs. The top
                        // byte is taken because the low bits of such a generator repeat after
                        // short periods.
                        seed = seed * 1664525u + 1013904223u;
                        byte = static_cast<std::uint8_t>(seed >> 24);
                    }
                    // Two spare frames per channel hold 7.0 in both signals; they are part of the
                    // comparison, so reading more than the requested frames shows up.
                    Signal32 expected(channels, frames + 2, 7.0f), actual(channels, frames + 2, 7.0f);
                    for (int c = 0; c < channels; ++c)
                        conv.read(source.data() + c * conv.getBytesPerSample(), expected.getWritePointer(c), frames,
                                  channels);
                    conv.readInterleaved(source.data(), actual, frames);
                    // Compared as memory, not as floats: not-a-number never equals itself, and 0.0
                    // equals -0.0 although the bits differ.
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(std::memcmp(actual.getReadPointer(c), expected.getReadPointer(c),
                                              static_cast<size_t>(frames + 2) * sizeof(float)),
                                  0)
                            << "format " << f << " big-endian " << bigEndian << " channels " << channels << " frames "
                            << frames << " channel " << c;
                }
    Signal32 block(2, 4, 0.0f);
    EXPECT_THROW(NumberFormatConversion().readInterleaved(nullptr, block, 4), std::logic_error);
}

TEST(NumberFormatConversion, NotANumberIsStoredAsSilenceInIntegerFormats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Silence is code 128 in unsigned 8-bit, because the offset applies to not-a-number as well;
    // in the signed formats it is 0.
    EXPECT_EQ(storedInteger(NumberFormat::unsigned8, nan), 128);
    for (NumberFormat f :
         {NumberFormat::signed8, NumberFormat::signed16, NumberFormat::signed24, NumberFormat::signed32})
        EXPECT_EQ(storedInteger(f, nan), 0) << static_cast<int>(f);
}

TEST(NumberFormatConversion, ReadingIntegers)
{
    struct Case
    {
        NumberFormat format;
        bool bigEndian;
        Bytes stored;
        float value;
    };
    // Reading divides by 2^(bits-1): 0x4000 is 16384, and 16384 / 32768 is 0.5. The negative end
    // reaches exactly -1, while the largest positive code stays one step below 1. Each expected
    // value here fits a float exactly, so the check can ask for equality.
    const Case cases[] = {
        {NumberFormat::unsigned8, false, {128}, 0.0f},
        {NumberFormat::unsigned8, false, {255}, 127.0f / 128},
        {NumberFormat::unsigned8, false, {0}, -1.0f},
        {NumberFormat::signed8, false, {0x80}, -1.0f},
        {NumberFormat::signed8, false, {0x7F}, 127.0f / 128},
        {NumberFormat::signed16, false, {0x00, 0x40}, 0.5f},
        {NumberFormat::signed16, true, {0x40, 0x00}, 0.5f},
        {NumberFormat::signed16, true, {0x7F, 0xFF}, 32767.0f / 32768},
        {NumberFormat::signed16, false, {0x00, 0x80}, -1.0f},
        {NumberFormat::signed24, true, {0x7F, 0xFF, 0xFF}, 1.0f - std::ldexp(1.0f, -23)},
        {NumberFormat::signed24, false, {0xFF, 0xFF, 0x7F}, 1.0f - std::ldexp(1.0f, -23)},
        {NumberFormat::signed24, true, {0x80, 0x00, 0x00}, -1.0f},
        {NumberFormat::signed24, false, {0x01, 0x00, 0x00}, std::ldexp(1.0f, -23)},
        {NumberFormat::signed24, true, {0xFF, 0xFF, 0xFF}, -std::ldexp(1.0f, -23)},
        {NumberFormat::signed32, false, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {NumberFormat::signed32, true, {0x20, 0x00, 0x00, 0x00}, 0.25f},
        {NumberFormat::signed32, true, {0x00, 0x00, 0x00, 0x01}, std::ldexp(1.0f, -31)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readBack(c.format, c.bigEndian, c.stored), c.value)
            << "format " << static_cast<int>(c.format) << " big-endian " << c.bigEndian;
}

TEST(NumberFormatConversion, ByteOrderOfWrittenIntegers)
{
    // 0.5 scales to 16384, or 0x4000, whose two different bytes reveal the order. Full scale in 24
    // bits clamps to 0x7FFFFF.
    EXPECT_EQ(written(NumberFormat::signed16, true, 0.5f), (Bytes{0x40, 0x00}));
    EXPECT_EQ(written(NumberFormat::signed16, false, 0.5f), (Bytes{0x00, 0x40}));
    EXPECT_EQ(written(NumberFormat::signed24, true, 1.0f), (Bytes{0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(written(NumberFormat::signed24, true, -1.0f), (Bytes{0x80, 0x00, 0x00}));
    EXPECT_EQ(written(NumberFormat::signed24, false, 0.5f), (Bytes{0x00, 0x00, 0x40}));
    EXPECT_EQ(written(NumberFormat::signed32, true, 0.25f), (Bytes{0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(written(NumberFormat::signed32, false, 0.25f), (Bytes{0x00, 0x00, 0x00, 0x20}));
}

TEST(NumberFormatConversion, FloatFormatsPassEveryValueThrough)
{
    // Float formats do not clamp, so 1.5, -3.25 and infinity must survive. 1e-30 is small but
    // still a normal float, and -0.0 differs from 0.0 only in its sign bit, hence the bitwise
    // check below.
    const float values[] = {1.5f, -3.25f, std::numeric_limits<float>::infinity(), 1e-30f, -0.0f};
    for (NumberFormat f : {NumberFormat::float32, NumberFormat::float64})
        for (bool bigEndian : {false, true})
        {
            for (float v : values)
            {
                const float back = readBack(f, bigEndian, written(f, bigEndian, v));
                EXPECT_EQ(std::memcmp(&back, &v, 4), 0) << v;
            }
            // For not-a-number only the kind of value is checked, not its exact bits.
            EXPECT_TRUE(std::isnan(readBack(f, bigEndian, written(f, bigEndian, NAN))));
        }
    EXPECT_EQ(written(NumberFormat::float32, true, 1.0f), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(written(NumberFormat::float64, true, 1.0f), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(written(NumberFormat::float64, false, 1.0f), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    // A double is rounded to the nearest float.
    const double third = 1.0 / 3.0;
    Bytes stored(8);
    // The double is copied in the machine's own byte order and then read as little-endian, so this
    // step expects a little-endian machine.
    std::memcpy(stored.data(), &third, 8);
    EXPECT_EQ(readBack(NumberFormat::float64, false, stored), 1.0f / 3.0f);
}

// One channel of interleaved data: every stride-th stored sample, the others untouched.
TEST(NumberFormatConversion, StrideSelectsOneChannelOfInterleavedData)
{
    for (int f = 0; f < 7; ++f)
        for (bool bigEndian : {false, true})
            for (int stride : {1, 2, 3})
            {
                // The tested channel is the last of the frame (offset stride - 1), so its final
                // sample ends exactly at the end of the buffer.
                const NumberFormatConversion c = conversion(static_cast<NumberFormat>(f), bigEndian);
                const int bytes = c.getBytesPerSample();
                const int count = 37;
                std::vector<float> source(count);
                // Steps of 1/32 from -18/32 to 18/32 are exact in all seven formats; even in 8
                // bits a step is 4 codes. That is why the values read back can be compared for
                // equality.
                for (int i = 0; i < count; ++i)
                    source[i] = static_cast<float>(i - 18) / 32.0f;
                Bytes interleaved(static_cast<std::size_t>(count * stride * bytes), 0x5A);
                c.write(source.data(), interleaved.data() + bytes * (stride - 1), count, stride);
                for (int i = 0; i < count * stride; ++i)
                {
                    // Skips the channel that was written; the bytes of the others must still hold
                    // the 0x5A filler.
                    if (i % stride == stride - 1)
                        continue;
                    for (int k = 0; k < bytes; ++k)
                        ASSERT_EQ(interleaved[i * bytes + k], 0x5A) << f << " stride " << stride;
                }
                // One element more than count, so that a read of one sample too many overwrites
                // the 99.
                std::vector<float> back(count + 1, 99.0f);
                c.read(interleaved.data() + bytes * (stride - 1), back.data(), count, stride);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(back[i], source[i]) << "format " << f << " stride " << stride << " i " << i;
                ASSERT_EQ(back[count], 99.0f);
            }
}

TEST(NumberFormatConversion, EveryStoredValueSurvivesARoundTrip)
{
    for (NumberFormat f : {NumberFormat::unsigned8, NumberFormat::signed8, NumberFormat::signed16})
    {
        const NumberFormatConversion c = conversion(f, false);
        // All codes of the format. Integers of 8 and 16 bits fit in a float's 24-bit significand,
        // so scaling by a power of two loses nothing and the bytes must come back unchanged.
        const int values = f == NumberFormat::signed16 ? 65536 : 256;
        const int bytes = c.getBytesPerSample();
        Bytes stored(static_cast<std::size_t>(values * bytes));
        // Lays out each code low byte first, to match the little-endian converter: 0x1234 becomes
        // 34 12. In signed formats the upper half of the codes are the negative values.
        for (int v = 0; v < values; ++v)
            for (int k = 0; k < bytes; ++k)
                stored[v * bytes + k] = static_cast<std::uint8_t>(v >> (8 * k));
        std::vector<float> floats(values);
        c.read(stored.data(), floats.data(), values, 1);
        Bytes again(stored.size());
        c.write(floats.data(), again.data(), values, 1);
        EXPECT_EQ(again, stored) << static_cast<int>(f);
    }
}

// A value outside the enum sets the sample size to 0 but leaves the previous conversion functions
// in place. Check for 0 before sizing a buffer by getBytesPerSample.
TEST(NumberFormatConversion, UnknownFormatKeepsTheConverters)
{
    NumberFormatConversion c = conversion(NumberFormat::signed16);
    c.setFormat(static_cast<NumberFormat>(9), false);
    EXPECT_EQ(c.getBytesPerSample(), 0);
    const Bytes stored = {0x00, 0x40};
    float value = 0;
    // Still decodes as little-endian signed 16-bit, the format set before: 0x4000 gives 0.5.
    c.read(stored.data(), &value, 1, 1);
    EXPECT_EQ(value, 0.5f);
    // A negative value must be turned away as well, not used as an index.
    c.setFormat(static_cast<NumberFormat>(-1), true);
    EXPECT_EQ(c.getBytesPerSample(), 0);
}

TEST(NumberFormatConversion, NothingToDoAndNoFormat)
{
    const NumberFormatConversion c = conversion(NumberFormat::signed24);
    float untouched = 3.0f;
    // A count of zero or less returns before either pointer is used, so null is accepted here.
    c.read(nullptr, &untouched, 0, 1);
    c.write(&untouched, nullptr, -2, 1);
    EXPECT_EQ(untouched, 3.0f);
    const NumberFormatConversion unset;
    EXPECT_THROW(unset.read(nullptr, &untouched, 1, 1), std::logic_error);
}

TEST(NumberFormatConversion, Choices)
{
    const auto choices = NumberFormatConversion::getNumberFormatChoices();
    ASSERT_EQ(choices.size(), 6u);
    const char* labels[] = {"8 bit PCM", "16 bit PCM", "24 bit PCM", "32 bit PCM", "32 bit IEEE", "64 bit IEEE"};
    // The numeric value 1, signed8, is not offered, which is why the list jumps from 0 to 2 and
    // has six entries for seven formats.
    const int values[] = {0, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(static_cast<int>(choices[i].first), values[i]);
        EXPECT_EQ(choices[i].second, labels[i]);
    }
    // Labels pass through this global hook when the list is requested, so a list fetched after the
    // hook is set comes back translated.
    velmor::localization::g_translator = [](const std::string& text) { return "[" + text + "]"; };
    const auto translated = NumberFormatConversion::getNumberFormatChoices();
    // The hook is shared by the whole process, so it is cleared before the check; otherwise later
    // tests would see bracketed labels.
    velmor::localization::g_translator = nullptr;
    EXPECT_EQ(translated[0].second, "[8 bit PCM]");
}
