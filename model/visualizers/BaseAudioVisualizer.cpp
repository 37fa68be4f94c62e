/*
 * Guards the state a drawing thread shares with the message thread: each accessor holds
 * m_stateMutex for one copy or assignment, so two calls in a row may see a change between them.
 * The mutex is not recursive, so a caller must not already hold it.
 */
#include "model/visualizers/BaseAudioVisualizer.h"

namespace velmor::audio
{
void BaseAudioVisualizer::setSourceContent(std::shared_ptr<editing::BaseMediaSource> source)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_source = std::move(source);
}

std::shared_ptr<editing::BaseMediaSource> BaseAudioVisualizer::getSourceContent() const
{
    // The returned copy keeps the source alive for the caller even if setSourceContent replaces it
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_source;
}

types::Range<float> BaseAudioVisualizer::getVerticalViewRange() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_verticalViewRange;
}

void BaseAudioVisualizer::setVerticalViewRange(const types::Range<float>& range)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_verticalViewRange = range;
}

int BaseAudioVisualizer::getSeparateChannels() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_separateChannels;
}

void BaseAudioVisualizer::setSeparateChannels(int separate)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_separateChannels = separate;
}
} // namespace velmor::audio
