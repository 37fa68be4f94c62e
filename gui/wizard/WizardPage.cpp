/*
 * Paints a page's background when the look-and-feel is a BaseTheme, and holds a refusal message
 * until the wizard collects it.
 */
#include "gui/wizard/WizardPage.h"

#include "gui/themes/BaseTheme.h"

using velmor::ui::BaseTheme;

namespace velmor::wizard
{

WizardPage::WizardPage(Wizard* wizard, int) : m_wizard(wizard) {}

void WizardPage::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

bool WizardPage::refuse(juce::String const& message)
{
    m_refusalMessage = message;
    return false;
}

juce::String WizardPage::takeRefusalMessage()
{
    // Copied before clearing, so a second call returns an empty string.
    auto message = m_refusalMessage;
    m_refusalMessage.clear();
    return message;
}

} // namespace velmor::wizard
