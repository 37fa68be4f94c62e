#pragma once

#include "editor/base/BaseViewRange.h"
#include "editor/overlays/OverlayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::editing
{
class BaseMediaSource;
}

namespace velmor
{
/** A small view that draws the waveform of a media source across its whole area, with the
    channels' centre lines, and carries overlays over it (such as an automation curve). The view
    range is the span of the source shown across the full width; the waveform is drawn anew at
    every paint. */
class WaveformOverlayHost : public juce::Component, public BaseViewRange, public OverlayHost
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001e00,
        outlineColourId = 0x2001e01,
        waveformColourId = 0x2001e02
    };

    WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> source, const Range& timeRange);
    ~WaveformOverlayHost() override = default;

    const std::shared_ptr<editing::BaseMediaSource>& getSource() const { return m_source; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    juce::MouseCursor getMouseCursor() override;

private:
    /** The waveform of the view range as a one-channel mask of the given size. */
    juce::Image renderWaveform(int width, int height) const;

    std::shared_ptr<editing::BaseMediaSource> m_source;
};
} // namespace velmor
