#pragma once

#include "app/window/PanelRegistry.h"
#include "gui/docking/ComponentDock.h"
#include "gui/wizard/BaseDocumentView.h"
#include "gui/wizard/Wizard.h"

#include <functional>
#include <memory>
#include <vector>

class CleaningWizard;

/** The main window's content: a dock whose document is the wizard and around which the
    registered panels are docked, tabbed or floated. It keeps the layout in the settings under
    "DOCKING-STATE" and answers the wizard's menu button with the application menu. */
class MainWindowContent : public juce::Component, public Wizard::Listener, public BaseDocumentViewContainer
{
public:
    /** quit: asked when the document is closed. */
    MainWindowContent(PanelContext context, std::vector<PanelDescription> panels, bool audioAvailable,
                      std::function<void()> quit);
    /** Stores the layout and the panels' settings. */
    ~MainWindowContent() override;

    ComponentDock& getDock() { return *m_dock; }
    CleaningWizard& getDocument() { return *m_document; }
    juce::ApplicationCommandManager& getCommandManager() { return m_commands; }
    /** The panel with the dock name; null when none is registered. */
    DockableComponent* findPanel(const juce::String& dockName) const;

    /** The application menu, its texts translated as it is built. */
    juce::PopupMenu createApplicationMenu();
    /** Carries out a menu entry; 0 does nothing. */
    void performMenuItem(int id);

    static constexpr int resetLayoutId = 9;
    static constexpr int firstPanelId = 100;

    void resized() override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;

    /** Called once, when the first frame has been drawn. */
    std::function<void()> onFirstFrame;

    void helpButtonClicked(Wizard*, juce::Button*) override {}
    void menuButtonClicked(Wizard*, juce::Button*) override;
    bool closeDocument(BaseDocumentView*) override;
    std::list<BaseDocumentView*> getDocumentViews() override;

private:
    void buildDefaultLayout();

    PanelContext m_context;
    std::vector<PanelDescription> m_descriptions;
    /** Declared before the dock, so that they outlive it. */
    std::vector<std::unique_ptr<DockableComponent>> m_panels;
    /** The wizard's commands and their keys; declared before the wizard, which listens to its keys. */
    juce::ApplicationCommandManager m_commands;
    std::unique_ptr<CleaningWizard> m_document;
    std::unique_ptr<ComponentDock> m_dock;
    std::function<void()> m_quit;
    bool m_firstFrameDrawn = false;
};
