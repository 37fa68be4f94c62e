#pragma once

#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class RotatePhaseProcessor;

/** The phase rotation panel: the adaptive-mode and link switches, and one rotary control per
    channel in a strip that pages through the channels with two arrows when they do not all
    fit. */
class RotatePhaseUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 216;
    static constexpr int channelSlots = 10;
    static constexpr int stripWidth = 104;

    explicit RotatePhaseUI(RotatePhaseProcessor* processor);
    ~RotatePhaseUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** Only notes the new channel names for the message thread and posts the refresh there. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;
    void updateParameterControls() override;
    /** Places the buttons and the channel strips for the panel's size and the channel count. */
    void updateLayout();

    ui::ProcessorParameterSlider& getRotationControl(int channel) { return *m_controls[static_cast<size_t>(channel)]; }
    juce::Label& getUnitCaption(int channel) { return m_unitCaptions[static_cast<size_t>(channel)]; }
    ui::IconButton& getLinkButton() { return m_link; }
    ui::IconButton& getAdaptiveButton() { return m_adaptive; }
    ui::IconButton& getPreviousButton() { return m_previous; }
    ui::IconButton& getNextButton() { return m_next; }
    int getFirstVisibleChannel() const { return m_firstVisible; }
    /** The channel count the layout was made for. */
    int getLayoutChannels() const { return m_channels; }

private:
    /** Takes the channel names noted by formatChanged; whether there were any. */
    bool takeFormat();

    std::array<ui::ProcessorParameterSlider*, channelSlots> m_controls{};
    std::array<juce::Label, channelSlots> m_unitCaptions;
    ui::IconButton m_link;
    ui::IconButton m_adaptive;
    ui::IconButton m_previous;
    ui::IconButton m_next;
    int m_firstVisible = 0;
    int m_channels = 0;
    std::vector<std::string> m_channelNames;

    // Handed over from the thread that changed the processor's format.
    std::mutex m_formatLock;
    bool m_formatPending = false;
    std::vector<std::string> m_pendingNames;
};
} // namespace velmor::audio
