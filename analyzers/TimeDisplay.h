#pragma once

#include "analyzers/BaseAnalyzer.h"

namespace velmor::analyzers
{

/** The docked time display: the engine's current position as large text in the application's
    time format. It measures nothing; the analyzer machinery only brings the position and the
    repaints. */
class TimeDisplay : public BaseAnalyzer
{
public:
    TimeDisplay();

    bool analyze(const velmor::audio::Signal32&, int64_t) override { return true; }
    void colourChanged() override;
    void paint(juce::Graphics& g) override;

    /** The text paint draws. */
    juce::String getText() const;
    /** The font height paint uses for the current size. */
    float getFontHeight() const;

private:
    juce::Colour m_background;
};

} // namespace velmor::analyzers
