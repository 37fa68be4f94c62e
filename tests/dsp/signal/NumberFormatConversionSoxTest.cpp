// Interchange with sox, which nobody here wrote: raw PCM in every format and byte order, written
// by us and decoded by sox, and written by sox and decoded by us.
#include "dsp/signal/NumberFormatConversion.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace numberFormatConversionSoxTest
{
using velmor::audio::NumberFormat;
using velmor::audio::NumberFormatConversion;
using zelvane::test::ScratchFolder;

namespace
{
struct SoxFormat
{
    const char* name;
    NumberFormat format;
    bool bigEndian;
    const char* soxEncoding;
    int bits;
    bool isFloat;
};

const SoxFormat soxFormats[] = {
    {"u8", NumberFormat::unsigned8, false, "-e unsigned-integer -b 8", 8, false},
    {"s8", NumberFormat::signed8, false, "-e signed-integer -b 8", 8, false},
    {"s16le", NumberFormat::signed16, false, "-e signed-integer -b 16 -L", 16, false},
    {"s16be", NumberFormat::signed16, true, "-e signed-integer -b 16 -B", 16, false},
    {"s24le", NumberFormat::signed24, false, "-e signed-integer -b 24 -L", 24, false},
    {"s24be", NumberFormat::signed24, true, "-e signed-integer -b 24 -B", 24, false},
    {"s32le", NumberFormat::signed32, false, "-e signed-integer -b 32 -L", 32, false},
    {"s32be", NumberFormat::signed32, true, "-e signed-integer -b 32 -B", 32, false},
    {"f32le", NumberFormat::float32, false, "-e floating-point -b 32 -L", 32, true},
    {"f32be", NumberFormat::float32, true, "-e floating-point -b 32 -B", 32, true},
    {"f64le", NumberFormat::float64, false, "-e floating-point -b 64 -L", 64, true},
    {"f64be", NumberFormat::float64, true, "-e floating-point -b 64 -B", 64, true},
};

constexpr int channels = 2;
// -D: no dither, so sox's conversions are plain rounding; -V1: errors only.
const std::string sox = "sox -D -V1 ";
const std::string rawHeader = "-t raw -r 8000 -c 2 ";
const std::string float64Raw = "-e floating-point -b 64 -L ";

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const void* data, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

std::vector<double> readDoubles(const std::string& path)
{
    const auto bytes = readFile(path);
    std::vector<double> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    return values;
}

// The integer step of the format, as a fraction of full scale.
double stepOf(const SoxFormat& f)
{
    return std::ldexp(1.0, -(f.bits - 1));
}

// What an integer format can hold of x: nearest step (ties to even), clamped to the range.
double representable(const SoxFormat& f, double x)
{
    const double steps = std::ldexp(1.0, f.bits - 1);
    double v = std::nearbyint(x * steps);
    v = std::min(std::max(v, -steps), steps - 1);
    return v / steps;
}

// Interleaved stereo test values: the format's own grid, the extremes and values between steps
// that are never exactly half way.
std::vector<float> testValues(const SoxFormat& f)
{
    std::vector<float> values = {0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.5f, -0.5f};
    if (f.isFloat)
    {
        // sox holds samples as 32-bit integers and writes floats rounded to 25 bits; values of at
        // least 2^-8 on a grid of 2^-24 pass both unchanged.
        for (int i = 1; i < 2000; ++i)
        {
            const float v = static_cast<float>(std::ldexp(std::nearbyint(std::sin(i * 0.37) * 0.99 * 16777216.0), -24));
            values.push_back(std::fabs(v) >= 1.0f / 256 ? v : 0.0f);
        }
    }
    else
    {
        const double step = stepOf(f);
        const int limit = f.bits == 8 ? 127 : 1 << 20;
        const double fractions[] = {0.0, 0.125, 0.25, 0.375, 0.625, 0.75, 0.875};
        for (int i = 0; i < 2000; ++i)
        {
            const int k = static_cast<int>(std::lround(std::sin(i * 0.91) * limit));
            values.push_back(static_cast<float>((k + fractions[i % 7]) * step));
        }
        values.push_back(static_cast<float>(-step * 0.25));
    }
    if (values.size() % channels != 0)
        values.push_back(0.0f);
    return values;
}

// Our writer, one channel at a time, into one interleaved buffer.
std::vector<std::uint8_t> encode(const SoxFormat& f, const std::vector<float>& interleaved)
{
    NumberFormatConversion conversion;
    conversion.setFormat(f.format, f.bigEndian);
    const int bytes = conversion.getBytesPerSample();
    const int frames = static_cast<int>(interleaved.size()) / channels;
    std::vector<std::uint8_t> out(interleaved.size() * static_cast<std::size_t>(bytes));
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> row(frames);
        for (int i = 0; i < frames; ++i)
            row[i] = interleaved[static_cast<std::size_t>(i * channels + c)];
        conversion.write(row.data(), out.data() + c * bytes, frames, channels);
    }
    return out;
}

std::vector<float> decode(const SoxFormat& f, const std::vector<std::uint8_t>& stored)
{
    NumberFormatConversion conversion;
    conversion.setFormat(f.format, f.bigEndian);
    const int bytes = conversion.getBytesPerSample();
    const int frames = static_cast<int>(stored.size()) / (bytes * channels);
    std::vector<float> interleaved(static_cast<std::size_t>(frames * channels));
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> row(frames);
        conversion.read(stored.data() + c * bytes, row.data(), frames, channels);
        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<std::size_t>(i * channels + c)] = row[i];
    }
    return interleaved;
}

