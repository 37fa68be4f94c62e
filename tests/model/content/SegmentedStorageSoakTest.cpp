/*
 * Soak tests that push long stereo audio through the temporary files and read it back through a
 * clip's reader, checking it sample by sample. One path streams generated audio in blocks, commits
 * it and watches memory use, to show that the storage does not hold the audio in memory. The other
 * cuts a stored clip 500 times, makes the same cuts on plain vectors and compares the two.
 * Expected samples are recomputed or kept in the vectors, so any slip in position shows as a
 * difference.
 */
#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/model/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace segmentedStorageSoakTest
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for the feature sits in its own nested condition because a preprocessor without
// __has_feature could not parse the call, even behind a defined() on the same line.
#define ZELVANE_SANITIZED_HEAP 1
#endif
#endif
#if ZELVANE_SANITIZED_HEAP
// From the sanitizer runtime; GCC installs no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
using namespace velmor::audio;
using zelvane::test::fillGenerated;
using zelvane::test::generatedSample;
using zelvane::test::makeFormat;
using zelvane::test::TemporaryFolderScope;
using Range = velmor::types::Range<long long>;

/** Memory in use: the resident set, or under a sanitizer its own count of live heap blocks,
    since it keeps freed blocks in quarantine and adds shadow memory to the resident set. */
