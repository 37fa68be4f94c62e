#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui

namespace velmor
{
/** Edits an ordered list of folders (add through the folder chooser, replace by double-click,
    remove, move up and down) and hands it back with "OK" as one text, the folders joined by ";".
    "Cancel" reports nothing. */
class PathListEditor : public juce::Component, private juce::Button::Listener, public juce::ListBoxModel
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void pathListChanged(const juce::String& folders) = 0;
    };

    /** Picks a folder: its full path, or empty when the user cancelled. */
    using FolderChooser = std::function<juce::String()>;

    /** The folders as one text, separated by ";"; empty pieces are dropped. */
    explicit PathListEditor(const juce::String& folders);
    ~PathListEditor() override;

    void addListener(Listener* listener) { m_listeners.push_back(listener); }
    /** Tests answer the chooser themselves; the default shows the system's folder chooser. */
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    const std::vector<juce::String>& getFolders() const { return m_folders; }
    juce::ListBox& getList() { return *m_list; }
    juce::Button& getOkButton();
    juce::Button& getCancelButton();
    juce::Button& getAddButton();
    juce::Button& getRemoveButton();
    juce::Button& getUpButton();
    juce::Button& getDownButton();

    void paint(juce::Graphics&) override;
    void resized() override;

    int getNumRows() override { return static_cast<int>(m_folders.size()); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;

private:
    void buttonClicked(juce::Button*) override;
    static juce::String chooseWithSystemDialog();

    std::vector<juce::String> m_folders;
    std::vector<Listener*> m_listeners;
    FolderChooser m_chooseFolder = chooseWithSystemDialog;
    std::unique_ptr<juce::ListBox> m_list;
    std::unique_ptr<juce::TextButton> m_ok, m_cancel;
    std::unique_ptr<ui::IconButton> m_down, m_up, m_remove, m_add;
};
} // namespace velmor
