#include "processors/dynamics/LevelHistoryPanel.h"

#include "core/localization/Translator.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
LevelHistoryPanel::LevelHistoryPanel(BaseAudioProcessor* processor, MeterFeeds feeds, float defaultRange,
                                     int deepestRange)
    : ProcessorUI(processor), m_feeds(feeds), m_defaultRange(defaultRange)
{
    m_curveEditor.setName("gainCurveComponent");
    m_levelMeter.setName("levelMeter");
    m_changeMeter.setName("changeMeter");
    setUpHistoryMeter(m_levelMeter, false, historySeconds);
    setUpHistoryMeter(m_changeMeter, true, historySeconds);
    for (auto* meter : {&m_levelMeter, &m_changeMeter})
        meter->setFormat(processor->getOutputFormat());
    m_rangeButton.setName("dynamicRangeButton");
    m_rangeButton.setTooltip(juce::String::fromUTF8(
        localization::translate("Click to modify the dynamic range in dB of the display").c_str()));
    m_rangeButton.onClick = [this, deepestRange]
    { showLevelRangeMenu(m_rangeButton, gainRangePropertyId, deepestRange); };
}

LevelHistoryPanel::~LevelHistoryPanel()
{
    stopTimer();
    std::lock_guard<std::recursive_mutex> lock(m_feeds.lock);
    auto& outputs = m_feeds.outputs;
    outputs.erase(std::remove(outputs.begin(), outputs.end(), &m_levelMeter), outputs.end());
    auto& gains = m_feeds.gains;
    gains.erase(std::remove(gains.begin(), gains.end(), &m_changeMeter), gains.end());
}

void LevelHistoryPanel::startLevelHistory()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_feeds.lock);
        m_feeds.outputs.push_back(&m_levelMeter);
        m_feeds.gains.push_back(&m_changeMeter);
    }
    if (!hasProperty(gainRangePropertyId))
        setProperty(gainRangePropertyId, m_defaultRange, false);
    updateParameterControls();
    updateGainRange();
    startTimer(20);
}

float LevelHistoryPanel::getGainRange() const
{
    const float range = getProperty<float>(gainRangePropertyId, m_defaultRange);
    return std::isfinite(range) && range < 0.0f ? range : m_defaultRange;
}

void LevelHistoryPanel::updateGainRange()
{
    const float range = getGainRange();
    const auto text = juce::String(static_cast<int>(std::lround(range)));
    if (m_rangeButton.getButtonText() != text)
        m_rangeButton.setButtonText(text);
    for (auto* meter : {&m_levelMeter, &m_changeMeter})
    {
        meter->setRange(range);
        meter->reset();
    }
    gainRangeChanged(range);
}

void LevelHistoryPanel::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    ProcessorUI::formatChanged(input, output);
    // The processor may change its format on any thread; the meters are the message thread's.
    juce::MessageManager::callAsync(
        [panel = juce::Component::SafePointer<LevelHistoryPanel>(this), output]
        {
            if (panel == nullptr)
                return;
            panel->m_levelMeter.setFormat(output);
            panel->m_changeMeter.setFormat(output);
        });
}

void LevelHistoryPanel::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangePropertyId, "GainRange");
}

void LevelHistoryPanel::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangePropertyId)
        updateGainRange();
}

void LevelHistoryPanel::timerCallback()
{
    showLevelHistory(m_curveEditor, m_levelMeter, m_changeMeter, levelHistoryCurveId, gainHistoryCurveId);
}
} // namespace velmor::audio
