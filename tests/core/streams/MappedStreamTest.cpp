#include "core/streams/MappedInputStream.h"
#include "core/streams/MappedOutputStream.h"
#include "core/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using velmor::files::MappedInputStream;
using velmor::files::MappedOutputStream;
using velmor::files::MemoryStream;

std::shared_ptr<MemoryStream> countingSource(int size)
{
    auto source = std::make_shared<MemoryStream>();
    for (int i = 0; i < size; ++i)
    {
        const auto byte = static_cast<uint8_t>(i);
        source->write(&byte, 1);
    }
    return source;
}

TEST(MappedStreamTest, InputWindowReadsItsRangeAndStopsAtItsEnd)
{
    auto source = countingSource(200);
    MappedInputStream window(source, 100, 150);
    EXPECT_EQ(window.getLength(), 50);
    EXPECT_EQ(window.getPosition(), 0);

    uint8_t buffer[10];
    ASSERT_EQ(window.read(buffer, 3), 3);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[2], 102);

    EXPECT_TRUE(window.setPosition(45));
    ASSERT_EQ(window.read(buffer, 10), 5); // bytes 145..149, never the source's 150..154
    EXPECT_EQ(buffer[0], 145);
    EXPECT_EQ(buffer[4], 149);
    EXPECT_EQ(window.getPosition(), 50);
    EXPECT_EQ(window.read(buffer, 10), 0);
}

TEST(MappedStreamTest, InputWindowRefusesHostilePositions)
{
    auto source = countingSource(10);
    MappedInputStream window(source, 2, 8);
    uint8_t buffer[4];
    EXPECT_FALSE(window.setPosition(-1));
    EXPECT_TRUE(window.setPosition(std::numeric_limits<long long>::max()));
    EXPECT_EQ(window.read(buffer, 4), 0);

    MappedInputStream inverted(source, 8, 2);
    EXPECT_EQ(inverted.getLength(), 0);
    EXPECT_EQ(inverted.read(buffer, 4), 0);
}

TEST(MappedStreamTest, WindowsSharingAMutexReadConsistentlyFromThreads)
{
    auto source = countingSource(256);
    std::mutex shared;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                MappedInputStream window(source, t * 64, t * 64 + 64, shared);
                for (int round = 0; round < 2000; ++round)
                {
                    const int offset = (round * 7) % 60;
                    window.setPosition(offset);
                    uint8_t buffer[4];
                    window.read(buffer, 4);
                    if (buffer[0] != t * 64 + offset || buffer[3] != t * 64 + offset + 3)
                        ++mismatches[static_cast<size_t>(t)];
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(MappedStreamTest, OutputWindowWritesAtItsOffset)
{
    auto target = std::make_shared<MemoryStream>();
    MappedOutputStream window(target, 10);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(window.write(data, 3), 3);
    EXPECT_EQ(window.getPosition(), 3);
    EXPECT_TRUE(window.setPosition(1));
    EXPECT_EQ(window.write(data, 1), 1);
    EXPECT_FALSE(window.setPosition(-4));

    EXPECT_EQ(target->getLength(), 13);
    target->setPosition(10);
    uint8_t back[3];
    target->read(back, 3);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{1, 1, 3}));
}
} // namespace
