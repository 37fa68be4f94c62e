/*
 * Converts stereo blocks between left/right and mid/side, sizes the storage for that ahead of
 * processing, and tests whether a pair of formats can be processed. The by-value conversion leaves
 * its work to the overload that writes into a given signal.
 */
#include "dsp/restoration/MidSide.h"

namespace velmor::audio
{
Signal32 midSide(const Signal32& input)
{
    Signal32 out;
    midSide(input, out);
    return out;
}

void prepareMidSide(int n, Signal32& first, Signal32& second)
{
    for (Signal32* s : {&first, &second})
        if (s->getNumChannels() != 2 || s->getNumSamples() < n)
            s->ensureDimensions(2, n);
}

void midSide(const Signal32& input, Signal32& output)
{
    constexpr float sideGain = 0.70710677f;
    const int n = input.getNumSamples();
    output.ensureDimensions(2, n);
    const float* l = input.getReadPointer(0);
    const float* r = input.getReadPointer(1);
    float* m = output.getWritePointer(0);
    float* s = output.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
        // Applied twice the factor gives 1/2, so a second pass restores the input: l = 1, r = 0
        // becomes 0.7071 and 0.7071, then 1 and 0 again.
        m[i] = (l[i] + r[i]) * sideGain;
        s[i] = (l[i] - r[i]) * sideGain;
    }
}
} // namespace velmor::audio

namespace velmor::audio
{
bool isRestorableFormat(const AudioFormat& input, const AudioFormat& output)
{
    const double rate = input.getSampleRate();
    return input.getNumChannels() >= 1 && input.getNumChannels() == output.getNumChannels() &&
           rate == output.getSampleRate() && rate > 0.0;
}
} // namespace velmor::audio
