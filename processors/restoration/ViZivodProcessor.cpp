#include "processors/restoration/ViZivodProcessor.h"

#include "processors/restoration/ViZivodUI.h"

namespace velmor::audio
{
ViZivodProcessor::ViZivodProcessor()
{
    initializePresetHandling(this);
}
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
    // The vizivoder counts events only away from the eighth of a frame at each edge, so each
    // channel sees an event in (frame - 2 x frame / 8) / hop of its overlapping frames.
    const int counted = m_frameSize - 2 * (m_frameSize / 8);
    const float framesPerEvent =
        m_hopSize > 0 ? static_cast<float>(channels) * static_cast<float>(counted) / static_cast<float>(m_hopSize)
                      : 0.0f;
    clicks = 0.0f;
    crackles = 0.0f;
    if (elapsed > 0.0f && framesPerEvent > 0.0f)
    {
        clicks = static_cast<float>(clickCount) / (elapsed * framesPerEvent);
        crackles = static_cast<float>(crackleCount) / (elapsed * framesPerEvent);
    }
    lastStatisticsTime = now;
    clickCount = 0;
    crackleCount = 0;
    return true;
}
} // namespace velmor::audio
