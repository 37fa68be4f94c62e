#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** (L + R) / sqrt 2, (L - R) / sqrt 2 of a two-channel signal: its own inverse, so the same call
    turns left/right into mid/side and back. */
Signal32 midSide(const Signal32& input);
/** The same into output, whose storage is kept when it is large enough; output must not share
    its storage with input. */
void midSide(const Signal32& input, Signal32& output);
/** Gives both signals two channels of at least n samples (storage kept when large enough): a
    processor in left/right mode keeps its mid/side storage ready, so that switching to mid/side
    allocates nothing while processing. */
void prepareMidSide(int n, Signal32& first, Signal32& second);

/** Whether a restoration processor can run with these formats: at least one channel, and input
    and output alike in channel count and (positive) rate. */
bool isRestorableFormat(const AudioFormat& input, const AudioFormat& output);
} // namespace velmor::audio
