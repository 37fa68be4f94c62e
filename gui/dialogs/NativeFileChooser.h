#pragma once

#include "core/files/File.h"
#include "core/files/FileFilter.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace velmor::ui
{
enum class FileChooserMode
{
    openFile = 0,
    openFiles = 1,
    saveFile = 2
};

/** What a file panel is asked to show. */
struct FilePanelRequest
{
    FileChooserMode mode = FileChooserMode::openFile;
    bool allowSeveral = false;
    juce::String title;
    juce::String directory;    // empty: the panel's own choice
    juce::String proposedName; // save panel only
    juce::StringArray typeTitles;
    std::vector<juce::StringArray> typeExtensions; // one list per type, in pop-up order
    int selectedType = 0;
};

/** How the user left the panel. */
struct FilePanelAnswer
{
    bool confirmed = false;
    juce::StringArray paths;
    int selectedType = 0;
};

/** The modal panel itself. The product shows a dialog window; tests install one that answers
    without a window. */
class FilePanel
{
public:
    virtual ~FilePanel() = default;
    virtual FilePanelAnswer run(const FilePanelRequest& request) = 0;
};

/** A modal open or save panel for a list of file types. The save panel has a type pop-up that
    switches the allowed extensions and the extension of the proposed name. */
class NativeFileChooser
{
public:
    NativeFileChooser(juce::String title, files::File initialFile, files::FileFilter filter);
    NativeFileChooser(juce::String title, files::File initialFile, std::vector<files::FileFilter> filters);

    /** Runs the panel on the message thread; true when the user confirmed, and the chosen paths
        are then added to the results. */
    bool show(FileChooserMode mode);

    const juce::StringArray& getResults() const { return m_results; }
    int getSelectedFilter() const { return m_selectedFilter; }
    void setDirectory(const juce::String& directory) { m_directory = directory; }
    void setAllowSeveral(bool allowSeveral) { m_allowSeveral = allowSeveral; }

    /** What the panel shows: titles such as "Processing Chain File (*.chain)". */
    FilePanelRequest makeRequest(FileChooserMode mode) const;

    /** Picking type `index` in the save panel's pop-up: the type becomes the selected filter and
        the name keeps its base with the type's first extension. Returns the new name. */
    juce::String selectFormat(int index, const juce::String& currentName);

    /** The panel every chooser shows; nullptr restores the dialog window. */
    static void setPanel(FilePanel* panel);

private:
    juce::String m_title;
    files::File m_initialFile;
    std::vector<files::FileFilter> m_filters;
    juce::String m_directory;
    bool m_allowSeveral = false;
    int m_selectedFilter = 0;
    juce::StringArray m_results;
};

/** The dialog window's panel: a file browser, the type pop-up of the save panel, OK and Cancel. */
FilePanel& getDialogFilePanel();
} // namespace velmor::ui
