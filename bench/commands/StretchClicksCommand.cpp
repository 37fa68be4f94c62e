// Click material for time-stretch placement, and the placement of the clicks in a stretched copy
// (bench/filters/stretch-clicks-vs-peers.sh):
//   zelvane_stretch_clicks make KIND OUT.raw
//   zelvane_stretch_clicks measure KIND FACTOR IN.raw
// KIND is quiet (clicks over faint noise), tone (clicks over a 300 Hz tone at -12 dBFS, which
// hides them from the broadband level) or pairs (clicks in pairs 50 ms apart over faint noise).
// The material is 12 s of interleaved stereo 32-bit floats at 44.1 kHz. measure finds each click
// on the second difference of channel 0 (which keeps the clicks and all but removes the tone),
// within 40 ms of FACTOR x its input time (pairs: within less than half their stretched distance),
// and prints the median and range of the offsets, how many land within 3 ms, and the largest peak
// within 60 ms that is 3 ms from every click's time, as a fraction of a click.

#include "bench/commands/RawAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int length = 12 * 44100;
constexpr float clickLevel = 0.7f;

std::vector<int> clickTimes(const std::string& kind)
{
    std::vector<int> at;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> spacing(9261, 16758); // 0.21 to 0.38 s
    for (int t = 13230; t < length - 44100; t += spacing(random))
    {
        at.push_back(t);
        if (kind == "pairs")
            at.push_back(t + 2205);
    }
    return at;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string verb = argc > 1 ? argv[1] : "";
    const std::string kind = argc > 2 ? argv[2] : "";
    const bool known = kind == "quiet" || kind == "tone" || kind == "pairs";
    if (!known || !((verb == "make" && argc == 4) || (verb == "measure" && argc == 5)))
    {
        std::fprintf(stderr, "usage: zelvane_stretch_clicks make quiet|tone|pairs OUT.raw\n"
                             "       zelvane_stretch_clicks measure quiet|tone|pairs FACTOR IN.raw\n");
        return 2;
    }
    const std::vector<int> at = clickTimes(kind);
    if (verb == "make")
    {
        std::vector<float> data(static_cast<size_t>(2 * length));
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 0.001f);
        for (int i = 0; i < length; ++i)
        {
            const float background =
                kind == "tone" ? 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * i / rate)) : noise(random);
            data[static_cast<size_t>(2 * i)] = background;
            data[static_cast<size_t>(2 * i + 1)] = background;
        }
        for (int t : at)
        {
            data[static_cast<size_t>(2 * t)] += clickLevel;
            data[static_cast<size_t>(2 * t + 1)] += clickLevel;
        }
        zelvane::bench::writeRaw(argv[3], data);
        return 0;
    }

    const double factor = std::stod(argv[3]);
    const std::vector<float> data = zelvane::bench::readRaw(argv[4]);
    const int frames = static_cast<int>(data.size() / 2);
    std::vector<float> edge(static_cast<size_t>(frames), 0.0f);
    for (int j = 2; j < frames; ++j)
        edge[static_cast<size_t>(j)] =
            std::abs(data[static_cast<size_t>(2 * j)] - 2.0f * data[static_cast<size_t>(2 * j - 2)] +
                     data[static_cast<size_t>(2 * j - 4)]);
    const float click = 2.0f * clickLevel;
    const int tolerance = static_cast<int>(0.003 * rate);
    // Pairs are looked for within less than half their stretched distance.
    const int search = static_cast<int>((kind == "pairs" ? std::min(0.040, 0.45 * factor * 0.050) : 0.040) * rate);
    const int near = static_cast<int>(0.060 * rate);
    std::vector<int> expected;
    for (int t : at)
    {
        const int e = static_cast<int>(std::lround(factor * t));
        if (e - near >= 2 && e + near < frames)
            expected.push_back(e);
    }
    std::vector<double> offsets;
    int placed = 0;
    float stray = 0.0f;
    for (int e : expected)
    {
        int peak = e - search;
        for (int j = e - search; j <= e + search; ++j)
            if (edge[static_cast<size_t>(j)] > edge[static_cast<size_t>(peak)])
                peak = j;
        offsets.push_back(1000.0 * (peak - e) / rate);
        float own = 0.0f;
        for (int j = e - tolerance; j <= e + tolerance; ++j)
            own = std::max(own, edge[static_cast<size_t>(j)]);
        if (own >= 0.7f * click)
            ++placed;
        for (int j = e - near; j <= e + near; ++j)
        {
            bool close = false;
            for (int other : expected)
                close = close || std::abs(j - other) <= tolerance;
            if (!close)
                stray = std::max(stray, edge[static_cast<size_t>(j)]);
        }
    }
    if (expected.empty())
    {
        std::printf("no clicks in range\n");
        return 1;
    }
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::printf("offset median %+6.1f ms (%+6.1f to %+6.1f), within 3 ms %3d of %3d, largest stray %.2f of a click\n",
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), placed, static_cast<int>(expected.size()),
                stray / click);
    return 0;
}
