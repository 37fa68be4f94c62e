// The volume curve processor: gains exact at the points, the curve stored relative to the
// processing range and moved with it, damaged stored curves refused whole, no rate no division,
// and the curve edited while it is processed.

#include "processors/utility/VolumeCurveProcessor.h"
#include "core/streams/MemoryStream.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace volumeCurveProcessorTest
{
using velmor::audio::AutomationPoint;
using velmor::audio::ProcessorDataElement;
using velmor::audio::Signal32;
using velmor::audio::VolumeCurveProcessor;
using velmor::types::Range;
using zelvane::test::defaultFormat;

namespace
{
AutomationPoint point(double position, float value)
{
    AutomationPoint p;
    p.position = position;
    p.value = value;
    return p;
}

/** Gains of the next samples (input all ones), in blocks of a size. */
std::vector<float> gains(VolumeCurveProcessor& p, int samples, int blockSize)
{
    std::vector<float> out;
    for (int start = 0; start < samples; start += blockSize)
    {
        const int n = std::min(blockSize, samples - start);
        const auto block = p.process(Signal32(2, n, 1.0f), false);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(block.getReadPointer(0)[i], block.getReadPointer(1)[i]);
            out.push_back(block.getReadPointer(0)[i]);
        }
    }
    return out;
}

/** A stored curve of the given bytes. */
ProcessorDataElement element(const std::vector<uint8_t>& bytes)
{
    return ProcessorDataElement(VolumeCurveProcessor::elementName, bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<uint8_t> storedCurve(int32_t count, const std::vector<std::pair<double, float>>& points)
{
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    for (const auto& [position, value] : points)
    {
        uint8_t raw[20] = {};
        std::memcpy(raw, &position, 8);
        std::memcpy(raw + 8, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 20);
    }
    return bytes;
}

struct Curve
{
    VolumeCurveProcessor processor;
    explicit Curve(Range<long long> range = {0, 48000})
    {
        EXPECT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        processor.setProperty(VolumeCurveProcessor::processingRangeProperty, range, true);
        processor.reset();
    }
};
} // namespace

TEST(VolumeCurveProcessor, GainsAreExactAtThePointsAndHeldBeyondThem)
{
    Curve curve;
    EXPECT_EQ(gains(curve.processor, 4800, 1000), std::vector<float>(4800, 1.0f)) << "no points, no change";

    curve.processor.setPoints({point(0.75, 0.0f), point(0.25, 0.3f), point(0.5, 1.7f)});
    curve.processor.reset();
    const auto g = gains(curve.processor, 48000, 997);
    EXPECT_EQ(g[12000], 0.3f);
    EXPECT_EQ(g[24000], 1.7f);
    EXPECT_EQ(g[36000], 0.0f);
    EXPECT_EQ(g[0], 0.3f) << "the first point's value before it";
    EXPECT_EQ(g[47999], 0.0f) << "the last point's value after it";
    EXPECT_NEAR(g[18000], 1.0f, 1e-6f) << "straight between the points";
    EXPECT_NEAR(curve.processor.getPosition(), 1.0, 1e-12);

    // One point at 0.5 halves every sample, before and after it alike.
    curve.processor.setPoints({point(0.3, 0.5f)});
    curve.processor.reset();
    EXPECT_EQ(gains(curve.processor, 48000, 4096), std::vector<float>(48000, 0.5f));

    // A bypassed block leaves the position where it was.
    const auto input = zelvane::test::noise(2, 100, 1);
    const double before = curve.processor.getPosition();
    EXPECT_TRUE(curve.processor.process(input, true).sharesStorageWith(input));
    EXPECT_EQ(curve.processor.getPosition(), before);
}

TEST(VolumeCurveProcessor, TheCurveIsStoredRelativeToTheRangeAndFollowsIt)
{
    Curve saved({480000, 960000}); // 10 s to 20 s
    saved.processor.setPoints({point(15.0, 0.25f), point(20.0, 1.5f)});
    std::vector<ProcessorDataElement> elements;
    saved.processor.getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].getName(), "AutomationCurve");
    EXPECT_EQ(elements[0].getData()->getLength(), 4 + 2 * 20);

    Curve loaded({0, 192000}); // 0 s to 4 s
    loaded.processor.setCustomDataElements(elements);
    auto points = loaded.processor.getPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].position, 2.0);
    EXPECT_EQ(points[0].value, 0.25f);
    EXPECT_DOUBLE_EQ(points[1].position, 4.0);

    // A new range moves the points to the same fractions of it; an empty or reversed one is
    // ignored.
    loaded.processor.setProperty(VolumeCurveProcessor::processingRangeProperty, Range<long long>(96000, 96000 * 3),
                                 true);
    points = loaded.processor.getPoints();
    EXPECT_DOUBLE_EQ(points[0].position, 4.0); // 2 s to 6 s: halfway
    EXPECT_DOUBLE_EQ(points[1].position, 6.0);
    for (const auto& bad : {Range<long long>(5, 5), Range<long long>(900, 100)})
    {
        loaded.processor.setProperty(VolumeCurveProcessor::processingRangeProperty, bad, true);
        EXPECT_DOUBLE_EQ(loaded.processor.getPoints()[0].position, 4.0);
        EXPECT_DOUBLE_EQ(loaded.processor.getRange().start, 2.0);
    }

    // Custom data without the element empties the curve.
    loaded.processor.setCustomDataElements({});
    EXPECT_TRUE(loaded.processor.getPoints().empty());
}

