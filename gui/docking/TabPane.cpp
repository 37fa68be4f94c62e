/*
 * Shows one of several components at a time under a strip of tabs that it paints and hit-tests
 * itself. m_tabs holds the strip order and m_selected the component on show; updateLayout computes
 * the tab and close box rectangles that painting and the mouse handlers then read. A press
 * remembers a tab, a drag tears it out into a floating window through m_root, and the release
 * selects it, ends the drag or closes a tab. Listeners can refuse a close by the mouse and are
 * told of selections and removals. The pane does not delete the components it shows.
 */
#include "gui/docking/TabPane.h"

#include "gui/docking/ComponentDock.h"
#include "gui/docking/FloatingDockWindow.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"
#include "gui/wizard/BaseDocumentView.h"

#include <algorithm>

using velmor::wizard::BaseDocumentView;

namespace velmor::ui
{

namespace
{
// Builds the close symbol once, as a template in opaque black. Black is the key that paint swaps
// for the current text or hover colour, so another fill here would leave the cross unrecoloured.
std::unique_ptr<juce::Drawable> makeCross()
{
    juce::Path cross;
    cross.addLineSegment({24.0f, 8.0f, 104.0f, 88.0f}, 16.0f);
    cross.addLineSegment({104.0f, 8.0f, 24.0f, 88.0f}, 16.0f);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(cross);
    drawable->setFill(juce::Colours::black);
    // The canvas is larger than the cross: an invisible frame keeps its proportions when stretched.
    auto canvas = std::make_unique<juce::DrawableComposite>();
    auto frame = std::make_unique<juce::DrawableRectangle>();
    frame->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 128.0f, 96.0f)));
    frame->setFill(juce::Colours::transparentBlack);
    // The composite deletes its child drawables, which is why ownership is released to it.
    canvas->addAndMakeVisible(frame.release());
    canvas->addAndMakeVisible(drawable.release());
    canvas->setBoundingBox(juce::Rectangle<float>(0.0f, 0.0f, 128.0f, 96.0f));
    return canvas;
}

// Divides each channel's distance from white by 1.4: 100 becomes 255 - 110 = 145, 0 becomes 73 and
// 255 stays. Alpha is kept.
juce::Colour brighter(juce::Colour c)
{
    const auto lift = [](juce::uint8 v) { return static_cast<juce::uint8>(255 - static_cast<int>((255 - v) / 1.4)); };
    return juce::Colour(lift(c.getRed()), lift(c.getGreen()), lift(c.getBlue()), c.getAlpha());
}
} // namespace

TabPane::TabPane()
{
    const std::pair<int, juce::uint32> colours[] = {
        {backgroundColourId, 0xff31343c},          {tabColourId, 0xff646a7b},
        {activeTabColourId, 0xfff8b824},           {tabTextColourId, 0xffffffff},
        {activeTabTextColourId, 0xff000000},       {closeHoverCrossColourId, 0xffffffff},
        {closeHoverBackgroundColourId, 0xffff0000}};
    for (const auto& [id, argb] : colours)
        if (!isColourSpecified(id))
            setColour(id, juce::Colour(argb));
    m_menuButton = std::make_unique<IconButton>(juce::String(), juce::String());
    m_menuButton->setIconText(juce::String(FontAwesomeIcons::CARET_DOWN));
    m_menuButton->setFlags(IconButton::styleNoBackground);
    m_menuButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    m_menuButton->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    m_menuButton->addListener(this);
    // Added hidden; updateLayout and resized show the button once the tabs are wider than the
    // pane.
    addChildComponent(m_menuButton.get());
    m_closeImage = makeCross();
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

TabPane::~TabPane()
{
    // The desktop keeps a plain pointer to this listener, so it has to be taken off before the
    // pane is gone.
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    m_closing = true;
    removeAllTabs();
}

// Compares addresses only. The result points into m_tabs and is valid until that tab is removed.
TabPane::TabInfo* TabPane::findTab(juce::Component* component)
{
    for (auto& tab : m_tabs)
        if (tab.component == component)
            return &tab;
    return nullptr;
}

juce::Array<juce::Component*> TabPane::getTabComponents() const
{
    juce::Array<juce::Component*> components;
    for (const auto& tab : m_tabs)
        components.add(tab.component);
    return components;
}

// The index follows the strip order, so it can change without a new selection when a tab moves to
// the front. It is -1 without a selection or when the selected component has no tab.
int TabPane::getSelectedIndex() const
{
    if (m_selected == nullptr)
        return -1;
    return getTabComponents().indexOf(m_selected);
}

void TabPane::repaintStrip()
{
    repaint(0, 0, getWidth(), std::min(getHeight(), static_cast<int>(m_tabHeight)));
}

bool TabPane::hasFocusInside() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // isParentOf covers children at any depth but not the pane itself, hence the separate
    // comparison.
    return focused != nullptr && (focused == this || isParentOf(focused));
}

