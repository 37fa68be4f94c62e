/*
 * Checks windows that present part of another stream as a stream of their own, with positions
 * counted from the window's start. The input tests use countingSource(), whose byte values equal
 * their offsets, so a wrong value tells where the read really took place. Windows on one source
 * share its single position, hence the two tests with a common mutex: one runs real threads, the
 * other uses IntrudingSource to force the bad interleaving on a single thread.
 */
#include "core/streams/BinaryInputStream.h"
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

// Values wrap after 255, so offsets are unique only up to a size of 256. Writing leaves the source
// positioned at its end, and a window has to seek before it can read anything.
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
    // The end is exclusive: 100 to 150 covers source bytes 100..149.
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
    // Adding the window's start of 2 to this position would overflow a long long. The seek is
    // accepted, and the read then finds nothing left.
    EXPECT_TRUE(window.setPosition(std::numeric_limits<long long>::max()));
    EXPECT_EQ(window.read(buffer, 4), 0);

    // An end before the start counts as an empty window, not as one of length -6.
    MappedInputStream inverted(source, 8, 2);
    EXPECT_EQ(inverted.getLength(), 0);
    EXPECT_EQ(inverted.read(buffer, 4), 0);
}

TEST(MappedStreamTest, WindowsSharingAMutexReadConsistentlyFromThreads)
{
    auto source = countingSource(256);
    std::mutex shared;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is compared after all joins, so the
    // counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Window t covers source bytes t * 64 to t * 64 + 63. Offsets stay below 60, so
                // the last byte read is at most at 59 + 3 = 62, inside the window.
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

/** A source that, between a seek and the read after it, lets another window read whenever the
    windows' shared mutex is free: what another thread would do at that moment. */
class IntrudingSource : public velmor::files::BinaryInputStream
{
public:
    IntrudingSource(std::shared_ptr<MemoryStream> bytes, std::mutex& shared)
        : m_bytes(std::move(bytes)), m_shared(shared)
    {
    }

    int read(void* buffer, int count) override { return m_bytes->read(buffer, count); }
    bool setPosition(long long position) override
    {
        const bool done = m_bytes->setPosition(position);
        if (m_intruder != nullptr && !m_intruding && m_shared.try_lock())
        {
            m_shared.unlock();
            m_intruding = true;
            ++intrusions;
            m_intruder->setPosition(0);
            uint8_t other[8];
            m_intruder->read(other, 8);
            m_intruding = false;
        }
        return done;
    }
    long long getPosition() override { return m_bytes->getPosition(); }
    long long getLength() override { return m_bytes->getLength(); }
    void close() override {}

    void setIntruder(MappedInputStream* intruder) { m_intruder = intruder; }
    int intrusions = 0;

private:
    std::shared_ptr<MemoryStream> m_bytes;
    std::mutex& m_shared;
    // Not owned. While it is null no intrusion happens, so windows can be built on this source
    // before setIntruder() is called.
    MappedInputStream* m_intruder = nullptr;
    // Set while the intruder reads. Its read seeks this same source and comes back into
    // setPosition(), which would otherwise start another intrusion, and so on without end.
    bool m_intruding = false;
};

TEST(MappedStreamTest, ASeekAndItsReadAreNeverSeparatedByAnotherWindow)
{
    std::mutex shared;
    auto source = std::make_shared<IntrudingSource>(countingSource(256), shared);
    // The two ranges do not overlap, so mixed-up reads are visible. An intrusion would read
    // 200..207 and leave the source at 208, and this window would then get 208 and up instead of
    // 100 + offset.
    MappedInputStream window(source, 100, 164, shared);
    MappedInputStream other(source, 200, 256, shared);
    source->setIntruder(&other);
    for (int offset : {0, 13, 60})
    {
        window.setPosition(offset);
        uint8_t buffer[4];
        ASSERT_EQ(window.read(buffer, 4), 4);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4),
                  (std::vector<uint8_t>{static_cast<uint8_t>(100 + offset), static_cast<uint8_t>(101 + offset),
                                        static_cast<uint8_t>(102 + offset), static_cast<uint8_t>(103 + offset)}));
    }
    EXPECT_EQ(source->intrusions, 0) << "the shared mutex was free between a seek and its read";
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
    // Position -4 would be byte 6 of the target, a valid place there, but it lies before the
    // window and is refused.
    EXPECT_FALSE(window.setPosition(-4));

    // The window starts at 10 in an empty target, so three bytes make a length of 13. The second
    // write put a 1 over the 2 at target byte 11, which gives 1, 1, 3.
    EXPECT_EQ(target->getLength(), 13);
    target->setPosition(10);
    uint8_t back[3];
    target->read(back, 3);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{1, 1, 3}));
}
} // namespace
