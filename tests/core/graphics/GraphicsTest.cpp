/*
 * Draws shapes and text into small bitmaps and inspects the resulting pixels: coverage, winding,
 * transforms, clipping, clearing, strokes and text layout. Other tests hand the context bitmaps,
 * geometries and fonts of foreign classes and check the exact error texts. One-byte bitmaps serve
 * where coverage alone matters, and four-byte ones where colour does. Shape tests address pixels
 * with y = 0 at the bottom of the image, and text is checked by the extent and weight of its ink.
 * A Graphics draws into the bitmap it was given, so the bitmap has to outlive it.
 */
#include "core/graphics/Graphics.h"
#include "core/graphics/BitmapImage.h"
#include "core/graphics/SoftwareFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velmor::graphics;

namespace
{
// The first point starts the figure and the others become lines, with the last edge added by
// closing it. The list must hold at least one point, because the first is dereferenced unchecked.
std::shared_ptr<Geometry> polygon(IBaseGraphics& g, std::initializer_list<Point> points)
{
    auto geometry = g.createGeometry();
    auto it = points.begin();
    geometry->beginFigure(*it, Geometry::FillMode::Winding, true);
    for (++it; it != points.end(); ++it)
        geometry->addLineTo(*it);
    geometry->endFigure(true);
    return geometry;
}

std::shared_ptr<Geometry> rectangle(IBaseGraphics& g, float left, float bottom, float right, float top)
{
    return polygon(g, {{left, bottom}, {right, bottom}, {right, top}, {left, top}});
}

// Pixel (x, y) of a one-byte bitmap in drawing coordinates (y = 0 at the bottom).
int pixelAt(BitmapImage& image, int x, int y)
{
    // Memory has the top row first, so y is counted from the last row: in a bitmap 10 high, y = 0
    // reads row 9 and y = 9 reads row 0.
    return image.createBitmapDataPointer()[(image.getHeight() - 1 - y) * image.getWidth() + x];
}

// Rows bottom first, as the mask reads them.
std::vector<std::uint8_t> rowsBottomFirst(BitmapImage& image)
{
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.getWidth() * image.getHeight()));
    // The copy itself turns the rows over, which it does for one-byte pixels only. Other formats
    // would also need a larger buffer than this one.
    image.copyBitmapData(rows.data(), image.getWidth());
    return rows;
}

// A valid Geometry that the graphics context did not create. Its methods do nothing, since it only
// has to be refused for its class.
class OtherGeometry : public Geometry
{
public:
    void beginFigure(const Point&, FillMode, bool) override {}
    void endFigure(bool) override {}
    void addLineTo(const Point&) override {}
    void addBezierTo(const Point&, const Point&, const Point&) override {}
    Point getCurrentPoint() const override { return {}; }
};

// A font of a foreign class, used to check that text drawing refuses it.
class OtherFont : public Font
{
public:
    Size measureText(const std::string&) const override { return {}; }
};

// Bitmap data of a foreign class, for the check in the context's constructor.
class OtherBitmap : public BaseBitmapData
{
public:
    void createBitmapData(int, int, BitmapFormat) override {}
    void copyBitmapData(std::uint8_t*, int) override {}
    std::uint8_t* createBitmapDataPointer() override { return nullptr; }
    void releaseBitmapDataPointer() override {}
};
} // namespace

TEST(GraphicsTest, ContextRejectsBitmapsOfAnotherKind)
{
    OtherBitmap other;
    // Null and a foreign class are treated alike and give the same message.
    for (BaseBitmapData* bitmap : {static_cast<BaseBitmapData*>(nullptr), static_cast<BaseBitmapData*>(&other)})
    {
        try
        {
            Graphics g(bitmap);
            FAIL() << "no exception";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "In SoftwareGraphicsContext::SoftwareGraphicsContext: Bitmap is of incorrect type");
        }
    }
}

TEST(GraphicsTest, FillAndStrokeRejectEmptyAndForeignGeometries)
{
    BitmapImage image(4, 4, BitmapFormat::Alpha8);
    Graphics g(&image);
    // A missing geometry and a foreign one must both be refused, by filling and by stroking, each
    // with its own message.
    const std::shared_ptr<Geometry> geometries[] = {nullptr, std::make_shared<OtherGeometry>()};
    for (const auto& geometry : geometries)
    {
        try
        {
            g.fillGeometry(geometry);
            FAIL();
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "In SoftwareGraphicsContext::fillGeometry: geometry is of incorrect type");
        }
        try
        {
            g.strokeGeometry(geometry, {});
            FAIL();
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "In SoftwareGraphicsContext::strokeGeometry: geometry is of incorrect type");
        }
    }
}

