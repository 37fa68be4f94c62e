#pragma once

#include "dsp/signal/Signal32.h"

#include <vector>

namespace velmor::audio
{
/** A source of direct-sound fractions for speech, frame by frame: what the reverb suppressor's
    voice mode runs on each frame's magnitudes. It lives above the DSP library (a trained model),
    so the suppressor knows it only through this interface. */
class VoiceMaskModel
{
public:
    virtual ~VoiceMaskModel() = default;
    /** Takes one frame (one channel of bins, magnitudes scaled to a plain Hann frame) and returns
        the frames that became ready, each one channel of as many bins with values in [0, 1]. */
    virtual std::vector<Signal32> process(const Signal32& magnitudes) = 0;
    /** Clears the streaming state. */
    virtual void reset() = 0;
    /** Frames by which the output trails the input. */
    virtual int getLatencyFrames() const = 0;
    /** Steers the model, -2 .. 2. */
    virtual void setControlValue(float value) = 0;
};
} // namespace velmor::audio
