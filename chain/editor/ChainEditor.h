#pragma once

#include "chain/editor/ChainSnapshot.h"
#include "chain/factory/ProcessorFactory.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce

namespace velmor::audio
{
class BaseAudioProcessor;
class CompositeAudioProcessor;
} // namespace velmor::audio

namespace velmor::files
{
class File;
}

namespace velmor::audio
{

/** The strip that shows and edits the user chain: one row per processor with a grip to drag it
    elsewhere, bypass, solo, insert and remove buttons, and a trailing "Add new processor" button.
    A click on a row opens the processor's window; a right click opens the chain-file menu.

    Every change is made on the chain itself (the audio thread hears it from its next block) and
    is one step of the editor's history, which restores the same processor objects, so open
    windows stay with their processors. Message thread only. */
class ChainEditor : public juce::Component,
                    public juce::ComponentListener,
                    public juce::Button::Listener,
                    public juce::ScrollBar::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001b00,
        outlineColourId = 0x2001b01,
        elementColourId = 0x2001b02,
        textColourId = 0x2001b03,
        highlightColourId = 0x2001b04
    };

    enum ChainFileMenuItem
    {
        loadChainItem = 1,
        saveChainItem = 2,
        clearChainItem = 3
    };

    static constexpr int rowHeight = 28;
    /** Presses left of this x start a drag. */
    static constexpr int gripWidth = 20;
    /** Releases right of this x open the processor's window. */
    static constexpr int openEditorFromX = rowHeight + 16;

    struct ElementData
    {
        juce::Rectangle<int> bounds;
        std::shared_ptr<velmor::audio::BaseAudioProcessor> processor;
        std::unique_ptr<velmor::ui::IconButton> bypassButton;
        std::unique_ptr<velmor::ui::IconButton> soloButton;
        std::unique_ptr<velmor::ui::IconButton> addButton;
        std::unique_ptr<velmor::ui::IconButton> removeButton;
    };

    ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPluginList,
                std::shared_ptr<velmor::audio::CompositeAudioProcessor> userChain);
    /** As the cleaning wizard makes it, with its tool selection; the add menu is the same for
        every selection the program has. */
    ChainEditor(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPluginList,
                int toolSelection, std::shared_ptr<velmor::audio::CompositeAudioProcessor> userChain);
    ~ChainEditor() override;

    void updateElements();
    void updateLayout();
    /** Sets the bypass flag of every row showing the processor, as its window's bypass button
        asks; one history step when a flag changes. */
    void setBypassState(const std::shared_ptr<velmor::audio::BaseAudioProcessor>& processor, bool bypass);

    /** Shows the add menu and inserts the chosen processor before row position (appends for the
        row count), then opens its window. */
    void addProcessor(int position);
    void openProcessorEditor(int index);
    void closeAllEditors();

    /** Loads into a new chain and puts its processors in place of the current ones only when
        the whole file loaded; otherwise keeps the chain and its windows and shows why. */
    bool loadChainFile(const velmor::files::File& file);
    bool saveChainFile(const velmor::files::File& file);
    void clearChain();
    void showChainFileMenu();
    void handleChainFileMenuResult(int result);

    void setTargetListener(velmor::ui::ApplyProcessorComponent::TargetListener* listener)
    {
        m_targetListener = listener;
    }

    int getToolSelection() const { return m_toolSelection; }
    velmor::ChangeManager& getHistory() { return m_history; }
    velmor::audio::ProcessorFactory& getFactory() { return m_factory; }
    const std::vector<ElementData>& getElements() const { return m_elements; }
    velmor::ui::IconButton& getAddNewButton() { return *m_addNewButton; }
    juce::ScrollBar& getScrollBar() { return *m_scrollBar; }
    /** The open window of row index, or null. */
    velmor::ui::ApplyProcessorComponent* getEditorWindow(int index) const;
    int getRowAt(juce::Point<int> position) const;

    /** Shows a menu synchronously at a component and returns the chosen id; tests replace it. */
    std::function<int(juce::PopupMenu&, juce::Component*)> showMenu;
    /** Shows a failure to the user; tests replace it. */
    std::function<void(const juce::String& title, const juce::String& message)> showWarning;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    /** Command-Z undoes the last change of the chain; command-shift-Z and command-Y redo it. */
    bool keyPressed(const juce::KeyPress&) override;
    void componentVisibilityChanged(juce::Component&) override;
    void buttonClicked(juce::Button*) override;
    void scrollBarMoved(juce::ScrollBar*, double) override;

private:
    velmor::audio::ProcessorFactory m_factory;
    juce::AudioPluginFormatManager* m_formatManager;
    juce::KnownPluginList* m_knownPluginList;
    std::shared_ptr<velmor::audio::CompositeAudioProcessor> m_userChain;
    std::vector<std::shared_ptr<velmor::ui::ApplyProcessorComponent>> m_editorWindows;
    std::unique_ptr<juce::ScrollBar> m_scrollBar;
    std::unique_ptr<velmor::ui::IconButton> m_addNewButton;
    juce::Component* m_windowAnchor = this;
    velmor::ui::ApplyProcessorComponent::TargetListener* m_targetListener = nullptr;
    int m_toolSelection = 4;
    int m_insertPosition = 0;
    bool m_dragging = false;
    int m_dragSource = -1;
    int m_dropTarget = -1;
    int m_pressedIndex = -1;
    std::vector<ElementData> m_elements;
    velmor::audio::ChainHistory m_history;

    std::unique_ptr<velmor::ui::IconButton> makeButton(const juce::String& tooltip, const juce::String& glyph);
    void moveProcessor(int source, int target);
    void removeRow(int index);
    /** Releases the window of a slot, later: it may be hiding itself from one of its buttons. */
    void releaseWindow(std::shared_ptr<velmor::ui::ApplyProcessorComponent> window);
    void setChainFolder(const velmor::files::File& file);
    void finishDrag();

    JUCE_DECLARE_NON_COPYABLE(ChainEditor)
};

} // namespace velmor::audio
