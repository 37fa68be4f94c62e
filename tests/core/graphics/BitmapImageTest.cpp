/*
 * Checks the size, layout and copying of bitmap memory, with and without drawing into it. Memory
 * holds the top row first, while drawing coordinates have y = 0 at the bottom. Copying keeps that
 * row order for four-byte pixels but reverses it for one-byte pixels, and several tests exist to
 * hold that difference in place. Drawing goes through a Graphics that is built on the image.
 */
#include "core/graphics/BitmapImage.h"
#include "core/graphics/Graphics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace velmor::graphics;

namespace
{
// One pixel format with the buffer size and pixel size expected for a bitmap of 100 x 10.
struct BufferCase
{
    BitmapFormat format;
    std::size_t bytes;
    int bytesPerPixel;
};

class BitmapBufferTest : public ::testing::TestWithParam<BufferCase>
{
};

// Builds a closed rectangle in drawing coordinates, where bottom is the smaller y.
std::shared_ptr<Geometry> rectangleGeometry(Graphics& g, float left, float bottom, float right, float top)
{
    auto geometry = g.createGeometry();
    geometry->beginFigure({left, bottom}, Geometry::FillMode::Winding, true);
    geometry->addLineTo({right, bottom});
    geometry->addLineTo({right, top});
    geometry->addLineTo({left, top});
    geometry->endFigure(true);
    return geometry;
}
} // namespace

TEST_P(BitmapBufferTest, BufferHoldsWidthTimesHeightPixelsWithoutPadding)
{
    BitmapImage image(100, 10, GetParam().format);
    EXPECT_EQ(image.getBufferSize(), GetParam().bytes);
    EXPECT_EQ(image.getBytesPerPixel(), GetParam().bytesPerPixel);
    EXPECT_EQ(image.getWidth(), 100);
    EXPECT_EQ(image.getHeight(), 10);
    auto* pixels = image.createBitmapDataPointer();
    ASSERT_NE(pixels, nullptr);
    for (std::size_t i = 0; i < image.getBufferSize(); ++i)
        ASSERT_EQ(pixels[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapBufferTest,
                         ::testing::Values(BufferCase{BitmapFormat::Alpha8, 1000, 1},
                                           BufferCase{BitmapFormat::PremultipliedArgb32, 4000, 4},
                                           BufferCase{BitmapFormat::Rgb32, 4000, 4}));

TEST(BitmapImageTest, UnsupportedFormatThrows)
{
    try
    {
        // The cast passes a value that the bitmap has to refuse as a format.
        BitmapImage image(4, 4, static_cast<BitmapFormat>(3));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "In SoftwareBitmapData::createBitmapData: Bitmap format not supported.");
    }
}

TEST(BitmapImageTest, SizesThatCannotBeDrawnIntoThrow)
{
    // The last size would need 10,000,000,000 bytes even at one byte per pixel, more than a 32-bit
    // int can count.
    const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {-1, 5}, {100000, 100000}};
    for (const auto& [width, height] : sizes)
        EXPECT_THROW(BitmapImage(width, height, BitmapFormat::Alpha8), std::runtime_error) << width << "x" << height;
}

