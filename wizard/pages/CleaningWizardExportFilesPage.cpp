/*
 * Lets the user edit the wizard's export settings through a folder field, an album field and a
 * file type list. The constructor fills the controls from the wizard. A browsed folder and a
 * chosen file type are written back at once, while typed text is taken over only when the page is
 * left. The file type list and the lookup of the chosen format rely on the same filtered sequence
 * of formats, so a position in one must mean the same in the other.
 */
#include "wizard/pages/CleaningWizardExportFilesPage.h"

#include "core/localization/TranslatedText.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "wizard/CleaningWizard.h"

using velmor::ui::IconButton;
using velmor::ui::PropertyEditor;

namespace velmor::wizard
{

using namespace wizardpages;

namespace
{
std::unique_ptr<juce::Label> makeLabel(const char* name, const char* text, float height, bool bold)
{
    auto label = std::make_unique<juce::Label>(name, translatedText(text));
    label->setFont(juce::Font(height, bold ? juce::Font::bold : juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false);
    return label;
}

std::unique_ptr<juce::TextEditor> makeEditor(const char* name)
{
    auto editor = std::make_unique<juce::TextEditor>(name);
    editor->setMultiLine(false);
    editor->setReadOnly(false);
    editor->setCaretVisible(true);
    editor->setScrollbarsShown(true);
    editor->setPopupMenuEnabled(true);
    editor->setReturnKeyStartsNewLine(false);
    editor->clear();
    return editor;
}

// Keeps the manager's order and drops null entries and formats that cannot save. Both the
// constructor and comboBoxChanged() number formats by their place in this result, so a change to
// the filter must apply to both. Without a manager the result is empty.
std::vector<std::shared_ptr<velmor::files::BaseMediaFileFormat>>
savingFormats(velmor::files::MediaFileFormatManager* formats)
{
    std::vector<std::shared_ptr<velmor::files::BaseMediaFileFormat>> saving;
    if (formats != nullptr)
        for (const auto& format : formats->getFormats())
            if (format != nullptr && format->canSave())
                saving.push_back(format);
    return saving;
}
} // namespace

CleaningWizardExportFilesPage::CleaningWizardExportFilesPage(CleaningWizard* wizard)
    : WizardPage(wizard, exportFiles), m_owner(*wizard)
{
    m_pageId = exportFiles;
    setName(translatedText("Save your tracks as files"));
    m_header = makeLabel("headerLabel", "Where would you like to save your files?", 24.0f, true);
    m_targetFolderLabel = makeLabel("targetFolderLabel", "Target folder:", 15.0f, false);
    m_albumNameLabel = makeLabel("albumNameLabel", "Album name:", 15.0f, false);
    m_fileTypeLabel = makeLabel("fileTypeLabel", "File type:", 15.0f, false);
    for (auto* label : {m_header.get(), m_targetFolderLabel.get(), m_albumNameLabel.get(), m_fileTypeLabel.get()})
        addAndMakeVisible(*label);

    m_browseButton = std::make_unique<IconButton>("browserButton", juce::String());
    m_browseButton->setButtonText({});
    m_browseButton->addListener(this);
    addAndMakeVisible(*m_browseButton);

    m_albumNameEditor = makeEditor("albumNameEditor");
    addAndMakeVisible(*m_albumNameEditor);

    m_fileTypeCombo = std::make_unique<juce::ComboBox>("fileTypeCombo");
    m_fileTypeCombo->setEditableText(false);
    m_fileTypeCombo->setJustificationType(juce::Justification::centredLeft);
    m_fileTypeCombo->setTextWhenNothingSelected({});
    m_fileTypeCombo->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    m_fileTypeCombo->addListener(this);
    addAndMakeVisible(*m_fileTypeCombo);

    m_optionsButton = std::make_unique<IconButton>("optionsButton", juce::String());
    m_optionsButton->setButtonText({});
    m_optionsButton->addListener(this);
    addAndMakeVisible(*m_optionsButton);

    m_targetFolderEditor = makeEditor("targetFolderEditor");
    addAndMakeVisible(*m_targetFolderEditor);

    // The size is set once all the children exist, because it calls resized(), which dereferences
    // each of them.
    setSize(800, 240);
    m_browseButton->setIconText(FontAwesomeIcons::FOLDER);
    m_optionsButton->setIconText(FontAwesomeIcons::COGS);

    // Ids start at 1 because a combo box uses 0 for "nothing selected". The third saving format
    // gets id 3 and is stored in the wizard as index 2.
    int id = 1;
    for (const auto& format : savingFormats(m_owner.m_formats))
        m_fileTypeCombo->addItem(juce::String::fromUTF8(format->getFileFilter().getDescription().c_str()), id++);
    // An index outside the list gives id 0 and so no selection. The notification is asynchronous:
    // comboBoxChanged() sets the wizard's export format later, from the message loop, not before
    // this constructor returns.
    m_fileTypeCombo->setSelectedId(m_fileTypeCombo->getItemId(m_owner.m_fileFilterIndex), juce::sendNotificationAsync);

    // Filled without a change message, since the text merely mirrors what the wizard already
    // holds.
    m_targetFolderEditor->setText(m_owner.m_destinationFolder.getFullPathName(), false);
    m_albumNameEditor->setText(m_owner.m_albumName, false);
}

CleaningWizardExportFilesPage::~CleaningWizardExportFilesPage()
{
    m_fileTypeCombo->removeListener(this);
    m_browseButton->removeListener(this);
    m_optionsButton->removeListener(this);
}

// Defined here rather than in the header, where IconButton is only forward declared and cannot yet
// be converted to a juce::Button.
juce::Button& CleaningWizardExportFilesPage::getBrowseButton()
{
    return *m_browseButton;
}

juce::Button& CleaningWizardExportFilesPage::getOptionsButton()
{
    return *m_optionsButton;
}

void CleaningWizardExportFilesPage::resized()
{
    // Everything is placed relative to the page's centre, in rows 40 pixels apart. The folder
    // field and the file type list end at w + 328, leaving 8 pixels before their buttons; these
    // end at w + 368, as does the wider album field.
    const int w = getWidth() / 2;
    const int h = getHeight() / 2;
    m_header->setBounds(w - 384, h - 88, 768, 24);
    m_targetFolderLabel->setBounds(w - 376, h - 48, 150, 24);
    m_albumNameLabel->setBounds(w - 376, h - 8, 150, 24);
    m_fileTypeLabel->setBounds(w - 376, h + 32, 150, 24);
    m_browseButton->setBounds(w + 336, h - 50, 32, 28);
    m_albumNameEditor->setBounds(w - 224, h - 8, 592, 24);
    m_fileTypeCombo->setBounds(w - 224, h + 32, 552, 24);
    m_optionsButton->setBounds(w + 336, h + 30, 32, 28);
    m_targetFolderEditor->setBounds(w - 224, h - 48, 552, 24);
}

void CleaningWizardExportFilesPage::deactivated()
{
    // This replaces the folder stored by the browse button with whatever the field now says, so
    // the two have to agree before the page is left.
    m_owner.m_destinationFolder = juce::File(m_targetFolderEditor->getText());
    m_owner.m_albumName = m_albumNameEditor->getText();
}

int CleaningWizardExportFilesPage::getNextPageId()
{
    return progress;
}

int CleaningWizardExportFilesPage::getBackPageId()
{
    return exportChoice;
}

std::set<int> CleaningWizardExportFilesPage::getIdsOfAvailablePages()
{
    return {start, restoration, exportChoice, progress};
}

int CleaningWizardExportFilesPage::getNextButtonStyle()
{
    return nextStyleProcess;
}

void CleaningWizardExportFilesPage::buttonClicked(juce::Button* button)
{
    if (button == m_browseButton.get())
    {
        juce::File chosen;
        // On cancel both the wizard's folder and the field keep their values.
        if (!chooseFolder(chosen))
            return;
        m_owner.m_destinationFolder = chosen;
        // The field must follow the chosen folder, because deactivated() reads the folder back
        // from this text and would otherwise restore the old one.
        m_targetFolderEditor->setText(chosen.getFullPathName(), true);
    }
    else if (button == m_optionsButton.get())
        showOptions();
}

bool CleaningWizardExportFilesPage::chooseFolder(juce::File& chosen)
{
    juce::FileChooser chooser(translatedText("Destination Folder"), juce::File(), juce::String(), true, false, nullptr);
    // Blocks until the dialog closes. Files cannot be picked, as only the flag for directories is
    // given.
    if (!chooser.showDialog(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                            nullptr))
        return false;
    chosen = chooser.getResult();
    return true;
}

void CleaningWizardExportFilesPage::showOptions()
{
    // Held for the dialog's life: the file type may change meanwhile.
    const auto format = m_owner.m_exportFormat;
    // Without a valid file type there is nothing to configure, so no dialog opens.
    if (format == nullptr)
        return;
    const auto title = juce::String::fromUTF8(format->getName().c_str()) + translatedText(" Settings");
    // The dialog works on the format object itself, the one the wizard's export format points to,
    // and the settings it offers depend on the wizard's audio format.
    PropertyEditor::showModalDialog(title, format.get(), this,
                                    format->getEncoderSettingsRepresentations(m_owner.m_audioFormat), nullptr);
}

void CleaningWizardExportFilesPage::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo != m_fileTypeCombo.get())
        return;
    // The id is turned back into an index: id 2 gives index 1 and the second saving format. With
    // no selection, id 0 gives -1 and the export format becomes null.
    m_owner.m_fileFilterIndex = m_fileTypeCombo->getSelectedId() - 1;
    // The list is built anew, so the manager has to return its formats in the same order as when
    // the combo was filled.
    const auto saving = savingFormats(m_owner.m_formats);
    const auto index = m_owner.m_fileFilterIndex;
    m_owner.m_exportFormat =
        index >= 0 && index < static_cast<int>(saving.size()) ? saving[static_cast<size_t>(index)] : nullptr;
}

} // namespace velmor::wizard
