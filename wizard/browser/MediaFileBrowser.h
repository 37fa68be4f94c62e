#pragma once

#include "gui/docking/DockableComponent.h"
#include "wizard/browser/FileSystemWatcher.h"

#include <list>
#include <memory>

namespace velmor::audio
{
class AudioIO;
}
namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui
namespace velmor::files
{
class MediaFileFormatManager;
}

namespace velmor::wizard
{

/** Lists the subfolders and the audio files of one folder (those a loadable format lists the
    extension of), lets the user move through folders, preview a file on the audio engine and
    pick files. The folder is scanned on a thread of its own and scanned again when the system
    reports a change in a watched folder. */
class MediaFileBrowser : public ui::DockableComponent,
                         private juce::Button::Listener,
                         private juce::ComboBox::Listener,
                         private juce::ChangeListener,
                         public juce::ListBoxModel,
                         public juce::FileFilter,
                         private FileSystemWatcher::Listener,
                         public juce::KeyListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The user chose this file (double click or Return on a file row). */
        virtual void fileSelected(const juce::File& file) = 0;
    };

    static constexpr int rootItemBaseId = 4096;

    /** Both may be null: then nothing is listed but folders, and nothing plays. */
    MediaFileBrowser(velmor::files::MediaFileFormatManager* formats, velmor::audio::AudioIO* audio);
    /** Remembers the folder shown for the next browser. */
    ~MediaFileBrowser() override;

    void addListener(Listener* listener) { m_listeners.push_back(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }
    void setMultipleSelectionEnabled(bool enabled);

    juce::ListBox& getList() const { return *m_list; }
    juce::DirectoryContentsList& getContents() const { return *m_contents; }
    juce::ComboBox& getFolderBox() const { return *m_folderBox; }
    FileSystemWatcher& getWatcher() { return m_watcher; }
    int getPlayingRow() const { return m_playingRow; }
    /** Shows the folder; the same folder again changes nothing. */
    void showFolder(const juce::File& folder);
    void startPlayback(int row);
    void stopPlayback(bool repaintRow);

    void resized() override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void returnKeyPressed(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;
    /** The keys the focused list or folder box left: Command+A, the arrows and Space. */
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override;
    using juce::Component::keyPressed;

    /** Run on the scanning thread: they only read the format registry. */
    bool isFileSuitable(const juce::File& file) const override;
    bool isDirectorySuitable(const juce::File& folder) const override;

private:
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void folderChanged(const juce::File& folder) override;
    void choose(int row);
    int firstSelectedRow() const;

    int m_playingRow = -1;
    juce::Array<juce::File> m_roots;
    velmor::files::MediaFileFormatManager* m_formats;
    velmor::audio::AudioIO* m_audio;
    std::list<Listener*> m_listeners;
    juce::Font m_iconFont;
    std::unique_ptr<juce::DirectoryContentsList> m_contents;
    juce::TimeSliceThread m_scanner{"Directory-look-up"};
    bool m_multipleSelection = false;
    std::unique_ptr<ui::IconButton> m_upButton;
    std::unique_ptr<ui::IconButton> m_folderButton;
    std::unique_ptr<juce::ListBox> m_list;
    std::unique_ptr<juce::ComboBox> m_folderBox;
    std::unique_ptr<juce::FileChooser> m_chooser;
    FileSystemWatcher m_watcher;
};

} // namespace velmor::wizard
