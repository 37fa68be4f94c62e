/*
 * Exercises the temporary storage behind audio clips. A manager places regions in pairs of files,
 * one for samples and one for their envelope; a region is given a format, then a writer, and
 * commit closes it and returns a segment per channel. The helpers use a signal computed from
 * position, channel and seed, so a read at any offset can be checked without a stored copy, and
 * bytes of another region show up as wrong samples. Most tests begin with a TemporaryFolderScope,
 * declared first so that it outlives the manager and its files.
 */
#include "model/content/TemporaryAudio.h"
#include "core/streams/BufferedInputStream.h"
#include "core/streams/MemoryStream.h"
#include "model/content/EnvelopeDecoder.h"
#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryFileStream.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/model/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>

namespace temporaryAudioTest
{
namespace
{
using namespace velmor::audio;
using zelvane::test::fillGenerated;
using zelvane::test::generatedSample;
using zelvane::test::makeFormat;
using zelvane::test::TemporaryFolderScope;
using zelvane::test::writeGeneratedRegion;

long long fileSize(const velmor::files::File& file)
{
    // The struct keyword is required because the function stat hides the type of the same name;
    // the empty braces zero the fields.
    struct stat status
    {
    };
    return ::stat(file.getPath().c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool exists(const velmor::files::File& file)
{
    // An empty file has size 0 and counts as existing; a failed stat gives -1.
    return fileSize(file) >= 0;
}

/** Reads length samples of a source from position, in one block. */
Signal32 readAll(const velmor::editing::BaseMediaSource& source, long long position, int length)
{
    auto reader = source.createAudioReader(0);
    reader->setPosition(position);
    Signal32 block(source.getAudioFormat().getNumChannels(), length);
    // The returned count isn't checked: a read that runs past the end fills the rest with zeros,
    // and callers compare the contents.
    reader->read(block);
    return block;
}

// start is the position of the block's first sample in the generated signal. ASSERT in a helper
// returns from the helper alone, so the calling test goes on after a mismatch.
void expectGenerated(const Signal32& block, long long start, uint64_t seed = 1)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], generatedSample(start + i, c, seed))
                << "channel " << c << " at " << i;
}

TEST(TemporaryAudioTest, RegionSizesAndTheNextRegionsOffsets)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    // 100000 stereo float samples take 100000 * 2 * 4 = 800000 bytes. A level covers 441 samples,
    // and 100000 / 441 gives 226 whole levels, the 334 samples left over having none. With a
    // minimum and a maximum per channel that makes 226 * 2 * 2 * 4 = 3616 bytes.
    auto first = writeGeneratedRegion(manager, 2, 100000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getLength(), 100000);
    EXPECT_EQ(first->getNumOfEnvelopeLevels(), 226);
    const auto used = manager->getBytesUsed();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0], std::make_pair(800000LL, 3616LL));
    const auto files = manager->getFiles()[0];
    EXPECT_EQ(fileSize(files.first), 800000);
    EXPECT_EQ(fileSize(files.second), 3616);

    auto second = manager->create(manager, NumberFormat::float32);
    EXPECT_EQ(second->getAudioOffset(), 800000);
    EXPECT_EQ(second->getEnvelopeOffset(), 3616);
}