void TabPane::addTab(juce::Component* component)
{
    if (component == nullptr)
        return;
    if (m_selected != nullptr)
        m_selected->setVisible(false);
    TabInfo tab;
    tab.component = component;
    // The entry has to be in the list before setSelectedTab runs, which looks the component up
    // there. Its rectangle is computed only by updateLayout further down.
    m_tabs.push_back(tab);
    const auto strip = static_cast<int>(m_tabHeight);
    component->setBounds(0, strip, getWidth(), std::max(0, getHeight() - strip));
    component->setVisible(true);
    addAndMakeVisible(component);
    setSelectedTab(component);
    updateLayout();
    repaintStrip();
}

// Null only clears the selection; it hides nothing and tells no listener. Otherwise the component
// is made visible first, because keyboard focus can only go to something that is showing. The list
// is searched after the listeners have run, so no iterator is held across their calls.
void TabPane::setSelectedTab(juce::Component* component, bool keepOrder)
{
    if (component == nullptr)
    {
        m_selected = nullptr;
        return;
    }
    for (auto& tab : m_tabs)
        tab.component->setVisible(tab.component == component);
    m_selected = component;
    if (component->isShowing())
        component->grabKeyboardFocus();
    m_listeners.call([this, component](Listener& l) { l.selectedTabChanged(this, component); });
    for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
    {
        if (it->component != component)
            continue;
        // A tab that does not fit moves to the front, where it can be seen.
        if (!keepOrder && it->tabBounds.getRight() >= static_cast<float>(getWidth()))
        {
            // Splicing relinks the entry without copying it, so pointers to it stay valid. In a
            // pane 300 wide, a tab from 250 to 340 is moved; the rectangles must then be computed
            // again.
            m_tabs.splice(m_tabs.begin(), m_tabs, it);
            updateLayout();
        }
        break;
    }
    repaintStrip();
}

// Takes the entry out before telling the listeners, so they already see the pane without it.
// Returns whether the component had a tab; even if not, a selection that no longer has a tab is
// repaired.
bool TabPane::removeTab(juce::Component* component)
{
    auto it =
        std::find_if(m_tabs.begin(), m_tabs.end(), [component](TabInfo const& t) { return t.component == component; });
    const auto had = it != m_tabs.end();
    auto index = 0;
    if (had)
    {
        index = static_cast<int>(std::distance(m_tabs.begin(), it));
        component->setVisible(false);
        m_tabs.erase(it);
        m_listeners.call([this, component](Listener& l) { l.tabClosed(this, component); });
    }
    // The second test catches a selected tab that a listener removed during the call above. From
    // here on component is only compared, not used.
    if (m_selected == component || (m_selected != nullptr && findTab(m_selected) == nullptr))
    {
        m_selected = nullptr;
        if (!m_tabs.empty())
        {
            auto next = m_tabs.begin();
            // The tab that moves into the gap is selected, or the new last one: with A, B and C,
            // closing B selects C and closing C selects B.
            std::advance(next, std::min(index, static_cast<int>(m_tabs.size()) - 1));
            if (!had)
                next = std::prev(m_tabs.end());
            setSelectedTab(next->component);
        }
    }
    updateLayout();
    return had;
}

void TabPane::removeSelectedTab()
{
    if (m_selected != nullptr)
        removeTab(m_selected);
}

// Closes without asking queryTabClose. Each entry leaves the list before its listeners are told,
// and the loop looks at the list afresh each time, so a listener may remove further tabs itself.
void TabPane::removeAllTabs()
{
    while (!m_tabs.empty())
    {
        auto* component = m_tabs.front().component;
        m_tabs.pop_front();
        m_listeners.call([this, component](Listener& l) { l.tabClosed(this, component); });
    }
    m_selected = nullptr;
}

juce::String TabPane::getTabTitle(juce::Component* component)
{
    return component->getName();
}

void TabPane::updateLayout()
{
    const auto h = m_tabHeight;
    auto x = 0.0f;
    for (auto& tab : m_tabs)
    {
        const auto textWidth = m_font.getStringWidthFloat(getTabTitle(tab.component));
        // Leaves room for the slanted ends, the text and a 10 pixel close box. With a height of 24
        // and a text of 60 the tab is 118 wide: the text runs from 24 to 84 and the close box from
        // 90 to 100.
        const auto width = 2.0f * h + 10.0f + textWidth;
        tab.tabBounds = {x, 1.0f, width, h - 1.0f};
        tab.closeBounds = {x + width - 10.0f - 0.75f * h, (h - 10.0f) / 2.0f, 10.0f, 10.0f};
        x += width;
    }
    m_menuButton->setVisible(x > static_cast<float>(getWidth()));
    repaint();
}

