/*
 * Sets up the two-tile choice between burning and saving files, each tile carrying the id of the
 * page it leads to.
 */
#include "wizard/pages/CleaningWizardExportPage.h"

#include "wizard/WizardPageIds.h"
#include "wizard/pages/TilePictures.h"

namespace velmor::wizard
{

CleaningWizardExportPage::CleaningWizardExportPage(Wizard* wizard)
    : TileChoicePage(
          wizard, wizardpages::exportChoice, "Export",
          {"burnButton", "Burn your tracks to an audio CD", tilepictures::cdBurner(), wizardpages::burn},
          {"saveFilesButton", "Save your tracks as files", tilepictures::computer(), wizardpages::exportFiles})
{
}

int CleaningWizardExportPage::getBackPageId()
{
    return wizardpages::restoration;
}

std::set<int> CleaningWizardExportPage::getIdsOfAvailablePages()
{
    return {wizardpages::start, wizardpages::restoration, wizardpages::exportFiles, wizardpages::burn};
}

void CleaningWizardExportPage::resized()
{
    const int w = getWidth() / 2;
    const int h = getHeight() / 2;
    // The tiles span w - 292 to w - 12 and w + 12 to w + 292, a 24-pixel gap around the centre.
    m_first->setBounds(w - 292, h - 80, 280, 200);
    m_second->setBounds(w + 12, h - 80, 280, 200);
    m_heading->setBounds(w - 300, h - 128, 600, 24);
}

} // namespace velmor::wizard
