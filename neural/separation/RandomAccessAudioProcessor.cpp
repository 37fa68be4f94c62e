/*
 * Holds a shared reader as the processor's input source and leaves background processing to
 * derived classes.
 */
#include "neural/separation/RandomAccessAudioProcessor.h"

namespace velmor::audio
{
RandomAccessAudioProcessor::~RandomAccessAudioProcessor()
{
    m_source.reset();
}

void RandomAccessAudioProcessor::setSource(std::shared_ptr<BaseAudioReader> reader)
{
    m_source = std::move(reader);
}

void RandomAccessAudioProcessor::startBackgroundProcessing() {}
} // namespace velmor::audio
