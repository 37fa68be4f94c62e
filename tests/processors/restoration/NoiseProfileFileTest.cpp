// Noise profile files of the de-noise processors: written whole or not at all, read whole and
// checked before anything changes.
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"

#include "core/streams/MemoryStream.h"
#include "tests/processors/restoration/DenoiseTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace noiseProfileFileTest
{
using namespace zelvane::test;
using velmor::audio::DuVirurLightProcessor;
using velmor::audio::DuVirurProcessor;
using velmor::audio::NoiseHistogram;
using velmor::audio::NoiseProfile;
using Z = velmor::audio::Zuvazero;

namespace
{
// Appends the value's bytes in the machine's own order. sizeof(T) sets the width of the field, so
// the argument's type matters: put(b, 100) would write a four-byte int, which is why the callers
// name uint8_t for run lengths and uint64_t for tags.
template <typename T> void put(std::vector<uint8_t>& bytes, T value)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), b, b + sizeof(T));
}

// 28 bytes: tag 8, channels 4, bins 4, levels 4 and rate 8. Nothing is checked here, so the tests
// can write impossible values.
std::vector<uint8_t> histogramHeader(int32_t channels, int32_t bins, int32_t levels = 144, double rate = 48000.0)
{
    std::vector<uint8_t> b;
    put<uint64_t>(b, NoiseProfile::histogramTag);
    put(b, channels);
    put(b, bins);
    put(b, levels);
    put(b, rate);
    return b;
}

/** A whole histogram file of one count per bin. */
std::vector<uint8_t> histogramFile(int32_t channels, int32_t bins)
{
    auto b = histogramHeader(channels, bins);
    for (int i = 0; i < channels * bins; ++i)
    {
        // Two runs per bin, each a one-byte length and a four-byte count: 100 levels holding 0,
        // then 44 levels holding 3. The lengths add up to the 144 levels of the header, and a bin
        // takes 10 bytes.
        put<uint8_t>(b, 100);
        put<int32_t>(b, 0);
        put<uint8_t>(b, 44);
        put<int32_t>(b, 3);
    }
    return b;
}

// The count of values written is separate from channels times bins, so a file can promise more
// than it holds: 1025 bins with count 1000 ends 25 values early. The header takes 20 bytes and
// carries no sample rate.
std::vector<uint8_t> magnitudeFile(int32_t version, int32_t channels, int32_t bins, int count, float value = 0.01f)
{
    std::vector<uint8_t> b;
    put<uint64_t>(b, NoiseProfile::magnitudeTag);
    put(b, version);
    put(b, channels);
    put(b, bins);
    for (int i = 0; i < count; ++i)
        put(b, value);
    return b;
}

std::shared_ptr<DuVirurProcessor> learned(int channels = 1)
{
    auto p = std::make_shared<DuVirurProcessor>();
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
    // with a result does not allow.
    EXPECT_TRUE(p->setFormat(denoiseFormat(channels), denoiseFormat(channels)));
    learnNoise(*p);
    return p;
}
} // namespace

TEST(NoiseProfileFile, RoundTripsTheHistogramIntoBothProcessors)
{
    ScratchFolder scratch;
    auto source = learned(2);
    std::string error;
    ASSERT_TRUE(source->saveProfileFile(pathIn(scratch, "noise.profile"), error)) << error;
    EXPECT_TRUE(error.empty());
    const auto bytes = bytesOf(fileIn(scratch, "noise.profile"));
    // 28 bytes is the header of a histogram file; the check also keeps the memcpy below inside the
    // data.
    ASSERT_GE(bytes.size(), 28u);
    uint64_t tag = 0;
    // Copied out because the byte buffer need not be aligned for a 64-bit read.
    std::memcpy(&tag, bytes.data(), sizeof(tag));
    EXPECT_EQ(tag, NoiseProfile::histogramTag);

    DuVirurProcessor full;
    DuVirurLightProcessor light;
    for (velmor::audio::NoiseProfileProcessor* target :
         std::initializer_list<velmor::audio::NoiseProfileProcessor*>{&full, &light})
    {
        // Both targets get the two channels of the source before they load its profile.
        ASSERT_TRUE(target->setFormat(denoiseFormat(2), denoiseFormat(2)));
        ASSERT_TRUE(target->loadProfileFile(pathIn(scratch, "noise.profile"), error)) << error;
        EXPECT_TRUE(*target->copyNoiseProfile() == *source->copyNoiseProfile());
    }
    // Saved again, the same bytes.
    ASSERT_TRUE(full.saveProfileFile(pathIn(scratch, "again.profile"), error));
    // Stricter than comparing profiles: it also fixes the order of the fields and the way the runs
    // are split.
    EXPECT_EQ(bytesOf(fileIn(scratch, "again.profile")), bytes);
}