void TabPane::resized()
{
    const auto strip = static_cast<int>(m_tabHeight);
    for (auto& tab : m_tabs)
        tab.component->setBounds(0, strip, getWidth(), std::max(0, getHeight() - strip));
    // Tab rectangles do not depend on the pane's width, so comparing the last right edge again is
    // enough here.
    if (!m_tabs.empty())
        m_menuButton->setVisible(m_tabs.back().tabBounds.getRight() > static_cast<float>(getWidth()));
    m_menuButton->setBounds(getWidth() - strip, 0, strip, strip);
}

void TabPane::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
    const auto focused = hasFocusInside();
    auto accent = findColour(activeTabColourId);
    if (!focused)
    {
        // Without focus the accent turns into a grey taken from its strongest channel: for the
        // default colour that is 248 / 1.2, cut to 206.
        const auto level = std::max({accent.getRed(), accent.getGreen(), accent.getBlue()});
        const auto dim = static_cast<juce::uint8>(level / 1.2);
        accent = juce::Colour(dim, dim, dim, accent.getAlpha());
    }
    for (const auto& tab : m_tabs)
    {
        const auto r = tab.tabBounds;
        juce::Path outline;
        outline.startNewSubPath(r.getX(), r.getBottom());
        // The sides slant inwards by half the tab's height, so neighbouring tabs touch only at the
        // bottom.
        outline.lineTo(r.getX() + r.getHeight() / 2.0f, r.getY());
        outline.lineTo(r.getRight() - r.getHeight() / 2.0f, r.getY());
        outline.lineTo(r.getRight(), r.getBottom());
        outline.closeSubPath();
        const auto selected = tab.component == m_selected;
        auto fill = selected ? accent : findColour(tabColourId);
        if (tab.tabHovered)
            fill = brighter(fill);
        g.setColour(fill);
        g.fillPath(outline);
        g.setColour(juce::Colour(0x4c000000));
        g.strokePath(outline, juce::PathStrokeType(1.0f));
        const auto text = findColour(selected ? activeTabTextColourId : tabTextColourId);
        g.setColour(text);
        g.setFont(m_font);
        g.drawText(getTabTitle(tab.component),
                   juce::Rectangle<float>(r.getX() + m_tabHeight, r.getY(), std::max(0.0f, r.getWidth() - m_tabHeight),
                                          std::max(0.0f, r.getHeight() - 1.0f)),
                   juce::Justification::centredLeft, true);
        if (tab.closeHovered)
        {
            g.setColour(findColour(closeHoverBackgroundColourId));
            g.fillEllipse(tab.closeBounds.expanded(2.0f));
        }
        // Recolours a copy, since the template must keep its black for the next tab.
        auto cross = m_closeImage->createCopy();
        cross->replaceColour(juce::Colours::black, tab.closeHovered ? findColour(closeHoverCrossColourId) : text);
        cross->drawWithin(g, tab.closeBounds, juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    if (!m_tabs.empty())
    {
        g.setColour(focused ? accent : findColour(tabColourId));
        g.fillRect(0.0f, m_tabHeight - 1.0f, static_cast<float>(getWidth()), 1.0f);
    }
    if (m_menuButton->isVisible())
    {
        const auto w = static_cast<float>(getWidth());
        // Fades out the tabs that run under the menu button. With a width of 300 and a height of
        // 24 the gradient goes from clear at 252 to the background colour at 276, and stays solid
        // from there to the edge.
        const auto fade = std::min(w, 2.0f * m_tabHeight);
        g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, w - 2.0f * m_tabHeight, 0.0f,
                                               findColour(backgroundColourId), w - m_tabHeight, 0.0f, false));
        g.fillRect(w - fade, 0.0f, fade, m_tabHeight - 1.0f);
    }
}

void TabPane::mouseMove(juce::MouseEvent const& e)
{
    const auto p = e.position;
    for (auto& tab : m_tabs)
    {
        // Uses the same margin of 3 pixels as the close test in mouseUp, so the highlight shows
        // where a click will count.
        tab.closeHovered = tab.closeBounds.expanded(3.0f).contains(p);
        tab.tabHovered = tab.tabBounds.contains(p);
    }
    repaintStrip();
}

void TabPane::mouseExit(juce::MouseEvent const&)
{
    for (auto& tab : m_tabs)
        tab.closeHovered = false;
    repaintStrip();
}

void TabPane::mouseDown(juce::MouseEvent const& e)
{
    m_pressedTab = nullptr;
    for (const auto& tab : m_tabs)
        if (tab.tabBounds.contains(e.position))
            m_pressedTab = tab.component;
    m_pressedWithMiddle = e.mods.isMiddleButtonDown();
}

