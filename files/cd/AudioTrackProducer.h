#pragma once

#include "dsp/signal/NumberFormatConversion.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <memory>

namespace velmor::audio
{
class BaseAudioReader;
}

namespace velmor::cd
{
/** Bytes of one audio block on a CD: 588 stereo frames of 16-bit samples. */
constexpr int cdBlockBytes = 2352;
constexpr int cdBlockFrames = 588;
constexpr int cdBlocksPerSecond = 75;

/** Feeds one CD track: 16-bit little-endian interleaved stereo at 44100 Hz, read from a reader
    that already delivers that format. */
class AudioTrackProducer
{
public:
    explicit AudioTrackProducer(std::shared_ptr<audio::BaseAudioReader> reader);

    /** Blocks the track fills: its last block ends in silence. */
    int64_t getLengthInBlocks() const;
    /** Back to the start of the track. */
    void prepare();
    /** Fills length bytes (whole frames) with the next samples; silence past the end of the
        audio. Returns length, or -1 when the reader delivers fewer samples than its audio
        holds there (a failing source). Allocates only when asked for a longer buffer than
        before. */
    int produce(unsigned char* buffer, int length);

private:
    std::shared_ptr<audio::BaseAudioReader> m_reader;
    audio::NumberFormatConversion m_conversion;
    audio::Signal32 m_block;
    int64_t m_position = 0;
};
} // namespace velmor::cd