// The processor has neither a format nor a learned profile, yet saving succeeds and writes eight
// bytes. Such a file cannot be loaded as a histogram: "tag alone" is one of the refused cases
// below.
TEST(NoiseProfileFile, WithoutAProfileTheFileIsTheTagAlone)
{
    ScratchFolder scratch;
    DuVirurProcessor p;
    std::string error;
    ASSERT_TRUE(p.saveProfileFile(pathIn(scratch, "empty.profile"), error)) << error;
    std::vector<uint8_t> tagOnly;
    put<uint64_t>(tagOnly, NoiseProfile::histogramTag);
    EXPECT_EQ(bytesOf(fileIn(scratch, "empty.profile")), tagOnly);
}

TEST(NoiseProfileFile, AMagnitudeFileOfVersionOneThatFitsIsTaken)
{
    ScratchFolder scratch;
    auto p = learned(1);
    // One channel and 1025 bins, the size that suits the learned processor; the refused cases
    // below use 513 bins or two channels against the same kind of processor.
    writeBytes(fileIn(scratch, "legacy.profile"), magnitudeFile(1, 1, 1025, 1025, 0.002f));
    std::string error;
    ASSERT_TRUE(p->loadProfileFile(pathIn(scratch, "legacy.profile"), error)) << error;
    EXPECT_TRUE(error.empty());
    // The expected profile is built directly from the same 1025 magnitudes. The file names no
    // rate, so the 48000 has to come from the loading side.
    EXPECT_TRUE(*p->copyNoiseProfile() == NoiseHistogram(velmor::audio::Signal32(1, 1025, 0.002f), 48000.0));
}

// Every damaged or foreign file is refused with a reason, and the profile in use stays as it was.
TEST(NoiseProfileFile, DamagedFilesAreRefusedAndTheProfileKept)
{
    struct Case
    {
        const char* what;
        // A function, so the bytes are built when the case runs and not while the table is set up.
        std::function<std::vector<uint8_t>()> bytes;
    };
    const auto cut = [](std::vector<uint8_t> b, size_t n)
    {
        // resize() would pad with zeros if n were larger than the file, so n has to be below its
        // size for a real cut.
        b.resize(n);
        return b;
    };
    const auto withTrailing = [](std::vector<uint8_t> b)
    {
        b.push_back(0);
        return b;
    };
    // The cases are built to be wrong in one respect where possible. With 28 header bytes and 10
    // per bin, the cut inside a run keeps 7 of 8 bins and 3 bytes more, 101 of 108 bytes; the cut
    // between bins keeps 15 of 16, 178 of 188 bytes. The header for 32 channels of 16385 bins
    // promises 524320 bins and has none behind it.
    const Case cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }},
        {"shorter than the tag", [] { return std::vector<uint8_t>{0x38, 0xd6, 0xc4, 0x4a, 0xb6, 0x17, 0x25}; }},
        {"unknown tag", [] { return std::vector<uint8_t>(64, 0x41); }},
        {"tag alone", [&] { return cut(histogramHeader(1, 1), 8); }},
        {"header cut", [&] { return cut(histogramHeader(1, 1), 20); }},
        {"no channels", [] { return histogramFile(0, 4); }},
        {"too many channels", [] { return histogramFile(33, 1); }},
        {"negative channels", [] { return histogramHeader(-2, 4); }},
        {"no bins", [] { return histogramFile(1, 0); }},
        {"too many bins", [] { return histogramHeader(1, 16386); }},
        {"143 levels", [] { return histogramHeader(1, 1, 143); }},
        {"zero rate", [] { return histogramHeader(1, 1, 144, 0.0); }},
        {"not-a-number rate", [] { return histogramHeader(1, 1, 144, std::nan("")); }},
        {"infinite rate", [] { return histogramHeader(1, 1, 144, INFINITY); }},
        {"a rate so low that bins map by infinite factors",
         []
         {
             auto b = histogramHeader(1, 1, 144, 1e-300);
             // One run over all 144 levels makes the single bin complete, so the rate is the
             // reason left for refusing the file.
             put<uint8_t>(b, 144);
             put<int32_t>(b, 1);
             return b;
         }},
        {"a rate above any audio rate",
         []
         {
             auto b = histogramHeader(1, 1, 144, 1e9);
             // The bin is complete here as well; only the rate is out of range.
             put<uint8_t>(b, 144);
             put<int32_t>(b, 1);
             return b;
         }},
        {"counts for more bins than the file holds", [] { return histogramHeader(32, 16385); }},
        {"histogram ends inside a run", [&] { return cut(histogramFile(1, 8), 28 + 7 * 10 + 3); }},
        {"histogram ends between bins", [&] { return cut(histogramFile(2, 8), 28 + 15 * 10); }},
        {"a run past the 144 levels",
         []
         {
             // 100 and 45 levels make 145, one more than a bin has. Both counts are valid, so the
             // length of the second run is what must be caught.
             auto b = histogramHeader(1, 1);
             put<uint8_t>(b, 100);
             put<int32_t>(b, 0);
             put<uint8_t>(b, 45);
             put<int32_t>(b, 1);
             return b;
         }},
        {"a negative count",
         []
         {
             auto b = histogramHeader(1, 1);
             // The run has the right length, so the refusal has to come from the sign of the
             // count.
             put<uint8_t>(b, 144);
             put<int32_t>(b, -5);
             return b;
         }},
        {"bytes after the histogram", [&] { return withTrailing(histogramFile(1, 4)); }},
        {"magnitudes of version 0", [] { return magnitudeFile(0, 1, 1025, 1025); }},
        {"magnitudes of version 2", [] { return magnitudeFile(2, 1, 1025, 1025); }},
        {"magnitudes of another version, short", [] { return magnitudeFile(7, 1, 1, 1); }},
        {"magnitudes for another bin count", [] { return magnitudeFile(1, 1, 513, 513); }},
        {"magnitudes for another channel count", [] { return magnitudeFile(1, 2, 1025, 2050); }},
        {"magnitudes cut short", [] { return magnitudeFile(1, 1, 1025, 1000); }},
        {"magnitudes counting more than the file", [] { return magnitudeFile(1, 32, 16385, 4); }},
        {"not-a-number magnitudes", [] { return magnitudeFile(1, 1, 1025, 1025, std::nanf("")); }},
        {"negative magnitudes", [] { return magnitudeFile(1, 1, 1025, 1025, -1.0f); }},
        {"bytes after the magnitudes", [&] { return withTrailing(magnitudeFile(1, 1, 1025, 1025)); }},
    };
    ScratchFolder scratch;
    auto p = learned(1);
    const auto before = p->copyNoiseProfile();
    // The snapshot is dereferenced in each comparison below, so the test stops here if there is
    // none.
    ASSERT_TRUE(before);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeBytes(fileIn(scratch, "damaged.profile"), c.bytes());
        // A new string for each case, so a message left by an earlier file cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(p->loadProfileFile(pathIn(scratch, "damaged.profile"), error));
        EXPECT_FALSE(error.empty());
        // Checked after each file, so a load that changes the profile before it finds the damage
        // is traced to its case.
        EXPECT_TRUE(*p->copyNoiseProfile() == *before);
    }
    // Files that cannot be read at all.
    for (const char* name : {"missing.profile", ""})
    {
        std::string error;
        EXPECT_NO_THROW(EXPECT_FALSE(p->loadProfileFile(pathIn(scratch, name), error)));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(*p->copyNoiseProfile() == *before);
    }
}

