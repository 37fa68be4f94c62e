#pragma once

#include "gui/widgets/IconButton.h"
#include "processors/equalizer/EqualizerPanel.h"

namespace velmor::audio
{
class EqualizeLightProcessor;

/** The light equalizer's panel: the shared band editing and analyzer display in a compact layout
    of its own (640 x 516), with icon buttons for six filter types and the band commands, and a
    fixed frequency scale. Its processor has neither phase mode nor latency to show. */
class EqualizeLightUI : public EqualizerPanel
{
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 516;

    explicit EqualizeLightUI(EqualizeLightProcessor* processor);
    ~EqualizeLightUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The button of a filter type, or null for a type the panel does not offer. */
    juce::Button* getTypeButton(int type) const { return getBandButtons().types[static_cast<size_t>(type)]; }
    juce::Button* getChannelButton(int mode) const { return getBandButtons().channels[static_cast<size_t>(mode)]; }

private:
    // In the order they join the panel, which is also their stacking order.
    ui::IconButton m_lowCutButton{"lowCutButton", {}};
    ui::IconButton m_lowShelfButton{"lowShelfButton", {}};
    ui::IconButton m_peakButton{"peakButton", {}};
    ui::IconButton m_notchButton{"notchButton", {}};
    ui::IconButton m_highShelfButton{"highShelfButton", {}};
    ui::IconButton m_highCutButton{"highCutButton", {}};
    juce::TextButton m_midButton{"midButton"};
    ui::IconButton m_bothButton{"bothButton", {}};
    juce::TextButton m_sideButton{"sideButton"};
    ui::IconButton m_soloBandButton{"soloBandButton", {}};
    ui::IconButton m_addBandButton{"addBandButton", {}};
    ui::IconButton m_cutBandButton{"cutBandButton", {}};
    ui::IconButton m_autoGainButton{"autoGainButton", {}};
    ui::IconButton m_linkButton{"linkButton", {}};
    juce::TextButton m_leftButton{"leftButton"};
    juce::TextButton m_rightButton{"rightButton"};
    ui::IconButton m_bypassBandButton{"bypassBandButton", {}};
    ui::IconButton m_previousBandButton{"previousBandButton", {}};
    ui::IconButton m_nextBandButton{"nextBandButton", {}};
};
} // namespace velmor::audio
