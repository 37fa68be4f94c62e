/*
 * Fills a page from a single table row, which supplies id, title and navigation, and centres its
 * heading.
 */
#include "wizard/pages/CleaningWizardPendingPage.h"

#include "gui/wizard/TranslatedText.h"

// The base class is built first, so row.id is read before row is moved away; m_heading then reads
// the title from m_row.
CleaningWizardPendingPage::CleaningWizardPendingPage(Wizard* wizard, Row row)
    : WizardPage(wizard, row.id), m_row(std::move(row)), m_heading("headerLabel", translatedText(m_row.title))
{
    m_pageId = m_row.id;
    setName(translatedText(m_row.title));
    m_heading.setFont(juce::Font(24.0f, juce::Font::bold));
    m_heading.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_heading);
    setSize(600, 400);
}

void CleaningWizardPendingPage::resized()
{
    m_heading.setBounds(getWidth() / 2 - 300, getHeight() / 2 - 128, 600, 24);
}
