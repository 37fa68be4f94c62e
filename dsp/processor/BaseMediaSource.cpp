/*
 * Defaults for a source that offers only a length: both reader factories return null, so callers
 * must test the result before use.
 */
#include "dsp/processor/BaseMediaSource.h"

namespace velmor::editing
{
std::shared_ptr<audio::BaseAudioReader> BaseMediaSource::createAudioReader(int unused) const
{
    return nullptr;
}

std::shared_ptr<BaseEnvelopeReader> BaseMediaSource::createEnvelopeReader() const
{
    return nullptr;
}

audio::AudioFormat BaseMediaSource::getAudioFormat() const
{
    return {};
}

bool BaseMediaSource::isMissing() const
{
    return false;
}
} // namespace velmor::editing
