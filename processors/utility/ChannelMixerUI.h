#pragma once

#include "gui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class ChannelMixerProcessor;

/** The channel mixer's panel: one tab per output channel, each with a gain slider and a
    polarity toggle per input channel. The tabs are rebuilt only when the channel count
    changes. */
class ChannelMixerUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 340;
    static constexpr int tabDepth = 32;

    /** The controls of one output channel. */
    class OutputChannelControls : public juce::Component
    {
    public:
        OutputChannelControls(ChannelMixerUI& panel, int output, int inputs);
        ~OutputChannelControls() override;
        void resized() override;
        /** Brings the sliders to the processor's values; the toggles are bound to theirs. */
        void refresh();

        ui::ProcessorParameterSlider& getSlider(int input) { return *m_sliders[size_t(input)]; }
        juce::ToggleButton& getToggle(int input) { return *m_toggles[size_t(input)]; }
        int getNumInputs() const { return static_cast<int>(m_sliders.size()); }

    private:
        ChannelMixerUI& m_panel;
        std::vector<std::unique_ptr<juce::Label>> m_captions;
        std::vector<std::unique_ptr<ui::ProcessorParameterSlider>> m_sliders;
        std::vector<std::unique_ptr<juce::ToggleButton>> m_toggles;
    };

    explicit ChannelMixerUI(ChannelMixerProcessor* processor);
    ~ChannelMixerUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    juce::TabbedComponent& getTabs() { return m_tabs; }
    OutputChannelControls* getOutputControls(int output);

private:
    void rebuildTabs(int outputs, int inputs);
    /** The processor's output and input channel counts, as far as the matrix reaches. */
    std::pair<int, int> channelCounts() const;

    juce::TabbedComponent m_tabs{juce::TabbedButtonBar::TabsAtTop};
    int m_outputs = 0;
    int m_inputs = 0;
};
} // namespace velmor::audio
