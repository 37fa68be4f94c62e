#pragma once

#include "dsp/signal/AudioFormat.h"

#include <string>

namespace velmor::files
{
/** Ogg Vorbis and Ogg Opus (mapping family 1) carry 3 to 8 channels in their own order
    (front left, centre, front right, ...); the program keeps the WAV order (left, right,
    centre, LFE, ...). Indexed by the stream's channel, the program's channel of each; null for
    channel counts that need no reordering. */
const int* vorbisToProgramChannels(int channels);

/** The format of a stream of that many channels in the program's order at the rate: the
    default layout, and for 7 channels the 6.1 layout the stream carries. */
audio::AudioFormat vorbisStreamFormat(int channels, double rate);

/** The translated refusal of a chained Ogg stream whose later links change the sample rate or
    the channel count, which one clip cannot hold. */
std::string chainedFormatError();

/** The translated warning that later links of a chained Ogg stream were converted to the
    channel count of its first. */
std::string convertedChannelsWarning();
} // namespace velmor::files
