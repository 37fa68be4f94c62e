/*
 * Edits two parameters of a panel's processor, an interval and a direction. The combo box is bound
 * to the interval by the panel. The buttons write the direction through the panel and then call
 * refresh, which lights them from the stored value, so the display follows the parameter rather
 * than the click.
 */
#include "processors/pitch/IntervalChooser.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/FontAwesome.h"

#include <cmath>

namespace velmor::audio
{

// The panel is kept by reference and used in later callbacks, so it must outlive the chooser. The
// suffix keeps component names distinct when one panel has several choosers.
IntervalChooser::IntervalChooser(ProcessorUI& panel, int intervalIndex, int directionIndex, const juce::String& suffix)
    : m_panel(panel), m_intervalIndex(intervalIndex), m_directionIndex(directionIndex),
      m_combo("intervalCombo" + suffix), m_up("upButton" + suffix, {}), m_down("downButton" + suffix, {})
{
    // The position in the list is the number of semitones: entry 7 is the perfect fifth, entry 12
    // the octave.
    static const char* const names[] = {"Prime",         "Minor second",   "Major second",     "Minor third",
                                        "Major third",   "Perfect fourth", "Augmented fourth", "Perfect fifth",
                                        "Minor sixth",   "Major sixth",    "Minor seventh",    "Major seventh",
                                        "Perfect octave"};
    // Item ids start at 1 because a combo box uses id 0 for no selection; 7 semitones therefore
    // has id 8.
    for (int i = 0; i < 13; ++i)
        m_combo.addItem(translatedText(names[i]), i + 1);
    m_combo.setEditableText(false);
    m_combo.setJustificationType(juce::Justification::centredLeft);
    m_combo.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    m_combo.setTooltip(translatedText("The interval to transpose by"));
    m_panel.bindChoice(m_combo, m_intervalIndex);
    m_up.setIconText(juce::String(FontAwesomeIcons::ARROW_UP));
    m_down.setIconText(juce::String(FontAwesomeIcons::ARROW_DOWN));
    m_up.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_down.setConnectedEdges(juce::Button::ConnectedOnLeft);
    m_up.setTooltip(translatedText("Transpose up"));
    m_down.setTooltip(translatedText("Transpose down"));
    // The lit button follows the parameter only, never a click by itself.
    m_up.setClickingTogglesState(false);
    m_down.setClickingTogglesState(false);
    m_up.onClick = [this]
    {
        // Direction 0 is up and 1 is down. Clicking the button already lit leaves it lit.
        m_panel.setParameterFromControl(m_directionIndex, 0.0f);
        refresh();
    };
    m_down.onClick = [this]
    {
        m_panel.setParameterFromControl(m_directionIndex, 1.0f);
        refresh();
    };
    addAndMakeVisible(m_combo);
    addAndMakeVisible(m_up);
    addAndMakeVisible(m_down);
}

IntervalChooser::~IntervalChooser() = default;

void IntervalChooser::resized()
{
    const int h = getHeight();
    // The buttons are squares as wide as the chooser is high, with 8 pixels before them. At 296 by
    // 24 the combo box is 240 wide and the buttons start at 248 and 272.
    m_combo.setBounds(0, 0, getWidth() - 2 * h - 8, h);
    m_up.setBounds(getWidth() - 2 * h, 0, h, h);
    m_down.setBounds(getWidth() - h, 0, h, h);
}

void IntervalChooser::refresh()
{
    auto* processor = m_panel.getProcessor();
    const bool down = processor->getParameterValue(m_directionIndex) >= 0.5f;
    // Exactly one button is lit. Notifications are suppressed because this only displays the value
    // and must not count as a user's change.
    m_up.setToggleState(!down, juce::dontSendNotification);
    m_down.setToggleState(down, juce::dontSendNotification);
}
} // namespace velmor::audio
