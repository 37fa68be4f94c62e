#pragma once

#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::audio
{
class ProcessorUI;

/** An interval of 0 to 12 semitones and a direction: a combo box of the musical interval names
    and a joined pair of up and down buttons, the one of the present direction lit. The transpose
    and harmonize panels share it; every change goes through the panel as one undo step. */
class IntervalChooser : public juce::Component
{
public:
    IntervalChooser(ProcessorUI& panel, int intervalIndex, int directionIndex, const juce::String& suffix);
    ~IntervalChooser() override;

    void resized() override;
    /** Shows the processor's values; an interval outside 0 to 12 selects nothing. */
    void refresh();

    juce::ComboBox& getCombo() { return m_combo; }
    ui::IconButton& getUpButton() { return m_up; }
    ui::IconButton& getDownButton() { return m_down; }

private:
    ProcessorUI& m_panel;
    const int m_intervalIndex;
    const int m_directionIndex;
    juce::ComboBox m_combo;
    ui::IconButton m_up;
    ui::IconButton m_down;
};
} // namespace velmor::audio
