#include "core/streams/BufferedInputStream.h"
#include "core/streams/MemoryStream.h"
#include "core/tasks/ThreadPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
using velmor::ThreadPool;
using velmor::files::BufferedInputStream;
using velmor::files::MemoryStream;

std::shared_ptr<MemoryStream> patternSource(int size)
{
    auto source = std::make_shared<MemoryStream>();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    source->write(bytes.data(), size);
    return source;
}

uint8_t patternAt(long long i)
{
    return static_cast<uint8_t>((i * 31) ^ (i >> 8));
}

TEST(BufferedInputStreamTest, ReadsAcrossBlocksAndHonoursTheLength)
{
    auto pool = std::make_shared<ThreadPool>(1);
    BufferedInputStream stream(patternSource(100000), 65536, pool);
    EXPECT_EQ(stream.getLength(), 100000);

    std::vector<uint8_t> buffer(70000);
    ASSERT_EQ(stream.read(buffer.data(), 70000), 70000);
    for (int i = 0; i < 70000; ++i)
        ASSERT_EQ(buffer[static_cast<size_t>(i)], patternAt(i)) << i;
    EXPECT_EQ(stream.getPosition(), 70000);

    EXPECT_FALSE(stream.setPosition(100001));
    EXPECT_FALSE(stream.setPosition(-1));
    EXPECT_TRUE(stream.setPosition(100000));
    EXPECT_EQ(stream.read(buffer.data(), 10), 0);
}

TEST(BufferedInputStreamTest, RandomSeeksAndReadsMatchTheSource)
{
    const int size = 50000;
    auto pool = std::make_shared<ThreadPool>(1);
    BufferedInputStream stream(patternSource(size), 4096, pool);
    std::mt19937 random(7);
    std::vector<uint8_t> buffer(10000);
    for (int round = 0; round < 300; ++round)
    {
        const long long position = random() % (size + 1);
        const int count = static_cast<int>(random() % 10000);
        ASSERT_TRUE(stream.setPosition(position));
        const int expected = static_cast<int>(std::min<long long>(count, size - position));
        ASSERT_EQ(stream.read(buffer.data(), count), expected);
        for (int i = 0; i < expected; ++i)
            ASSERT_EQ(buffer[static_cast<size_t>(i)], patternAt(position + i)) << round << " " << i;
    }
}

TEST(BufferedInputStreamTest, DestroyingWithAPendingReadAheadIsSafe)
{
    auto pool = std::make_shared<ThreadPool>(1);
    for (int i = 0; i < 20; ++i)
    {
        BufferedInputStream stream(patternSource(10000), 1024, pool);
        stream.setPosition(5000);
    }
    EXPECT_THROW(BufferedInputStream(patternSource(10), 16, nullptr), std::invalid_argument);
}
} // namespace
