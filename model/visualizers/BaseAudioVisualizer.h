#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/Range.h"
#include "dsp/processor/BaseMediaSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmor::graphics
{
class BitmapImage;
}

namespace velmor::audio
{
/** Turns a time range of an audio source into a bitmap. Settings live in the property map; the
    source and the vertical view range may be changed on the message thread while another thread
    draws, so both are read and written under a lock and a drawing works on copies. */
class BaseAudioVisualizer : public PropertyContainer
{
public:
    BaseAudioVisualizer() = default;
    ~BaseAudioVisualizer() override = default;
    BaseAudioVisualizer(const BaseAudioVisualizer&) = delete;
    BaseAudioVisualizer& operator=(const BaseAudioVisualizer&) = delete;

    virtual void setSourceContent(std::shared_ptr<editing::BaseMediaSource> source);
    /** The outermost vertical range the view may show. */
    virtual types::Range<float> getVerticalViewLimits() const = 0;
    /** The vertical range shown initially. */
    virtual types::Range<float> getVerticalViewDefaultRange() const = 0;
    /** Draws samples [range.start, range.end) into the whole bitmap; laneHeights are the pixel
        heights of the lanes from the top. */
    virtual void updateVisualization(graphics::BitmapImage* bitmap, const types::Range<long long>& range,
                                     const std::vector<int>& laneHeights) = 0;

    std::shared_ptr<editing::BaseMediaSource> getSourceContent() const;
    types::Range<float> getVerticalViewRange() const;
    void setVerticalViewRange(const types::Range<float>& range);
    /** 1: one lane per channel; 0: the channels averaged into one lane. */
    int getSeparateChannels() const;
    void setSeparateChannels(int separate);

    const std::vector<std::pair<int, std::string>>& getPersistentProperties() const { return m_persistentProperties; }
    const std::string& getSettingsKey() const { return m_settingsKey; }

protected:
    mutable std::mutex m_stateMutex; // guards the source, the view range and the channel choice
    std::shared_ptr<editing::BaseMediaSource> m_source;
    int m_separateChannels = 1;
    types::Range<float> m_verticalViewRange;
    std::vector<std::pair<int, std::string>> m_persistentProperties;
    std::string m_settingsKey;
};
} // namespace velmor::audio
