#pragma once

#include "dsp/effects/Convolution.h"

namespace velmor::files
{
/** The decoder that a convolution core is given: opens the file through a format registry of its
    own with the built-in formats, refuses files longer than the cap before reading them, and
    reads the rest whole. */
audio::Convolution::Decoder makeImpulseResponseDecoder();
} // namespace velmor::files
