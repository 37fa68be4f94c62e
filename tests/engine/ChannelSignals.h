#pragma once

#include "tests/support/EngineTestSupport.h"

#include <cstdint>
#include <vector>

namespace zelvane::test
{
/** Device input c carries its own level, so that a heard or recorded channel says where it came from. */
inline float channelLevelSample(int64_t frame, int c)
{
    return static_cast<float>(c + 1) + static_cast<float>(frame % 1000) * 1e-4f;
}

inline int nthSetBit(const juce::BigInteger& bits, int n)
{
    int bit = bits.findNextSetBit(0);
    for (int k = 0; k < n && bit >= 0; ++k)
        bit = bits.findNextSetBit(bit + 1);
    return bit;
}

/** The device passes its opened inputs only, in ascending order. */
inline TestAudioDevice::InputGenerator channelLevelInput(const juce::BigInteger& opened)
{
    return [opened](float* const* channels, int numChannels, int n, int64_t frame)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] = channelLevelSample(frame + i, nthSetBit(opened, c));
    };
}

/** scene(frame, c) on every device input; the scene must outlive the generator. */
template <typename Scene> TestAudioDevice::InputGenerator sceneInput(const Scene& scene)
{
    return [&scene](float* const* channels, int numChannels, int n, int64_t frame)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] = scene(frame + i, c);
    };
}

/** The n samples of channel c that sample(frame, c) gives from frame `from` on. */
template <typename Sample> std::vector<float> sampleRun(Sample sample, int64_t from, int64_t n, int c)
{
    std::vector<float> result;
    for (int64_t i = 0; i < n; ++i)
        result.push_back(sample(from + i, c));
    return result;
}

inline std::vector<float> rampRun(int64_t from, int64_t n, int c)
{
    return sampleRun(rampSample, from, n, c);
}

inline std::vector<float> channelLevelRun(int64_t from, int64_t n, int c)
{
    return sampleRun(channelLevelSample, from, n, c);
}
} // namespace zelvane::test