long long residentKilobytes()
{
#if ZELVANE_SANITIZED_HEAP
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm counts pages, so with pages of 4096 bytes 1000 pages make 4000
    // KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

long long fileSize(const velmor::files::File& file)
{
    // Defines a zeroed variable named status. The struct keyword is needed because stat is also
    // the name of the function called below.
    struct stat status
    {
    };
    // A failed call gives -1, which cannot equal an expected size.
    return ::stat(file.getPath().c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

/** Streams length generated stereo samples through a region, commits it, reads the clip back
    in 2048-sample blocks and checks every sample, while watching the resident memory. */
void streamThroughStorage(long long length)
{
    constexpr int writeBlock = 4096;
    constexpr int readBlock = 2048;
    const auto started = std::chrono::steady_clock::now();
    // Taken before the manager exists, so whatever the storage allocates counts as growth.
    const long long baseline = residentKilobytes();
    long long highest = baseline;
    auto watch = [&] { highest = std::max(highest, residentKilobytes()); };

    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = manager->create(manager, NumberFormat::float32);
    ASSERT_NE(region, nullptr);
    region->setFormat(makeFormat(2));
    {
        auto writer = region->createAudioWriter();
        Signal32 block(2, writeBlock);
        for (long long done = 0; done < length; done += writeBlock)
        {
            const int n = static_cast<int>(std::min<long long>(writeBlock, length - done));
            block.ensureDimensions(2, n);
            fillGenerated(block, done);
            ASSERT_EQ(writer->write(block), n);
            // Memory is sampled every 4096 blocks, that is every 16,777,216 samples; the read loop
            // below keeps the same distance with 8192 blocks of 2048.
            if ((done / writeBlock) % 4096 == 0)
                watch();
        }
    }
    SegmentedAudio clip;
    zelvane::test::insertRegion(clip, manager->commit(region));
    ASSERT_EQ(clip.getLength(), length);

    const auto files = manager->getFiles();
    ASSERT_EQ(files.size(), 1u);
    // Two channels of 4-byte floats make 8 bytes per sample position: five minutes, 13,230,000
    // samples, take 105,840,000 bytes.
    EXPECT_EQ(fileSize(files[0].first), 8 * length);
    // The envelope file grows by 16 bytes for each full 441 samples, so five minutes give 30,000
    // entries and 480,000 bytes.
    EXPECT_EQ(fileSize(files[0].second), 16 * (length / 441));
    const auto written = std::chrono::steady_clock::now();

    auto reader = clip.createAudioReader(0);
    Signal32 block(2, readBlock);
    for (long long done = 0; done < length; done += readBlock)
    {
        // The last read is also a full block, as the reader completes it with silence; only the n
        // samples inside the clip are compared.
        ASSERT_EQ(reader->read(block), readBlock);
        const int n = static_cast<int>(std::min<long long>(readBlock, length - done));
        for (int c = 0; c < 2; ++c)
        {
            const float* samples = block.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                if (samples[i] != generatedSample(done + i, c))
                    FAIL() << "sample " << done + i << " of channel " << c << " differs";
        }
        if ((done / readBlock) % 8192 == 0)
            watch();
    }
    watch();
    const auto read = std::chrono::steady_clock::now();

    // ru_maxrss is the peak of the whole process, including tests that ran earlier, so it is
    // reported but not checked.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double writeSeconds = std::chrono::duration<double>(written - started).count();
    const double readSeconds = std::chrono::duration<double>(read - written).count();
    std::cout << "[ figures  ] " << length << " stereo samples, sample file " << fileSize(files[0].first)
              << " bytes, envelope file " << fileSize(files[0].second) << " bytes; write " << writeSeconds
              << " s, read and check " << readSeconds << " s; resident memory grew by " << (highest - baseline)
              << " KiB (from " << baseline << " KiB), peak resident " << usage.ru_maxrss << " KiB" << std::endl;
    ::testing::Test::RecordProperty("ResidentGrowthKiB", std::to_string(highest - baseline));
    ::testing::Test::RecordProperty("PeakResidentKiB", std::to_string(usage.ru_maxrss));
    // The storage keeps at most a few blocks in memory, whatever the length.
    EXPECT_LT(highest - baseline, 64 * 1024);
}

TEST(SegmentedStorageSoakTest, FiveMinutesStereoThroughStorageAndReaders)
{
    TemporaryFolderScope folder;
    // Replaces the scratch folder chosen by the scope; its destructor still restores the setting
    // that was there before.
    folder.setFolder(velmor::files::File::getSystemFolder().getPath()); // on disk, never a tmpfs
    streamThroughStorage(5LL * 60 * 44100);
}

TEST(SegmentedStorageSoakTest, ThreeHoursStereoThroughStorageAndReaders)
{
    const char* soak = std::getenv("ZELVANE_SOAK");
    // Runs only if the variable is exactly "1"; unset or any other value skips the test.
    if (soak == nullptr || std::string(soak) != "1")
        GTEST_SKIP() << "set ZELVANE_SOAK=1 to stream three hours (3.8 GB) through the temporary files";
    TemporaryFolderScope folder;
    folder.setFolder(velmor::files::File::getSystemFolder().getPath());
    streamThroughStorage(3LL * 3600 * 44100);
}

/** 500 cuts, some on one channel only, then a sequential read compared sample by sample with
    the same cuts made on plain vectors. */
TEST(SegmentedStorageSoakTest, FiveHundredCutsReadBackSampleExact)
{
    // Declared first so that it is destroyed last, after the clip, region and manager that use the
    // folder.
    TemporaryFolderScope folder;
    constexpr long long length = 1000000;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = zelvane::test::writeGeneratedRegion(manager, 2, length, 3000);
    ASSERT_NE(region, nullptr);
    SegmentedAudio clip;
    zelvane::test::insertRegion(clip, manager->commit(region));

    std::vector<std::vector<float>> reference(2);
    for (int c = 0; c < 2; ++c)
        for (long long i = 0; i < length; ++i)
            reference[c].push_back(generatedSample(i, c));

    // The fixed seed makes the same cuts on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int cut = 0; cut < 500; ++cut)
    {
        const long long current = clip.getLength();
        const long long start = std::uniform_int_distribution<long long>(0, current - 1)(random);
        // The end is at least one sample after the start and at most the clip's end, so a cut is
        // never empty.
        const long long end = std::min(current, start + std::uniform_int_distribution<long long>(1, 3000)(random));
        velmor::ChannelSelection selection;
        // Every tenth cut touches one channel only, channel 0 and channel 1 in turn, which makes
        // the channels drift apart in length. The other cuts keep the empty selection and hit
        // both.
        if (cut % 10 == 9)
            selection = clip.getSingleChannelSelection(cut % 20 == 9 ? 0 : 1);
        clip.deleteTimeRange(selection, Range(start, end), true);
        // Channels are cut in order; each is cut against the clip's length at that moment.
        for (int c = 0; c < 2; ++c)
        {
            if (!selection.isSelected(c))
                continue;
            auto& samples = reference[c];
            // Recomputed for each channel because cutting channel 0 can shorten the clip. With
            // lengths 1000 and 800 and a cut of 100..200, channel 0 drops to 900; channel 1 is
            // then padded to 900, not 1000, and ends at 800.
            const size_t now = std::max(reference[0].size(), reference[1].size());
            samples.resize(now, 0.0f);
            // The end is limited because the clip may already be shorter: with both channels at
            // 1000 and a cut of 950..1000, channel 0 drops to 950 and channel 1 is then padded or
            // trimmed against 950.
            samples.erase(samples.begin() + start, samples.begin() + std::min<long long>(end, now));
        }
    }
    const long long expectedLength = static_cast<long long>(std::max(reference[0].size(), reference[1].size()));
    ASSERT_EQ(clip.getLength(), expectedLength);

    auto reader = clip.createAudioReader(0);
    Signal32 block(2, 2048);
    for (long long done = 0; done < expectedLength; done += 2048)
    {
        ASSERT_EQ(reader->read(block), 2048);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                const size_t at = static_cast<size_t>(done + i);
                // Past the end of a channel silence is expected, be it behind the shorter channel
                // or in the last block beyond the clip.
                const float expected = at < reference[c].size() ? reference[c][at] : 0.0f;
                ASSERT_EQ(block.getReadPointer(c)[i], expected) << "channel " << c << " at " << at;
            }
    }

    // Random places, read again from a fresh reader.
    auto seeker = clip.createAudioReader(0);
    Signal32 piece(2, 777);
    for (int k = 0; k < 50; ++k)
    {
        const long long position = std::uniform_int_distribution<long long>(0, expectedLength - 1)(random);
        // Seeks forwards and backwards in no order, so the result must not depend on where the
        // previous read ended. Places near the end also read into the silence behind it.
        seeker->setPosition(position);
        seeker->read(piece);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 777; ++i)
            {
                const size_t at = static_cast<size_t>(position + i);
                const float expected = at < reference[c].size() ? reference[c][at] : 0.0f;
                ASSERT_EQ(piece.getReadPointer(c)[i], expected) << "channel " << c << " at " << at;
            }
    }
}
} // namespace
} // namespace segmentedStorageSoakTest
