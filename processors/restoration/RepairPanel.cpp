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
    stopTimer();
    for (auto* button : m_listened)
        button->removeListener(this);
    m_listened.clear();
    m_switches.clear();
}

juce::String RepairPanel::tr(const char* text)
{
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
    m_switches.push_back({&button, index, false});
    listenTo(button);
}

void RepairPanel::addToggle(juce::ToggleButton& button, int index)
{
    button.setButtonText({});
    button.setClickingTogglesState(true);
    m_switches.push_back({&button, index, true});
    listenTo(button);
}

void RepairPanel::updateSwitches()
{
    for (const auto& s : m_switches)
        s.button->setToggleState(getProcessor()->getParameterValue(s.index) > 0.5f, juce::dontSendNotification);
}

void RepairPanel::buttonClicked(juce::Button* button)
{
    for (const auto& s : m_switches)
        if (s.button == button)
        {
            // An icon button does not toggle itself; a toggle button already has.
            if (!s.togglesItself)
                button->setToggleState(!button->getToggleState(), juce::dontSendNotification);
            setParameterFromControl(s.index, button->getToggleState() ? 1.0f : 0.0f);
            return;
        }
    otherButtonClicked(button);
}

void RepairPanel::tellGesture(int index, bool starting)
{
    getProcessor()->setParameterGesture(index, starting);
}

void RepairPanel::addLabel(juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(13.0f));
    label.setJustificationType(justification);
    label.setEditable(false);
    addAndMakeVisible(label);
}
} // namespace velmor::audio