// A save that fails half-way (here: the file size limit, as a full disk would) leaves the old
// file as it was.
TEST(NoiseProfileFile, AFailedSaveKeepsTheOldFile)
{
    ScratchFolder scratch;
    auto p = learned(2);
    // Nine bytes that no save would write, so an overwritten file is easy to tell from the old
    // one.
    writeBytes(fileIn(scratch, "kept.profile"), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto old = bytesOf(fileIn(scratch, "kept.profile"));

    std::string error;
    // Starts as true, so the check for false can pass only on a result that saveProfileFile()
    // returned.
    bool saved512 = true;
    {
        // The limit lasts for this scope alone; the checks and later writes run without it. Two
        // channels of 1025 bins need at least 28 + 2050 * 5 = 10278 bytes, so 512 stops the save
        // part of the way through.
        const FileSizeLimit limit(512);
        saved512 = p->saveProfileFile(pathIn(scratch, "kept.profile"), error);
    }

    EXPECT_FALSE(saved512);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(bytesOf(fileIn(scratch, "kept.profile")), old);
    // Nothing else was left in the folder.
    EXPECT_EQ(juce::File(juce::String(scratch.path())).getNumberOfChildFiles(juce::File::findFiles), 1);

    // A folder that cannot be written (root writes anyway): refused, the old file kept.
    if (geteuid() == 0)
        return;
    // Applies to the folder and not to the files in it, so the refusal has to come from the
    // folder.
    juce::File(juce::String(scratch.path())).setReadOnly(true);
    EXPECT_FALSE(p->saveProfileFile(pathIn(scratch, "kept.profile"), error));
    // Restored straight after the attempt. The check before it is an EXPECT, so the test gets here
    // even if that fails and the folder does not stay read-only.
    juce::File(juce::String(scratch.path())).setReadOnly(false);
    EXPECT_EQ(bytesOf(fileIn(scratch, "kept.profile")), old);
}
} // namespace noiseProfileFileTest
