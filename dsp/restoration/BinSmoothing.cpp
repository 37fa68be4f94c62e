#include "dsp/restoration/BinSmoothing.h"

#include "dsp/signal/VectorDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor::audio
{
void smoothAcrossBins(Signal32& signal, const std::vector<float>& kernel, bool extendEdges)
{
    std::vector<float> source;
    smoothAcrossBins(signal, kernel, extendEdges, source);
}

void smoothAcrossBins(Signal32& signal, const std::vector<float>& kernel, bool extendEdges, std::vector<float>& source)
{
    const int half = static_cast<int>(kernel.size()) / 2;
    const int n = signal.getNumSamples();
    if (source.size() < static_cast<size_t>(n))
        source.resize(static_cast<size_t>(n));
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        float* row = signal.getWritePointer(c);
        std::copy(row, row + n, source.begin());
        const auto edge = [&](int j)
        {
            float sum = 0.0f;
            for (int k = -half; k <= half; ++k)
            {
                int i = j + k;
                if (i < 0 || i >= n)
                {
                    if (!extendEdges)
                        continue;
                    i = std::clamp(i, 0, n - 1);
                }
                sum += kernel[static_cast<size_t>(k + half)] * source[static_cast<size_t>(i)];
            }
            return sum;
        };
        // Inside, where every tap has its bin, tap by tap over the row, which vectorises and adds
        // in the same order as at the edges.
        const int innerEnd = n - half;
        const bool inner = half < innerEnd;
        if (inner && half == 1)
        {
            // Three taps in one pass rather than one pass each, added in the same order.
            const float before = kernel[0];
            const float centre = kernel[1];
            const float after = kernel[2];
            const float* from = source.data();
            for (int j = 1; j < innerEnd; ++j)
                row[j] = ((0.0f + before * from[j - 1]) + centre * from[j]) + after * from[j + 1];
        }
        else if (inner)
        {
            std::fill(row + half, row + innerEnd, 0.0f);
            for (int k = -half; k <= half; ++k)
            {
                const float weight = kernel[static_cast<size_t>(k + half)];
                const float* from = source.data() + k;
                for (int j = half; j < innerEnd; ++j)
                    row[j] += weight * from[j];
            }
        }
        for (int j = 0, end = inner ? half : n; j < end; ++j)
            row[j] = edge(j);
        for (int j = inner ? innerEnd : n; j < n; ++j)
            row[j] = edge(j);
    }
}

namespace
{
/** Eight outputs a lane group. */
using SmoothingLanes = float __attribute__((vector_size(32)));

/** Outputs from to end - 1 of the convolution, every tap's bin inside the row: each output's
    products added in tap order as one by one, thirty-two outputs held in registers over all
    the taps. */
VELMOR_CLONES_AVX2 void convolveInside(const float* in, const float* kernel, int taps, int centre, int from, int end,
                                       float* out)
{
    constexpr int width = 8;
    constexpr int groups = 4;
    int j = from;
    for (; j + width * groups <= end; j += width * groups)
    {
        SmoothingLanes sums[groups] = {};
        for (int m = 0; m < taps; ++m)
        {
            const SmoothingLanes weight = SmoothingLanes{} + kernel[m];
            const float* x = in + j + centre - m;
            for (int g = 0; g < groups; ++g)
            {
                SmoothingLanes samples;
                std::memcpy(&samples, x + width * g, sizeof(samples));
                sums[g] += weight * samples;
            }
        }
        std::memcpy(out + j, sums, sizeof(sums));
    }
    for (; j < end; ++j)
    {
        float sum = 0.0f;
        for (int m = 0; m < taps; ++m)
            sum += kernel[m] * in[j + centre - m];
        out[j] = sum;
    }
}
} // namespace

Signal32 smoothedAcrossBins(const Signal32& signal, const std::vector<float>& kernel)
{
    Signal32 out;
    smoothedAcrossBins(signal, kernel, out);
    return out;
}

void smoothedAcrossBins(const Signal32& signal, const std::vector<float>& kernel, Signal32& out)
{
    const int n = signal.getNumSamples();
    const int taps = static_cast<int>(kernel.size());
    const int centre = (taps - 1) / 2;
    out.ensureDimensions(signal.getNumChannels(), n);
    // Where every tap has its bin (j - (taps - 1 - centre) >= 0, j + centre < n), tap by tap
    // over the outputs; at the edges one by one.
    const int innerBegin = std::clamp(taps - 1 - centre, 0, n);
    const int innerEnd = std::max(innerBegin, n - centre);
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const float* in = signal.getReadPointer(c);
        float* o = out.getWritePointer(c);
        convolveInside(in, kernel.data(), taps, centre, innerBegin, innerEnd, o);
        for (int j = 0; j < n; ++j)
        {
            if (j == innerBegin)
                j = innerEnd;
            if (j >= n)
                break;
            float sum = 0.0f;
            for (int m = 0; m < taps; ++m)
                sum += kernel[static_cast<size_t>(m)] * in[std::clamp(j + centre - m, 0, n - 1)];
            o[j] = sum;
        }
    }
}

std::vector<float> normalisedHann(int n)
{
    std::vector<float> kernel(static_cast<size_t>(n));
    float sum = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        kernel[static_cast<size_t>(k)] =
            0.5f - 0.5f * std::cos(2.0f * 3.14159265f * (static_cast<float>(k) + 0.5f) / static_cast<float>(n));
        sum += kernel[static_cast<size_t>(k)];
    }
    for (auto& v : kernel)
        v /= sum;
    return kernel;
}
} // namespace velmor::audio
