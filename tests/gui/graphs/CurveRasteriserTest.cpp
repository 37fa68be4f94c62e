// The column fill and the column line of graph curves against the framework's own anti-aliased
// path fill and stroke of the same polygon, and the simplification of curve lines against the
// points it replaces.
#include "gui/graphs/CurveRasteriser.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

using velmor::audio::CurveRasteriser;

namespace
{
constexpr int width = 400, height = 200;

using Points = juce::Array<juce::Point<float>>;

// Samples y at count evenly spaced positions, both ends included. A count of width + 1 puts a
// point on each column edge (0, 1, 2 ... 400), while 300 points lie 400 / 299 = 1.34 pixels apart
// and mostly fall inside columns. The count must be at least 2, since a single point would divide
// 0 by 0.
Points function(std::function<float(float)> const& y, int count)
{
    Points points;
    for (int i = 0; i < count; ++i)
    {
        const float x = float(i) * float(width) / float(count - 1);
        points.add({x, y(x)});
    }
    return points;
}

// Coverage images: opaque white on transparent black, so that alpha is the covered share.
juce::Image pathFill(Points const& points, float base)
{
    // The reference polygon goes up from the base under the first point, along the curve, and back
    // to the base under the last. Where the curve crosses the base the outline crosses itself, and
    // the parts on both sides are filled.
    return zelvane::test::render(width, height,
                                 [&](juce::Graphics& g)
                                 {
                                     juce::Path fill;
                                     fill.startNewSubPath(points.getFirst().x, base);
                                     for (auto const& p : points)
                                         fill.lineTo(p);
                                     fill.lineTo(points.getLast().x, base);
                                     fill.closeSubPath();
                                     g.setColour(juce::Colours::white);
                                     g.fillPath(fill);
                                 });
}

juce::Image columnFill(Points const& points, float base)
{
    return zelvane::test::render(
        width, height,
        [&](juce::Graphics& g)
        { EXPECT_TRUE(CurveRasteriser::fillToBase(g, points, base, width, height, juce::Colours::white)); });
}

juce::Image pathStroke(Points const& points, float thickness)
{
    return zelvane::test::render(width, height,
                                 [&](juce::Graphics& g)
                                 {
                                     juce::Path line;
                                     line.startNewSubPath(points.getFirst());
                                     for (auto const& p : points)
                                         line.lineTo(p);
                                     g.setColour(juce::Colours::white);
                                     g.strokePath(line, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered,
                                                                             juce::PathStrokeType::butt));
                                 });
}

/** Through the renderer, or blended straight into the picture's pixels. */
juce::Image columnStroke(Points const& points, float thickness, bool intoPixels)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    EXPECT_TRUE(CurveRasteriser::strokeColumns(g, points, thickness, width, height, juce::Colours::white,
                                               intoPixels ? &pixels : nullptr));
    return image;
}

/** A falling line with random steps, as a noisy spectrum looks. */
Points spectrum()
{
    // The fixed seed gives the same steps on each run. The C++ standard fixes the engine's numbers
    // but not the distribution's, so another standard library may draw a different curve, and the
    // limits below need room for that.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-15.0f, 15.0f);
    // The flat line only supplies the x positions. The heights then fall from 120 at x 0 to 40 at
    // x 400, up to 15 either way, so the curve stays between 25 and 135, inside the 200 rows.
    Points jagged = function([](float) { return 0.0f; }, 300);
    for (auto& p : jagged)
        p.y = 120.0f - 0.2f * p.x + jitter(random);
    return jagged;
}

Points polyline(std::initializer_list<juce::Point<float>> points)
{
    Points line;
    for (const auto p : points)
        line.add(p);
    return line;
}

struct Difference
{
    double meanPerColumn = 0; // covered pixels that differ, per column
    double totalShare = 0;    // difference of the whole covered areas, as a share of the area
    int largest = 0;          // largest difference of one pixel's alpha
};

