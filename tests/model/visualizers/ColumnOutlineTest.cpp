#include "model/visualizers/VisualizerDrawing.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace columnOutlineTest
{
namespace
{
using velmor::graphics::BitmapFormat;
using velmor::graphics::BitmapImage;

constexpr int columns = 320, bitmapHeight = 200, laneTop = 50, laneHeight = 90;

/** The outline as a path, filled by the renderer: what the column fill must match. */
void fillOutlinePath(BitmapImage& bitmap, const std::vector<float>& tops, const std::vector<float>& bottoms)
{
    namespace gr = velmor::graphics;
    gr::Graphics g(&bitmap);
    g.setSolidBrush(gr::StockColors::White);
    gr::AffineTransform t;
    t.m22 = -1.0f;
    t.dy = static_cast<float>(bitmapHeight - laneTop);
    g.setTransform(t);
    g.setClippingRectangle({0.0f, 0.0f, static_cast<float>(columns), static_cast<float>(laneHeight)});
    const int last = static_cast<int>(tops.size()) - 1;
    const auto at = [](int c) { return static_cast<size_t>(c); };
    auto outline = g.createGeometry();
    outline->beginFigure({0.0f, tops[0]}, gr::Geometry::FillMode::Winding, true);
    for (int c = 1; c <= last; ++c)
    {
        outline->addLineTo({static_cast<float>(c) - 0.25f, tops[at(c)]});
        outline->addLineTo({static_cast<float>(c) + 0.25f, tops[at(c)]});
    }
    outline->addLineTo({static_cast<float>(last) + 0.25f, bottoms[at(last)]});
    for (int c = last; c >= 1; --c)
    {
        outline->addLineTo({static_cast<float>(c) + 0.25f, bottoms[at(c)]});
        outline->addLineTo({static_cast<float>(c) - 0.25f, bottoms[at(c)]});
    }
    outline->addLineTo({0.0f, bottoms[0]});
    outline->endFigure(true);
    g.fillGeometry(outline);
}

struct OutlineCase
{
    const char* name;
    // Column c's centre and half height, in lane rows.
    std::function<std::pair<float, float>(int c, std::minstd_rand& random)> column;
};

float uniform(std::minstd_rand& random)
{
    return static_cast<float>(random()) / static_cast<float>(std::minstd_rand::max());
}

class ColumnOutline : public testing::TestWithParam<std::tuple<OutlineCase, BitmapFormat, int>>
{
};
} // namespace

// The outline filled column by column covers the pixels as the renderer fills the same outline as
// a path: a few levels apart at most at an edge pixel, and only inside the lane.
TEST_P(ColumnOutline, MatchesThePathFill)
{
    const auto& [c, format, background] = GetParam();
    for (const unsigned seed : {1u, 2u, 3u})
    {
        std::minstd_rand random(seed);
        std::vector<float> tops, bottoms;
        for (int x = 0; x < columns; ++x)
        {
            const auto [centre, half] = c.column(x, random);
            tops.push_back(centre - half);
            bottoms.push_back(centre + half);
        }
        BitmapImage expected(columns, bitmapHeight, format), actual(columns, bitmapHeight, format);
        for (auto* b : {&expected, &actual})
        {
            std::fill_n(b->createBitmapDataPointer(), b->getBufferSize(), static_cast<std::uint8_t>(background));
            b->releaseBitmapDataPointer();
        }
        fillOutlinePath(expected, tops, bottoms);
        velmor::audio::fillColumnOutline(actual, laneTop, laneHeight, tops, bottoms);
        const auto* e = expected.createBitmapDataPointer();
        const auto* a = actual.createBitmapDataPointer();
        int worst = 0;
        double total = 0.0;
        for (size_t i = 0; i < expected.getBufferSize(); ++i)
        {
            const int d = std::abs(int(e[i]) - int(a[i]));
            worst = std::max(worst, d);
            total += d;
            // Nothing outside the lane.
            const size_t row = i / (static_cast<size_t>(columns) * static_cast<size_t>(expected.getBytesPerPixel()));
            if (row < size_t(laneTop) || row >= size_t(laneTop + laneHeight))
            {
                ASSERT_EQ(a[i], background) << c.name << " row " << row;
            }
        }
        expected.releaseBitmapDataPointer();
        actual.releaseBitmapDataPointer();
        // The renderer's edges are rounded to a 256th of a pixel and sampled along steep edges.
        EXPECT_LE(worst, 3) << c.name << " seed " << seed;
        EXPECT_LE(total / double(expected.getBufferSize()), 0.15) << c.name << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, ColumnOutline,
    testing::Combine(
        testing::Values(
            // A loud passage at a few seconds a screen: every column swings over most of the lane.
            OutlineCase{"SwingsOverTheLane", [](int, std::minstd_rand& r)
                        { return std::make_pair(45.0f + 10.0f * (uniform(r) - 0.5f), 20.0f + 25.0f * uniform(r)); }},
            OutlineCase{"Calm", [](int x, std::minstd_rand& r)
                        { return std::make_pair(45.0f + 20.0f * std::sin(0.03f * float(x)) + uniform(r), 3.0f); }},
            // A constant signal: a band thinner than a pixel, between rows and across one.
            OutlineCase{"ThinBand",
                        [](int, std::minstd_rand& r) { return std::make_pair(30.3f + 0.4f * uniform(r), 0.2f); }},
            OutlineCase{"SteepSteps", [](int x, std::minstd_rand& r)
                        { return std::make_pair(x % 7 < 3 ? 15.0f + uniform(r) : 70.0f - uniform(r), 4.0f); }},
            // Past the lane's top and bottom: clipped to the lane.
            OutlineCase{"BeyondTheLane", [](int x, std::minstd_rand& r)
                        { return std::make_pair(45.0f + 80.0f * std::sin(0.05f * float(x)), 30.0f * uniform(r)); }}),
        testing::Values(BitmapFormat::Alpha8, BitmapFormat::PremultipliedArgb32), testing::Values(0, 90)),
    [](const auto& info)
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == BitmapFormat::Alpha8 ? "Alpha" : "Argb") + "Over" +
               std::to_string(std::get<2>(info.param));
    });
} // namespace columnOutlineTest
