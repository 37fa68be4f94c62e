#pragma once

#include "dsp/processor/BaseAudioReader.h"

#include <cstdint>
#include <memory>

namespace velmor
{
class BaseEnvelopeReader;
}

namespace velmor::editing
{
/** An immutable audio source that creates independent readers over itself. */
class BaseMediaSource
{
public:
    virtual ~BaseMediaSource() = default;

    /** A new reader at position 0 over the whole source, or none. The argument is unused. */
    virtual std::shared_ptr<audio::BaseAudioReader> createAudioReader(int unused) const;
    /** A reader of the stored waveform envelope, or none. */
    virtual std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() const;
    /** The empty format unless overridden. */
    virtual audio::AudioFormat getAudioFormat() const;
    virtual int64_t getLength() const = 0;
    /** True when the source's data cannot be reached. */
    virtual bool isMissing() const;
};
} // namespace velmor::editing
