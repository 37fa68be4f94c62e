/*
 * Shared helpers that feed writers decimated blocks, round lengths and derive smoothing
 * coefficients.
 */
#include "dsp/dynamics/LookAheadSmoothing.h"

#include <cmath>

namespace velmor::audio
{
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
    // nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(x));
}

float onePoleCoefficient(double seconds, double rate)
{
    return static_cast<float>(std::pow(10.0, -1.0 / (seconds * rate)));
}
} // namespace velmor::audio