TEST(TemporaryAudioTest, FilesArePrivateNamedAndRemovedWithTheManager)
{
    TemporaryFolderScope folder;
    // Declared outside the block so that the paths can still be checked after the region and the
    // manager are gone.
    std::pair<velmor::files::File, velmor::files::File> files;
    {
        auto manager = std::make_shared<TemporarySegmentManager>();
        // The files are made for the first region, not together with the manager.
        EXPECT_FALSE(manager->haveFilesBeenCreated());
        auto region = writeGeneratedRegion(manager, 1, 1000);
        ASSERT_NE(region, nullptr);
        files = manager->getFiles().at(0);
        // The extra 1 skips the slash between folder and name; rfind with position 0 then tests
        // for a prefix.
        const auto name = files.first.getPath().substr(folder.folder().path().size() + 1);
        EXPECT_EQ(name.rfind("audio", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat status
        {
        };
        ASSERT_EQ(::stat(files.first.getPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(files.second.getPath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(exists(files.first));
    EXPECT_FALSE(exists(files.second));
}

TEST(TemporaryAudioTest, DefaultFolderIsPrivateAndNotInMemory)
{
    // There is no TemporaryFolderScope in this test, since it would replace the default folder
    // being examined.
    const auto folder = velmor::editing::properties::_gPropertiesContainer.getProperty<std::string>(
        velmor::editing::properties::temporaryFolder, "");
    ASSERT_FALSE(folder.empty());
    struct stat status
    {
    };
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    struct statfs system
    {
    };
    ASSERT_EQ(::statfs(folder.c_str(), &system), 0);
    // On tmpfs the audio would use up memory or swap. The cast is there because the type of f_type
    // differs between platforms.
    EXPECT_NE(system.f_type, static_cast<decltype(system.f_type)>(TMPFS_MAGIC));
}

TEST(TemporaryAudioTest, MissingFolderGivesNoRegionAndTheNextCreateTriesAgain)
{
    TemporaryFolderScope folder;
    folder.setFolder(folder.folder().child("missing"));
    auto manager = std::make_shared<TemporarySegmentManager>();
    EXPECT_EQ(manager->create(manager, NumberFormat::float32), nullptr);
    EXPECT_FALSE(manager->haveFilesBeenCreated());
    // The same manager succeeds after this, so the folder is looked up when files are needed and
    // an earlier failure isn't remembered.
    folder.setFolder(folder.folder().path());
    EXPECT_NE(manager->create(manager, NumberFormat::float32), nullptr);
    EXPECT_TRUE(manager->haveFilesBeenCreated());
}

TEST(TemporaryAudioTest, WriterQueuesUpToOneBlock)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = manager->create(manager, NumberFormat::signed16);
    // Samples are kept as 32-bit float even though another format was requested.
    EXPECT_EQ(region->getNumberFormat(), NumberFormat::float32);
    region->setFormat(makeFormat(1));
    auto writer = std::static_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    // A block holds as many whole levels as fit in 65536 samples: 148 * 441 = 65268.
    EXPECT_EQ(writer->getBlockSize(), 65268);
    EXPECT_EQ(region->createAudioWriter(), nullptr); // one writer at a time

    Signal32 block(1, 65268);
    fillGenerated(block, 0);
    // A full block is accepted but stays queued, so the length is still 0. One more sample pushes
    // the block out, giving 65268, and flush then writes that sample too, giving 65269.
    EXPECT_EQ(writer->write(block), 65268);
    EXPECT_EQ(region->getLength(), 0);
    Signal32 one(1, 1);
    fillGenerated(one, 65268);
    EXPECT_EQ(writer->write(one), 1);
    EXPECT_EQ(region->getLength(), 65268);
    EXPECT_TRUE(writer->flush());
    EXPECT_EQ(region->getLength(), 65269);
    EXPECT_EQ(writer->write(Signal32()), 0);

    const auto segments = manager->commit(region);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].m_sourceRange, (velmor::types::Range<long long>(0, 65269)));
    expectGenerated(readAll(*region, 0, 65269), 0);
    // A committed region takes no more audio.
    EXPECT_EQ(writer->write(one), 0);
    EXPECT_EQ(region->getLength(), 65269);
}

TEST(TemporaryAudioTest, WriterCopiesSoTheCallersSignalStaysItsOwn)
{
    // A caller reuses one signal for every block; if the writer kept a share of it, each
    // refill would have to copy the samples to new storage first.
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = manager->create(manager, NumberFormat::float32);
    region->setFormat(makeFormat(2));
    auto writer = region->createAudioWriter();
    Signal32 work(2, 65536);
    const float* const storage = work.getReadPointer(0);
    for (int block = 0; block < 4; ++block)
    {
        fillGenerated(work, block * 65536LL);
        // The first pass compares before anything was written; the other three follow a write,
        // where a shared buffer would have moved to a new address.
        EXPECT_EQ(work.getReadPointer(0), storage) << block;
        ASSERT_EQ(writer->write(work), 65536);
    }
    writer.reset();
    manager->commit(region);
    ASSERT_EQ(region->getLength(), 4 * 65536);
    expectGenerated(readAll(*region, 0, 4 * 65536), 0);
}

TEST(TemporaryAudioTest, BlockSizeIsAWholeNumberOfLevels)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = manager->create(manager, NumberFormat::float32);
    region->setFormat(makeFormat(2, 48000));
    auto writer = std::static_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
    // At 48000 a level has 480 samples, and 136 of them make 65280, the largest multiple within
    // 65536.
    EXPECT_EQ(writer->getBlockSize(), 65280);
}

// Rates whose levels are longer than a block (no file may state them, but nothing else stops a
// region from being given one) still get blocks of whole levels, never empty ones, so that
// storing audio ends.
TEST(TemporaryAudioTest, RatesOfLevelsLongerThanABlockStillStore)
{
    struct Case
    {
        double rate;
        int blockSize;
    };
    // A level lasts a hundredth of a second. At 6553600 that is exactly 65536 samples; at 7000000
    // it is 70000, and the block grows to hold one level. At the highest rate the block stops at
    // 1048576.
    for (const Case& c : {Case{6553600.0, 65536}, Case{7000000.0, 70000}, Case{4294967295.0, 1048576}})
    {
        TemporaryFolderScope folder;
        auto manager = std::make_shared<TemporarySegmentManager>();
        auto region = manager->create(manager, NumberFormat::float32);
        region->setFormat(makeFormat(1, c.rate));
        auto writer = std::static_pointer_cast<TemporaryAudio::AudioWriter>(region->createAudioWriter());
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->getBlockSize(), c.blockSize) << c.rate;
        Signal32 block(1, 100000);
        fillGenerated(block, 0);
        EXPECT_EQ(writer->write(block), 100000) << c.rate;
        // In the last case 100000 samples don't fill a block, so they reach the file when the
        // writer is released or at commit, not during write.
        writer.reset();
        const auto segments = manager->commit(region);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(region->getLength(), 100000) << c.rate;
    }
}

// Writes stop with the system's "no space" reason while they would eat into the room kept free
// on the disk, before the disk is full.
TEST(TemporaryAudioTest, WritesStopBeforeTheDiskIsFull)
{
    TemporaryFolderScope folder;
    // The reserve belongs to the whole process rather than to one stream, so the old value is kept
    // for putting back.
    const auto before = TemporaryFileStream::getFreeSpaceReserve();
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = manager->create(manager, NumberFormat::float32);
    region->setFormat(makeFormat(2, 44100));
    auto writer = region->createAudioWriter();
    // More than any disk holds: the first write that reaches the file fails.
    TemporaryFileStream::setFreeSpaceReserve(1LL << 60);
    Signal32 block(2, 65536);
    fillGenerated(block, 0);
    int accepted = 0;
    // 65536 samples are more than the block of 65268, so the very first write already has to touch
    // the file.
    for (int i = 0; i < 4; ++i)
        accepted += writer->write(block) > 0 ? 1 : 0;
    // Put back before any check, so that later regions and tests have room whatever the outcome.
    TemporaryFileStream::setFreeSpaceReserve(before);
    EXPECT_LT(accepted, 4);
    EXPECT_TRUE(region->hasFailed());
    EXPECT_NE(region->getFailureMessage().find(std::strerror(ENOSPC)), std::string::npos)
        << region->getFailureMessage();
    writer.reset();
    EXPECT_THROW(manager->commit(region), std::runtime_error);

    // With the room there again, the next region stores.
    auto next = manager->create(manager, NumberFormat::float32);
    next->setFormat(makeFormat(2, 44100));
    auto nextWriter = next->createAudioWriter();
    EXPECT_EQ(nextWriter->write(block), 65536);
    nextWriter.reset();
    EXPECT_EQ(manager->commit(next).size(), 2u);
}

TEST(TemporaryAudioTest, ReaderSeeksAndFillsPastTheEndWithZeros)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = writeGeneratedRegion(manager, 2, 300000, 1000);
    auto reader = region->createAudioReader(0);
    Signal32 block(2, 5000);
    // Forward and backward, inside the block just read, past it and before where the reader opened.
    for (long long position : {250000LL, 7LL, 123456LL, 9000LL, 0LL, 70000LL, 70001LL, 295000LL, 65536LL})
    {
        EXPECT_TRUE(reader->setPosition(position));
        // The highest start, 295000, still has 5000 samples before the end at 300000, so each read
        // in this loop is complete.
        ASSERT_EQ(reader->read(block), 5000);
        expectGenerated(block, position);
    }
    EXPECT_FALSE(reader->setPosition(300001));
    // Ten samples are left from 299990, so indexes 0 to 9 hold audio and 10 to 4999 must be zeros.
    reader->setPosition(299990);
    reader->read(block);
    expectGenerated(block.extractSection(0, 10), 299990);
    EXPECT_EQ(block.getReadPointer(1)[10], 0.0f);
    EXPECT_EQ(block.getReadPointer(1)[4999], 0.0f);

    // A block with the wrong number of channels is refused with a count of 0 and left as it was;
    // the fill of 3 would reveal a change.
    Signal32 mono(1, 10, 3.0f);
    EXPECT_EQ(reader->read(mono), 0);
    EXPECT_EQ(mono.getReadPointer(0)[0], 3.0f);
}

