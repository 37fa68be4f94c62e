/*
 * Turns a chooser's title, initial file and filters into a request, runs a modal panel with it and
 * keeps the answer. show() ties the steps together: it takes the panel set with setPanel(), or
 * else the dialog window, hands it the result of makeRequest() and stores the chosen type and
 * paths. The installed panel is shared by all choosers, while the selected filter and the results
 * belong to one chooser.
 */
#include "gui/dialogs/NativeFileChooser.h"

#include "gui/dialogs/FilePanelComponent.h"

namespace velmor::ui
{
namespace
{
FilePanel* installedPanel = nullptr;

// JUCE gives back the whole text when the character is missing, but a path without a dot must give
// an empty extension.
juce::String afterLast(const juce::String& text, juce::juce_wchar character)
{
    return text.containsChar(character) ? text.fromLastOccurrenceOf(juce::String::charToString(character), false, false)
                                        : juce::String();
}
} // namespace

NativeFileChooser::NativeFileChooser(juce::String title, files::File initialFile, files::FileFilter filter)
    : NativeFileChooser(std::move(title), std::move(initialFile), std::vector<files::FileFilter>{std::move(filter)})
{
    m_selectedFilter = 0;
}

NativeFileChooser::NativeFileChooser(juce::String title, files::File initialFile,
                                     std::vector<files::FileFilter> filters)
    : m_title(std::move(title)), m_initialFile(std::move(initialFile)), m_filters(std::move(filters))
{
    // The first filter that takes the initial file's extension is preselected; without a match the
    // index stays 0.
    const auto extension = afterLast(juce::String(m_initialFile.getPath()), '.');
    for (size_t i = 0; i < m_filters.size(); ++i)
        if (m_filters[i].supportsExtension(extension.toStdString()))
        {
            m_selectedFilter = static_cast<int>(i);
            break;
        }
}

FilePanelRequest NativeFileChooser::makeRequest(FileChooserMode mode) const
{
    FilePanelRequest request;
    request.mode = mode;
    request.allowSeveral = mode == FileChooserMode::openFiles && m_allowSeveral;
    request.title = m_title;
    request.directory = m_directory;
    request.selectedType = m_selectedFilter;
    const juce::String path(m_initialFile.getPath());
    request.proposedName = path.containsChar('/') ? afterLast(path, '/') : path;
    // Titles and extensions are added in step, so one index means the same type in both lists and
    // in m_filters. The extensions wav and aif give a title ending in "(*.wav;*.aif)".
    for (const auto& filter : m_filters)
    {
        juce::StringArray extensions;
        juce::StringArray patterns;
        for (const auto& extension : filter.getExtensions())
        {
            extensions.add(juce::String(extension));
            patterns.add("*." + juce::String(extension));
        }
        request.typeTitles.add(juce::String(filter.getDescription()) + " (" + patterns.joinIntoString(";") + ")");
        request.typeExtensions.push_back(extensions);
    }
    return request;
}

bool NativeFileChooser::show(FileChooserMode mode)
{
    auto& panel = installedPanel != nullptr ? *installedPanel : getDialogFilePanel();
    const auto answer = panel.run(makeRequest(mode));
    // The type picked while saving is kept even when the user cancels.
    if (mode == FileChooserMode::saveFile && answer.selectedType >= 0 &&
        answer.selectedType < static_cast<int>(m_filters.size()))
        m_selectedFilter = answer.selectedType;
    if (!answer.confirmed)
        return false;
    // Paths are added to those of earlier calls, so a chooser shown twice holds both sets.
    m_results.addArray(answer.paths);
    return true;
}

// With "aif" as the type's first extension, "mix.wav" gives "mix.aif". A type without extensions
// gives "mix", and an index out of range returns the name unchanged.
juce::String NativeFileChooser::selectFormat(int index, const juce::String& currentName)
{
    if (index < 0 || index >= static_cast<int>(m_filters.size()))
        return currentName;
    m_selectedFilter = index;
    const auto& extensions = m_filters[static_cast<size_t>(index)].getExtensions();
    const auto base = currentName.containsChar('.') ? currentName.upToLastOccurrenceOf(".", false, false) : currentName;
    return extensions.empty() ? base : base + "." + juce::String(extensions.front());
}

// The pointer is kept without ownership, so the panel has to outlive its use here.
void NativeFileChooser::setPanel(FilePanel* panel)
{
    installedPanel = panel;
}

//==============================================================================
namespace
{
class DialogFilePanel : public FilePanel
{
public:
    FilePanelAnswer run(const FilePanelRequest& request) override
    {
        FilePanelAnswer answer;
        // Leaving by Escape or the title bar doesn't go through onClose, so the answer starts out
        // unconfirmed and with the requested type.
        answer.selectedType = request.selectedType;
        auto content = std::make_unique<FilePanelComponent>(request);
        auto* panel = content.get();
        // The callbacks write to the local answer by reference, which works because runModal()
        // returns after the dialog has been dismissed.
        panel->onClose = [&answer, panel](const FilePanelAnswer& result)
        {
            answer = result;
            if (auto* window = panel->findParentComponentOfClass<juce::DialogWindow>())
                window->exitModalState(result.confirmed ? 1 : 0);
        };
        panel->onTypeSelected = [&answer](int type) { answer.selectedType = type; };

        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = request.title;
        options.content.setOwned(content.release());
        options.resizable = true;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.componentToCentreAround = juce::TopLevelWindow::getActiveTopLevelWindow();
        options.runModal();
        return answer;
    }
};
} // namespace

FilePanel& getDialogFilePanel()
{
    static DialogFilePanel panel;
    return panel;
}
} // namespace velmor::ui
