#pragma once

#include "core/tasks/AsyncNotifications.h"
#include "gui/docking/DockableComponent.h"
#include "gui/docking/TabPane.h"

#include <list>
#include <map>
#include <memory>

namespace velmor::ui
{

class FloatingDockWindow;
class IconButton;
class SplitPane;

/** One node of the dock tree that arranges the main window's panels: it shows one panel, or
    splits its area between child nodes, or shows several panels as tabs. The owner constructs
    the root first and calls every operation that searches or changes the tree on the root.

    Panels belong to the application; nodes own only the split panes, tab panes and child nodes
    their own operations created, and delete those that drop out of the tree only once the event
    that removed them has been handled. */
class ComponentDock : public DockableComponent,
                      public TabPane::Listener,
                      public juce::Button::Listener,
                      public juce::AsyncUpdater,
                      public velmor::AsyncNotifications,
                      public juce::FocusChangeListener
{
public:
    enum DockType
    {
        Content = 0,
        HorizontalSplit = 1, ///< stacked top to bottom
        VerticalSplit = 2,   ///< side by side
        Tabs = 3
    };

    /** The root: no content yet, id 0. */
    ComponentDock();
    ComponentDock(DockableComponent* content, ComponentDock* root, DockType type, ResizeMode mode);
    ~ComponentDock() override;

    /** Docks the panel relative to this node; returns the node that holds it, null for Floating or
        when this node has no content. */
    ComponentDock* dock(DockPosition position, DockableComponent* panel, ResizeMode mode);
    /** Removes the panel from this subtree; true when it was found. */
    bool undock(DockableComponent* panel);
    /** Puts newContent where oldContent is in this subtree. */
    bool replaceDock(DockableComponent* oldContent, DockableComponent* newContent);
    void setDockType(DockType type);
    /** Sets the node's content; the root's first content becomes its main content. */
    void setContent(DockableComponent* content);

    ComponentDock* findDock(int id);
    ComponentDock* findDockWithContent(juce::String const& dockName);
    bool isDocked(DockableComponent* panel);
    /** Whether the panel is in the tree (as content, tab or main content) or in a floating window. */
    bool isShown(DockableComponent* panel);
    /** Shows a hidden panel where it was last, or hides a shown one. */
    void toggleDockState(DockableComponent* panel, juce::String const& contentName, DockPosition position);

    // Dragging onto drop targets.
    ComponentDock* updateDockOptions(DockableComponent* panel, juce::Point<int> screenPosition);
    void createDockButton(juce::Point<int> centre, bool local, DockPosition position);
    /** Moves an edge target along its edge until it covers no panel's close box. */
    void moveClearOfCloseButtons(juce::Component& button, DockPosition position);
    /** Docks the dragged panel at the target under the pointer; true when it was docked. */
    bool completeDock(DockableComponent* panel);
    /** Ends a drag that left the panel in its window: docked (window deleted) or floating. */
    void finishDrag(DockableComponent* panel, FloatingDockWindow*& window);

    // The saved layout.
    std::unique_ptr<juce::XmlElement> createStateXml();
    void addXmlNode(juce::XmlElement* parent);
    /** Rebuilds the tree and the floating windows from a "MAIN" element. The element may come from
        an old or damaged session: what cannot be placed is left out, and a layout that does not
        place the main document gives way to the default layout. */
    void loadStateFromXml(juce::XmlElement const* element);
    std::unique_ptr<ComponentDock> dockXmlNode(juce::XmlElement const* element);
    /** Reads a saved layout document through the hardened reader and loads it; a document that
        cannot be read gives the default layout. False (with the reason in error) in that case. */
    bool loadStateFromData(void const* data, std::size_t size, std::string& error);
    bool loadStateFromText(juce::String const& text, std::string& error);

    int getId() const { return m_id; }
    DockType getDockType() const { return m_dockType; }
    ResizeMode getResizeMode() const { return m_resizeMode; }
    DockableComponent* getContent() const { return m_content; }
    ComponentDock* getRoot() const { return m_root; }
    int getTitleHeight() const { return m_titleHeight; }
    IconButton* getCloseButton() const { return m_closeButton.get(); }
    SplitPane* getSplitPane() const;
    TabPane* getTabPane() const;
    /** The child nodes of a split node in split order; empty for other nodes. */
    juce::Array<ComponentDock*> getChildNodes() const;
    juce::OwnedArray<IconButton> const& getDockButtons() const { return m_dockButtons; }
    std::list<juce::DocumentWindow*> const& getFloatingWindows() const { return m_floatingWindows; }
    std::map<juce::String, DockableComponent*> const& getRegisteredPanels() const { return m_registeredPanels; }
    DockableComponent* getMainContent() const { return m_mainContent; }
    ComponentDock* getLocalTarget() const { return m_localTarget.getComponent(); }
    FloatingDockWindow* getDragWindow() const { return m_dragWindow; }

    void setDefaultLayout(std::unique_ptr<juce::XmlElement> layout);
    juce::XmlElement const* getDefaultLayout() const { return m_defaultLayout.get(); }

    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void visibilityChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void globalFocusChanged(juce::Component*) override;
    void buttonClicked(juce::Button*) override;
    void tabClosed(TabPane*, juce::Component*) override;
    void handleAsyncUpdate() override;

    static constexpr int titleBarHeight = 24;
    static constexpr int dragThreshold = 17;

private:
    friend class FloatingDockWindow;

    bool isSplit() const { return m_dockType == HorizontalSplit || m_dockType == VerticalSplit; }
    ComponentDock* firstLeaf();
    void removeDockButton(juce::String const& name);
    void clearDockButtons();
    void listenTo(TabPane*);
    void buildFromState(juce::XmlElement const& clean);
    void closeFloatingWindows();
    /** Hands everything this node owns to the next asynchronous update, which deletes it. */
    void retireOwnedComponents();
    template <typename T> T* own(T* component)
    {
        m_ownedComponents.add(component);
        return component;
    }

    int m_id = 0;
    int m_titleHeight = 0;
    bool m_hasFocus = false;
    FloatingDockWindow* m_dragWindow = nullptr;
    juce::Point<int> m_dragOffset;
    std::unique_ptr<juce::XmlElement> m_defaultLayout;
    juce::Point<int> m_dockButtonSize{32, 32};
    DockType m_dockType = Content;
    ResizeMode m_resizeMode = ResizeMode::Stretch;
    std::map<juce::String, DockableComponent*> m_registeredPanels;
    std::unique_ptr<IconButton> m_closeButton;
    DockableComponent* m_content = nullptr;
    ComponentDock* m_root = nullptr;
    DockableComponent* m_mainContent = nullptr;
    juce::OwnedArray<DockableComponent> m_ownedComponents;
    /** Structures that left the tree, deleted by the next asynchronous update: only these, so
        that what the node builds in the meantime survives. */
    juce::OwnedArray<DockableComponent> m_retiredComponents;
    juce::OwnedArray<IconButton> m_dockButtons;
    std::list<juce::DocumentWindow*> m_floatingWindows;
    juce::Component::SafePointer<ComponentDock> m_localTarget;
    /** Root only: how many nodes were made under it, which numbers the next one. */
    int m_nodeCount = 0;
    juce::Component::SafePointer<TabPane> m_listenedPane;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentDock)
};

} // namespace velmor::ui
