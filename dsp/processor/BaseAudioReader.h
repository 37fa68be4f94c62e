#pragma once

#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"

#include <atomic>
#include <cstdint>

namespace velmor::audio
{
/** A pull reader that hands out blocks in a fixed format. Used by one thread at a time. */
class BaseAudioReader
{
public:
    virtual ~BaseAudioReader() = default;

    virtual AudioFormat getFormat() const;
    /** False unless the reader can move its position. */
    virtual bool canSeek() const;
    /** True when the reader moved; a reader that cannot seek returns false and stays. */
    virtual bool setPosition(int64_t position);
    /** Throws std::runtime_error for a reader that cannot seek. */
    virtual int64_t getPosition() const;
    virtual int64_t getNumOfSourceSamples() const;
    /** Fills the block, sized by the caller (channels and samples wanted), and returns the
        number of samples delivered; the position advances by as many. */
    virtual int read(Signal32& block) = 0;
    /** Readers that honour it deliver silence while paused without touching their source. */
    virtual void setPaused(bool paused);

protected:
    // Set from the message thread while another thread reads.
    std::atomic<bool> m_paused{false};
    AudioFormat m_format;
    int64_t m_length = 0;
};
} // namespace velmor::audio