TEST(TemporaryAudioTest, ReadersMadeOneAfterAnotherReadOnlyTheirOwnRegion)
{
    // Each reader takes the blocks the one before gave back, full of the other region's bytes.
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto first = writeGeneratedRegion(manager, 2, 300000, 4096, 1);
    auto second = writeGeneratedRegion(manager, 2, 200000, 4096, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    struct Case
    {
        bool second;
        long long position;
        int length;
    };
    // The two regions take turns, with starts and lengths that also cross their ends: {true,
    // 199000, 40000} finds 1000 samples of audio in a region of 200000, then 39000 zeros.
    const Case cases[] = {{false, 0, 70000},      {true, 0, 70000},      {false, 123456, 5000}, {true, 123456, 5000},
                          {false, 299000, 5000},  {true, 199000, 40000}, {false, 1, 100000},    {true, 65536, 65536},
                          {false, 260000, 40000}, {true, 199999, 1}};
    for (const auto& c : cases)
    {
        const auto& region = c.second ? second : first;
        const Signal32 block = readAll(*region, c.position, c.length);
        // The part of the request that lies in the region: 299000 with length 5000 gives 1000. The
        // upper bound applies when the region goes on beyond the block, as for 0 with length
        // 70000.
        const long long inside = std::clamp<long long>(region->getLength() - c.position, 0, c.length);
        expectGenerated(block.extractSection(0, static_cast<int>(inside)), c.position, c.second ? 2 : 1);
        for (int ch = 0; ch < 2; ++ch)
            for (long long i = inside; i < c.length; ++i)
                ASSERT_EQ(block.getReadPointer(ch)[i], 0.0f) << c.position << " " << i;
    }
}

TEST(TemporaryAudioTest, AManagerMakesTheReadersBlocksReadyAndTheyHoldEachRegionsSamples)
{
    // Blocks made when a clip's storage is made, before anything is written, are those its
    // first readers take; clips opened after it add none, and every reader, on a region written
    // later or of another clip, reads its own samples out of them.
    TemporaryFolderScope folder;
    const int size = TemporaryAudio::getReadAheadBytes();
    auto manager = std::make_shared<TemporarySegmentManager>();
    // This counts idle blocks of the given size, which all managers share. At least four are
    // waiting once a manager exists, and a second manager leaves the number alone.
    const int ready = velmor::files::BufferedInputStream::getKeptBlockCount(size);
    EXPECT_GE(ready, 4);
    auto reopened = std::make_shared<TemporarySegmentManager>();
    EXPECT_EQ(velmor::files::BufferedInputStream::getKeptBlockCount(size), ready);

    auto first = writeGeneratedRegion(manager, 2, 300000, 4096, 1);
    auto edited = writeGeneratedRegion(manager, 2, 100000, 4096, 2);
    auto other = writeGeneratedRegion(reopened, 1, 200000, 4096, 3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(edited, nullptr);
    ASSERT_NE(other, nullptr);
    struct Case
    {
        // A plain pointer is enough, as first, edited and other hold the regions until the test
        // ends.
        const TemporaryAudio* region;
        uint64_t seed;
        long long position;
        int length;
    };
    const Case cases[] = {{first.get(), 1, 0, 70000},  {edited.get(), 2, 0, 100000},
                          {other.get(), 3, 5, 150000}, {first.get(), 1, 250000, 50000},
                          {edited.get(), 2, 99999, 1}, {other.get(), 3, 199000, 1000}};
    for (const auto& c : cases)
    {
        // Made inside the loop, so its blocks go back before the next reader opens; otherwise the
        // count would drop by two with each turn.
        auto reader = c.region->createAudioReader(0);
        reader->setPosition(c.position);
        Signal32 block(c.region->getAudioFormat().getNumChannels(), c.length);
        ASSERT_EQ(reader->read(block), c.length);
        // The open reader's stream holds two of the ready blocks, not blocks of its own.
        EXPECT_EQ(velmor::files::BufferedInputStream::getKeptBlockCount(size), ready - 2) << c.seed;
        expectGenerated(block, c.position, c.seed);
    }
    EXPECT_EQ(velmor::files::BufferedInputStream::getKeptBlockCount(size), ready);
}

TEST(TemporaryAudioTest, EnvelopeHoldsMinimumAndMaximumPerLevel)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    writeGeneratedRegion(manager, 2, 5000, 777, 9); // a region before, so offsets are not 0
    // Writes of 777 samples don't line up with levels of 441, so a level can be built up across
    // several writes.
    auto region = writeGeneratedRegion(manager, 2, 100000, 777);
    // The region before has 5000 / 441 = 11 whole levels of 2 channels * 2 values * 4 bytes = 16
    // bytes, so this one starts at 176.
    EXPECT_EQ(region->getEnvelopeOffset(), 11 * 16);
    auto envelope = region->createEnvelopeReader();
    EXPECT_EQ(envelope->getNumOfSamplesPerEnvelopeLevel(), 441);
    // Seeking counts in levels. Reading 230 of them from level 3 would reach level 232, but the
    // region's last is 225, so indexes 223 to 229 come back as zeros.
    envelope->seek(3);
    Signal32 minima(2, 230), maxima(2, 230);
    ASSERT_TRUE(envelope->readEnvelope(minima, maxima));
    for (int level = 0; level < 230; ++level)
        for (int c = 0; c < 2; ++c)
        {
            float low = 0.0f, high = 0.0f; // levels past the region's 226 read as zeros
            if (level + 3 < 226)
            {
                low = 2.0f;
                high = -2.0f;
                for (int i = 0; i < 441; ++i)
                {
                    const float v = generatedSample((level + 3) * 441LL + i, c);
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            ASSERT_EQ(minima.getReadPointer(c)[level], low) << level;
            ASSERT_EQ(maxima.getReadPointer(c)[level], high) << level;
        }
    Signal32 oneChannel(1, 230);
    // Both signals need the region's channel count; one that differs is enough for a refusal.
    EXPECT_FALSE(envelope->readEnvelope(minima, oneChannel));
}

TEST(TemporaryAudioTest, SegmentedEnvelopeCoversLevelsOfTheTimeLine)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = writeGeneratedRegion(manager, 1, 44100);
    SegmentedAudio content;
    // The helper has committed this region already; committing again returns its segments without
    // storing anything more.
    for (const auto& segment : manager->commit(region))
        content.insertSegment({}, 0, segment, false);
    auto envelope = content.createEnvelopeReader();
    EXPECT_EQ(envelope->getNumOfSamplesPerEnvelopeLevel(), 441);
    Signal32 minima(1, 10), maxima(1, 10);
    ASSERT_TRUE(envelope->readEnvelope(minima, maxima));
    float low = 2.0f;
    // Level 9 covers samples 3969 to 4409, from 9 * 441 up to but not including 10 * 441.
    for (int i = 9 * 441; i < 4410; ++i)
        low = std::min(low, generatedSample(i, 0));
    EXPECT_EQ(minima.getReadPointer(0)[9], low);
}

TEST(TemporaryAudioTest, SegmentedEnvelopeReadInPassesIsTheOneReadsLevels)
{
    // Passes of a few levels keep the readers of the sources the pass before read; over regions
    // that take turns, one coming back after another, they give the levels of one read.
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto first = writeGeneratedRegion(manager, 2, 60000, 4096, 1);
    auto second = writeGeneratedRegion(manager, 2, 30000, 4096, 2);
    SegmentedAudio content;
    // The sources follow as first, second, first, and then second goes in again at 20000. That
    // point lies inside a level, as 20000 / 441 is about 45.4, so a level may draw on two regions.
    zelvane::test::insertRegion(content, manager->commit(first));
    zelvane::test::insertRegion(content, manager->commit(second), content.getLength());
    zelvane::test::insertRegion(content, manager->commit(first), content.getLength());
    zelvane::test::insertRegion(content, manager->commit(second), 20000);
    const long long start = 5;
    // Whole levels are counted, less those before start, because both ways of reading begin there.
    const int levels = static_cast<int>(content.getLength() / 441 - start);
    auto whole = content.createEnvelopeReader();
    whole->seek(start);
    Signal32 minima(2, levels), maxima(2, levels);
    ASSERT_TRUE(whole->readEnvelope(minima, maxima));
    // 7, 64 and 113 break the reading at different levels; 1000 is more than the content has, so
    // it takes everything in a single pass.
    for (const int pass : {7, 64, 113, 1000})
    {
        SCOPED_TRACE(pass);
        auto envelope = content.createEnvelopeReader();
        envelope->seek(start);
        Signal32 lows, highs;
        for (int done = 0; done < levels; done += pass)
        {
            const int n = std::min(pass, levels - done);
            lows.ensureDimensions(2, n);
            highs.ensureDimensions(2, n);
            // There is no seek between passes: a read goes on at the level where the one before
            // stopped.
            ASSERT_TRUE(envelope->readEnvelope(lows, highs));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ(lows.getReadPointer(c)[i], minima.getReadPointer(c)[done + i]) << c << " " << done + i;
                    ASSERT_EQ(highs.getReadPointer(c)[i], maxima.getReadPointer(c)[done + i]) << c << " " << done + i;
                }
        }
    }
}

/** Two regions open at once (a task writing while the recorder starts) never share bytes. */
TEST(TemporaryAudioTest, RegionsOpenAtTheSameTimeDoNotOverlap)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    writeGeneratedRegion(manager, 2, 10000, 512, 5);

    auto a = manager->create(manager, NumberFormat::float32);
    auto b = manager->create(manager, NumberFormat::float32);
    a->setFormat(makeFormat(2));
    b->setFormat(makeFormat(2));
    auto writerA = a->createAudioWriter();
    auto writerB = b->createAudioWriter();
    // Whole blocks are written, so the regions end up longer than this: 134 blocks of 3000 give
    // 402000 samples, and 228 of 1777 give 405156. The reads below therefore ask for getLength.
    constexpr long long length = 400000;
    std::thread threadA(
        [&]
        {
            Signal32 block(2, 3000);
            for (long long done = 0; done < length; done += 3000)
            {
                // The threads use different seeds, so samples that landed in the other region
                // would not match.
                fillGenerated(block, done, 11);
                writerA->write(block);
            }
        });
    std::thread threadB(
        [&]
        {
            Signal32 block(2, 1777);
            for (long long done = 0; done < length + 5000; done += 1777)
            {
                fillGenerated(block, done, 22);
                writerB->write(block);
            }
        });
    threadA.join();
    threadB.join();
    // Commits come in the opposite order to creation and with the writers still open, so commit
    // also has to store what they have queued.
    const auto segmentsB = manager->commit(b);
    const auto segmentsA = manager->commit(a);
    ASSERT_EQ(segmentsA.size(), 2u);
    expectGenerated(readAll(*a, 0, static_cast<int>(a->getLength())), 0, 11);
    expectGenerated(readAll(*b, 0, static_cast<int>(b->getLength())), 0, 22);

    // A region made after both commits takes the end of one of the files and stays readable.
    auto c = writeGeneratedRegion(manager, 2, 70000, 4096, 33);
    expectGenerated(readAll(*c, 0, 70000), 0, 33);
    // Both older regions are read a second time, since the new one was written behind one of them.
    expectGenerated(readAll(*a, 0, static_cast<int>(a->getLength())), 0, 11);
    expectGenerated(readAll(*b, 0, static_cast<int>(b->getLength())), 0, 22);
}

