#pragma once

#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <string>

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

    /** Samples that have reached storage, or -1 when the writer keeps no such count. */
    virtual int64_t getStoredLength() const { return -1; }
    /** Why a write failed, for the user; empty while none did. */
    virtual std::string getFailureMessage() const { return {}; }
};
} // namespace velmor::audio
