/*
 * Checks how noise magnitudes are sorted into 144 one-decibel slots per channel and bin, and how
 * the resulting histograms and plain magnitude profiles are written to bytes and read back. The
 * small builders at the top assemble profile bytes by hand, so the reader is tested against a
 * layout spelled out here as well as against the writer's own output. A table of damaged profiles
 * drives one parameterised test, which compares the error text with the expected reason. The last
 * test holds the lookup table to the logarithmic rule.
 */
#include "dsp/restoration/denoise/NoiseHistogram.h"

#include "core/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using velmor::audio::NoiseHistogram;
using velmor::audio::NoiseProfile;
using velmor::audio::NoiseProfileError;
using velmor::audio::Signal32;
using velmor::files::MemoryStream;

namespace
{
// Reads the stream from its start whatever its position was, because writing leaves it at the end;
// afterwards the position is at the end again.
std::vector<uint8_t> bytesOf(MemoryStream& stream)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.getLength()));
    stream.setPosition(0);
    stream.read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// Appends the value's in-memory bytes in host order. T alone sets the field's width, which is why
// callers passing plain literals name the type.
template <typename T> void put(std::vector<uint8_t>& bytes, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// One run takes 5 bytes: how many consecutive slots it covers, then the count they share. The
// count is signed, so a negative one can be written on purpose.
void putRun(std::vector<uint8_t>& bytes, uint8_t length, int32_t count)
{
    put<uint8_t>(bytes, length);
    put<int32_t>(bytes, count);
}

// Builds the 28-byte start of a tagged histogram: 8 for the tag, 3 x 4 for the sizes and 8 for the
// rate. Nothing is validated, so impossible values go in as given.
std::vector<uint8_t> header(uint64_t tag, int32_t channels, int32_t bins, int32_t levels, double rate)
{
    std::vector<uint8_t> bytes;
    put(bytes, tag);
    put(bytes, channels);
    put(bytes, bins);
    put(bytes, levels);
    put(bytes, rate);
    return bytes;
}

// The rewind is needed because the write leaves the position behind the last byte. A
// NoiseProfileError passes through to the caller.
NoiseProfile readBytes(const std::vector<uint8_t>& bytes)
{
    MemoryStream stream;
    stream.write(bytes.data(), static_cast<int>(bytes.size()));
    stream.setPosition(0);
    return NoiseProfile::read(stream);
}
} // namespace

TEST(NoiseHistogram, SlotRuleClampsAndIgnoresNotANumber)
{
    // The slot is the level in dB plus 144, so 0 dB would land on 144 and is clamped to the last
    // slot, 143; -72 dB gives 72.
    EXPECT_EQ(NoiseHistogram::slotOf(1.0f, 144), 143);
    EXPECT_EQ(NoiseHistogram::slotOf(10.0f, 144), 143);
    EXPECT_EQ(NoiseHistogram::slotOf(std::pow(10.0f, -72.0f / 20.0f), 144), 72);
    EXPECT_EQ(NoiseHistogram::slotOf(0.0f, 144), 0);
    EXPECT_EQ(NoiseHistogram::slotOf(std::numeric_limits<float>::quiet_NaN(), 144), 0);
    EXPECT_EQ(NoiseHistogram::slotOf(std::numeric_limits<float>::infinity(), 144), 143);
    EXPECT_EQ(NoiseHistogram::slotOf(-1.0f, 144), 0);
}

TEST(NoiseHistogram, OneFrameHistogramAndItsMean)
{
    Signal32 magnitudes(1, 3);
    float* m = magnitudes.getWritePointer(0);
    m[0] = 1.0f;
    m[1] = std::pow(10.0f, -72.0f / 20.0f);
    m[2] = 0.0f;
    const NoiseHistogram h(magnitudes, 44100.0);
    ASSERT_EQ(h.counts.size(), 3u * 144u);
    EXPECT_EQ(h.countAt(0, 0, 143), 1);
    EXPECT_EQ(h.countAt(0, 1, 72), 1);
    EXPECT_EQ(h.countAt(0, 2, 0), 1);
    int total = 0;
    for (int c : h.counts)
        total += c;
    // Together with the three counts above, a total of 3 shows that no other slot was touched.
    EXPECT_EQ(total, 3);
    const auto mean = h.getMeanMagnitudes();
    // The mean is built from slot levels, not from the original magnitudes: 1.0 was clamped to
    // slot 143 and so comes back as -1 dB, about 0.891.
    EXPECT_FLOAT_EQ(mean.getReadPointer(0)[0], std::pow(10.0f, -1.0f / 20.0f));
    EXPECT_FLOAT_EQ(mean.getReadPointer(0)[1], std::pow(10.0f, -72.0f / 20.0f));
    EXPECT_FLOAT_EQ(mean.getReadPointer(0)[2], std::pow(10.0f, -144.0f / 20.0f));
}