TEST(TemporaryAudioTest, UncommittedRegionLeavesItsPlaceToTheNext)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    {
        auto abandoned = manager->create(manager, NumberFormat::float32);
        abandoned->setFormat(makeFormat(1));
        auto writer = abandoned->createAudioWriter();
        Signal32 block(1, 1000);
        fillGenerated(block, 0);
        writer->write(block);
    }
    // The abandoned region ended with the block above without a commit, so the next one starts at
    // 0 in the same pair of files instead of needing a second pair.
    auto next = manager->create(manager, NumberFormat::float32);
    EXPECT_EQ(next->getAudioOffset(), 0);
    EXPECT_EQ(manager->getFiles().size(), 1u);
}

TEST(TemporaryAudioTest, CommitTwiceDoesNotMoveTheFilesEnd)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    auto region = writeGeneratedRegion(manager, 1, 1000);
    // This is the second commit, as writeGeneratedRegion made the first. Counting the 1000 * 4
    // bytes twice would give 8000 below instead of 4000.
    EXPECT_EQ(manager->commit(region).size(), 1u);
    EXPECT_EQ(manager->getBytesUsed()[0].first, 4000);
    auto other = std::make_shared<TemporarySegmentManager>();
    // A region can be committed by the manager that made it; another one refuses with an
    // exception.
    EXPECT_THROW(other->commit(region), std::invalid_argument);
}

