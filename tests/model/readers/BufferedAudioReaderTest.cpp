#include "model/readers/BufferedAudioReader.h"

#include "core/tasks/ThreadPool.h"
#include "tests/model/readers/ReaderTestSources.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using velmor::ThreadPool;
using velmor::audio::BufferedAudioReader;
using velmor::audio::Signal32;
using zelvane::test::IndexReader;

namespace
{
constexpr int blockSize = 22050; // half a second at 44.1 kHz

/** Reads n samples and checks that they are the source's from `from` on. */
void expectSamplesFrom(BufferedAudioReader& reader, const IndexReader& source, long long from, int n)
{
    Signal32 out(2, n);
    ASSERT_EQ(reader.read(out), n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out.getReadPointer(c)[i], source.at(from + i, c)) << "sample " << from + i << " channel " << c;
}
} // namespace

TEST(BufferedAudioReader, SequentialReadsGiveTheSourceInOrderAndReadOneBlockAhead)
{
    auto source = std::make_shared<IndexReader>(2, 44100, 10 * blockSize);
    auto pool = std::make_shared<ThreadPool>(1);
    BufferedAudioReader reader(source, blockSize, pool);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 10 * blockSize);

    long long position = 0;
    for (int block = 0; block < 4; ++block)
    {
        expectSamplesFrom(reader, *source, position, blockSize);
        position += blockSize;
    }
    // Reading a block ahead: four blocks handed out, one more read ahead and waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source->reads.load(), 5);
    // Blocks that do not line up with the buffer are served across two buffers.
    expectSamplesFrom(reader, *source, position, 1000);
    expectSamplesFrom(reader, *source, position + 1000, blockSize);
    EXPECT_EQ(reader.getPosition(), position + 1000 + blockSize);
}

TEST(BufferedAudioReader, SeeksInsideTheBufferReadNothingAndOutsideItReadTheNewPlace)
{
    auto source = std::make_shared<IndexReader>(2, 44100, 10 * blockSize);
    auto pool = std::make_shared<ThreadPool>(1);
    BufferedAudioReader reader(source, blockSize, pool);
    expectSamplesFrom(reader, *source, 0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int readsBefore = source->reads.load();

    EXPECT_TRUE(reader.setPosition(5000));
    expectSamplesFrom(reader, *source, 5000, 100);
    EXPECT_EQ(source->reads.load(), readsBefore);

    EXPECT_TRUE(reader.setPosition(7 * blockSize + 33));
    expectSamplesFrom(reader, *source, 7 * blockSize + 33, blockSize);
    EXPECT_TRUE(reader.setPosition(100));
    expectSamplesFrom(reader, *source, 100, 500);
}

// A seek while the read ahead for the old place still runs: what follows is the new place,
// whichever order a pool of several threads runs the two reads in.
TEST(BufferedAudioReader, ASeekDuringAReadAheadIsNotAnsweredWithTheOldPlace)
{
    for (int threads : {1, 4})
    {
        auto source = std::make_shared<IndexReader>(2, 44100, 40 * blockSize);
        auto pool = std::make_shared<ThreadPool>(threads);
        zelvane::test::Gate gate;
        std::atomic<bool> holdNext{false};
        source->onRead = [&](int64_t position)
        {
            if (position == 2 * blockSize && holdNext.exchange(false))
                gate.hold();
        };
        BufferedAudioReader reader(source, blockSize, pool);
        expectSamplesFrom(reader, *source, 0, 10);
        holdNext = true;
        expectSamplesFrom(reader, *source, 10, blockSize); // queues the read of block 2, which holds
        reader.setPosition(30 * blockSize);
        std::thread release(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                gate.release();
            });
        expectSamplesFrom(reader, *source, 30 * blockSize, blockSize + 10);
        release.join();
    }

    // Many seeks in a row on a pool of several threads, each answered by its own place.
    auto source = std::make_shared<IndexReader>(2, 44100, 40 * 4096);
    BufferedAudioReader reader(source, 4096, std::make_shared<ThreadPool>(4));
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i)
    {
        const long long position = std::uniform_int_distribution<long long>(0, 39 * 4096)(random);
        reader.setPosition(position);
        expectSamplesFrom(reader, *source, position, 1 + static_cast<int>(random() % 6000));
    }
}

TEST(BufferedAudioReader, PausedReadsAreSilentAndKeepThePosition)
{
    auto source = std::make_shared<IndexReader>(2, 44100, 10 * blockSize);
    BufferedAudioReader reader(source, blockSize, std::make_shared<ThreadPool>(1));
    expectSamplesFrom(reader, *source, 0, 300);
    reader.setPaused(true);
    Signal32 out(2, 1000, 7.0f);
    EXPECT_EQ(reader.read(out), 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(out.getReadPointer(c)[i], 0.0f);
    EXPECT_EQ(reader.getPosition(), 300);
    reader.setPaused(false);
    expectSamplesFrom(reader, *source, 300, 300);
}

TEST(BufferedAudioReader, KeepsTheLengthTheSourceHadWhenItWasMade)
{
    auto source = std::make_shared<IndexReader>(1, 44100, 1000);
    BufferedAudioReader reader(source, 256, std::make_shared<ThreadPool>(1));
    source->grow(5000);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 1000);
}

// A source that fails: the reader that asks for the block hears of it; a reader destroyed
// while a failed read waits goes quietly.
TEST(BufferedAudioReader, ASourceFailureReachesReadAndNeverTheDestructor)
{
    auto source = std::make_shared<IndexReader>(1, 44100, 100000);
    std::atomic<bool> fail{true};
    source->onRead = [&](int64_t)
    {
        if (fail.load())
            throw std::runtime_error("disk gone");
    };
    {
        BufferedAudioReader reader(source, 256, std::make_shared<ThreadPool>(1));
        Signal32 out(1, 100);
        EXPECT_THROW(reader.read(out), std::runtime_error);
    }
    {
        BufferedAudioReader reader(source, 256, std::make_shared<ThreadPool>(1));
        reader.setPosition(50000); // abandons a failed read and queues another that fails
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } // must not terminate
    SUCCEED();
}

TEST(BufferedAudioReader, RefusesToBeMadeWithoutItsParts)
{
    auto source = std::make_shared<IndexReader>(1, 44100, 1000);
    auto pool = std::make_shared<ThreadPool>(1);
    EXPECT_THROW(BufferedAudioReader(nullptr, 256, pool), std::invalid_argument);
    EXPECT_THROW(BufferedAudioReader(source, 0, pool), std::invalid_argument);
    EXPECT_THROW(BufferedAudioReader(source, 256, nullptr), std::invalid_argument);
}
