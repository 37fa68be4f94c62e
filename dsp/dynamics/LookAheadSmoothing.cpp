#include "dsp/dynamics/LookAheadSmoothing.h"

#include <cmath>

namespace velmor::audio
{
std::unique_ptr<FirFilter> makeLookAheadSmoothing(int taps, const std::vector<float>& currentGains)
{
    const int channels = std::max(1, static_cast<int>(currentGains.size()));
    Signal32 response(channels, taps);
    const float scale = 2.0f / static_cast<float>(taps);
    for (int c = 0; c < channels; ++c)
    {
        float* h = response.getWritePointer(c);
        for (int i = 0; i < taps; ++i)
            h[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / taps)) * scale;
    }
    auto filter = std::make_unique<FirFilter>(response);
    presetLookAheadSmoothing(*filter, taps, currentGains);
    return filter;
}

void presetLookAheadSmoothing(FirFilter& filter, int taps, const std::vector<float>& currentGains)
{
    filter.reset();
    const int channels = static_cast<int>(currentGains.size());
    if (channels == 0)
        return;
    Signal32 history(channels, taps);
    for (int c = 0; c < channels; ++c)
        std::fill(history.getWritePointer(c), history.getWritePointer(c) + taps, currentGains[static_cast<size_t>(c)]);
    filter.processMultiple(history);
}

void writeDecimated(const std::vector<BaseAudioWriter*>& writers, const Signal32& block, int factor)
{
    if (writers.empty())
        return;
    const Signal32 decimated = block.decimate(factor);
    for (auto* writer : writers)
        writer->write(decimated);
}

int roundHalfEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}

float onePoleCoefficient(double seconds, double rate)
{
    return static_cast<float>(std::pow(10.0, -1.0 / (seconds * rate)));
}
} // namespace velmor::audio