// Starts a drag once the pointer is more than 16 pixels from the press, after rounding, and then
// moves the window and updates the drop targets. The window is tested before the distance, so
// coming back near the press does not interrupt a running drag. Without m_root nothing can be torn
// out.
void TabPane::mouseDrag(juce::MouseEvent const& e)
{
    if (m_pressedTab == nullptr || m_root == nullptr)
        return;
    if (m_pressedTab != m_selected)
    {
        // Only the highlight changes here; setSelectedTab in mouseUp switches the visible
        // component and tells the listeners.
        m_selected = m_pressedTab;
        repaint();
    }
    auto* panel = dynamic_cast<DockableComponent*>(m_pressedTab);
    if (panel == nullptr)
        return;
    if (m_dragWindow != nullptr)
    {
        m_dragWindow->setTopLeftPosition(e.getScreenPosition() - m_dragOffset);
        m_root->updateDockOptions(panel, e.getScreenPosition());
        return;
    }
    if (juce::roundToInt(e.position.getDistanceFrom(e.mouseDownPosition)) <= 16)
        return;
    // The same offset places the window now and on each later move, so it does not jump under the
    // pointer.
    m_dragOffset = e.getPosition();
    m_dragWindow = FloatingDockWindow::tearOut(m_root, panel, e.getScreenPosition(), m_dragOffset);
    // Brought forward without taking the keyboard focus.
    m_dragWindow->toFront(false);
}

// A middle press makes the tab a candidate for closing without selecting it. Any other press on a
// tab selects it, and if a window was torn out the release ends the drag and returns before the
// close boxes are tested.
void TabPane::mouseUp(juce::MouseEvent const& e)
{
    juce::Component* candidate = nullptr;
    if (m_pressedTab != nullptr)
    {
        if (m_pressedWithMiddle)
        {
            candidate = m_pressedTab;
        }
        else
        {
            setSelectedTab(m_pressedTab);
            if (m_root != nullptr && m_dragWindow != nullptr)
            {
                auto* window = m_dragWindow;
                // Cleared before finishDrag so that the next drag starts without a window.
                m_dragWindow = nullptr;
                if (auto* panel = dynamic_cast<DockableComponent*>(m_pressedTab))
                    m_root->finishDrag(panel, window);
                if (window != nullptr)
                {
                    // Released in the open: the window stays as a floating window.
                    juce::Component::SafePointer<FloatingDockWindow> floating(window);
                    // The window may be gone by the time this runs. The safe pointer turns null in
                    // that case, and the lambda does not capture the pane, which may be gone as
                    // well.
                    m_root->callAsync(
                        [floating]
                        {
                            if (floating == nullptr)
                                return;
                            floating->setAlpha(1.0f);
                            floating->toFront(false);
                        });
                }
                m_pressedTab = nullptr;
                repaintStrip();
                return;
            }
        }
    }
    for (const auto& tab : m_tabs)
    {
        if (tab.closeBounds.expanded(3.0f).contains(e.position))
        {
            candidate = tab.component;
            break;
        }
    }
    if (candidate != nullptr)
    {
        auto agreed = true;
        // Stops at the first listener that refuses; with no listeners the tab is closed.
        for (auto* listener : m_listeners.getListeners())
        {
            if (!listener->queryTabClose(this, candidate))
            {
                agreed = false;
                break;
            }
        }
        if (agreed)
            removeTab(candidate);
    }
    m_pressedTab = nullptr;
    repaintStrip();
}

void TabPane::buttonClicked(juce::Button* button)
{
    if (button != m_menuButton.get())
        return;
    m_menu.clear();
    // Item numbers start at 1 because the menu returns 0 when it is dismissed. The result is
    // checked against the number of tabs after the menu has closed.
    auto id = 1;
    for (const auto& tab : m_tabs)
        m_menu.addItem(id++, tab.component->getName(), true, tab.component == m_selected);
    const auto result = m_menu.showMenu(juce::PopupMenu::Options().withTargetComponent(m_menuButton.get()));
    if (result >= 1 && result <= static_cast<int>(m_tabs.size()))
        setSelectedTab(getTabComponents()[result - 1]);
}

// Called for focus changes anywhere in the application. m_hasFocus remembers the last state so
// that only a move into or out of the pane repaints it.
void TabPane::globalFocusChanged(juce::Component* focused)
{
    const auto inside = focused != nullptr && (focused == this || isParentOf(focused));
    if (inside != m_hasFocus)
    {
        m_hasFocus = inside;
        repaint();
    }
}

// Relies on the hover flags set by mouseMove. Tabs that are not document views give an empty
// tooltip.
juce::String TabPane::getTooltip()
{
    for (const auto& tab : m_tabs)
        if (tab.tabHovered)
            if (auto* view = dynamic_cast<BaseDocumentView*>(tab.component))
                return view->getSourceFile().getFullPathName();
    return {};
}

} // namespace velmor::ui
