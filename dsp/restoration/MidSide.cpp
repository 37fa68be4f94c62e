#include "dsp/restoration/MidSide.h"

namespace velmor::audio
{
Signal32 midSide(const Signal32& input)
{
    constexpr float sideGain = 0.70710677f;
    Signal32 out(2, input.getNumSamples());
    const float* l = input.getReadPointer(0);
    const float* r = input.getReadPointer(1);
    float* m = out.getWritePointer(0);
    float* s = out.getWritePointer(1);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        m[i] = (l[i] + r[i]) * sideGain;
        s[i] = (l[i] - r[i]) * sideGain;
    }
    return out;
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
