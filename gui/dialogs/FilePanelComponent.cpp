/*
 * Turns a request into a configured browser, type pop-up and buttons, and sends the user's choice
 * out through onClose. The shared state is m_request.selectedType: the constructor brings it into
 * range, selectType() changes it, confirm() and close() report it. OK and a double click both go
 * through confirm(), which keeps the panel open while the choice can't be used. Closing the window
 * is left to whoever sets onClose.
 */
#include "gui/dialogs/FilePanelComponent.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"

namespace velmor::ui
{
namespace
{

// juce::File expects an absolute path, so a relative or empty one becomes an empty File instead.
// That is no directory, so the panel starts in the home folder, as it does when the folder no
// longer exists.
juce::File startFolder(const FilePanelRequest& request)
{
    const juce::File directory =
        juce::File::isAbsolutePath(request.directory) ? juce::File(request.directory) : juce::File();
    return directory.isDirectory() ? directory : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

int browserFlags(const FilePanelRequest& request)
{
    int flags = juce::FileBrowserComponent::canSelectFiles;
    if (request.mode == FileChooserMode::saveFile)
        flags |= juce::FileBrowserComponent::saveMode;
    else
        flags |= juce::FileBrowserComponent::openMode;
    if (request.allowSeveral)
        flags |= juce::FileBrowserComponent::canSelectMultipleItems;
    return flags;
}

// The extensions wav and aif give "*.wav;*.WAV;*.aif;*.AIF".
juce::String patternsOf(const juce::StringArray& extensions)
{
    juce::StringArray patterns;
    for (const auto& extension : extensions)
    {
        // Extensions are matched in any case, as users name files.
        patterns.add("*." + extension.toLowerCase());
        patterns.add("*." + extension.toUpperCase());
    }
    return patterns.joinIntoString(";");
}

bool askToReplace(const juce::File& file)
{
    return juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, translatedText("Replace"),
        translatedText("\"%name%\" already exists. Do you want to replace it?").replace("%name%", file.getFileName()),
        translatedText("Replace"), translatedText("Cancel"), nullptr, nullptr);
}
} // namespace

FilePanelComponent::FilePanelComponent(const FilePanelRequest& request) : m_request(request)
{
    confirmReplace = askToReplace;
    const bool saving = request.mode == FileChooserMode::saveFile;
    const int types = static_cast<int>(request.typeExtensions.size());
    // A type out of range falls back to the first, so later code can index typeExtensions with it
    // once the list is known not to be empty.
    if (m_request.selectedType < 0 || m_request.selectedType >= types)
        m_request.selectedType = 0;

    // The open panel offers every type at once; the save panel the one picked in the pop-up.
    juce::StringArray allExtensions;
    for (const auto& extensions : request.typeExtensions)
        allExtensions.addArray(extensions);
    const auto& shown = saving && types > 0 ? request.typeExtensions[size_t(m_request.selectedType)] : allExtensions;
    m_filter = std::make_unique<juce::WildcardFileFilter>(patternsOf(shown), "*", request.title);

    const auto folder = startFolder(request);
    // Given a path that is not a folder, the browser opens the parent folder and puts the name in
    // the name box.
    const auto initial =
        saving && request.proposedName.isNotEmpty() ? folder.getChildFile(request.proposedName) : folder;
    m_browser = std::make_unique<juce::FileBrowserComponent>(browserFlags(request), initial, m_filter.get(), nullptr);
    m_browser->addListener(this);
    if (saving)
        m_browser->setFileName(request.proposedName);
    addAndMakeVisible(*m_browser);

    if (saving)
    {
        m_typeLabel.setText(translatedText("Save as type:"), juce::dontSendNotification);
        addAndMakeVisible(m_typeLabel);
        // Item ids start at 1 because a JUCE combo box keeps 0 for no selection; the rest of the
        // code uses indexes, which start at 0.
        m_typeBox.addItemList(request.typeTitles, 1);
        m_typeBox.setSelectedItemIndex(m_request.selectedType, juce::dontSendNotification);
        m_typeBox.onChange = [this] { selectType(m_typeBox.getSelectedItemIndex()); };
        addAndMakeVisible(m_typeBox);
    }

    m_ok.setButtonText(saving ? translatedText("Save") : translatedText("Open"));
    m_ok.onClick = [this] { confirm(); };
    m_cancel.setButtonText(translatedText("Cancel"));
    m_cancel.onClick = [this] { close(false); };
    addAndMakeVisible(m_ok);
    addAndMakeVisible(m_cancel);
    // Sizing comes last, since it calls resized(), which needs the browser and the visibility of
    // the type box.
    setSize(640, 480);
}

FilePanelComponent::~FilePanelComponent()
{
    m_browser->removeListener(this);
}

void FilePanelComponent::selectType(int index)
{
    if (index < 0 || index >= static_cast<int>(m_request.typeExtensions.size()))
        return;
    m_request.selectedType = index;
    // A direct call moves the pop-up too, without a notification that would come back here through
    // onChange.
    if (m_typeBox.getSelectedItemIndex() != index)
        m_typeBox.setSelectedItemIndex(index, juce::dontSendNotification);

    const auto& extensions = m_request.typeExtensions[size_t(index)];
    m_replacedFilters.push_back(std::move(m_filter));
    m_filter = std::make_unique<juce::WildcardFileFilter>(patternsOf(extensions), "*", m_request.title);
    m_browser->setFileFilter(m_filter.get());

    // With "aif" as the new type's first extension, "mix.wav" becomes "mix.aif" and "take.1.wav"
    // becomes "take.1.aif".
    auto name = m_browser->getSelectedFile(0).getFileName();
    if (name.containsChar('.'))
        name = name.upToLastOccurrenceOf(".", false, false);
    if (!extensions.isEmpty())
        m_browser->setFileName(name + "." + extensions[0]);
    if (onTypeSelected)
        onTypeSelected(index);
}

void FilePanelComponent::confirm()
{
    if (m_request.mode != FileChooserMode::saveFile)
    {
        if (!m_browser->currentFileIsValid())
            return;
        FilePanelAnswer answer;
        answer.confirmed = true;
        answer.selectedType = m_request.selectedType;
        // Folders and files that have vanished are dropped from the selection; if nothing is left,
        // the panel stays open.
        for (int i = 0; i < m_browser->getNumSelectedFiles(); ++i)
            if (m_browser->getSelectedFile(i).existsAsFile())
                answer.paths.add(m_browser->getSelectedFile(i).getFullPathName());
        if (answer.paths.isEmpty())
            return;
        if (onClose)
            onClose(answer);
        return;
    }

    auto file = m_browser->getSelectedFile(0);
    if (file.getFileName().isEmpty() || !file.getParentDirectory().isDirectory())
        return;
    // A name typed without one of the type's extensions gets the first of them.
    const auto& extensions = m_request.typeExtensions.empty()
                                 ? juce::StringArray()
                                 : m_request.typeExtensions[size_t(m_request.selectedType)];
    // Case is ignored: for the extension wav, "Mix.WAV" stays as it is, while "take.1" becomes
    // "take.1.wav". This comes before the check for an existing file, so that the question to the
    // user is about the name that is returned.
    if (!extensions.isEmpty() && !extensions.contains(file.getFileExtension().substring(1), true))
        file = file.getSiblingFile(file.getFileName() + "." + extensions[0]);
    // Declining leaves the panel open for another name.
    if (file.isDirectory() || (file.exists() && confirmReplace && !confirmReplace(file)))
        return;

    FilePanelAnswer answer;
    answer.confirmed = true;
    answer.selectedType = m_request.selectedType;
    answer.paths.add(file.getFullPathName());
    if (onClose)
        onClose(answer);
}

void FilePanelComponent::close(bool confirmed)
{
    FilePanelAnswer answer;
    answer.confirmed = confirmed;
    answer.selectedType = m_request.selectedType;
    if (onClose)
        onClose(answer);
}

// Space is taken from the bottom up and the browser gets the rest. At 640 by 480 the margins leave
// a height of 464; the buttons and their gap take 36 and, when saving, the type row and its gap
// 30. The browser is then 398 high, or 428 when opening.
void FilePanelComponent::resized()
{
    auto area = getLocalBounds().reduced(8);
    auto buttons = area.removeFromBottom(28);
    m_cancel.setBounds(buttons.removeFromRight(96));
    buttons.removeFromRight(8);
    m_ok.setBounds(buttons.removeFromRight(96));
    area.removeFromBottom(8);
    if (m_typeBox.isVisible())
    {
        auto row = area.removeFromBottom(22);
        m_typeLabel.setBounds(row.removeFromLeft(100));
        m_typeBox.setBounds(row.removeFromLeft(320));
        area.removeFromBottom(8);
    }
    m_browser->setBounds(area);
}
} // namespace velmor::ui