TEST(NoiseHistogram, MeanOfTwoSlotsAndOfAnEmptyBin)
{
    NoiseHistogram h(1, 2, 144, 48000.0);
    // Slot 124 stands for -20 dB (0.1) and slot 104 for -40 dB (0.01). Their mean is 0.055 because
    // the average is taken over linear magnitudes; averaging the decibels would give about 0.032.
    // Bin 1 has no counts and must give 0 rather than a division by zero.
    h.countAt(0, 0, 124) = 1;
    h.countAt(0, 0, 104) = 1;
    const auto mean = h.getMeanMagnitudes();
    EXPECT_NEAR(mean.getReadPointer(0)[0], 0.055f, 1e-6f);
    EXPECT_EQ(mean.getReadPointer(0)[1], 0.0f);
}

TEST(NoiseHistogram, EmptyOneByOneStreamBytesAreExact)
{
    MemoryStream stream;
    NoiseProfile::writeHistogram(NoiseHistogram(1, 1, 144, 48000.0), stream);
    // 33 bytes: the 28-byte header, then a single run of 144 slots with count 0.
    const std::vector<uint8_t> expected{0x38, 0xD6, 0xC4, 0x4A, 0xB6, 0x17, 0x25, 0xD5, 1, 0, 0,
                                        0,    1,    0,    0,    0,    0x90, 0,    0,    0, 0, 0,
                                        0,    0,    0,    0x70, 0xE7, 0x40, 0x90, 0,    0, 0, 0};
    EXPECT_EQ(bytesOf(stream), expected);
}

TEST(NoiseHistogram, WritesMaximalRunsAndReadsBackEqual)
{
    NoiseHistogram h(2, 1025, 144, 44100.0);
    MemoryStream empty;
    h.writeStateToStream(&empty);
    // This form has no 8-byte tag: 20 bytes of sizes and rate, plus one 5-byte run for each of the
    // 2 x 1025 empty bins, make 10270.
    EXPECT_EQ(empty.getLength(), 10270);

    // Neighbouring counts all differ, so this bin needs 144 runs instead of one, 143 more than
    // when empty.
    for (int k = 0; k < 144; ++k)
        h.countAt(1, 7, k) = k + 1;
    // Splits the bin into 80 zeros, one 7 and 63 zeros: three runs, two more than before.
    h.countAt(0, 3, 80) = 7;
    MemoryStream stream;
    h.writeStateToStream(&stream);
    EXPECT_EQ(stream.getLength(), 10270 + 2 * 5 + 143 * 5);
    stream.setPosition(0);
    EXPECT_EQ(NoiseHistogram(&stream), h);
}

TEST(NoiseHistogram, MagnitudeFormRoundTripsAndHasItsLength)
{
    Signal32 magnitudes(1, 2);
    magnitudes.getWritePointer(0)[0] = 0.5f;
    magnitudes.getWritePointer(0)[1] = 0.25f;
    MemoryStream stream;
    NoiseProfile::writeMagnitudes(magnitudes, stream);
    // 8 bytes of tag, 12 for version, channels and bins, and 4 for each of the two floats.
    EXPECT_EQ(stream.getLength(), 28);
    stream.setPosition(0);
    const auto profile = NoiseProfile::read(stream);
    EXPECT_EQ(profile.histogram, nullptr);
    ASSERT_EQ(profile.magnitudes.getNumChannels(), 1);
    ASSERT_EQ(profile.magnitudes.getNumSamples(), 2);
    EXPECT_EQ(profile.magnitudes.getReadPointer(0)[1], 0.25f);
}

// Every way a profile from outside can be wrong, each refused with a reason.
struct CorruptProfile
{
    const char* name;
    std::vector<uint8_t> bytes;
    // Only a fragment of the expected message, so the wording around it may change.
    const char* reason;
};

