/*
 * Supplies the wiring that repair panels build on: parameter buttons go through bindToggle, while
 * buttons given to listenTo are remembered in m_listened and their clicks passed on to
 * otherButtonClicked. The list holds plain pointers to buttons it doesn't own, so stopListening
 * has to run while they still exist.
 */
#include "processors/restoration/RepairPanel.h"

#include "core/localization/Translator.h"
#include "dsp/processor/ProcessorParameter.h"

using velmor::ui::IconButton;

namespace velmor::audio
{
RepairPanel::RepairPanel(BaseAudioProcessor* processor) : ProcessorUI(processor) {}

RepairPanel::~RepairPanel()
{
    // The buttons belong to the derived panel, which has let go of them already.
    jassert(m_listened.empty());
    stopTimer();
}

void RepairPanel::stopListening()
{
    // The timer goes first, so that no later tick calls refreshDisplay on a panel that is being
    // taken down.
    stopTimer();
    for (auto* button : m_listened)
        button->removeListener(this);
    // Emptying the list satisfies the destructor's assertion and makes a second call harmless.
    m_listened.clear();
}

juce::String RepairPanel::tr(const char* text)
{
    // The translated bytes are decoded explicitly as UTF-8, so that accented and non-Latin text
    // survives the conversion.
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

void RepairPanel::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RepairPanel::listenTo(juce::Button& button)
{
    button.addListener(this);
    m_listened.push_back(&button);
    addAndMakeVisible(button);
}

void RepairPanel::addSwitch(IconButton& button, int index, const juce::String& text, const juce::CharPointer_UTF8& icon)
{
    button.setButtonText(text);
    button.setIconText(juce::String(icon));
    button.setFlags(IconButton::styleIcon | IconButton::styleText);
    bindToggle(button, index);
    addAndMakeVisible(button);
}

void RepairPanel::addToggle(juce::ToggleButton& button, int index)
{
    button.setButtonText({});
    button.setClickingTogglesState(true);
    bindToggle(button, index);
    addAndMakeVisible(button);
}

void RepairPanel::buttonClicked(juce::Button* button)
{
    otherButtonClicked(button);
}

void RepairPanel::tellGesture(int index, bool starting)
{
    getProcessor()->setParameterGesture(index, starting);
}

void RepairPanel::addLabel(juce::Label& label, const juce::String& text, juce::Justification justification)
{
    // Setting the text sends no change message, so filling a label can't trigger a listener.
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(13.0f));
    label.setJustificationType(justification);
    label.setEditable(false);
    addAndMakeVisible(label);
}
} // namespace velmor::audio
