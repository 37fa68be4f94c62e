/*
 * Declares a dialog that acts as its own table model, drop target and listener to its parts, with
 * the listener roles inherited privately so that outside code cannot call them through this type.
 * It broadcasts a change message when the list it shows changes or a scan completes, so that
 * others can follow. The formats, known list and settings are borrowed, while the widgets, scanner
 * and folder editor are owned.
 */
#pragma once

#include "chain/plugins/PathListEditor.h"
#include "chain/plugins/PlugInScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor
{
/** The dialog that shows the known plug-ins and the deactivated (blacklisted) files, scans for new
    or changed plug-ins through the scanner, edits the VST3 folders and picks how the plug-in menus
    are sorted. Owns the scanner; stores its folders in the user settings when it goes. */
class PlugInManager : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::TableListBoxModel,
                      public juce::ChangeBroadcaster,
                      private juce::ChangeListener,
                      private juce::Button::Listener,
                      private PlugInScanner::Listener,
                      private PathListEditor::Listener,
                      private juce::ComboBox::Listener
{
public:
    // The format's name is appended, as in "lastPluginScanPath64_VST3". Changing the prefix would
    // leave folders stored by users unread.
    static constexpr const char* searchPathKeyPrefix = "lastPluginScanPath64_";
    // Passed as plain ints from post() to handleCommandMessage, which ignores other values.
    enum Command
    {
        commandScanStarted = 0,
        commandPlugInDiscovered = 1,
        commandScanCompleted = 2
    };

    // The three references are kept for the dialog's whole life, and the destructor still uses
    // them, so their objects must outlive it.
    PlugInManager(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                  juce::PropertySet& settings, juce::File validator = PlugInScanner::defaultValidator());
    ~PlugInManager() override;

    PlugInScanner& getScanner() { return *m_scanner; }
    juce::TableListBox& getTable() { return *m_table; }
    juce::Button& getScanButton() { return *m_scanButton; }
    juce::Button& getRescanButton() { return *m_rescanButton; }
    juce::Button& getFoldersButton() { return *m_foldersButton; }
    juce::Button& getCloseButton() { return *m_closeButton; }
    juce::ComboBox& getSortingBox() { return *m_sortingBox; }
    juce::String getStatus() const { return m_status->getText(); }
    // Null until the folders button is first clicked. Closing the editor only hides it, so the
    // pointer stays valid until the next click replaces it.
    PathListEditor* getFolderEditor() { return m_folderEditor.get(); }
    /** The text of the last alert shown (a finished scan's failures or a scan problem). */
    const juce::String& getLastAlert() const { return m_lastAlert; }
    /** The text a cell shows, as painted. */
    juce::String getCellText(int row, int columnId) const;
    // Has no upper bound: a row past the end also counts as deactivated, so callers check the
    // range themselves.
    bool isDeactivatedRow(int row) const { return row >= m_knownList.getNumTypes(); }
    void removeSelectedPlugins();

    void paint(juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void sortOrderChanged(int columnId, bool forwards) override;
    void deleteKeyPressed(int lastRowSelected) override;

    // Accepts any drag; the dropped files are handed to the scanner unfiltered.
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void handleCommandMessage(int command) override;

private:
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void scanStarted() override;
    void plugInDiscovered(const juce::String&) override;
    void scanCompleted(const juce::StringArray&) override;
    void scanProblem(const juce::String& message) override;
    void pathListChanged(const juce::String& folders) override;
    // Called on the scanner's thread, so it must not touch widgets directly.
    void post(int command);
    void startScan(bool everything);
    void showAlert(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    void refreshTable();
    int vst3FormatIndex() const;

    juce::AudioPluginFormatManager& m_formats;
    juce::KnownPluginList& m_knownList;
    juce::PropertySet& m_settings;
    std::unique_ptr<juce::TableListBox> m_table;
    std::unique_ptr<juce::TextButton> m_rescanButton, m_scanButton, m_foldersButton, m_closeButton;
    std::unique_ptr<juce::Label> m_status, m_sortingLabel;
    std::unique_ptr<juce::ComboBox> m_sortingBox;
    // Created late in the constructor, after the table and the safe pointer are ready, and
    // destroyed explicitly in the destructor once its paths are stored.
    std::unique_ptr<PlugInScanner> m_scanner;
    std::unique_ptr<PathListEditor> m_folderEditor;
    juce::String m_lastAlert;
    // Set once on the message thread and afterwards only copied; becomes null when the component
    // is deleted.
    juce::Component::SafePointer<PlugInManager> m_self;
};
} // namespace velmor
