#pragma once

#include "gui/wizard/WizardPage.h"

#include <memory>

namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui

namespace velmor::wizard
{
class CleaningWizard;

/** Where and how the tracks are saved as files: the target folder, the album name (the
    sub-folder and album tag) and the file type with its encoder settings. It edits the
    wizard's export settings and keeps none of its own; "Process" leads to the progress page. */
class CleaningWizardExportFilesPage : public WizardPage, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    explicit CleaningWizardExportFilesPage(CleaningWizard* wizard);
    ~CleaningWizardExportFilesPage() override;

    void resized() override;
    /** Takes the typed folder and album name into the wizard. */
    void deactivated() override;
    int getNextPageId() override;
    int getBackPageId() override;
    std::set<int> getIdsOfAvailablePages() override;
    int getNextButtonStyle() override;

    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;

    juce::Label& getHeader() { return *m_header; }
    juce::TextEditor& getTargetFolderEditor() { return *m_targetFolderEditor; }
    juce::TextEditor& getAlbumNameEditor() { return *m_albumNameEditor; }
    juce::ComboBox& getFileTypeCombo() { return *m_fileTypeCombo; }
    juce::Button& getBrowseButton();
    juce::Button& getOptionsButton();

protected:
    /** The folder dialog; false when the user cancels. */
    virtual bool chooseFolder(juce::File& chosen);
    /** The encoder-settings dialog of the export format. */
    virtual void showOptions();

private:
    CleaningWizard& m_owner;
    std::unique_ptr<juce::Label> m_header;
    std::unique_ptr<juce::Label> m_targetFolderLabel;
    std::unique_ptr<juce::Label> m_albumNameLabel;
    std::unique_ptr<juce::Label> m_fileTypeLabel;
    std::unique_ptr<ui::IconButton> m_browseButton;
    std::unique_ptr<juce::TextEditor> m_albumNameEditor;
    std::unique_ptr<juce::ComboBox> m_fileTypeCombo;
    std::unique_ptr<ui::IconButton> m_optionsButton;
    std::unique_ptr<juce::TextEditor> m_targetFolderEditor;
};

} // namespace velmor::wizard
