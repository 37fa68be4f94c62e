/*
 * Supplies the two-tile choice page with a recording tile and an import tile, and adds an amber
 * status line below them. The base class builds the tiles and turns their clicks into page
 * switches, so what remains here is the page ids, the status text and the layout.
 */
#include "wizard/pages/CleaningWizardStartPage.h"

#include "core/localization/TranslatedText.h"
#include "wizard/WizardPageIds.h"
#include "wizard/pages/TilePictures.h"

namespace velmor::wizard
{

CleaningWizardStartPage::CleaningWizardStartPage(Wizard* wizard)
    : TileChoicePage(wizard, wizardpages::start, "Import",
                     {"recordButton", "Record from analog source", tilepictures::recordPlayer(), wizardpages::record},
                     {"importFilesButton", "Import audio files", tilepictures::computer(), wizardpages::importFiles})
{
    m_audioStatus.setJustificationType(juce::Justification::centredLeft);
    m_audioStatus.setColour(juce::Label::textColourId, juce::Colour(0xffeeac18));
    addAndMakeVisible(m_audioStatus);
}

std::set<int> CleaningWizardStartPage::getIdsOfAvailablePages()
{
    return {wizardpages::importFiles, wizardpages::record};
}

void CleaningWizardStartPage::setAudioAvailable(bool available)
{
    m_audioStatus.setText(available ? juce::String() : translatedText("No audio device available"),
                          juce::dontSendNotification);
}

void CleaningWizardStartPage::resized()
{
    // Everything is placed from the centre. The first tile runs from cx - 316 to cx - 20 and the
    // second from cx + 16 to cx + 312, which leaves a gap of 36 pixels.
    const int cx = getWidth() / 2;
    const int cy = getHeight() / 2;
    m_heading->setBounds(cx - 316, cy - 152, 632, 24);
    m_first->setBounds(cx - 316, cy - 100, 296, 216);
    m_second->setBounds(cx + 16, cy - 100, 296, 216);
    m_audioStatus.setBounds(cx - 316, cy + 124, 632, 24);
}

} // namespace velmor::wizard
