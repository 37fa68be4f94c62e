/*
 * Builds a wizard of a single page with a welcome line and, when there is no audio device, a
 * message below it. The page writes that message once, and getAudioStatus reads it back from the
 * label.
 */
#include "app/window/StartDocument.h"

#include "gui/wizard/WizardPage.h"

namespace
{
class StartPage : public WizardPage
{
public:
    StartPage(Wizard* wizard, bool audioAvailable) : WizardPage(wizard, 0)
    {
        m_pageId = 0;
        setName(juce::translate("Start"));
        m_title.setText(juce::translate("Welcome to Zelvane"), juce::dontSendNotification);
        m_title.setFont(juce::Font(28.0f));
        m_title.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(m_title);
        if (!audioAvailable)
            m_status.setText(juce::translate("No audio device available"), juce::dontSendNotification);
        m_status.setJustificationType(juce::Justification::centred);
        m_status.setColour(juce::Label::textColourId, juce::Colour(0xffeeac18));
        addAndMakeVisible(m_status);
    }

    void resized() override
    {
        // The title's trim uses the height left after its half is taken. A page 600 high leaves
        // 560: the title gets 280 less 70 at the top, so 90 to 300, and the status 300 to 330.
        auto area = getLocalBounds().reduced(20);
        m_title.setBounds(area.removeFromTop(area.getHeight() / 2).withTrimmedTop(area.getHeight() / 4));
        m_status.setBounds(area.removeFromTop(30));
    }

    juce::Label m_title;
    juce::Label m_status;
};
} // namespace

StartDocument::StartDocument(bool audioAvailable)
{
    m_name = "Wizard";
    addWizardPage(new StartPage(this, audioAvailable), true);
    getHelpButton().setVisible(false);
    getMenuButton().setVisible(true);
    getBackButton().setEnabled(false);
    getNextButton().setEnabled(false);
}

StartDocument::~StartDocument() = default;

// Empty when audio is available, and also when the current page is not a StartPage.
juce::String StartDocument::getAudioStatus() const
{
    if (auto* page = dynamic_cast<StartPage*>(getCurrentPage()))
        return page->m_status.getText();
    return {};
}
