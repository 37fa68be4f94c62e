#pragma once

#include "app/help/HelpPages.h"
#include "app/preferences/PreferencesDialog.h"
#include "app/window/PanelRegistry.h"
#include "gui/docking/ComponentDock.h"
#include "gui/wizard/BaseDocumentView.h"
#include "gui/wizard/Wizard.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmor::wizard
{
class CleaningWizard;
} // namespace velmor::wizard
namespace velmor
{
class PlugInManager;
}

namespace velmor::app
{

/** The main window's content: a dock whose document is the wizard and around which the
    registered panels are docked, tabbed or floated. It keeps the layout in the settings under
    "DOCKING-STATE" and answers the wizard's menu button with the application menu. */
class MainWindowContent : public juce::Component,
                          public velmor::wizard::Wizard::Listener,
                          public velmor::wizard::BaseDocumentViewContainer
{
public:
    /** quit: asked when the document is closed. */
    MainWindowContent(PanelContext context, std::vector<PanelDescription> panels, bool audioAvailable,
                      std::function<void()> quit);
    /** Stores the layout and the panels' settings. */
    ~MainWindowContent() override;

    velmor::ui::ComponentDock& getDock() { return *m_dock; }
    velmor::wizard::CleaningWizard& getDocument() { return *m_document; }
    juce::ApplicationCommandManager& getCommandManager() { return m_commands; }
    /** The panel with the dock name; null when none is registered. */
    velmor::ui::DockableComponent* findPanel(const juce::String& dockName) const;

    /** The application menu, its texts translated as it is built. */
    juce::PopupMenu createApplicationMenu();
    /** Carries out a menu entry; 0 does nothing. */
    void performMenuItem(int id);

    static constexpr int plugInManagerId = 1;
    static constexpr int preferencesId = 2;
    static constexpr int helpId = 3;
    static constexpr int resetLayoutId = 9;
    static constexpr int aboutId = 10;
    /** Panels whose registry line gives no menu id take ids from here, in registry order. */
    static constexpr int firstPanelId = 100;

    void resized() override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;

    /** Called once, when the first frame has been drawn. */
    std::function<void()> onFirstFrame;

    /** The modal preferences; returns when they are closed. */
    void openPreferences();
    /** Opens the help page of the interface language (or the English one) through helpLauncher. */
    void showHelp();
    /** A new about box in a floating window of its own. */
    void openAboutBox();
    /** A new plug-in manager in a floating window; the one opened before goes first, storing its
        folders, so that the new one reads them. */
    void openPlugInManager();
    /** The panel of the last opening, visible or not; null before the first. */
    velmor::PlugInManager* getPlugInManager() const { return m_plugInManager.get(); }

    /** Starts the help viewer; tests record the arguments instead. */
    HelpPages::Launcher helpLauncher = HelpPages::systemLauncher();
    /** The preferences' folder button asks this; empty: the native chooser. */
    PreferencesDialog::FolderChooser chooseFolder;

    void helpButtonClicked(velmor::wizard::Wizard*, juce::Button*) override { showHelp(); }
    void menuButtonClicked(velmor::wizard::Wizard*, juce::Button*) override;
    bool closeDocument(velmor::wizard::BaseDocumentView*) override;
    std::list<velmor::wizard::BaseDocumentView*> getDocumentViews() override;

private:
    void buildDefaultLayout();
    /** The menu id of the panel at index of the registry. */
    int panelMenuId(size_t index) const;

    PanelContext m_context;
    std::vector<PanelDescription> m_descriptions;
    /** Declared before the dock, so that they outlive it. */
    std::vector<std::unique_ptr<velmor::ui::DockableComponent>> m_panels;
    /** The wizard's commands and their keys; declared before the wizard, which listens to its keys. */
    juce::ApplicationCommandManager m_commands;
    std::unique_ptr<velmor::wizard::CleaningWizard> m_document;
    /** Goes before the wizard; its teardown stores the plug-in folders. */
    std::unique_ptr<velmor::PlugInManager> m_plugInManager;
    std::unique_ptr<velmor::ui::ComponentDock> m_dock;
    std::function<void()> m_quit;
    bool m_firstFrameDrawn = false;
};

} // namespace velmor::app