// A stored curve whose count does not match its bytes, or whose values are not finite, is
// refused whole: the curve stays as it was.
TEST(VolumeCurveProcessor, ADamagedStoredCurveChangesNothing)
{
    const double nan = std::nan("");
    const std::vector<std::vector<uint8_t>> damaged{
        storedCurve(-1, {}),
        storedCurve(3, {{0.5, 1.0f}}),          // fewer points than counted
        storedCurve(2000000000, {{0.5, 1.0f}}), // an absurd count
        storedCurve(1, {{nan, 1.0f}}),          // a position that is no number
        storedCurve(1, {{0.5, std::nanf("")}}), // a value that is no number
        std::vector<uint8_t>{1, 0},             // no whole count
    };
    for (size_t k = 0; k < damaged.size(); ++k)
    {
        Curve curve;
        curve.processor.setPoints({point(0.5, 0.7f)});
        curve.processor.setCustomDataElements({element(damaged[k])});
        const auto points = curve.processor.getPoints();
        ASSERT_EQ(points.size(), 1u) << k;
        EXPECT_EQ(points[0].value, 0.7f) << k;
    }
}

// Before a format there is no rate: positions, ranges and blocks never divide by it.
TEST(VolumeCurveProcessor, WithoutARateNothingDividesByIt)
{
    VolumeCurveProcessor processor;
    processor.setPoints({point(0.5, 0.5f)});
    processor.setProcessingPosition(48000);
    EXPECT_EQ(processor.getPosition(), 0.0);
    processor.setProperty(VolumeCurveProcessor::processingRangeProperty, Range<long long>(0, 48000), true);
    EXPECT_EQ(processor.getRange().end, 0.0);
    const auto input = zelvane::test::noise(2, 64, 2);
    EXPECT_TRUE(processor.process(input, false).sharesStorageWith(input));
    EXPECT_TRUE(std::isfinite(processor.getPosition()));

    EXPECT_FALSE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 44100.0)));
    EXPECT_FALSE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(1, 48000.0)));
}

// The panel's thread replaces the curve while blocks are processed: every block is rendered
// from one whole curve, never from a list half changed.
TEST(VolumeCurveProcessor, EditingWhileProcessingRendersWholeCurves)
{
    Curve curve;
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            for (int k = 0; !done.load(); ++k)
            {
                std::vector<AutomationPoint> points;
                const float value = k % 2 == 0 ? 0.5f : 2.0f;
                for (int j = 0; j < 50; ++j)
                    points.push_back(point(j / 50.0, value));
                curve.processor.setPoints(points);
            }
        });
    for (int block = 0; block < 2000; ++block)
    {
        curve.processor.setProcessingPosition(0);
        const auto g = gains(curve.processor, 256, 256);
        ASSERT_TRUE(g.front() == 0.5f || g.front() == 2.0f || g.front() == 1.0f) << g.front();
        for (float v : g)
            ASSERT_EQ(v, g.front()) << "block " << block;
    }
    done = true;
    editor.join();
}
} // namespace volumeCurveProcessorTest
