#pragma once

#include <cstdint>

namespace velmor::audio
{
class Signal32;
}

namespace velmor
{
/** Reads a source's stored waveform envelope: per level of N samples the minimum and the
    maximum of every channel. */
class BaseEnvelopeReader
{
public:
    virtual ~BaseEnvelopeReader() = default;
    /** Fills both signals with as many levels as minima is long, from the level position on,
        and advances it; false when nothing could be read. */
    virtual bool readEnvelope(audio::Signal32& minima, audio::Signal32& maxima) = 0;
    virtual void seek(int64_t level) = 0;
    virtual int getNumOfSamplesPerEnvelopeLevel() = 0;
};
} // namespace velmor
