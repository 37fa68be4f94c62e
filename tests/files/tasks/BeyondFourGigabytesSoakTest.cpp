// A real file of more than 4 GiB, written by the export task and imported again, must hold and
// give back every sample beyond the 32-bit sizes. Needs about 9 GB of disk: runs only with
// ZELVANE_SOAK=1, and prints its time and peak memory.
#include "files/metadata/MetadataIds.h"
#include "files/tasks/ExportAudioTask.h"
#include "files/tasks/ImportAudioTask.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "model/clip/AudioClip.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/files/tasks/NoiseReader.h"
#include "tests/files/tasks/TaskRecorder.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sys/resource.h>

using namespace velmor;
using velmor::audio::AudioClip;

namespace
{
using zelvane::test::NoiseReader;

/** Frames of the reader that differ from the generated ones, read from position in blocks. */
long long mismatchesFrom(audio::BaseAudioReader& reader, int channels, int64_t position, int64_t frames)
{
    audio::Signal32 block(channels, 65536);
    audio::Signal32 expected(channels, 65536);
    long long mismatches = 0;
    reader.setPosition(position);
    for (int64_t done = 0; done < frames;)
    {
        // The minimum is taken in 64 bits before narrowing, as the frames left may not fit an int.
        // 101000 frames are read as 65536 and then 35464.
        const int n = static_cast<int>(std::min<int64_t>(65536, frames - done));
        block.ensureDimensions(channels, n);
        expected.ensureDimensions(channels, n);
        reader.read(block);
        // The gain must equal that of the reader that fed the export, since the values are
        // compared for exact equality.
        NoiseReader::fill(expected, position + done, 1.0f);
        // Each differing channel value counts, so one bad stereo frame can add 2.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                mismatches += block.getReadPointer(c)[i] != expected.getReadPointer(c)[i] ? 1 : 0;
        done += n;
    }
    return mismatches;
}

// The steady clock is used because changes to the system time do not affect it.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(BeyondFourGigabytesSoakTest, ExportAndImportAFileOfMoreThanFourGigabytesSampleExact)
{
    const char* soak = std::getenv("ZELVANE_SOAK");
    // The null test comes first because a std::string must not be built from a null pointer.
    // Skipping here, before the folders are made, keeps ordinary runs cheap.
    if (soak == nullptr || std::string(soak) != "1")
        GTEST_SKIP() << "set ZELVANE_SOAK=1 to export and import a file of 4.3 GB";
    zelvane::test::ScratchFolder folder;
    zelvane::test::TemporaryFolderScope temporary;
    const std::string path = folder.child("large.wav");
    // Stereo 32-bit float: 2^29 frames fill 4 GiB of sample data; 100000 more pass it.
    const int channels = 2;
    // That is 536970912 frames of 8 bytes, or 4295767296 bytes, 800000 more than 2^32.
    const int64_t frames = (int64_t(1) << 29) + 100000;
    const auto start = std::chrono::steady_clock::now();

    auto encoder = std::make_shared<files::WaveEncoder>();
    // Float storage returns the noise bit for bit; an integer format would round it and the exact
    // comparisons would fail.
    encoder->setProperty(files::metadata::numberFormat, audio::NumberFormat::float32, false);
    ASSERT_TRUE(encoder->createFile(files::File(path), zelvane::test::makeAudioFormat(channels)));
    editing::ExportAudioTask exportTask("Exporting", encoder, std::make_shared<NoiseReader>(channels, 1.0f), 0, frames);
    zelvane::test::TaskRecorder exported;
    exportTask.addListener(&exported);
    exportTask.run();
    ASSERT_EQ(exported.completed, 1) << (exported.failures.empty() ? "" : exported.failures[0]);
    const double exportSeconds = secondsSince(start);

    // Only the first 64 bytes are read, since readFileBytes would load the whole file into memory.
    const zelvane::test::Bytes head = [&]
    {
        std::ifstream file(path, std::ios::binary);
        zelvane::test::Bytes bytes(64);
        file.read(reinterpret_cast<char*>(bytes.data()), 64);
        return bytes;
    }();
    // RIFF sizes have 32 bits. A larger file uses the RF64 form, whose ds64 chunk comes first and
    // holds the 64-bit sizes.
    EXPECT_EQ(zelvane::test::text(head, 0, 4), "RF64");
    EXPECT_EQ(zelvane::test::text(head, 12, 4), "ds64");
    // The ds64 body starts at offset 20 with the 8-byte RIFF size, so the data size lies at 28,
    // low word first.
    const uint64_t dataBytes = uint64_t(zelvane::test::le32(head, 28)) | uint64_t(zelvane::test::le32(head, 32)) << 32;
    EXPECT_EQ(dataBytes, static_cast<uint64_t>(frames) * 8);
    // Guards the test itself: with fewer frames the checks below would no longer cross the 32-bit
    // limit.
    EXPECT_GT(dataBytes, uint64_t(1) << 32);

    // The decoder reads the frames beyond 4 GiB exactly.
    auto decoder = std::make_shared<files::WaveDecoder>();
    ASSERT_TRUE(decoder->openFile(files::File(path)));
    ASSERT_EQ(decoder->getNumOfSourceSamples(), frames);
    // Starts 1000 frames before the 4 GiB mark of the sample data and runs through the last frame,
    // so both sides of the mark and the step across it are checked.
    EXPECT_EQ(mismatchesFrom(*decoder, channels, (int64_t(1) << 29) - 1000, 101000), 0);

    const auto importStart = std::chrono::steady_clock::now();
    // The check above left the decoder at the end of the file, so it is rewound before the import
    // reads from it.
    decoder->setPosition(0);
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(decoder->getFormat());
    editing::ImportAudioTask importTask("Importing", decoder, 0, frames, clip, 0, decoder->getFormat(), nullptr, false);
    zelvane::test::TaskRecorder imported;
    importTask.addListener(&imported);
    importTask.run();
    ASSERT_EQ(imported.completed, 1) << (imported.failures.empty() ? "" : imported.failures[0]);
    const double importSeconds = secondsSince(importStart);
    ASSERT_EQ(clip->getLength(), frames);

    // Every sample of the clip, the ones stored beyond 4 GiB of its temporary file included.
    const auto readStart = std::chrono::steady_clock::now();
    auto reader = clip->createAudioReader(0);
    EXPECT_EQ(mismatchesFrom(*reader, channels, 0, frames), 0);
    const double readSeconds = secondsSince(readStart);

    // The peak covers the whole process up to here, export, import and comparison together. Linux
    // reports it in KiB, hence the division by 1024 for MiB.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << "export " << exportSeconds << " s, import " << importSeconds << " s, read back " << readSeconds
              << " s, peak resident " << usage.ru_maxrss / 1024 << " MiB for " << dataBytes << " bytes of samples"
              << std::endl;
}
} // namespace
