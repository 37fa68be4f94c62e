#pragma once

#include "processors/equalizer/EqualizerPanel.h"

namespace velmor::audio
{
class EqualizeProcessor;

/** The full equalizer's panel: the shared band editing and analyzer display with all eight filter
    types, the phase mode and latency, a band number and a frequency scale the user may move. */
class EqualizeUI : public EqualizerPanel, public Axis::Listener
{
public:
    static constexpr int defaultWidth = 980;
    static constexpr int defaultHeight = 580;

    explicit EqualizeUI(EqualizeProcessor* processor);
    ~EqualizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPreferencesProperties(PropertyRepresentationList& list) override;
    void getPersistentProperties(std::list<std::tuple<int, std::string>>& list) override;
    /** The full panel follows its frequency axis; a range that is empty or not finite is refused. */
    void axisRangeChanged(velmor::types::Range<double> const& range) override;
    void resetAxisRange() override;

    juce::TextButton& getTypeButton(int type) { return m_typeButtons[static_cast<size_t>(type)]; }
    juce::TextButton& getChannelButton(int mode) { return m_channelButtons[static_cast<size_t>(mode)]; }
    juce::ToggleButton& getAutoGainButton() { return m_autoGainButton; }
    juce::ComboBox& getPhaseModeBox() { return m_phaseMode; }
    ui::ProcessorParameterSlider* getLatencySlider() const { return m_latency; }
    juce::TextButton& getAddButton() { return m_addButton; }
    juce::TextButton& getDeleteButton() { return m_deleteButton; }
    juce::Label& getBandNumberLabel() { return m_bandNumber; }

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    ui::ProcessorParameterSlider* m_latency = nullptr;
    juce::ComboBox m_phaseMode;
    std::array<juce::TextButton, 8> m_typeButtons;
    std::array<juce::TextButton, 5> m_channelButtons;
    juce::ToggleButton m_autoGainButton;
    juce::ToggleButton m_linkButton;
    juce::TextButton m_soloButton;
    juce::TextButton m_bypassButton;
    juce::TextButton m_previousButton;
    juce::TextButton m_nextButton;
    juce::TextButton m_addButton;
    juce::TextButton m_deleteButton;
    juce::Label m_bandNumber;
};
} // namespace velmor::audio
