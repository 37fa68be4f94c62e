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

    explicit DemoFilteringProcessor(const velmor::PresetFolders& folders = {}) { initializePresetHandling(this, folders); }
    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<velmor::audio::ProcessorUI> createUserInterface() override;
};

class DemoFilteringUI : public velmor::audio::ProcessorUI
{
public:
    explicit DemoFilteringUI(DemoFilteringProcessor* processor) : ProcessorUI(processor)
    {
        m_dry = &addParameterSlider(DemoFilteringProcessor::dryGainIndex);
        m_processed = &addParameterSlider(DemoFilteringProcessor::processedGainIndex);
        // The gains have no upper limit: unity sits in the middle of the knob's travel.
        m_dry->setSkewFactorFromMidPoint(1.0);
        m_processed->setSkewFactorFromMidPoint(1.0);
        m_scale.setName("FrequencyScale");
        m_scale.addItemList({"Mel", "Logarithmic", "Linear", "Bark"}, 1);
        m_scale.onChange = [this]
        {
            setParameterFromControl(DemoFilteringProcessor::frequencyScaleIndex,
                                    static_cast<float>(m_scale.getSelectedItemIndex()));
        };
        addAndMakeVisible(m_scale);
        addHeaderBar();
        setSize(640, 300);
        updateParameterControls();
    }

    void paint(juce::Graphics& g) override { paintBackground(g, getWidth(), getHeight()); }

    void resized() override
    {
        ProcessorUI::resized();
        m_dry->setBounds(60, 90, 140, 150);
        m_processed->setBounds(240, 90, 140, 150);
        m_scale.setBounds(420, 150, 160, 24);
    }

    void updateParameterControls() override
    {
        ++m_updates;
        m_updatedOnMessageThread = m_updatedOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        const auto index = DemoFilteringProcessor::frequencyScaleIndex;
        m_scale.setSelectedItemIndex(juce::roundToInt(getProcessor()->getParameterValue(index)),
                                     juce::dontSendNotification);
    }

    ProcessorParameterSlider* m_dry = nullptr;
    ProcessorParameterSlider* m_processed = nullptr;
    juce::ComboBox m_scale;
    std::atomic<int> m_updates{0};
    std::atomic<bool> m_updatedOnMessageThread{true};
};

inline std::shared_ptr<velmor::audio::ProcessorUI> DemoFilteringProcessor::createUserInterface()
{
    return std::make_shared<DemoFilteringUI>(this);
}
} // namespace zelvane::test
