/*
 * Shows that committed temporary audio survives when the system refuses further writes. A child
 * process lowers its own file size limit, then takes four regions through one manager: the first
 * fits, the second fails while writing, the third fails at commit, and the fourth uses the space
 * they gave back. The order matters, since the byte counts build on what the first region stored.
 * Failed checks are counted instead of ending the run, so later steps are still examined.
 */
#include "model/content/SegmentedAudio.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/model/content/ContentTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace velmor::audio;
using zelvane::test::expectCleanRunInChild;
using zelvane::test::fillGenerated;
using zelvane::test::generatedSample;
using zelvane::test::makeFormat;
using zelvane::test::TemporaryFolderScope;

int failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition)
    {
        std::cerr << "disk-full check failed: " << what << std::endl;
        ++failures;
    }
}

bool readsBackExactly(const SegmentedAudio& content, uint64_t seed, long long length)
{
    auto reader = content.createAudioReader(0);
    Signal32 block(2, 2048);
    // Steps of 2048 overshoot the end: 100000 samples take 49 reads, the last with 1696 samples of
    // audio, so the bound on done + i leaves the rest of that block out.
    for (long long done = 0; done < length; done += 2048)
    {
        reader->read(block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048 && done + i < length; ++i)
                if (block.getReadPointer(c)[i] != generatedSample(done + i, c, seed))
                    return false;
    }
    return true;
}

/** Writes length samples; returns false as soon as a write is refused. */
bool writeRegion(const std::shared_ptr<BaseAudioWriter>& writer, long long length, uint64_t seed)
{
    Signal32 block(2, 4096);
    for (long long done = 0; done < length; done += 4096)
    {
        // The last block is cut to what is left, 1696 samples for a length of 100000, so that the
        // region gets its exact length.
        const int n = static_cast<int>(std::min<long long>(4096, length - done));
        block.ensureDimensions(2, n);
        fillGenerated(block, done, seed);
        if (writer->write(block) != n)
            return false;
    }
    return true;
}

/** Runs in a child whose files may not grow past 1 MB, as on a full disk. */
void runWithFileSizeLimit()
{
    // Both the soft and the hard limit are lowered, and an unprivileged process can't raise the
    // hard one again, hence the child.
    rlimit limit{1000000, 1000000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // By default SIGXFSZ ends the process; once ignored, a write past the limit fails with an
    // error that the storage can report.
    std::signal(SIGXFSZ, SIG_IGN);

    auto manager = std::make_shared<TemporarySegmentManager>();
    SegmentedAudio clip;

    // 800000 bytes: fits.
    auto first = manager->create(manager, NumberFormat::float32);
    first->setFormat(makeFormat(2));
    check(writeRegion(first->createAudioWriter(), 100000, 1), "the first region is written");
    zelvane::test::insertRegion(clip, manager->commit(first));
    check(clip.getLength() == 100000, "the first region is in the clip");

    // Does not fit: a block write fails, the write says so, and the commit refuses.
    auto second = manager->create(manager, NumberFormat::float32);
    second->setFormat(makeFormat(2));
    // 200000 stereo float samples need 1600000 bytes, and only 200000 are left under the limit.
    check(!writeRegion(second->createAudioWriter(), 200000, 2), "a write past the limit is refused");
    check(second->hasFailed(), "the region knows it failed");
    try
    {
        manager->commit(second);
        check(false, "commit of a failed region throws");
    }
    catch (const std::runtime_error& error)
    {
        const std::string message = error.what();
        check(message.find("Unable to write to temporary file") == 0, "the message says what happened: " + message);
    }
    check(manager->getBytesUsed()[0].first == 800000, "the failed region takes no place in the file");

    // Fits only in what is left: queued audio whose final flush fails is caught at commit.
    auto third = manager->create(manager, NumberFormat::float32);
    third->setFormat(makeFormat(2));
    auto thirdWriter = third->createAudioWriter();
    // 60000 samples are less than a block, so none are written yet. Their 480000 bytes can't fit
    // in the 200000 that remain, which first shows when commit flushes the queue.
    check(writeRegion(thirdWriter, 60000, 3), "audio below one block stays queued");
    bool thrown = false;
    try
    {
        manager->commit(third);
    }
    catch (const std::runtime_error&)
    {
        thrown = true;
    }
    check(thrown, "a commit whose flush fails throws");
    thirdWriter.reset();

    // The space after the committed audio is used again once something fits.
    auto fourth = manager->create(manager, NumberFormat::float32);
    // A new pair of files would start at 0, so 800000 also shows that the first pair is used
    // again. The 160000 bytes written next end at 960000, under the limit.
    check(fourth->getAudioOffset() == 800000, "the next region starts after the committed audio");
    fourth->setFormat(makeFormat(2));
    check(writeRegion(fourth->createAudioWriter(), 20000, 4), "a region that fits is written");
    SegmentedAudio second_clip;
    zelvane::test::insertRegion(second_clip, manager->commit(fourth));

    // Nothing that was committed was lost or overwritten.
    check(clip.getLength() == 100000, "the clip is as it was");
    check(readsBackExactly(clip, 1, 100000), "the first region reads back exactly");
    check(readsBackExactly(second_clip, 4, 20000), "the region after the failure reads back exactly");
}

TEST(TemporaryAudioDiskFullTest, FailedWritesAreReportedAndLoseNothing)
{
    TemporaryFolderScope folder;
    expectCleanRunInChild(runWithFileSizeLimit, failures);
}
} // namespace
