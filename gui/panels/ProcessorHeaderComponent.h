#pragma once

#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace velmor::audio
{
class BaseAudioProcessor;
class ProcessorUI;
} // namespace velmor::audio

namespace velmor::ui
{
/** The bar across the top of every editor panel: the maker's logo, the processor's title, settings
    undo and redo, A/B with its copy button, the current preset with previous, next and search,
    the preset menu and the main menu (help, preferences, about, the panel's own commands).

    The panel places it at (0, 0, width, 48) and calls attach; ProcessorUI::addHeaderBar does both.
    Menus are shown synchronously; what a chosen entry does is in handleMainMenuResult and
    handlePresetMenuResult. Message thread only. */
class ProcessorHeaderComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::TextEditor::Listener,
                                 public juce::ListBoxModel,
                                 public velmor::ProcessorSettingsManager::Listener
{
public:
    /** Told, last registered first, about menu commands and before the standard about box. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void menuCommand(int id) {}
        /** Set handled to show an about window of one's own instead of the standard one. */
        virtual void showCustomAboutWindow(bool& handled) { handled = false; }
    };

    struct MenuCommand
    {
        juce::String text;
        bool enabled = true;
        bool ticked = false;
    };

    enum MainMenuIds
    {
        aboutId = 0x2001,
        helpId = 0x2002,
        preferencesId = 0x2004
    };

    /** The maker's site, opened by the logo. */
    static constexpr const char* makerAddress = "https://www.velmordigital.com/";
    /** The narrowest preset name field before buttons are hidden to make room. */
    static constexpr int minimumPresetWidth = 64;
    /** The title is clipped to no less than this when even that is not enough. */
    static constexpr int minimumTitleWidth = 48;
    static constexpr int searchListMinimumWidth = 200;
    static constexpr int searchListMaximumHeight = 240;

    ProcessorHeaderComponent();
    ~ProcessorHeaderComponent() override;

    void attach(velmor::audio::ProcessorUI* panel);
    /** Appends unless null or already there; listeners live as long as the bar. */
    void addListener(Listener* listener);

    /** A panel command of the main menu, shown above Help; replaces one with the same id. */
    void setAdditionalCommand(int id, const juce::String& text, bool enabled, bool ticked);
    virtual void onMenuCommand(int) {}
    /** Tells every listener, last registered first. */
    virtual void customMenuCommand(int id);

    /** Rebuilds and returns the main menu as the menu button shows it. */
    juce::PopupMenu& buildMainMenu();
    void handleMainMenuResult(int result);
    void handlePresetMenuResult(int result);

    /** The standard about box, launched in its own window unless a listener shows one; returns
        the window, or null when a listener handled it. */
    juce::DialogWindow* showAbout();
    /** Opens the processor's help page in the current interface language (English when that has
        none); when no program can show it, tells the user where it is. */
    bool showHelp();
    /** Shows the preferences page below the bar; false when there is nothing to set. */
    bool showPreferences();

    /** The folder of a language's help pages, where the program's pages are installed:
        help/code in the resources folder. */
    static juce::File getHelpFolder(const juce::String& code);
    /** The attached processor's page in a language's folder: its family's page, or the
        folder's index when there is none. */
    juce::File getHelpFile(const juce::String& code) const;
    /** "en", "de", ... for an interface language; English for any unknown value. */
    static juce::String getLanguageCode(int language);
    /** The page of a processor's family ("processors-restoration.html", ...) by its name, English or
        translated; "index.html" for a processor of no known family. */
    static juce::String getHelpPageName(const juce::String& processorName);
    /** "About", a blank, the title and "..." in the interface language. */
    juce::String getAboutText() const;

    /** Shows why a preset action failed; a warning box unless replaced (tests record it). */
    std::function<void(const juce::String& title, const juce::String& message)> showWarning;

    void beginSearch();
    void endSearch();
    bool isSearching() const { return m_searchButton->getToggleState(); }

    const juce::String& getTitle() const { return m_title; }
    /** Where the title must end: the preset controls begin 16 pixels further right. */
    int getTitleRight() const { return m_titleRight; }
    juce::Button& getLogoButton() { return *m_logoButton; }
    velmor::ui::IconButton& getUndoButton() { return *m_undoButton; }
    velmor::ui::IconButton& getRedoButton() { return *m_redoButton; }
    juce::TextButton& getAButton() { return *m_aButton; }
    juce::TextButton& getBButton() { return *m_bButton; }
    velmor::ui::IconButton& getCopyButton() { return *m_copyButton; }
    velmor::ui::IconButton& getMenuButton() { return *m_menuButton; }
    velmor::ui::IconButton& getNextPresetButton() { return *m_nextPresetButton; }
    velmor::ui::IconButton& getPreviousPresetButton() { return *m_previousPresetButton; }
    velmor::ui::IconButton& getSearchButton() { return *m_searchButton; }
    juce::TextButton& getPresetButton() { return *m_presetButton; }
    juce::TextEditor& getSearchField() { return *m_searchField; }
    juce::ListBox* getSearchResultsList() { return m_searchResultsList.get(); }
    const std::vector<std::tuple<juce::String, juce::String>>& getSearchResults() const { return m_searchResults; }

    void updateLayout();
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void presetNameChanged(const juce::String& name) override;
    /** Undo and redo are drawn disabled while there is nothing to undo or redo. */
    void historyChanged() override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

private:
    void detach();
    /** Tells the user the settings manager's reason when a preset action did not succeed. */
    bool reportPresetResult(bool succeeded);
    void endSearch(bool deferListDeletion);

    juce::Array<Listener*> m_listeners;
    velmor::audio::ProcessorUI* m_panel = nullptr;
    velmor::audio::BaseAudioProcessor* m_processor = nullptr;
    velmor::ProcessorSettingsManager* m_settingsManager = nullptr;
    juce::String m_title;
    int m_titleRight = 0;
    std::unique_ptr<juce::DrawableButton> m_logoButton;
    std::unique_ptr<velmor::ui::IconButton> m_undoButton;
    std::unique_ptr<velmor::ui::IconButton> m_redoButton;
    std::unique_ptr<juce::TextButton> m_aButton;
    std::unique_ptr<juce::TextButton> m_bButton;
    std::unique_ptr<velmor::ui::IconButton> m_copyButton;
    std::unique_ptr<velmor::ui::IconButton> m_menuButton;
    std::unique_ptr<velmor::ui::IconButton> m_nextPresetButton;
    std::unique_ptr<velmor::ui::IconButton> m_previousPresetButton;
    std::unique_ptr<velmor::ui::IconButton> m_searchButton;
    std::unique_ptr<juce::TextButton> m_presetButton;
    std::unique_ptr<juce::TextEditor> m_searchField;
    std::unique_ptr<juce::ListBox> m_searchResultsList;
    std::vector<std::tuple<juce::String, juce::String>> m_searchResults;
    juce::PopupMenu m_mainMenu;
    juce::HashMap<int, MenuCommand> m_additionalCommands;
};
} // namespace velmor::ui