// a is the drawing under test and b the reference. Absolute differences are summed pixel by pixel,
// so errors in opposite directions add up, while the two areas are summed apart, so ink that only
// moved cancels out. A full pixel in row 10 of a and in row 11 of b adds 2 / 400 = 0.005 to the
// mean, nothing to the area difference, and makes the largest difference 255.
Difference compare(juce::Image const& a, juce::Image const& b)
{
    double sum = 0, areaA = 0, areaB = 0;
    int largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const int pa = a.getPixelAt(x, y).getAlpha(), pb = b.getPixelAt(x, y).getAlpha();
            sum += std::abs(pa - pb) / 255.0;
            areaA += pa / 255.0;
            areaB += pb / 255.0;
            largest = std::max(largest, std::abs(pa - pb));
        }
    // The share is relative to the reference in b; the floor of one pixel keeps an empty reference
    // from dividing by zero.
    return {sum / width, std::abs(areaA - areaB) / std::max(1.0, areaB), largest};
}

void expectWithin(Difference const& d, double meanPerColumn, double totalShare, int largest, std::string const& name)
{
    EXPECT_LT(d.meanPerColumn, meanPerColumn) << name;
    EXPECT_LT(d.totalShare, totalShare) << name;
    EXPECT_LE(d.largest, largest) << name;
}
} // namespace

TEST(CurveRasteriser, ColumnFillCoversWhatThePathFillCovers)
{
    const auto jagged = spectrum();
    // Two points share x 300.3, which makes a vertical edge inside column 300, so 0.7 of that
    // column is covered. Left of it the curve lies on the base and has no area.
    const auto step = polyline({juce::Point<float>(0, 200), {300.3f, 200}, {300.3f, 0}, {400, 0}});

    struct Case
    {
        const char* name;
        Points points;
        float base;
        // A mean of 0.01 allows 0.01 * 400 = 4 whole pixels of difference over the picture. The
        // flat curve at 50.3 covers 0.7 of row 50 in every column, so its limits leave little more
        // than the rounding of alpha.
        double meanPerColumn, totalShare;
        int largest;
    };
    // Columns are covered by the same area; only steep edges spread it over the rows differently.
    const Case cases[] = {
        {"flat at a fraction", function([](float) { return 50.3f; }, width + 1), 200.0f, 0.01, 1e-4, 2},
        {"smooth above the bottom", function([](float x) { return 100.0f + 60.0f * std::sin(x / 40.0f); }, width + 1),
         200.0f, 0.12, 5e-4, 64},
        {"crossing a base between rows",
         function([](float x) { return 100.0f + 40.0f * std::sin(x / 25.0f); }, width + 1), 100.5f, 0.13, 5e-4, 128},
        {"spectrum", jagged, 200.0f, 1.5, 1e-3, 192},
        {"step at the Nyquist frequency", step, 200.0f, 0.25, 5e-4, 192},
        {"beyond the component", function([](float x) { return -500.0f + x; }, width + 1), 200.0f, 0.01, 1e-4, 2},
    };
    // In the last case y runs from -500 to -100, wholly above the picture, so both fills must
    // cover every row down to the base.
    for (const auto& c : cases)
    {
        expectWithin(compare(columnFill(c.points, c.base), pathFill(c.points, c.base)), c.meanPerColumn, c.totalShare,
                     c.largest, c.name);
    }
}

TEST(CurveRasteriser, ColumnFillDrawsOnlyInsideTheClip)
{
    const auto points = function([](float) { return 20.0f; }, width + 1);
    const auto image =
        zelvane::test::render(width, height,
                              [&](juce::Graphics& g)
                              {
                                  // The clip keeps columns 100 to 149. The fill still gets the
                                  // full width and height, so it has to respect the limits of the
                                  // context; row 100, between the curve at 20 and the base at 200,
                                  // shows both edges.
                                  g.reduceClipRegion(100, 0, 50, height);
                                  CurveRasteriser::fillToBase(g, points, 200.0f, width, height, juce::Colours::white);
                              });
    EXPECT_EQ(zelvane::test::argb(image, 99, 100), 0u);
    EXPECT_EQ(zelvane::test::argb(image, 100, 100), 0xffffffffu);
    EXPECT_EQ(zelvane::test::argb(image, 149, 100), 0xffffffffu);
    EXPECT_EQ(zelvane::test::argb(image, 150, 100), 0u);
}

