#pragma once

// A demonstration editor panel over the time-frequency filtering processor, written the way every
// processor panel is: sliders bound by parameter index, the header bar, a background, and one
// control of its own (the frequency scale, which the processor shows no labels for) that changes
// its parameter through setParameterFromControl and is refreshed in updateParameterControls.

#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "neural/selection/FilteringProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>

namespace zelvane::test
{
/** The filtering processor with the settings side every built-in processor has. */
class DemoFilteringProcessor : public velmor::audio::FilteringProcessor, public velmor::ProcessorSettingsManager
{
public:
    static constexpr velmor::UUID m_uuid{0x5E771265, 0x0040, 0x4a2b, {0x9c, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x40}};
    enum Parameters
    {
        dryGainIndex = 0,
        processedGainIndex = 1,
        frequencyScaleIndex = 2
    };

    explicit DemoFilteringProcessor(const velmor::PresetFolders& folders = {})
    {
        initializePresetHandling(this, folders);
    }
    /** Made the way a processor is that nobody bound to its settings side (not through the factory). */
    struct Unbound
    {
    };
    explicit DemoFilteringProcessor(Unbound) {}
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<velmor::audio::ProcessorUI> createUserInterface() override;
};

class DemoFilteringUI : public velmor::audio::ProcessorUI
{
public:
    explicit DemoFilteringUI(DemoFilteringProcessor* processor) : ProcessorUI(processor)
    {
        // The gains have no upper limit and a unit that says nothing: the knobs show a factor
        // from 0 to 10 logarithmically, so that unity sits in the upper half of the travel.
        const auto times = juce::String::fromUTF8("\xc3\x97");
        m_dry = &addParameterSlider(DemoFilteringProcessor::dryGainIndex, juce::Slider::RotaryVerticalDrag,
                                    {"Dry gain", times});
        m_processed = &addParameterSlider(DemoFilteringProcessor::processedGainIndex, juce::Slider::RotaryVerticalDrag,
                                          {"Processed gain", times});
        for (auto* gain : {m_dry, m_processed})
            gain->setDisplayRange(0.0, 10.0, velmor::ui::ProcessorParameterSlider::Mapping::logarithmic);
        m_scale.setName("FrequencyScale");
        m_scale.addItemList({"Mel", "Logarithmic", "Linear", "Bark"}, 1);
        m_scale.onChange = [this]
        {
            setParameterFromControl(DemoFilteringProcessor::frequencyScaleIndex,
                                    static_cast<float>(m_scale.getSelectedItemIndex()));
        };
        addAndMakeVisible(m_scale);
        addCaption(m_scale, "Frequency scale");
        addHeaderBar();
        setSize(minimumWidth, 300);
        updateParameterControls();
    }

    static constexpr int minimumWidth = 640;

    void paint(juce::Graphics& g) override { paintBackground(g, getWidth(), getHeight()); }

    void resized() override
    {
        ProcessorUI::resized();
        // Three equal columns below the bar; each control is centred in its own.
        auto area = getLocalBounds().withTrimmedTop(headerHeight + captionHeight + 16).reduced(20, 0);
        area.setHeight(150);
        const int column = area.getWidth() / 3;
        m_dry->setBounds(area.removeFromLeft(column).withSizeKeepingCentre(std::min(column - 20, 140), 150));
        m_processed->setBounds(area.removeFromLeft(column).withSizeKeepingCentre(std::min(column - 20, 140), 150));
        m_scale.setBounds(area.withSizeKeepingCentre(std::min(area.getWidth() - 20, 160), 24));
    }

    void updateParameterControls() override
    {
        ++m_updates;
        m_updatedOnMessageThread = m_updatedOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        const auto index = DemoFilteringProcessor::frequencyScaleIndex;
        m_scale.setSelectedItemIndex(juce::roundToInt(getProcessor()->getParameterValue(index)),
                                     juce::dontSendNotification);
    }

    velmor::ui::ProcessorParameterSlider* m_dry = nullptr;
    velmor::ui::ProcessorParameterSlider* m_processed = nullptr;
    juce::ComboBox m_scale;
    std::atomic<int> m_updates{0};
    std::atomic<bool> m_updatedOnMessageThread{true};
};

inline std::shared_ptr<velmor::audio::ProcessorUI> DemoFilteringProcessor::createUserInterface()
{
    return std::make_shared<DemoFilteringUI>(this);
}
} // namespace zelvane::test
