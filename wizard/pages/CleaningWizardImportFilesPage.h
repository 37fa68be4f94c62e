#pragma once

#include "gui/wizard/WizardPage.h"
#include "wizard/browser/MediaFileBrowser.h"

#include <memory>

namespace velmor::wizard
{
class CleaningWizard;

/** Which files to import: a media file browser; the files picked are appended to the clip one
    after the other, and the wizard moves on to the restoration page. */
class CleaningWizardImportFilesPage : public WizardPage, private MediaFileBrowser::Listener
{
public:
    explicit CleaningWizardImportFilesPage(CleaningWizard* wizard);
    ~CleaningWizardImportFilesPage() override;

    void resized() override;
    /** Stops a preview that is playing. */
    void deactivated() override;
    /** Imports the selected files, folders left out, in list order. */
    bool onNextPage() override;
    int getNextPageId() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;

    juce::Label& getHeading() { return *m_heading; }
    MediaFileBrowser& getBrowser() { return *m_browser; }

private:
    /** Imports only this file, whatever else is selected, and shows the restoration page. */
    void fileSelected(const juce::File& file) override;

    CleaningWizard& m_owner;
    std::unique_ptr<juce::Label> m_heading;
    std::unique_ptr<MediaFileBrowser> m_browser;
};

} // namespace velmor::wizard
