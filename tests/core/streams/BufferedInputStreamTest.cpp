#include "core/streams/BufferedInputStream.h"
#include "core/streams/MemoryStream.h"
#include "core/tasks/ThreadPool.h"
#include "tests/support/TouchedPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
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

/** A source that states a length but delivers only its first bytes, as a file cut short does. */
class CutShortSource : public velmor::files::BinaryInputStream
{
public:
    CutShortSource(std::shared_ptr<MemoryStream> bytes, long long statedLength)
        : m_bytes(std::move(bytes)), m_statedLength(statedLength)
    {
    }
    int read(void* buffer, int count) override { return m_bytes->read(buffer, count); }
    bool setPosition(long long position) override
    {
        // A place past the delivered bytes reads nothing.
        return m_bytes->setPosition(std::min(position, m_bytes->getLength()));
    }
    long long getPosition() override { return m_bytes->getPosition(); }
    long long getLength() override { return m_statedLength; }
    void close() override {}

private:
    std::shared_ptr<MemoryStream> m_bytes;
    long long m_statedLength;
};

TEST(BufferedInputStreamTest, AStreamAfterAnotherReadsWhatANewOneReads)
{
    // The streams before have filled their blocks with other bytes, which the blocks keep when
    // they are handed on; none of them may show where the source delivers less than it states.
    struct Case
    {
        int statedLength;
        int delivered;
        int blockSize;
    };
    const Case cases[] = {{30000, 30000, 4096}, {30000, 10000, 4096}, {30000, 5000, 8192},
                          {30000, 0, 4096},     {3000, 1000, 4096},   {20000, 16384, 8192}};
    auto pool = std::make_shared<ThreadPool>(1);
    for (const auto& c : cases)
    {
        {
            auto other = std::make_shared<MemoryStream>();
            const std::vector<uint8_t> filler(40000, 0xa5);
            other->write(filler.data(), static_cast<int>(filler.size()));
            BufferedInputStream before(other, c.blockSize, pool);
            std::vector<uint8_t> sink(filler.size());
            ASSERT_EQ(before.read(sink.data(), static_cast<int>(sink.size())), static_cast<int>(sink.size()));
        }
        BufferedInputStream stream(std::make_shared<CutShortSource>(patternSource(c.delivered), c.statedLength),
                                   c.blockSize, pool);
        std::vector<uint8_t> buffer(static_cast<size_t>(c.statedLength), 0xff);
        ASSERT_EQ(stream.read(buffer.data(), c.statedLength), c.statedLength);
        for (int i = 0; i < c.statedLength; ++i)
            ASSERT_EQ(buffer[static_cast<size_t>(i)], i < c.delivered ? patternAt(i) : 0)
                << c.statedLength << " " << c.delivered << " " << c.blockSize << " at " << i;
    }
}

TEST(BufferedInputStreamTest, PreparedBlocksAreTakenByTheNextStreamsAndStayBounded)
{
    // Sizes no other stream here uses, so the counts are these blocks' alone.
    const int size = 12347;
    auto pool = std::make_shared<ThreadPool>(1);
    BufferedInputStream::prepareBlocks(size, 3);
    EXPECT_EQ(BufferedInputStream::getKeptBlockCount(size), 3);
    // Preparing again (another clip opened) tops up, never adds.
    BufferedInputStream::prepareBlocks(size, 3);
    EXPECT_EQ(BufferedInputStream::getKeptBlockCount(size), 3);
    {
        // The stream takes two of them; what it reads is its source's, zeros past what it delivers.
        BufferedInputStream stream(std::make_shared<CutShortSource>(patternSource(20000), 30000), size, pool);
        EXPECT_EQ(BufferedInputStream::getKeptBlockCount(size), 1);
        std::vector<uint8_t> buffer(30000, 0xff);
        ASSERT_EQ(stream.read(buffer.data(), 30000), 30000);
        for (int i = 0; i < 30000; ++i)
            ASSERT_EQ(buffer[static_cast<size_t>(i)], i < 20000 ? patternAt(i) : 0) << i;
    }
    EXPECT_EQ(BufferedInputStream::getKeptBlockCount(size), 3);
    BufferedInputStream::prepareBlocks(size, 2);
    EXPECT_EQ(BufferedInputStream::getKeptBlockCount(size), 3);

    // However many are asked for, the kept blocks stay within their bound of 8 MiB.
    const int large = (1 << 20) + 1;
    BufferedInputStream::prepareBlocks(large, 100);
    EXPECT_GE(BufferedInputStream::getKeptBlockCount(large), 1);
    EXPECT_LE(static_cast<long long>(BufferedInputStream::getKeptBlockCount(large)) * large, 8LL << 20);
}

TEST(BufferedInputStreamTest, PreparingAfterAForkSparesTheNextStreamsFaultingTheirBlocksIn)
{
    // A child process started shares the kept blocks' pages copy-on-write; preparing (a clip
    // opened) writes them again, so a stream then reading two blocks through faults in few pages.
    const int size = 1 << 18;
    const int pages = 2 * size / 4096;
    auto pool = std::make_shared<ThreadPool>(1);
    std::vector<uint8_t> buffer(static_cast<size_t>(2 * size));
    {
        BufferedInputStream warmUp(patternSource(2 * size), size, pool);
        ASSERT_EQ(warmUp.read(buffer.data(), 2 * size), 2 * size);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // The pages this test writes itself, written before counting.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    auto source = patternSource(2 * size);

    BufferedInputStream::prepareBlocks(size, 2);
    const long before = zelvane::test::touchedPages();
    {
        BufferedInputStream stream(source, size, pool);
        ASSERT_EQ(stream.read(buffer.data(), 2 * size), 2 * size);
    }
    const long faults = zelvane::test::touchedPages() - before;
    if (zelvane::test::touchedPagesAreTheCodes)
    {
        EXPECT_LT(faults, pages / 4);
    }
    for (int i = 0; i < 2 * size; ++i)
        ASSERT_EQ(buffer[static_cast<size_t>(i)], patternAt(i)) << i;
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
