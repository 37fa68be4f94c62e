#include "model/visualizers/WaveformVisualizer.h"

#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/visualizers/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace waveformPictureTest
{
using velmor::audio::WaveformVisualizer;

namespace
{
// Eighty samples a level: long runs of levels stay cheap to write.
constexpr double rate = 8000.0;
constexpr long long level = 80;

float twoTones(long long i, int channel)
{
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.4 + 0.3 * std::sin(2.0 * zelvane::test::pi * 0.2 * t + channel);
    return static_cast<float>(swell * std::sin(2.0 * zelvane::test::pi * (110.0 + 70.0 * channel) * t) +
                              0.1 * std::sin(2.0 * zelvane::test::pi * 3.1 * t));
}

/** FNV-1a over every pixel, so that any changed pixel changes the result. */
std::uint64_t pictureHash(velmor::graphics::BitmapImage& bitmap)
{
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(bitmap.createBitmapDataPointer());
    std::uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < static_cast<size_t>(bitmap.getWidth()) * static_cast<size_t>(bitmap.getHeight()); ++i)
        for (int b = 0; b < 4; ++b)
        {
            h ^= (pixels[i] >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    bitmap.releaseBitmapDataPointer();
    return h;
}

struct PictureCase
{
    const char* name;
    long long start;
    long long length;
    int separate;
    std::uint64_t hash; // of the picture as the column outline fill drew it
};

class WaveformPicture : public testing::TestWithParam<PictureCase>
{
};
} // namespace

// The outline drawn from the envelope levels stays pixel for pixel the same at every zoom, whatever
// the way the levels are read and reduced to columns.
TEST_P(WaveformPicture, StaysTheSame)
{
    const PictureCase& c = GetParam();
    // Segments that begin between levels, and more levels than one read of them takes.
    static const auto clip = []
    {
        auto made = std::make_shared<velmor::audio::AudioClip>();
        for (const long long length : {level * 9000 + 17, level * 15000 + 33, level * 20000})
            zelvane::test::appendAudio(*made, zelvane::test::makeFormat(2, rate), length, twoTones);
        return made;
    }();
    WaveformVisualizer visualizer;
    visualizer.setSourceContent(clip);
    visualizer.setSeparateChannels(c.separate);
    auto bitmap = zelvane::test::makeBitmap(480, 160);
    visualizer.updateVisualization(bitmap.get(), {c.start, c.start + c.length}, {80, 80});
    const std::uint64_t hash = pictureHash(*bitmap);
    EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash;
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, WaveformPicture,
    testing::Values(PictureCase{"Whole", 0, level * 44000 + 50, 1, 0xa7d5d6dfa9780ff1ull},
                    PictureCase{"WholeAveraged", 0, level * 44000 + 50, 0, 0x5486de7d4f69db5dull},
                    PictureCase{"Half", level * 5000 + 5, level * 22000, 1, 0xbd0f91ac2331bcd5ull},
                    PictureCase{"FromMidLevel", level * 8990 + 41, level * 30000 + 7, 1, 0xc737e47681045b3dull},
                    PictureCase{"ThreeLevelsAColumn", level * 8500 + 20, level * 1441, 1, 0x4965d67fcdcbdc79ull},
                    PictureCase{"JustOverALevelAColumn", level * 23990, level * 481 + 3, 1, 0x73cbbd914fbed031ull},
                    PictureCase{"OneLevelAColumn", level * 10, level * 480, 1, 0xea68275799fbb625ull},
                    PictureCase{"FewerLevelsThanColumns", level * 8900, level * 400, 1, 0x3925ee745a6be629ull},
                    // A few samples a column: edges that cross many rows within one column.
                    PictureCase{"SteepEdges", level * 9500 + 7, 1500, 1, 0xbaf9e425548ace91ull},
                    // Fewer samples than columns: the resampled line, then squares at the samples.
                    PictureCase{"FewerSamplesThanColumns", level * 9000 + 3, 301, 1, 0x246c966350468d05ull},
                    PictureCase{"SquaresAtSamples", level * 12000 + 11, 61, 1, 0xb5b46e8852d63001ull}),
    [](const testing::TestParamInfo<PictureCase>& info) { return info.param.name; });
} // namespace waveformPictureTest
