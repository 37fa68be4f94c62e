/*
 * Lets the user pick audio files in a browser and hands them to the wizard for import. There are
 * two ways forward: Next imports all the selected rows, while the browser's fileSelected()
 * callback imports one file and switches to the restoration page itself. Both clear the selection
 * once files are on their way, and leaving the page ends any preview.
 */
#include "wizard/pages/CleaningWizardImportFilesPage.h"

#include "core/localization/TranslatedText.h"
#include "engine/AudioIO.h"
#include "wizard/CleaningWizard.h"

namespace velmor::wizard
{

using namespace wizardpages;

CleaningWizardImportFilesPage::CleaningWizardImportFilesPage(CleaningWizard* wizard)
    : WizardPage(wizard, importFiles), m_owner(*wizard)
{
    m_pageId = importFiles;
    setName(translatedText("Import audio files"));
    m_heading = std::make_unique<juce::Label>("headerLabel", translatedText("Which files would you like to import?"));
    addAndMakeVisible(*m_heading);
    m_heading->setFont(juce::Font(24.0f, juce::Font::bold));
    m_heading->setJustificationType(juce::Justification::centredLeft);
    m_heading->setEditable(false);
    m_browser = std::make_unique<MediaFileBrowser>(m_owner.m_formats, m_owner.m_audio);
    addAndMakeVisible(*m_browser);
    m_browser->setMultipleSelectionEnabled(true);
    m_browser->addListener(this);
}

CleaningWizardImportFilesPage::~CleaningWizardImportFilesPage()
{
    // The page stops listening while the browser still exists; the browser is destroyed just
    // below.
    m_browser->removeListener(this);
    m_heading.reset();
    m_browser.reset();
}

void CleaningWizardImportFilesPage::resized()
{
    m_heading->setBounds(8, 8, getWidth() - 24, 24);
    m_browser->setBounds(16, 40, getWidth() - 32, getHeight() - 56);
}

void CleaningWizardImportFilesPage::deactivated()
{
    // A preview is stopped through the browser that runs it; otherwise the audio source is
    // disconnected directly.
    if (m_browser->getPlayingRow() != -1)
        m_browser->stopPlayback(false);
    else if (m_owner.m_audio != nullptr)
        m_owner.m_audio->connectSource(nullptr);
}

bool CleaningWizardImportFilesPage::onNextPage()
{
    const auto rows = m_browser->getList().getSelectedRows();
    juce::Array<juce::File> files;
    for (int i = 0; i < rows.size(); ++i)
    {
        const auto file = m_browser->getContents().getFile(rows[i]);
        // Folders in the selection are skipped without a message.
        if (file.getFullPathName().isNotEmpty() && file.isDirectory())
            continue;
        files.add(file);
    }
    // Choosing nothing is no error: Next simply moves on without an import.
    if (files.isEmpty())
        return true;
    const int started = m_owner.importFiles(files);
    // They are on their way into the clip: Next again, after coming back, must not bring them twice.
    m_browser->getList().deselectAllRows();
    // Only a complete failure holds the user here; if one of three files starts importing, the
    // wizard moves on.
    if (started == 0)
        return refuse(translatedText("None of the chosen files could be imported."));
    return true;
}

int CleaningWizardImportFilesPage::getNextPageId()
{
    return restoration;
}

int CleaningWizardImportFilesPage::getBackPageId()
{
    return start;
}

std::set<int> CleaningWizardImportFilesPage::getIdsOfAvailablePages()
{
    return {start, restoration};
}

void CleaningWizardImportFilesPage::fileSelected(const juce::File& file)
{
    // When the import does not start, the page stays open and the selection is kept.
    if (m_owner.importFiles({file}) == 0)
        return;
    // onNextPage() is not involved on this path, so the selection has to be cleared here too.
    m_browser->getList().deselectAllRows();
    m_owner.showPage(m_owner.findPage(restoration));
}

} // namespace velmor::wizard
