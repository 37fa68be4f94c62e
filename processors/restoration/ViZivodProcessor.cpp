#include "processors/restoration/ViZivodProcessor.h"

#include "processors/restoration/ViZivodUI.h"

namespace velmor::audio
{
ViZivodProcessor::ViZivodProcessor() = default;
ViZivodProcessor::~ViZivodProcessor() = default;

std::shared_ptr<ProcessorUI> ViZivodProcessor::createUserInterface()
{
    return std::make_shared<ViZivodUI>(this);
}

bool ViZivodProcessor::takeEventRates(std::chrono::system_clock::time_point now, float& clicks, float& crackles)
{
    std::unique_lock<std::mutex> lock(statisticsMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    const float elapsed =
        static_cast<float>(std::chrono::duration_cast<std::chrono::microseconds>(now - lastStatisticsTime).count()) /
        1.0e6f;
    const int channels = getInputFormat().getNumChannels();
    // Every event lies in frame / hop overlapping frames of each channel.
    const int framesPerEvent = m_hopSize > 0 ? channels * (m_frameSize / m_hopSize) : 0;
    clicks = 0.0f;
    crackles = 0.0f;
    if (elapsed > 0.0f && framesPerEvent > 0)
    {
        clicks = static_cast<float>(clickCount) / (elapsed * static_cast<float>(framesPerEvent));
        crackles = static_cast<float>(crackleCount) / (elapsed * static_cast<float>(framesPerEvent));
    }
    lastStatisticsTime = now;
    clickCount = 0;
    crackleCount = 0;
    return true;
}
} // namespace velmor::audio
