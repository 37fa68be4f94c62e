/*
 * Defaults for a reader that cannot seek: setPosition refuses with false, getPosition throws, so
 * callers check canSeek first, and format and length come from members left to derived readers.
 */
#include "dsp/processor/BaseAudioReader.h"

#include <stdexcept>

namespace velmor::audio
{
AudioFormat BaseAudioReader::getFormat() const
{
    return m_format;
}

bool BaseAudioReader::canSeek() const
{
    return false;
}

bool BaseAudioReader::setPosition(int64_t position)
{
    return false;
}

int64_t BaseAudioReader::getPosition() const
{
    throw std::runtime_error("Call to tell in source that's not seekable");
}

int64_t BaseAudioReader::getNumOfSourceSamples() const
{
    return m_length;
}

void BaseAudioReader::setPaused(bool paused)
{
    m_paused = paused;
}
} // namespace velmor::audio