TEST(GraphicsTest, FillCoversPartialPixelsByTheirCoveredFraction)
{
    BitmapImage image(2, 10, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setSolidBrush(StockColors::White);
    // Column 0: y from 2.5 to 5.25; column 1 only half covered in x.
    g.fillGeometry(rectangle(g, 0.0f, 2.5f, 1.5f, 5.25f));

    // Row 2 is half covered (0.5 x 255 = 127.5), rows 3 and 4 are full, and row 5 is a quarter
    // covered (63.75). Column 1 is covered from x 1 to 1.5, so it gets half of each value. The
    // tolerance of 2 absorbs the rounding.
    const int column0[10] = {0, 0, 128, 255, 255, 64, 0, 0, 0, 0};
    for (int y = 0; y < 10; ++y)
    {
        EXPECT_NEAR(pixelAt(image, 0, y), column0[y], 2) << "y " << y;
        EXPECT_NEAR(pixelAt(image, 1, y), column0[y] / 2, 2) << "y " << y;
    }
}

TEST(GraphicsTest, NonZeroWindingFillsOverlapsOfSameDirectionAndCancelsOpposite)
{
    struct Case
    {
        bool reverseSecond;
        int overlap;
    };
    // The rectangles span x 0 to 4 and x 2 to 6. Drawn in the same direction, the overlap has
    // winding number 2 and is filled; in opposite directions the windings cancel to 0 and it stays
    // empty.
    for (const Case c : {Case{false, 255}, Case{true, 0}})
    {
        BitmapImage image(6, 1, BitmapFormat::Alpha8);
        Graphics g(&image);
        g.setSolidBrush(StockColors::White);
        auto geometry = g.createGeometry();
        geometry->beginFigure({0, 0}, Geometry::FillMode::Winding, true);
        for (Point p : {Point{4, 0}, Point{4, 1}, Point{0, 1}})
            geometry->addLineTo(p);
        geometry->endFigure(true);
        geometry->beginFigure({2, 0}, Geometry::FillMode::Winding, true);
        const Point forward[] = {{6, 0}, {6, 1}, {2, 1}};
        const Point backward[] = {{2, 1}, {6, 1}, {6, 0}};
        // Both arrays have the same type and length, so the conditional yields the array itself
        // and the loop can run over it. With different lengths it would decay to a pointer and not
        // compile.
        for (const Point& p : c.reverseSecond ? backward : forward)
            geometry->addLineTo(p);
        geometry->endFigure(true);
        g.fillGeometry(geometry);

        // Columns 1 and 5 each lie in one rectangle only and are filled in both cases; columns 2
        // and 3 lie in the overlap.
        EXPECT_EQ(pixelAt(image, 1, 0), 255);
        EXPECT_EQ(pixelAt(image, 2, 0), c.overlap);
        EXPECT_EQ(pixelAt(image, 3, 0), c.overlap);
        EXPECT_EQ(pixelAt(image, 5, 0), 255);
    }
}

TEST(GraphicsTest, AnOpenFigureIsFilledAsIfClosed)
{
    BitmapImage image(4, 4, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setSolidBrush(StockColors::White);
    auto geometry = g.createGeometry();
    geometry->beginFigure({0, 0}, Geometry::FillMode::Winding, true);
    geometry->addLineTo({4, 0});
    geometry->addLineTo({4, 4});
    geometry->addLineTo({0, 4});
    // Leaves out the edge from (0, 4) back to (0, 0). Filling must supply it, or the area would
    // have no left border.
    geometry->endFigure(false);
    g.fillGeometry(geometry);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(image, x, y), 255);
}

TEST(GraphicsTest, TransformMapsPathsBeforeTheyAreDrawn)
{
    BitmapImage image(8, 8, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setSolidBrush(StockColors::White);
    // Scale by 2 and move right by 3: the unit square lands on x 3..5, y 2..4.
    g.setTransform({2.0f, 0.0f, 0.0f, 2.0f, 3.0f, 2.0f});
    g.fillGeometry(rectangle(g, 0, 0, 1, 1));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const bool inside = x >= 3 && x < 5 && y >= 2 && y < 4;
            EXPECT_EQ(pixelAt(image, x, y), inside ? 255 : 0) << x << "," << y;
        }

    // Shear: x' = x + y.
    g.clearAll(StockColors::TransparentBlack);
    // The third value adds y to x. The square's lower edge at y = 3 lands on x 3 to 4 and its
    // upper edge at y = 4 on x 4 to 5, so the slanted shape covers half of pixel 3 and half of
    // pixel 4.
    g.setTransform({1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f});
    g.fillGeometry(rectangle(g, 0, 3, 1, 4));
    EXPECT_NEAR(pixelAt(image, 3, 3), 128, 2);
    EXPECT_NEAR(pixelAt(image, 4, 3), 128, 2);
    EXPECT_EQ(pixelAt(image, 0, 3), 0);
}

TEST(GraphicsTest, ClippingRectangleLeavesEverythingOutsideUntouched)
{
    BitmapImage image(10, 10, BitmapFormat::PremultipliedArgb32);
    Graphics g(&image);
    auto* memory = image.createBitmapDataPointer();
    // Fills the memory with a varying pattern, so a write outside the clip is noticed whatever
    // colour it has, in all but chance matches.
    for (std::size_t i = 0; i < image.getBufferSize(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::uint8_t> before(memory, memory + image.getBufferSize());

    // The order is left, bottom, right, top: columns 2 to 5 and rows 3 to 7 may be changed.
    g.setClippingRectangle({2.0f, 3.0f, 6.0f, 8.0f});
    g.setSolidBrush(StockColors::Green);
    g.fillGeometry(rectangle(g, -5, -5, 20, 20));
    // The outline runs through pixels 1 and 8 in both directions, all outside the clip. None of it
    // may show, and the green inside must stay whole.
    g.strokeGeometry(rectangle(g, 1.5f, 1.5f, 8.5f, 8.5f), {});

    for (int row = 0; row < 10; ++row)
        for (int x = 0; x < 10; ++x)
        {
            // Memory row 0 is the top of the image, y = 9.
            const int y = 9 - row;
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            const auto offset = static_cast<std::size_t>((row * 10 + x) * 4);
            for (int byte = 0; byte < 4; ++byte)
            {
                if (inside)
                    continue;
                EXPECT_EQ(memory[offset + byte], before[offset + byte]) << x << "," << y;
            }
            if (inside && !(y == 8 || x == 8))
            {
                // Byte 1 of a pixel is green and byte 3 alpha, both full for an opaque green.
                EXPECT_EQ(memory[offset + 1], 255);
                EXPECT_EQ(memory[offset + 3], 255);
            }
        }

    // A null geometry removes the clip, after which the top left pixel can be painted again.
    g.setClippingGeometry(nullptr);
    g.fillGeometry(rectangle(g, 0, 0, 10, 10));
    EXPECT_EQ(memory[1], 255) << "clipping removed";
}

TEST(GraphicsTest, ClearAllZeroesEveryByteWhateverWasDrawn)
{
    for (auto format : {BitmapFormat::Rgb32, BitmapFormat::PremultipliedArgb32, BitmapFormat::Alpha8})
    {
        BitmapImage image(7, 5, format);
        Graphics g(&image);
        g.setSolidBrush(StockColors::Yellow);
        g.fillGeometry(rectangle(g, 0, 0, 7, 5));
        // No font has been set, so a new context has to start with one that drawText accepts;
        // otherwise this would throw.
        g.drawText({0, 0, 7, 5}, "x", TextAlignment::Near, TextAlignment::Near);
        g.clearAll(StockColors::TransparentBlack);
        const auto* memory = image.createBitmapDataPointer();
        EXPECT_TRUE(std::all_of(memory, memory + image.getBufferSize(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(GraphicsTest, StrokesUseABlackPenWhateverTheBrush)
{
    BitmapImage image(10, 10, BitmapFormat::PremultipliedArgb32);
    Graphics g(&image);
    // White would leave 255 in the colour bytes if the pen followed the brush, whereas black
    // leaves them 0 and shows only in alpha.
    g.setSolidBrush(StockColors::White);
    g.strokeGeometry(rectangle(g, 2.5f, 2.5f, 7.5f, 7.5f), {});
    const auto* memory = image.createBitmapDataPointer();
    int inked = 0;
    for (std::size_t i = 0; i < image.getBufferSize(); i += 4)
    {
        EXPECT_EQ(memory[i], 0);
        EXPECT_EQ(memory[i + 1], 0);
        EXPECT_EQ(memory[i + 2], 0);
        // Adds 1 for each fully opaque pixel; partly covered ones do not count.
        inked += memory[i + 3] == 255;
    }
    // Edges at 2.5 and 7.5 run through the centres of pixels 2 to 7. That is a block of 6 x 6
    // without its inner 4 x 4, so 36 - 16 = 20 pixels.
    EXPECT_EQ(inked, 20) << "a one-pixel outline of a 5 x 5 square on pixel centres";
}

TEST(GraphicsTest, GeometryTracksItsCurrentPoint)
{
    BitmapImage image(1, 1, BitmapFormat::Alpha8);
    Graphics g(&image);
    auto geometry = g.createGeometry();
    EXPECT_EQ(geometry->getCurrentPoint().x, 0.0f);
    geometry->beginFigure({1, 2}, Geometry::FillMode::Winding, true);
    geometry->addLineTo({3, 4});
    EXPECT_EQ(geometry->getCurrentPoint().x, 3.0f);
    // The first two points steer the curve; the third is its end and becomes the current point.
    geometry->addBezierTo({5, 6}, {7, 8}, {9, 10});
    EXPECT_EQ(geometry->getCurrentPoint().y, 10.0f);
    // Ending a figure open keeps the last point, while ending it closed returns to the figure's
    // start at (1, 2).
    geometry->endFigure(false);
    EXPECT_EQ(geometry->getCurrentPoint().x, 9.0f);
    geometry->endFigure(true);
    EXPECT_EQ(geometry->getCurrentPoint().x, 1.0f);
    EXPECT_EQ(geometry->getCurrentPoint().y, 2.0f);
}

TEST(GraphicsTest, DrawTextWithoutAFontOfThisBackEndThrows)
{
    BitmapImage image(10, 10, BitmapFormat::Alpha8);
    Graphics g(&image);
    // Returns true even for a file that does not exist, so the result does not tell whether a
    // typeface was loaded.
    EXPECT_TRUE(g.loadTypeface("Anything", "/nonexistent.ttf"));
    // Tries no font at all and then a font of a foreign class; both lead to the same error.
    for (const std::shared_ptr<Font>& font : {std::shared_ptr<Font>(), std::shared_ptr<Font>(new OtherFont)})
    {
        g.setFont(font);
        try
        {
            g.drawText({0, 0, 10, 10}, "A", TextAlignment::Near, TextAlignment::Near);
            FAIL();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "In SoftwareGraphicsContext::drawText: Current font is null or of invalid type");
        }
    }
}

namespace
{
struct Ink
{
    int count = 0;
    // The extremes start out of range, so the first inked pixel replaces all four. Here top is the
    // smallest y and bottom the largest, as text runs downwards with growing y. Without ink,
    // bottom and right stay at -1.
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    // Mean y of the ink, weighted by pixel value, which shifts more finely than the whole-pixel
    // bounds; 0 when there is no ink.
    double rowCentre = 0.0;
};

// Ink of a one-byte bitmap in drawing coordinates, rows read bottom first.
Ink inkOf(BitmapImage& image)
{
    const auto rows = rowsBottomFirst(image);
    Ink ink;
    double weight = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const int v = rows[static_cast<std::size_t>(y * image.getWidth() + x)];
            // Skips pixels below about a quarter of full coverage, so faint smoothed edges do not
            // widen the bounds.
            if (v < 64)
                continue;
            ++ink.count;
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.rowCentre += v * y;
            weight += v;
        }
    // Avoids dividing by zero when nothing was drawn.
    if (weight > 0)
        ink.rowCentre /= weight;
    return ink;
}

// Draws into a fresh bitmap and returns the ink found there. The text rectangle leaves a margin of
// 10 columns at each side and 5 rows at each end, so text that leaves it can be seen. Bitmap,
// context and font belong to the call, which lets the thread test below run it in parallel.
Ink drawnText(const std::string& text, TextAlignment horizontal, TextAlignment vertical, float size = 20.0f)
{
    BitmapImage image(120, 80, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setFont(g.createFont("Verdana", {size, 0, 0}));
    g.drawText({10.0f, 5.0f, 110.0f, 75.0f}, text, horizontal, vertical);
    return inkOf(image);
}
} // namespace

TEST(GraphicsTest, TextIsDrawnInsideItsRectangleAndAligned)
{
    const auto nearNear = drawnText("Hi", TextAlignment::Near, TextAlignment::Near);
    ASSERT_GT(nearNear.count, 20) << "the DejaVu fonts of fonts-dejavu-core must be installed";
    EXPECT_GE(nearNear.left, 10);
    EXPECT_LE(nearNear.left, 14);
    EXPECT_GE(nearNear.top, 5);
    EXPECT_LT(nearNear.bottom, 40);

    const auto farFar = drawnText("Hi", TextAlignment::Far, TextAlignment::Far);
    EXPECT_LE(farFar.right, 110);
    EXPECT_GE(farFar.right, 105);
    EXPECT_LT(farFar.bottom, 75);
    EXPECT_GT(farFar.bottom, 60);

    const auto centred = drawnText("Hi", TextAlignment::Centre, TextAlignment::Centre);
    // The middle of the text rectangle is (10 + 110) / 2 = 60.
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 60.0, 2.0);
    // The vertical offset of centring is half the free space that far alignment uses.
    EXPECT_NEAR(centred.rowCentre - nearNear.rowCentre, (farFar.rowCentre - nearNear.rowCentre) / 2.0, 1.0);

    // The value 9 is not one of the alignments used above, and must not throw or move the text
    // down.
    const auto unknown = drawnText("Hi", static_cast<TextAlignment>(9), static_cast<TextAlignment>(9));
    EXPECT_EQ(unknown.top, nearNear.top) << "other values mean near vertically";
}

TEST(GraphicsTest, TextIsUprightWhenRowsAreReadFromYZero)
{
    BitmapImage image(60, 60, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setFont(g.createFont("DejaVu Sans", {40.0f, 0, 0}));
    g.drawText({0.0f, 0.0f, 60.0f, 60.0f}, "T", TextAlignment::Centre, TextAlignment::Near);
    const auto ink = inkOf(image);
    ASSERT_GT(ink.count, 50);
    const auto rows = rowsBottomFirst(image);
    // Counts the pixels of a row that are at least half covered.
    auto widthOfRow = [&](int y)
    {
        int n = 0;
        for (int x = 0; x < 60; ++x)
            n += rows[static_cast<std::size_t>(y * 60 + x)] >= 128;
        return n;
    };
    // The bar of the T comes first, the stem last.
    EXPECT_GT(widthOfRow(ink.top + 1), 3 * widthOfRow(ink.bottom - 1));
}

TEST(GraphicsTest, TextIsClippedAndWrapsAtTheRectangleWidth)
{
    BitmapImage image(120, 80, BitmapFormat::Alpha8);
    Graphics g(&image);
    g.setFont(g.createFont("Verdana", {16.0f, 0, 0}));
    // The rectangle is half as wide as the bitmap, so text that failed to wrap would run past
    // column 60 and be seen.
    g.drawText({0.0f, 0.0f, 60.0f, 80.0f}, "wrap these words", TextAlignment::Near, TextAlignment::Near);
    const auto wrapped = inkOf(image);
    EXPECT_LT(wrapped.right, 60);
    EXPECT_GT(wrapped.bottom - wrapped.top, 30) << "more than one line";

    g.clearAll(StockColors::TransparentBlack);
    // Lets only the 10 rows from y = 0 through, where the first line begins. Some ink must remain,
    // and none below it.
    g.setClippingRectangle({0.0f, 0.0f, 120.0f, 10.0f});
    g.drawText({0.0f, 0.0f, 60.0f, 80.0f}, "wrap these words", TextAlignment::Near, TextAlignment::Near);
    const auto clipped = inkOf(image);
    EXPECT_GT(clipped.count, 0);
    EXPECT_LT(clipped.bottom, 10);
}

TEST(GraphicsTest, BitmapsAreDrawnOnSeveralThreadsAtOnce)
{
    // Drawn before any thread starts, so it shows the result without concurrency.
    const auto reference = drawnText("Threads 123", TextAlignment::Centre, TextAlignment::Centre);
    std::vector<std::thread> threads;
    // The value -1 would expose a thread that never stored its result. Each thread writes only its
    // own element, and the vector keeps its size, so no lock is needed.
    std::vector<int> counts(4, -1);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &counts]
            {
                int same = 0;
                for (int i = 0; i < 20; ++i)
                {
                    const auto ink = drawnText("Threads 123", TextAlignment::Centre, TextAlignment::Centre);
                    same += ink.count;
                }
                counts[static_cast<std::size_t>(t)] = same;
            });
    // All threads must have ended before their counts are read.
    for (auto& thread : threads)
        thread.join();
    for (int count : counts)
        EXPECT_EQ(count, 20 * reference.count);
}