TEST(CurveRasteriser, ColumnFillLeavesCurvesThatTurnBackToThePath)
{
    // x goes back from 200 to 100, so columns between them meet the curve three times and have no
    // single height.
    const auto loop = polyline({juce::Point<float>(0, 10), {200, 50}, {100, 80}, {400, 20}});
    const auto image = zelvane::test::render(
        width, height,
        [&](juce::Graphics& g)
        { EXPECT_FALSE(CurveRasteriser::fillToBase(g, loop, 200.0f, width, height, juce::Colours::white)); });
    // A refusal must leave the picture untouched, or a caller that then fills the path would draw
    // on top of a partial fill.
    EXPECT_EQ(zelvane::test::countPixels(image, image.getBounds(), juce::Colours::white, 0), 0);
}

TEST(CurveRasteriser, ColumnLineCoversWhatThePathStrokeCovers)
{
    const auto jagged = spectrum();
    const auto spike = polyline({juce::Point<float>(0, 180), {200, 180}, {203, 20}, {206, 180}, {400, 180}});
    const auto step = polyline({juce::Point<float>(0, 150), {300.3f, 150}, {300.3f, 50}, {400, 50}});

    struct Case
    {
        const char* name;
        Points points;
        // The thickness is centred on the curve: 1.5 at y 50.3 spans 49.55 to 51.05, which covers
        // row 49 by 0.45, row 50 fully and row 51 by 0.05.
        float thickness;
        double meanPerColumn, totalShare;
        // The spectrum's limit of 255 lets a single pixel differ completely, so that case is held
        // by the mean and the total ink alone.
        int largest;
    };
    // The same ink in the same places; joins are rounded where the path's are mitered, which
    // leaves the sharp tips of a spectrum shorter by a pixel or two.
    const Case cases[] = {
        {"flat at a fraction", function([](float) { return 50.3f; }, width + 1), 1.5f, 0.01, 0.01, 2},
        {"thin and flat", function([](float) { return 80.6f; }, width + 1), 0.5f, 0.01, 0.01, 2},
        {"smooth", function([](float x) { return 100.0f + 60.0f * std::sin(x / 40.0f); }, width + 1), 1.5f, 0.12, 0.02,
         96},
        {"spectrum", jagged, 1.5f, 0.8, 0.02, 255},
        {"spike", spike, 1.5f, 0.08, 0.02, 128},
        {"step", step, 1.0f, 0.05, 0.01, 32},
    };
    for (const auto& c : cases)
        for (const bool intoPixels : {false, true})
        {
            expectWithin(compare(columnStroke(c.points, c.thickness, intoPixels), pathStroke(c.points, c.thickness)),
                         c.meanPerColumn, c.totalShare, c.largest,
                         std::string(c.name) + (intoPixels ? " into pixels" : ""));
        }
}

TEST(CurveRasteriser, ColumnLineLeavesCurvesThatTurnBackToThePath)
{
    const auto loop = polyline({juce::Point<float>(0, 10), {200, 50}, {100, 80}, {400, 20}});
    const auto image = zelvane::test::render(
        width, height,
        [&](juce::Graphics& g)
        { EXPECT_FALSE(CurveRasteriser::strokeColumns(g, loop, 1.5f, width, height, juce::Colours::white)); });
    EXPECT_EQ(zelvane::test::countPixels(image, image.getBounds(), juce::Colours::white, 0), 0);
}

