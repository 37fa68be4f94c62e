#pragma once

#include "gui/panels/ProcessorUI.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velmor::audio
{
/** What the four repair panels share: the page background, switches that stand for a
    parameter (each click one undo step), and a display timer that redraws the live display
    from what the processing last handed over. */
class RepairPanel : public ProcessorUI, public juce::Timer, public juce::Button::Listener
{
public:
    explicit RepairPanel(BaseAudioProcessor* processor);
    ~RepairPanel() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override { refreshDisplay(); }
    void buttonClicked(juce::Button* button) override;

    /** Reads the latest display data and draws it; the timer calls it. */
    virtual void refreshDisplay() {}

    static juce::String tr(const char* text);

protected:
    /** An icon button with text that shows parameter index as on above 0.5. */
    void addSwitch(ui::IconButton& button, int index, const juce::String& text, const juce::CharPointer_UTF8& icon);
    /** A plain toggle (it flips itself) for parameter index. */
    void addToggle(juce::ToggleButton& button, int index);
    /** Removes the panel from the buttons it listens to; a derived panel calls it first in its
        destructor, while the buttons (its members) still exist. */
    void stopListening();
    /** Any other button the panel handles in otherButtonClicked. */
    void listenTo(juce::Button& button);
    virtual void otherButtonClicked(juce::Button*) {}
    /** Opens or closes the gesture of a parameter the panel writes itself (a marker drag),
        as a bound slider does for its own. */
    void tellGesture(int index, bool starting);
    /** A display-only label in the panel's font. */
    void addLabel(juce::Label& label, const juce::String& text, juce::Justification justification);

private:
    std::vector<juce::Button*> m_listened;
};
} // namespace velmor::audio
