/*
 * Gives analyzer panels their shared settings handling: a button in the corner opens a modal
 * editor on m_settings, and accepted, applied or directly changed values all end in the virtual
 * settingsChanged. A finished analysis step and a new time format only request a repaint, and a
 * double click resets the analyzer.
 */
#include "analyzers/BaseAnalyzer.h"

#include "core/localization/Translator.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

using velmor::ui::IconButton;
using velmor::ui::PropertyEditor;

namespace velmor::analyzers
{

BaseAnalyzer::BaseAnalyzer()
{
    m_settingsButton =
        std::make_unique<IconButton>(juce::String(velmor::localization::translate("Settings")),
                                     juce::String(velmor::localization::translate("Show Analyzer Settings")));
    m_settingsButton->setIconText(juce::String(FontAwesomeIcons::WRENCH));
    m_settingsButton->setFlags(IconButton::styleIcon | IconButton::styleNoBackground);
    m_settingsButton->addListener(this);
    m_settingsButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white.withBrightness(0.7f));
    // Added hidden, because hasSettings is virtual and an override cannot be reached from this
    // constructor; resized decides the visibility. An override of resized must therefore call this
    // one.
    addChildComponent(*m_settingsButton);
    m_settings.addListener(this);
}

BaseAnalyzer::~BaseAnalyzer()
{
    stopTimer();
    m_settings.removeListener(this);
    m_settingsButton->removeListener(this);
}

void BaseAnalyzer::analysisStepDone()
{
    repaint();
}

void BaseAnalyzer::propertyChanged(int, const velmor::Variant&)
{
    settingsChanged();
}

void BaseAnalyzer::buttonClicked(juce::Button* button)
{
    if (button != m_settingsButton.get())
        return;
    const int result =
        PropertyEditor::showModalDialog(juce::String(velmor::localization::translate("Analyzer Settings")), &m_settings,
                                        this, getSettingsRepresentations(), this);
    if (result != 1)
        return;
    // Taken only after the dialog has closed, since holding it while the dialog is open would
    // block other threads that need m_mutex.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    settingsChanged();
}

void BaseAnalyzer::onApply(PropertyEditor*, velmor::PropertyContainer*)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    settingsChanged();
}

void BaseAnalyzer::setTimeFormat(const velmor::TimeFormatSettings& settings)
{
    m_timeFormat = settings;
    repaint();
}

void BaseAnalyzer::mouseDoubleClick(const juce::MouseEvent&)
{
    reset();
}

void BaseAnalyzer::resized()
{
    m_settingsButton->setVisible(hasSettings());
    m_settingsButton->setBounds(4, getHeight() - 28, 28, 28);
}

juce::Button& BaseAnalyzer::getSettingsButton()
{
    return *m_settingsButton;
}

} // namespace velmor::analyzers