// The reasons also pin the order of the checks. The bad-size and bad-rate cases carry no runs at
// all, so they must be refused for the header value before the missing body is noticed.
std::vector<CorruptProfile> corruptProfiles()
{
    const uint64_t h = NoiseProfile::histogramTag;
    const uint64_t m = NoiseProfile::magnitudeTag;
    std::vector<CorruptProfile> cases;
    auto whole = header(h, 1, 1, 144, 48000.0);
    putRun(whole, 144, 0);

    cases.push_back({"empty", {}, "not a noise profile"});
    cases.push_back({"unknown tag", header(0x1234, 1, 1, 144, 48000.0), "not a noise profile"});
    // 20 bytes hold the tag and the three sizes but none of the rate.
    cases.push_back({"header cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 20), "ends early"});
    // Leaves 4 bytes of body where one bin needs at least a 5-byte run, so the length check
    // refuses it before any run is read.
    cases.push_back({"runs cut", std::vector<uint8_t>(whole.begin(), whole.end() - 1), "shorter than its sizes"});
    auto partial = header(h, 1, 1, 144, 48000.0);
    // One complete run satisfies the minimum length, but it covers only 100 of the 144 slots, so
    // the failure comes while reading runs.
    putRun(partial, 100, 0);
    cases.push_back({"bin not covered", partial, "ends early"});
    cases.push_back({"no channels", header(h, 0, 1, 144, 48000.0), "channel count"});
    cases.push_back({"negative channels", header(h, -3, 1, 144, 48000.0), "channel count"});
    cases.push_back({"too many channels", header(h, 33, 1, 144, 48000.0), "channel count"});
    cases.push_back({"no bins", header(h, 1, 0, 144, 48000.0), "bin count"});
    cases.push_back({"huge bins", header(h, 1, 0x7fffffff, 144, 48000.0), "bin count"});
    cases.push_back({"other levels", header(h, 1, 1, 145, 48000.0), "level count"});
    cases.push_back({"zero rate", header(h, 1, 1, 144, 0.0), "sample rate"});
    cases.push_back({"negative rate", header(h, 1, 1, 144, -48000.0), "sample rate"});
    cases.push_back({"infinite rate", header(h, 1, 1, 144, std::numeric_limits<double>::infinity()), "sample rate"});
    cases.push_back({"nan rate", header(h, 1, 1, 144, std::numeric_limits<double>::quiet_NaN()), "sample rate"});
    // Positive but far outside: bins would be mapped by a non-finite factor.
    cases.push_back({"tiny rate", header(h, 1, 1, 144, 1e-300), "sample rate"});
    cases.push_back({"denormal rate", header(h, 1, 1, 144, 4.9e-324), "sample rate"});
    cases.push_back({"rate below 50 Hz", header(h, 1, 1, 144, 49.9), "sample rate"});
    cases.push_back({"rate above 768 kHz", header(h, 1, 1, 144, 768001.0), "sample rate"});
    cases.push_back({"huge rate", header(h, 1, 1, 144, 1e300), "sample rate"});
    // The sizes themselves pass here; 32 x 16385 bins would need at least 2,621,600 bytes of runs,
    // and none follow.
    cases.push_back({"sizes beyond the bytes", header(h, 32, 16385, 144, 48000.0), "shorter than its sizes"});

    auto overshoot = header(h, 1, 1, 144, 48000.0);
    putRun(overshoot, 100, 0);
    // 100 + 45 = 145, one slot past the end of the bin.
    putRun(overshoot, 45, 0);
    cases.push_back({"runs over 144", overshoot, "add up to 144"});
    auto negative = header(h, 1, 1, 144, 48000.0);
    putRun(negative, 144, -1);
    cases.push_back({"negative count", negative, "negative counts"});
    auto zeroRuns = header(h, 1, 1, 144, 48000.0);
    // 20 bytes pass the minimum length, yet the runs cover no slot, so the data runs out with the
    // bin still open.
    for (int i = 0; i < 4; ++i)
        putRun(zeroRuns, 0, 0);
    cases.push_back({"only empty runs", zeroRuns, "ends early"});

    std::vector<uint8_t> version2;
    put(version2, m);
    // The bytes stop after the version, so it must be judged before the sizes are read.
    put<int32_t>(version2, 2);
    cases.push_back({"magnitude version 2", version2, "newer version"});
    std::vector<uint8_t> magnitudes;
    put(magnitudes, m);
    put<int32_t>(magnitudes, 1);
    put<int32_t>(magnitudes, 1);
    // The shared valid start, version 1 with one channel and two bins; each copy below adds its
    // own values.
    put<int32_t>(magnitudes, 2);
    auto nan = magnitudes;
    put(nan, 0.5f);
    put(nan, std::numeric_limits<float>::quiet_NaN());
    cases.push_back({"nan magnitude", nan, "impossible magnitudes"});
    auto below = magnitudes;
    put(below, -0.5f);
    put(below, 0.5f);
    cases.push_back({"negative magnitude", below, "impossible magnitudes"});
    auto cut = magnitudes;
    put(cut, 0.5f);
    cases.push_back({"magnitudes cut", cut, "shorter than its sizes"});
    std::vector<uint8_t> bigMagnitudes;
    put(bigMagnitudes, m);
    put<int32_t>(bigMagnitudes, 1);
    // The product of the two sizes is 2^40, beyond 32 bits; the channel count must be refused on
    // its own.
    put<int32_t>(bigMagnitudes, 1 << 20);
    put<int32_t>(bigMagnitudes, 1 << 20);
    cases.push_back({"magnitude sizes impossible", bigMagnitudes, "channel count"});
    return cases;
}

class CorruptProfileTest : public ::testing::TestWithParam<CorruptProfile>
{
};

TEST_P(CorruptProfileTest, IsRefusedWithItsReason)
{
    try
    {
        readBytes(GetParam().bytes);
        // Reached only if the read did not throw. An exception of another type is not caught here
        // and fails the test too.
        FAIL() << "accepted";
    }
    catch (const NoiseProfileError& error)
    {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(NoiseHistogram, CorruptProfileTest, ::testing::ValuesIn(corruptProfiles()),
                         [](const ::testing::TestParamInfo<CorruptProfile>& info)
                         {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "nan rate" becomes "nan_rate". Case names must stay
                             // distinct after this replacement.
                             std::string name = info.param.name;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(NoiseHistogram, ZeroLengthRunsAreReadPast)
{
    auto bytes = header(NoiseProfile::histogramTag, 1, 1, 144, 48000.0);
    // The count 9 covers no slots and must leave no trace; the next run still fills the bin from
    // slot 0 to 143.
    putRun(bytes, 0, 9);
    putRun(bytes, 144, 2);
    const auto profile = readBytes(bytes);
    ASSERT_NE(profile.histogram, nullptr);
    EXPECT_EQ(profile.histogram->countAt(0, 0, 0), 2);
    EXPECT_EQ(profile.histogram->countAt(0, 0, 143), 2);
}

// The table must give the logarithmic rule's slot for every magnitude, at and next to each
// slot's edge as well as across the whole range of floats.
TEST(NoiseHistogram, SlotTableAgreesWithTheRule)
{
    const velmor::audio::LevelSlots slots(144);
    const velmor::audio::LevelSlots::Tables tables = slots.tables();
    // A failed ASSERT leaves only this lambda, so the loops carry on with the next magnitude.
    const auto check = [&](float m)
    {
        ASSERT_EQ(slots.slotOf(m), NoiseHistogram::slotOf(m, 144)) << m;
        ASSERT_EQ(tables.slotOf(m), NoiseHistogram::slotOf(m, 144)) << m;
    };
    // Walks bit patterns from zero up to just below infinity, so every power of two, denormals
    // included, gets a similar share of samples. Equal steps in value would hardly touch the quiet
    // slots.
    for (uint32_t bits = 0; bits < 0x7f800000u; bits += 9973u)
    {
        float m;
        std::memcpy(&m, &bits, sizeof(m));
        check(m);
        check(-m);
    }
    for (int k = 0; k < 144; ++k)
    {
        // The lower edge of slot k lies half a decibel under its level: for k = 72 that is -72.5
        // dB. Starting 32 floats below and checking 64 covers both sides even if pow is slightly
        // off.
        float m = std::pow(10.0f, (static_cast<float>(k) - 144.5f) / 20.0f);
        for (int n = 0; n < 32; ++n)
            m = std::nextafter(m, 0.0f);
        for (int n = 0; n < 64; ++n, m = std::nextafter(m, 1.0f))
            check(m);
        EXPECT_FLOAT_EQ(slots.magnitudeOf(k), std::pow(10.0f, static_cast<float>(k - 144) / 20.0f));
        EXPECT_EQ(tables.magnitudeOf(k), slots.magnitudeOf(k));
    }
    // The slot of an empty bin reads the top level.
    EXPECT_EQ(tables.magnitudeOf(144), slots.magnitudeOf(143));
    // The bit-pattern loop stops short of these values, so they are checked separately.
    check(std::numeric_limits<float>::infinity());
    check(-std::numeric_limits<float>::infinity());
    check(std::numeric_limits<float>::quiet_NaN());
}