TEST(CurveRasteriser, SimplifiedLineStaysWithinTheToleranceOfEveryPoint)
{
    struct Case
    {
        const char* name;
        Points points;
        // A straight run needs only its two ends, so the flat and the sloping line shrink from 401
        // points to 2. The step keeps 4: both ends and both points at x 200.
        int most; // points left at most
    };
    const auto step = polyline({juce::Point<float>(0, 5), {100, 5}, {200, 5}, {200, 90}, {300, 90}, {400, 90}});
    const Case cases[] = {
        {"flat", function([](float) { return 42.0f; }, width + 1), 2},
        {"straight slope", function([](float x) { return 0.3f * x; }, width + 1), 2},
        {"peak",
         function([](float x) { return 100.0f - 80.0f / (1.0f + std::pow((x - 200.0f) / 20.0f, 2.0f)); }, width + 1),
         140},
        {"step", step, 4},
    };
    for (const auto& c : cases)
    {
        auto simplified = c.points;
        CurveRasteriser::simplify(simplified, 0.1f);
        EXPECT_LE(simplified.size(), c.most) << c.name;
        EXPECT_EQ(simplified.getFirst(), c.points.getFirst()) << c.name;
        EXPECT_EQ(simplified.getLast(), c.points.getLast()) << c.name;
        // Every dropped point lies within the tolerance of the segment that replaces it.
        int segment = 1;
        for (auto const& p : c.points)
        {
            // segment is the index of the right end of the piece over p. Both lists run left to
            // right, so it only moves forward, and it stops at the last point.
            while (segment < simplified.size() - 1 && simplified[segment].x < p.x)
                ++segment;
            const auto a = simplified[segment - 1], b = simplified[segment];
            // At a vertical step one x has two heights, so there is no single value to compare
            // with. For (200, 90) the piece found is still (0, 5) to (200, 5), which would be 85
            // off, so such points are skipped.
            const bool onStep = segment + 1 < simplified.size() && simplified[segment + 1].x == p.x && b.x == p.x;
            if (b.x == a.x || onStep)
                continue;
            const float y = a.y + (p.x - a.x) / (b.x - a.x) * (b.y - a.y);
            EXPECT_LE(std::abs(y - p.y), 0.1f + 1e-4f) << c.name << " at " << p.x;
        }
    }
}

TEST(CurveRasteriser, BlendedRectangleMatchesTheRenderersFill)
{
    // Widths on both sides of the 16-byte blocks and the 48-byte pattern, areas reaching out of
    // the picture, opaque and translucent colours, over a picture of every byte value.
    const juce::Rectangle<int> areas[] = {{0, 0, 1, 1},    {3, 2, 5, 3},    {1, 1, 17, 4}, {7, 0, 48, 2},
                                          {-4, -3, 70, 9}, {50, 5, 40, 40}, {0, 0, 64, 16}};
    const juce::uint32 colours[] = {0x33ff0000, 0x80123456, 0x01ffffff, 0xfe808080, 0xff4682b4, 0x4c00ff7f};
    for (auto format : {juce::Image::RGB, juce::Image::ARGB})
        for (auto const& area : areas)
            for (auto colour : colours)
            {
                juce::Image expected(format, 64, 16, false, juce::SoftwareImageType());
                {
                    juce::Image::BitmapData data(expected, juce::Image::BitmapData::writeOnly);
                    // Since 37 is odd, the bytes of a row do not repeat within 256 steps. In ARGB
                    // the pixels need not be valid premultiplied colours: the second one of the
                    // first row is 148, 185, 222, 3, so the two blends must agree on such input as
                    // well.
                    for (int y = 0; y < data.height; ++y)
                        for (int x = 0; x < data.width * data.pixelStride; ++x)
                            data.getLinePointer(y)[x] = juce::uint8((x * 37 + y * 101) & 0xff);
                }
                // Copied before the renderer paints, so both blends start from the same bytes; the
                // block above has released its mapping by then.
                auto actual = expected.createCopy();
                {
                    juce::Graphics g(expected);
                    g.setColour(juce::Colour(colour));
                    g.fillRect(area);
                }
                {
                    juce::Image::BitmapData data(actual, juce::Image::BitmapData::readWrite);
                    CurveRasteriser::blendRectangle(data, area, juce::Colour(colour));
                }
                const juce::Image::BitmapData e(expected, juce::Image::BitmapData::readOnly);
                const juce::Image::BitmapData a(actual, juce::Image::BitmapData::readOnly);
                for (int y = 0; y < e.height; ++y)
                {
                    const auto bytes = size_t(e.width * e.pixelStride);
                    // The rows must be equal byte for byte, without a tolerance. Only width *
                    // pixelStride bytes are compared, as the stride of a row may include padding.
                    ASSERT_EQ(0, std::memcmp(e.getLinePointer(y), a.getLinePointer(y), bytes))
                        << "format " << int(format) << ", colour " << std::hex << colour << std::dec << ", area "
                        << area.toString() << ", row " << y;
                }
            }
}