TEST(BitmapImageTest, OneBytePixelsAreCopiedBottomRowFirst)
{
    BitmapImage image(3, 4, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setSolidBrush(StockColors::White);
    // Drawing y in [0, 1) is the bottom row.
    g.fillGeometry(rectangleGeometry(g, 0, 0, 3, 1));

    const auto* memory = image.createBitmapDataPointer();
    for (int x = 0; x < 3; ++x)
    {
        // The image has 4 rows of 3 bytes, so the bottom row begins at byte 9.
        EXPECT_EQ(memory[3 * 3 + x], 255) << "bottom row is last in memory";
        EXPECT_EQ(memory[x], 0);
    }

    // Starts out filled with 7, so a byte the copy leaves out is neither 0 nor 255 and fails the
    // checks.
    std::vector<std::uint8_t> copy(12, 7);
    image.copyBitmapData(copy.data(), 3);
    for (int x = 0; x < 3; ++x)
    {
        EXPECT_EQ(copy[x], 255) << "last row first";
        for (int row = 1; row < 4; ++row)
            EXPECT_EQ(copy[row * 3 + x], 0);
    }
}

TEST(BitmapImageTest, FourBytePixelsAreCopiedTopRowFirstInBlueGreenRedAlphaOrder)
{
    BitmapImage image(2, 3, BitmapFormat::PremultipliedArgb32);
    Graphics g(&image);
    g.setSolidBrush(StockColors::Red);
    g.fillGeometry(rectangleGeometry(g, 0, 0, 2, 1));

    std::vector<std::uint8_t> copy(2 * 3 * 4, 7);
    // The row length is given in bytes: 2 pixels of 4 bytes make 8.
    image.copyBitmapData(copy.data(), 8);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 2; ++x)
        {
            const auto* pixel = &copy[static_cast<std::size_t>(row * 8 + x * 4)];
            // The bottom row was painted and comes last in the copy, unlike in the one-byte case
            // above.
            const bool painted = row == 2;
            EXPECT_EQ(pixel[0], 0);
            EXPECT_EQ(pixel[1], 0);
            EXPECT_EQ(pixel[2], painted ? 255 : 0) << row;
            EXPECT_EQ(pixel[3], painted ? 255 : 0) << row;
        }
}

TEST(BitmapImageTest, HalfTransparentColourIsStoredPremultiplied)
{
    BitmapImage image(1, 1, BitmapFormat::PremultipliedArgb32);
    Graphics g(&image);
    // Alpha comes first in the colour. Red 1.0 times alpha 0.5 gives 127.5 of 255, and the
    // tolerance of 1 accepts rounding either way.
    g.setSolidBrush({0.5f, 1.0f, 0.0f, 0.0f});
    g.fillGeometry(rectangleGeometry(g, 0, 0, 1, 1));
    const auto* pixel = image.createBitmapDataPointer();
    EXPECT_NEAR(pixel[2], 128, 1);
    EXPECT_NEAR(pixel[3], 128, 1);
}

TEST(BitmapImageTest, CopyIntoNarrowerOrWiderRowsNeverReadsPastTheBuffer)
{
    BitmapImage image(4, 2, BitmapFormat::Alpha8);
    auto* memory = image.createBitmapDataPointer();
    // Memory now reads 1 2 3 4 in the top row and 5 6 7 8 in the bottom row.
    for (int i = 0; i < 8; ++i)
        memory[i] = static_cast<std::uint8_t>(i + 1);

    std::vector<std::uint8_t> narrow(2 * 2);
    image.copyBitmapData(narrow.data(), 2);
    // Rows shorter than the image are cut off: the first two pixels of each row, bottom row first.
    EXPECT_EQ(narrow, (std::vector<std::uint8_t>{5, 6, 1, 2}));

    std::vector<std::uint8_t> wide(2 * 6, 0xEE);
    image.copyBitmapData(wide.data(), 6);
    // Rows longer than the image get its 4 pixels, and the 2 bytes left over keep their 0xEE.
    EXPECT_EQ(wide, (std::vector<std::uint8_t>{5, 6, 7, 8, 0xEE, 0xEE, 1, 2, 3, 4, 0xEE, 0xEE}));

    // A null target or a row length of 0 must be accepted without a crash.
    image.copyBitmapData(nullptr, 4);
    image.copyBitmapData(wide.data(), 0);
}

TEST(BitmapImageTest, RecreatingAtALargerSizeZeroFillsTheNewBytes)
{
    BitmapImage image(2, 2, BitmapFormat::Alpha8);
    auto* memory = image.createBitmapDataPointer();
    for (int i = 0; i < 4; ++i)
        memory[i] = 9;
    image.createBitmapData(4, 4, BitmapFormat::Alpha8);
    ASSERT_EQ(image.getBufferSize(), 16u);
    // Fetched again, because the larger buffer may lie at another address.
    memory = image.createBitmapDataPointer();
    // Starts at byte 4, as only the bytes beyond the old 2 x 2 buffer are required to be zero.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(memory[i], 0);
    EXPECT_EQ(image.getBitmapWidth(), 4);

    Graphics g(&image);
    g.setSolidBrush(StockColors::White);
    g.clearAll(StockColors::TransparentBlack);
    g.fillGeometry(rectangleGeometry(g, 0, 0, 4, 4));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(memory[i], 255) << "draws into the new size";
}