TEST(TemporaryAudioTest, SavedStateHoldsIdPathsAndCounters)
{
    TemporaryFolderScope folder;
    auto manager = std::make_shared<TemporarySegmentManager>();
    writeGeneratedRegion(manager, 2, 1000);
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    manager->saveState(stream);
    const auto files = manager->getFiles()[0];
    // The layout is 16 bytes of id, 4 for the number of pairs, two paths with 4 bytes ahead of
    // each, and two 8-byte counters.
    const long long expected = 16 + 4 + 4 + static_cast<long long>(files.first.getPath().size()) + 4 +
                               static_cast<long long>(files.second.getPath().size()) + 8 + 8;
    ASSERT_EQ(stream->getLength(), expected);
    std::vector<unsigned char> bytes(static_cast<size_t>(expected));
    // Reading starts at the stream's position, so it has to go back to the first byte after
    // saving.
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(expected));
    EXPECT_EQ(velmor::UUID::fromBytes(bytes.data()), manager->getId());
    int32_t pairs = 0;
    std::memcpy(&pairs, bytes.data() + 16, 4);
    EXPECT_EQ(pairs, 1);
    int64_t audioUsed = 0;
    // The audio counter is the first of the two at the end, hence 16 bytes before it. Path lengths
    // vary, so the counter may not be aligned, and memcpy copes with that. The value is 1000 * 2 *
    // 4 = 8000.
    std::memcpy(&audioUsed, bytes.data() + expected - 16, 8);
    EXPECT_EQ(audioUsed, 8000);
}
} // namespace
} // namespace temporaryAudioTest
