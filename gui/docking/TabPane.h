#pragma once

#include "core/tasks/AsyncNotifications.h"
#include "core/types/ListenerList.h"
#include "gui/docking/DockableComponent.h"

#include <list>
#include <memory>

namespace velmor::ui
{

class ComponentDock;
class FloatingDockWindow;
class IconButton;

/** Several components in one area: a strip of trapezoid tabs along the top and the selected
    component below it. Tabs close with their close box or a middle click, can be dragged out into
    a floating window and dropped onto the dock's targets, and can be picked from a drop-down list
    when the strip is too narrow. */
class TabPane : public DockableComponent,
                public juce::Button::Listener,
                public juce::FocusChangeListener,
                public velmor::AsyncNotifications,
                public juce::TooltipClient
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001800,
        tabColourId = 0x2001801,
        activeTabColourId = 0x2001802,
        tabTextColourId = 0x2001803,
        activeTabTextColourId = 0x2001804,
        closeHoverCrossColourId = 0x2001806,
        closeHoverBackgroundColourId = 0x2001807
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual bool queryTabClose(TabPane*, juce::Component*) { return true; }
        virtual void tabClosed(TabPane*, juce::Component*) {}
        virtual void selectedTabChanged(TabPane*, juce::Component*) {}
        virtual void fileDropped(juce::File const&) {}
    };

    struct TabInfo
    {
        juce::Rectangle<float> tabBounds;
        juce::Rectangle<float> closeBounds;
        bool closeHovered = false;
        bool tabHovered = false;
        juce::Component* component = nullptr;
    };

    TabPane();
    ~TabPane() override;

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    void addTab(juce::Component*);
    bool removeTab(juce::Component*);
    virtual void removeSelectedTab();
    virtual void removeAllTabs();
    /** Selects a tab (null clears the selection); a selected tab that does not fit the strip
        moves to its front unless keepOrder is set. */
    void setSelectedTab(juce::Component*, bool keepOrder = false);
    juce::Component* getSelectedTab() const { return m_selected; }
    int getNumTabs() const { return static_cast<int>(m_tabs.size()); }
    /** The tab components in strip order. */
    juce::Array<juce::Component*> getTabComponents() const;
    /** The position of the selected tab in the strip, -1 when none is selected. */
    int getSelectedIndex() const;
    void updateLayout();
    IconButton& getMenuButton() { return *m_menuButton; }
    /** True while the destructor tells the listeners about the tabs that go with the pane. */
    bool isClosing() const { return m_closing; }

    void mouseMove(juce::MouseEvent const&) override;
    void mouseExit(juce::MouseEvent const&) override;
    void mouseDown(juce::MouseEvent const&) override;
    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    void globalFocusChanged(juce::Component*) override;
    void buttonClicked(juce::Button*) override;
    juce::String getTooltip() override;
    virtual juce::String getTabTitle(juce::Component*);

    velmor::ListenerList<Listener> m_listeners;
    juce::Font m_font{"Arial", 14.0f, juce::Font::plain};
    std::unique_ptr<IconButton> m_menuButton;
    std::list<TabInfo> m_tabs;
    std::unique_ptr<juce::Drawable> m_closeImage;
    juce::Component* m_selected = nullptr;
    float m_tabHeight = 24.0f;
    juce::PopupMenu m_menu;
    bool m_hasFocus = false;
    FloatingDockWindow* m_dragWindow = nullptr;
    juce::Point<int> m_dragOffset;
    ComponentDock* m_root = nullptr;
    juce::Component* m_pressedTab = nullptr;

private:
    bool m_closing = false;
    bool m_pressedWithMiddle = false;

    TabInfo* findTab(juce::Component*);
    void repaintStrip();
    bool hasFocusInside() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabPane)
};

} // namespace velmor::ui
