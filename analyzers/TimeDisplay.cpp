/*
 * Draws the current position as one centred line of text, formatted anew for measuring and for
 * drawing, in the largest font the bounds allow.
 */
#include "analyzers/TimeDisplay.h"

#include "core/localization/Translator.h"
#include "gui/themes/BaseTheme.h"

#include <algorithm>

using velmor::ui::BaseTheme;

namespace velmor::analyzers
{

TimeDisplay::TimeDisplay()
{
    m_name = "Time Display";
    setName(juce::String(velmor::localization::translate("Time Display")));
    m_background = findColour(BaseTheme::displayBackgroundColourId);
}

void TimeDisplay::colourChanged()
{
    m_background = findColour(BaseTheme::displayBackgroundColourId);
}

juce::String TimeDisplay::getText() const
{
    return velmor::TimeString::format(m_position.load(), m_format.getSampleRate(), m_timeFormat);
}

// Text width grows with font height, so the width at height 1 gives the height that fills the
// component. With a unit width of 5 in 400 by 100 pixels, 80 is the smaller limit and the result
// is 72.
float TimeDisplay::getFontHeight() const
{
    const float unitWidth = juce::Font(1.0f).getStringWidthFloat(getText());
    const float h = static_cast<float>(getHeight());
    const float byWidth = unitWidth > 0.0f ? static_cast<float>(getWidth()) / unitWidth : h;
    return std::min(h, byWidth) * 0.9f;
}

void TimeDisplay::paint(juce::Graphics& g)
{
    g.fillAll(m_background);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(getFontHeight()));
    g.drawFittedText(getText(), getLocalBounds(), juce::Justification::centred, 1);
}

} // namespace velmor::analyzers
