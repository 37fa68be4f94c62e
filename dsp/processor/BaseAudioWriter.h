#pragma once

#include "dsp/signal/Signal32.h"

namespace velmor::audio
{
/** Anything that accepts blocks: encoders, analyzers, the temporary-audio writer. */
class BaseAudioWriter
{
public:
    virtual ~BaseAudioWriter() = default;

    /** The number of samples taken; 0 means nothing was written (an empty block or a failure
        of the writer). */
    virtual int write(const Signal32& block) = 0;
};
} // namespace velmor::audio
