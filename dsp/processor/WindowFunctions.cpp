/*
 * Computes each window from a formula over one turn of the circle, given as a function of the
 * angle. The generating functions return a new signal and fillHammingWindow writes into the
 * caller's; both end in fillWindow, which evaluates the formula for the first channel only and
 * copies that to the others.
 */
#include "dsp/processor/WindowFunctions.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

template <typename Shape> void fillWindow(Signal32& window, int channels, int length, Shape shape)
{
    // Negative sizes count as zero, and an empty window returns before channel 0 is touched.
    channels = std::max(channels, 0);
    length = std::max(length, 0);
    window.ensureDimensions(channels, length);
    if (channels == 0 || length == 0)
        return;
    // For length 4 the angles are 1/4, 3/4, 5/4 and 7/4 of pi, which gives a Hann window of about
    // 0.146, 0.854, 0.854, 0.146.
    float* first = window.getWritePointer(0);
    for (int i = 0; i < length; ++i)
        first[i] = static_cast<float>(shape(twoPi * (i + 0.5) / length));
    for (int c = 1; c < channels; ++c)
        vo::copy(window.getReadPointer(0), window.getWritePointer(c), length);
}

template <typename Shape> Signal32 makeWindow(int channels, int length, Shape shape)
{
    Signal32 window;
    fillWindow(window, channels, length, shape);
    return window;
}

double hamming(double theta)
{
    return 0.54 - 0.46 * std::cos(theta);
}
} // namespace

Signal32 WindowFunctions::generateHammingWindow(int channels, int length)
{
    return makeWindow(channels, length, hamming);
}

void WindowFunctions::fillHammingWindow(Signal32& window, int channels, int length)
{
    fillWindow(window, channels, length, hamming);
}

Signal32 WindowFunctions::generateHannWindow(int channels, int length)
{
    return makeWindow(channels, length, [](double theta) { return 0.5 - 0.5 * std::cos(theta); });
}

Signal32 WindowFunctions::generateSqrtHannWindow(int channels, int length)
{
    // Equals sin(theta / 2). Applied twice it gives the Hann window, whose copies shifted by half
    // an even length add up to 1.
    return makeWindow(channels, length, [](double theta) { return std::sqrt(0.5 - 0.5 * std::cos(theta)); });
}

Signal32 WindowFunctions::generateBlackmanWindow(int channels, int length)
{
    return makeWindow(channels, length,
                      [](double theta)
                      {
                          // The four coefficients add up to 1, the peak at theta = pi; towards the
                          // ends the value falls to about 0.00036.
                          return 0.3635819 - 0.4891775 * std::cos(theta) + 0.1365995 * std::cos(2.0 * theta) -
                                 0.0106411 * std::cos(3.0 * theta);
                      });
}
} // namespace velmor::audio
