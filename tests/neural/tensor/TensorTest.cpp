/*
 * Covers how a tensor shares, keeps and sizes its storage, and how it is read from a stream. The
 * stream tests build raw bytes with one helper, wrap them in a stream and hand that to the
 * tensor's constructor, which either consumes exactly the tensor's bytes or throws a FormatError.
 * The remaining tests pin the limits: counts are computed in 64 bits, and a shape past the cap is
 * refused before the tensor changes.
 */
#include "neural/tensor/Tensor.h"

#include "neural/tensor/FormatError.h"
#include "tests/support/ModelFileWriter.h"

#include <gtest/gtest.h>

using velmor::neural::FormatError;
using velmor::neural::Tensor;
using zelvane::test::ModelFileWriter;

namespace
{
// Lays out one signed rank byte, four bytes for each extent, then the values 0.5, 1.5, 2.5 and so
// on in host byte order. The rank and the number of values are passed apart from the extents, so
// that they can contradict each other in the damaged cases.
std::vector<uint8_t> tensorBytes(int rank, const std::vector<int32_t>& extents, int values)
{
    // A rank of -1 becomes the byte 0xFF.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(static_cast<int8_t>(rank))};
    for (int32_t e : extents)
    {
        uint8_t b[4];
        std::memcpy(b, &e, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    for (int i = 0; i < values; ++i)
    {
        const float v = static_cast<float>(i) + 0.5f;
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}
} // namespace

TEST(Tensor, CopiesShareStorageUntilAWriterMakesItsOwn)
{
    Tensor<float> a({2, 3});
    for (int i = 0; i < 6; ++i)
        a.getData()[i] = static_cast<float>(i);
    Tensor<float> b = a;
    EXPECT_TRUE(b.sharesStorageWith(a));
    EXPECT_EQ(a.getUseCount(), 2);
    // The contents are copied, not just the shape: b still reads 5 at its last element, while
    // writing 42 to b leaves a at 0.
    b.ensureUnique();
    EXPECT_FALSE(b.sharesStorageWith(a));
    b.getData()[0] = 42.0f;
    EXPECT_EQ(a.getData()[0], 0.0f);
    EXPECT_EQ(b.getData()[5], 5.0f);
}

TEST(Tensor, EnsureShapeKeepsCapacityAndCountsAnEmptyShapeAsNothing)
{
    Tensor<float> t({4, 4});
    const float* block = t.getData();
    // Six elements fit in the block of 16, so it stays; the 25 needed below do not, and the
    // storage grows.
    t.ensureShape({2, 3});
    EXPECT_EQ(t.getData(), block);
    EXPECT_EQ(t.getStorageSize(), 16);
    t.ensureShape({5, 5});
    EXPECT_EQ(t.getStorageSize(), 25);
    // An empty product would be 1, but a shape without extents counts 0 elements; a tensor built
    // from it still has storage.
    EXPECT_EQ(Tensor<float>(std::vector<int>{}).getNumElements(), 0);
    EXPECT_TRUE(Tensor<float>(std::vector<int>{}).hasStorage());
}

TEST(Tensor, ReadsTheStreamFormAndStopsAfterAnEmptyOne)
{
    auto stream = ModelFileWriter::toStream(tensorBytes(2, {2, 3}, 6));
    Tensor<float> t(stream);
    ASSERT_EQ(t.getShape(), (std::vector<int>{2, 3}));
    EXPECT_EQ(t.getData()[0], 0.5f);
    EXPECT_EQ(t.getData()[5], 5.5f);
    EXPECT_EQ(stream->getPosition(), stream->getLength());

    auto empty = ModelFileWriter::toStream(tensorBytes(2, {0, 7}, 0));
    Tensor<float> e(empty);
    EXPECT_EQ(e.getShape(), (std::vector<int>{0, 7}));
    EXPECT_FALSE(e.hasStorage());
    // One rank byte and two extents of four bytes make 9; no value is read after them.
    EXPECT_EQ(empty->getPosition(), 9);
}

TEST(Tensor, DamagedStreamFormsAreRefusedWithoutAllocating)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Some rows look valid if checked carelessly: -2 times -3 is a positive 6, 65536 squared is 0
    // in 32 bits, and 65536 to the fourth power is 0 even in 64 bits. The last row declares 2^27
    // values but holds one.
    const Case cases[] = {
        {"empty", {}, "tensor rank missing"},
        {"negative rank", tensorBytes(-1, {}, 0), "tensor rank -1 out of range"},
        {"rank 9", tensorBytes(9, {}, 0), "tensor rank 9 out of range"},
        {"extent cut", tensorBytes(2, {3}, 0), "tensor extent missing"},
        {"negative extent", tensorBytes(2, {-2, -3}, 0), "negative tensor extent"},
        {"huge extents", tensorBytes(4, {65536, 65536, 65536, 65536}, 0), "tensor too large"},
        {"wrapping extents", tensorBytes(2, {65536, 65536}, 0), "tensor too large"},
        {"values cut", tensorBytes(1, {4}, 3), "tensor values cut short"},
        {"values beyond the stream", tensorBytes(1, {1 << 27}, 1), "tensor values cut short"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto stream = ModelFileWriter::toStream(c.bytes);
        try
        {
            Tensor<float> t(stream);
            ADD_FAILURE() << "accepted";
        }
        catch (const FormatError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Tensor, ElementCountsAre64BitAndStopPastTheCap)
{
    // Stands for every count above the cap, whatever the true product; 46341 squared, for example,
    // is just over the largest 32-bit int.
    const long long past = Tensor<float>::maxElements + 1;
    const struct
    {
        std::vector<int> shape;
        long long count;
    } cases[] = {
        {{}, 0},
        {{2, 3}, 6},
        {{50331654, 1543503874, 0}, 0},
        {{0, 50331654, 1543503874}, 0},
        {{46341, 46341}, past},
        {{65536, 65536}, past},
        {{1 << 14, 1 << 14}, 1LL << 28},
        {{2147483647, 2147483647, 2147483647, 2147483647}, past},
        {{-1, 4}, 0},
    };
    // A zero extent gives 0 wherever it stands, even beside extents whose product passes the cap,
    // and so does a negative one.
    for (const auto& c : cases)
        EXPECT_EQ(Tensor<float>::countElements(c.shape), c.count);

    // The fuzzed shape reads as an empty tensor.
    auto stream = ModelFileWriter::toStream(tensorBytes(3, {50331654, 1543503874, 0}, 0));
    Tensor<float> read(stream);
    EXPECT_EQ(read.getNumElements(), 0);

    // A shape past the cap sizes no buffer, and the tensor stays as it was.
    Tensor<float> t({2, 2});
    EXPECT_THROW(t.ensureShape({65536, 65536}), std::length_error);
    EXPECT_EQ(t.getShape(), (std::vector<int>{2, 2}));
    EXPECT_EQ(t.getStorageSize(), 4);
    EXPECT_THROW(Tensor<float>({46341, 46341}), std::length_error);
}