class NumberFormatConversionSox : public ::testing::TestWithParam<SoxFormat>
{
protected:
    void SetUp() override
    {
        if (!zelvane::test::haveProgram("sox"))
            GTEST_SKIP() << "sox is not installed";
    }

    int run(const std::string& arguments) { return zelvane::test::runCommand(sox + arguments); }

    ScratchFolder m_folder;
};
} // namespace

// We write, sox decodes to doubles: every sample must be what the format can hold of the input.
TEST_P(NumberFormatConversionSox, SoxDecodesWhatWeWrite)
{
    const SoxFormat& f = GetParam();
    const auto values = testValues(f);
    const auto stored = encode(f, values);
    const std::string ours = m_folder.child("ours.raw"), decoded = m_folder.child("decoded.raw");
    writeFile(ours, stored.data(), stored.size());
    ASSERT_EQ(run(rawHeader + f.soxEncoding + " " + ours + " " + rawHeader + float64Raw + decoded), 0);
    const auto soxValues = readDoubles(decoded);
    ASSERT_EQ(soxValues.size(), values.size());
    const SoxFormat onSoxGrid = {"", NumberFormat::signed32, false, "", 32, false};
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const double expected = representable(f.isFloat ? onSoxGrid : f, values[i]);
        ASSERT_EQ(soxValues[i], expected) << f.name << " sample " << i << " value " << values[i];
    }
}

// sox writes noise and a tone in the format and decodes its own file to doubles; we must decode
// the same file to exactly the same values.
TEST_P(NumberFormatConversionSox, WeDecodeWhatSoxWrites)
{
    const SoxFormat& f = GetParam();
    const std::string theirs = m_folder.child("theirs.raw"), reference = m_folder.child("reference.raw");
    ASSERT_EQ(run("-R -n " + rawHeader + f.soxEncoding + " " + theirs + " synth 0.5 whitenoise sine 441 vol 0.999"), 0);
    ASSERT_EQ(run(rawHeader + f.soxEncoding + " " + theirs + " " + rawHeader + float64Raw + reference), 0);
    const auto ours = decode(f, readFile(theirs));
    const auto soxValues = readDoubles(reference);
    ASSERT_EQ(ours.size(), soxValues.size());
    ASSERT_GT(ours.size(), 1000u);
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], static_cast<float>(soxValues[i])) << f.name << " sample " << i;
}

// sox and we both turn the same values into the format: the stored bytes must agree. The values
// are never half way between two steps, where sox rounds up and we round to even. sox is given
// them as doubles: it truncates 32-bit floats at its 32-bit precision instead of rounding them.
TEST_P(NumberFormatConversionSox, WeRoundLikeSox)
{
    const SoxFormat& f = GetParam();
    const std::vector<float> values = testValues(f);
    const std::vector<double> wide(values.begin(), values.end());
    const std::string source = m_folder.child("doubles.raw"), converted = m_folder.child("converted.raw");
    writeFile(source, wide.data(), wide.size() * sizeof(double));
    ASSERT_EQ(run(rawHeader + float64Raw + source + " " + rawHeader + f.soxEncoding + " " + converted), 0);
    const auto soxBytes = readFile(converted);
    const auto ourBytes = encode(f, values);
    ASSERT_EQ(soxBytes.size(), ourBytes.size());
    const std::size_t bytes = ourBytes.size() / values.size();
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (f.isFloat && std::fabs(values[i]) >= 1.0f)
            continue; // sox clips floats; we pass them through
        ASSERT_EQ(std::memcmp(soxBytes.data() + i * bytes, ourBytes.data() + i * bytes, bytes), 0)
            << f.name << " sample " << i << " value " << values[i];
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, NumberFormatConversionSox, ::testing::ValuesIn(soxFormats),
                         [](const ::testing::TestParamInfo<SoxFormat>& info) { return std::string(info.param.name); });
} // namespace numberFormatConversionSoxTest
