/*
 * Keeps panels in a tree of nodes, where a node shows one panel, a tab pane or a split whose parts
 * are nodes again. dock() turns a node into a tab pane or split, undock() takes a panel out and
 * folds up emptied structures, and the layout is saved and rebuilt as XML. The root holds what the
 * nodes share, such as panel names, floating windows and drop targets. Dragging a title bar tears
 * a panel out, updateDockOptions() offers targets and finishDrag() settles the drop. Replaced
 * structures are deleted later, since a handler inside them may be running.
 */
#include "gui/docking/ComponentDock.h"

#include "gui/docking/DockingState.h"
#include "gui/docking/FloatingDockWindow.h"
#include "gui/docking/SplitPane.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace velmor::ui
{

namespace
{
const juce::Colour titleBarColour(0xff31343c);
const juce::Colour focusLineColour(0xfff8b824);

juce::String directionName(DockPosition position)
{
    switch (position)
    {
    case DockPosition::Left:
        return "Left";
    case DockPosition::Right:
        return "Right";
    case DockPosition::Up:
        return "Up";
    case DockPosition::Down:
        return "Down";
    default:
        return "Center";
    }
}

// Reads the direction back from the end of a button name: "localDockLeft" and "mainDockLeft" both
// give Left, and a name with none of the four directions at its end gives Center.
DockPosition positionOfButton(juce::String const& name)
{
    if (name.endsWith("Left"))
        return DockPosition::Left;
    if (name.endsWith("Right"))
        return DockPosition::Right;
    if (name.endsWith("Up"))
        return DockPosition::Up;
    if (name.endsWith("Down"))
        return DockPosition::Down;
    return DockPosition::Center;
}
} // namespace

// A node made this way is the root, as it points to itself. The counter starts at 1, so the first
// child node takes id 1.
ComponentDock::ComponentDock() : m_root(this)
{
    m_nodeCount = 1;
    setWantsKeyboardFocus(false);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

// Adding the content as a child also takes it out of its former parent, so a panel can be handed
// over without detaching it first. m_content has to be set before setDockType(), which derives the
// title bar from it.
ComponentDock::ComponentDock(DockableComponent* content, ComponentDock* root, DockType type, ResizeMode mode)
    : m_content(content), m_root(root), m_mainContent(root->m_content)
{
    m_resizeMode = mode;
    setDockType(type);
    setWantsKeyboardFocus(false);
    m_id = m_root->m_nodeCount++;
    if (m_content != nullptr)
    {
        m_content->setVisible(true);
        addAndMakeVisible(m_content);
        if (type == Tabs)
            listenTo(dynamic_cast<TabPane*>(m_content));
    }
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

// The listener registrations go first, so that neither the desktop nor the tab pane calls a node
// that is half destroyed. The owned lists free splits, tab panes and child nodes; the panels shown
// in them are not in these lists and live on.
ComponentDock::~ComponentDock()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if (m_listenedPane != nullptr)
        m_listenedPane->removeListener(this);
    if (m_root == this)
        closeFloatingWindows();
    m_registeredPanels.clear();
    m_dockButtons.clear(true);
    m_ownedComponents.clear(true);
    m_retiredComponents.clear(true);
    m_closeButton.reset();
    m_defaultLayout.reset();
}

void ComponentDock::closeFloatingWindows()
{
    // The list is copied and emptied before a window is deleted, so that code run by the deletion
    // can change m_floatingWindows without disturbing this loop.
    const auto windows = m_floatingWindows;
    m_floatingWindows.clear();
    for (auto* window : windows)
        delete window;
}

void ComponentDock::listenTo(TabPane* pane)
{
    if (pane == nullptr || pane == m_listenedPane.getComponent())
        return;
    if (m_listenedPane != nullptr)
        m_listenedPane->removeListener(this);
    m_listenedPane = pane;
    pane->addListener(this);
}

// The first content given to the root is remembered as the main document, to which
// buildFromState() returns. The old content is not detached here, so a caller that replaces it
// does that first, as replaceDock() does.
void ComponentDock::setContent(DockableComponent* content)
{
    m_content = content;
    if (m_root == this && m_mainContent == nullptr)
        m_mainContent = content;
    if (content != nullptr)
    {
        content->setVisible(true);
        addAndMakeVisible(content);
    }
}

// Content with a component name gets a title bar and a fresh close button, content without one
// gets neither. The name is read from m_content, so this has to follow setContent().
void ComponentDock::setDockType(DockType type)
{
    m_titleHeight = m_content != nullptr && m_content->getName().isNotEmpty() ? titleBarHeight : 0;
    m_dockType = type;
    if (m_titleHeight == titleBarHeight)
    {
        m_closeButton = std::make_unique<IconButton>(juce::String(), juce::String());
        addAndMakeVisible(m_closeButton.get());
        m_closeButton->setIconText(juce::String(FontAwesomeIcons::REMOVE));
        m_closeButton->setFlags(IconButton::styleNoBackground);
        m_closeButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        m_closeButton->addListener(this);
        m_closeButton->setWantsKeyboardFocus(false);
        m_closeButton->setBounds(getWidth() - 20, 0, titleBarHeight, titleBarHeight);
    }
    else
    {
        m_closeButton.reset();
    }
}

SplitPane* ComponentDock::getSplitPane() const
{
    return isSplit() ? dynamic_cast<SplitPane*>(m_content) : nullptr;
}

TabPane* ComponentDock::getTabPane() const
{
    return m_dockType == Tabs ? dynamic_cast<TabPane*>(m_content) : nullptr;
}

// Just splits have child nodes; the tabs of a pane are panels, so a Tabs node gives an empty list.
// The result is a copy, so the split's own list may change while a caller walks it.
juce::Array<ComponentDock*> ComponentDock::getChildNodes() const
{
    juce::Array<ComponentDock*> nodes;
    if (auto* split = getSplitPane())
        for (const auto& panel : split->m_panels)
            if (auto* node = dynamic_cast<ComponentDock*>(panel.component))
                nodes.add(node);
    return nodes;
}

ComponentDock* ComponentDock::firstLeaf()
{
    if (!isSplit())
        return this;
    for (auto* child : getChildNodes())
        if (auto* leaf = child->firstLeaf())
            return leaf;
    return nullptr;
}

// Returns the node that took the panel: this node for a tab, a new node for a side, or the leaf's
// result when a split passes the call on. A floating panel has no node, so it gives null. The root
// needs its content before anything can be docked to it.
ComponentDock* ComponentDock::dock(DockPosition position, DockableComponent* panel, ResizeMode mode)
{
    if (m_content == nullptr || panel == nullptr)
        return nullptr;
    if (position == DockPosition::Center && isSplit())
    {
        // A split node shows no panel of its own to group with: the panel joins the first panel
        // of the split as a tab, so that it is never left undocked.
        auto* leaf = firstLeaf();
        return leaf != nullptr && leaf != this ? leaf->dock(position, panel, mode) : nullptr;
    }
    // Loading a layout looks panels up here by name, so names have to be unique: a second panel
    // with the same name takes over the entry. The position, node id and mode below are what
    // toggleDockState() uses to bring the panel back.
    m_root->m_registeredPanels[panel->m_name] = panel;
    panel->m_lastPosition = position;
    panel->m_lastDockId = m_id;
    panel->m_lastResizeMode = mode;
    m_titleHeight = 0;
    m_closeButton.reset();

    if (position == DockPosition::Floating)
    {
        auto* window = new FloatingDockWindow(m_root, panel);
        window->centreWithSize(panel->getWidth(), panel->getHeight() + titleBarHeight);
        window->setVisible(true);
        return nullptr;
    }
    if (position == DockPosition::Center)
    {
        if (m_dockType == Tabs)
        {
            getTabPane()->addTab(panel);
            return this;
        }
        // The node stays and becomes a Tabs node, with its former content and the new panel as
        // tabs. The pane is given its root before the first addTab(), as in dockXmlNode().
        auto* pane = own(new TabPane());
        pane->setBounds(0, 0, getWidth(), getHeight());
        pane->m_root = m_root;
        pane->addTab(m_content);
        pane->addTab(panel);
        listenTo(pane);
        addAndMakeVisible(pane);
        m_content = pane;
        m_dockType = Tabs;
        return this;
    }

    // Docking at a side turns this node into the split. Its former content moves, with its type
    // and mode, into oldNode, so this node's id now stands for the split and the content lives
    // under a new id. Up and Down give a Horizontal split, whose parts lie one above the other.
    const auto stacked = position == DockPosition::Up || position == DockPosition::Down;
    auto* newNode = own(new ComponentDock(panel, m_root, Content, mode));
    auto* oldContent = m_content;
    removeChildComponent(oldContent);
    auto* split = new SplitPane(stacked ? SplitPane::Horizontal : SplitPane::Vertical);
    auto* oldNode = new ComponentDock(oldContent, m_root, m_dockType, m_resizeMode);
    // A tab pane moving down is looked after by its new node.
    if (m_listenedPane != nullptr)
        m_listenedPane->removeListener(this);
    m_listenedPane = nullptr;
    split->setBounds(0, 0, getWidth(), getHeight());
    m_ownedComponents.add(split);
    m_ownedComponents.add(oldNode);
    const auto oldLength = static_cast<float>(stacked ? oldContent->getHeight() : oldContent->getWidth());
    const auto panelLength = static_cast<float>(stacked ? panel->getHeight() : panel->getWidth());
    // The new panel gets its own length, but at most half of the old content's. From 800, a panel
    // 300 wide leaves 500, while one 600 wide is cut to 400 and leaves 400.
    const auto s = std::min(panelLength, 0.5f * oldLength);
    split->m_panels.push_back({oldNode, m_resizeMode, oldLength - s, oldLength - s});
    oldNode->setVisible(true);
    split->addAndMakeVisible(oldNode);
    split->validatePanelSizes();
    split->updateLayout();
    const auto atStart = position == DockPosition::Up || position == DockPosition::Left;
    split->insertPanel(atStart ? 0 : 1, newNode, mode, stacked ? s + titleBarHeight : s);
    addAndMakeVisible(split);
    m_content = split;
    m_dockType = stacked ? HorizontalSplit : VerticalSplit;
    return newNode;
}

// Searches this node and those below it. When a split loses its last part, the loop starts again
// at the root with the split itself as the thing to remove, so emptied splits disappear level by
// level. A split with one part left stays a split.
bool ComponentDock::undock(DockableComponent* panel)
{
    ComponentDock* n = this;
    DockableComponent* x = panel;
    auto removed = false;
    for (;;)
    {
        if (n->isSplit())
        {
            auto* split = n->getSplitPane();
            ComponentDock* holder = nullptr;
            for (auto* child : n->getChildNodes())
            {
                if (child->m_content == x)
                {
                    holder = child;
                    break;
                }
                if (child->m_dockType != Content && child->undock(x))
                    return true;
            }
            if (holder == nullptr)
                return removed;
            // The split's node is remembered, not the holder, which is leaving the split. Toggling
            // the panel back therefore docks it against the whole split.
            x->m_lastDockId = n->m_id;
            holder->setVisible(false);
            split->removePanel(holder);
            if (split->getNumPanels() > 0)
                return true;
            // The emptied structures may hold the component whose handler asked for this (a
            // close button): they go once that handler has returned.
            holder->retireOwnedComponents();
            n = m_root;
            x = split;
            removed = true;
            continue;
        }
        if (n->m_dockType == Tabs)
        {
            auto* pane = n->getTabPane();
            const auto tabRemoved = pane->removeTab(x);
            if (tabRemoved)
                x->m_lastDockId = n->m_id;
            // A pane with one tab left gives way to that tab: of the tabs A and B, undocking B
            // makes the node show A directly. The node keeps its id, so B can still find its way
            // back to it.
            if (pane->getNumTabs() == 1)
                m_root->replaceDock(pane, dynamic_cast<DockableComponent*>(pane->getTabComponents()[0]));
            return removed || tabRemoved;
        }
        return removed;
    }
}

bool ComponentDock::replaceDock(DockableComponent* oldContent, DockableComponent* newContent)
{
    if (oldContent == nullptr || newContent == nullptr)
        return false;
    // The content is set before the type, because the title bar depends on it. The new content has
    // already moved here when the old structures are retired, so a panel that was a tab is out of
    // the pane before the pane is deleted.
    if (m_content == oldContent)
    {
        if (oldContent->getParentComponent() == this)
        {
            oldContent->setVisible(false);
            removeChildComponent(oldContent);
        }
        if (m_listenedPane == oldContent)
        {
            m_listenedPane->removeListener(this);
            m_listenedPane = nullptr;
        }
        setContent(newContent);
        setDockType(Content);
        resized();
        retireOwnedComponents();
        return true;
    }
    if (isSplit())
    {
        for (auto* child : getChildNodes())
            if (child->replaceDock(oldContent, newContent))
                return true;
        return false;
    }
    if (m_dockType == Tabs)
    {
        auto* pane = getTabPane();
        if (!pane->getTabComponents().contains(oldContent))
            return false;
        // Adding first keeps a pane of two tabs from dropping to one, the count at which
        // tabClosed() dissolves it.
        pane->addTab(newContent);
        pane->removeTab(oldContent);
        return true;
    }
    return false;
}

// Does for a tab closed in the pane what undock() does at its end: the last remaining tab takes
// the place of the pane.
void ComponentDock::tabClosed(TabPane* pane, juce::Component*)
{
    // A pane that is going away tells about every tab; there is nothing left to rearrange.
    if (pane->isClosing() || m_root == nullptr)
        return;
    if (pane->getNumTabs() == 1)
        m_root->replaceDock(pane, dynamic_cast<DockableComponent*>(pane->getTabComponents()[0]));
}

ComponentDock* ComponentDock::findDock(int id)
{
    if (m_id == id)
        return this;
    for (auto* child : getChildNodes())
        if (auto* found = child->findDock(id))
            return found;
    return nullptr;
}

// Compares the content of nodes, so a panel that is one of several tabs isn't found by its name;
// the content of its node is the pane.
ComponentDock* ComponentDock::findDockWithContent(juce::String const& dockName)
{
    if (m_content != nullptr && m_content->m_name == dockName)
        return this;
    for (auto* child : getChildNodes())
        if (auto* found = child->findDockWithContent(dockName))
            return found;
    return nullptr;
}

// Content that this node itself shows directly doesn't count, so a root with nothing but the main
// document gives false for it. isShown() makes that comparison separately.
bool ComponentDock::isDocked(DockableComponent* panel)
{
    if (isSplit())
    {
        for (auto* child : getChildNodes())
            if (child->m_content == panel || (child->m_dockType != Content && child->isDocked(panel)))
                return true;
        return false;
    }
    if (m_dockType == Tabs)
        return getTabPane()->getTabComponents().contains(panel);
    return false;
}

bool ComponentDock::isShown(DockableComponent* panel)
{
    if (panel == nullptr)
        return false;
    if (m_root->m_content == panel || m_root->isDocked(panel))
        return true;
    for (auto* window : m_root->m_floatingWindows)
        if (window->getContentComponent() == panel)
            return true;
    return false;
}

// A docked panel is undocked and a floating one loses its window; a panel not shown is first
// offered to the node and position it last had, if that node still exists. While the main document
// stands alone in the root it is neither docked nor floating, so toggling it changes nothing.
void ComponentDock::toggleDockState(DockableComponent* panel, juce::String const& contentName, DockPosition)
{
    // Whether the panel is in the tree decides, not whether it is on screen: an unselected tab
    // is docked though hidden, and docking it again would show it twice.
    if (!isShown(panel))
    {
        if (auto* node = m_root->findDock(panel->m_lastDockId))
        {
            if (node->dock(panel->m_lastPosition, panel, panel->m_lastResizeMode) != nullptr)
                return;
        }
        auto* host = contentName.isNotEmpty() ? m_root->findDockWithContent(contentName) : nullptr;
        (host != nullptr ? host : this)->dock(DockPosition::Floating, panel, ResizeMode::Fixed);
        return;
    }
    if (m_root->isDocked(panel))
    {
        m_root->undock(panel);
        return;
    }
    for (auto it = m_root->m_floatingWindows.rbegin(); it != m_root->m_floatingWindows.rend(); ++it)
    {
        if ((*it)->getContentComponent() == panel)
        {
            auto* window = *it;
            // Deleting the window may change the list, so the function returns at once and doesn't
            // touch the iterator again.
            delete window;
            return;
        }
    }
}

void ComponentDock::paint(juce::Graphics& g)
{
    if (m_titleHeight <= 0)
        return;
    g.setColour(titleBarColour);
    g.fillRect(0, 0, getWidth(), m_titleHeight);
    // The focus line is the lowest pixel row of the title bar. The name keeps 6 pixels free on
    // either side, so a width of 200 leaves 188 for it, and a width below 12 leaves none.
    if (m_hasFocus && getWidth() > 0)
    {
        g.setColour(focusLineColour);
        g.fillRect(0, m_titleHeight - 1, getWidth(), 1);
    }
    if (m_content != nullptr)
    {
        g.setColour(juce::Colours::white);
        g.drawText(m_content->getName(), 6, 0, std::max(getWidth(), 12) - 12, std::max(m_titleHeight, 0),
                   juce::Justification::centredLeft, true);
    }
}

// While its panel is dragged in a window, the node still points to it. The parent check keeps the
// node from moving a panel that now sits elsewhere.
void ComponentDock::resized()
{
    if (m_content != nullptr && m_content->getParentComponent() == this)
        m_content->setBounds(0, m_titleHeight, getWidth(), std::max(0, getHeight() - m_titleHeight));
    if (m_closeButton != nullptr)
        m_closeButton->setBounds(getWidth() - 20, 0, titleBarHeight, titleBarHeight);
}

// Hiding a node hides its panel too, which is how undock() takes a panel off the screen when it
// hides the holder.
void ComponentDock::visibilityChanged()
{
    if (m_content != nullptr && m_content->getParentComponent() == this)
        m_content->setVisible(isVisible());
}

// The nodes around the focused component count as focused as well, not just the innermost.
// Repainting is limited to a change of state, as this runs for focus changes anywhere on the
// desktop.
void ComponentDock::globalFocusChanged(juce::Component* focused)
{
    const auto inside = focused != nullptr && (focused == this || isParentOf(focused));
    if (inside != m_hasFocus)
    {
        m_hasFocus = inside;
        repaint();
    }
}

void ComponentDock::buttonClicked(juce::Button* button)
{
    if (button != m_closeButton.get() || m_content == nullptr)
        return;
    // Undocking can delete this node and its close button; it runs once the click is handled.
    juce::Component::SafePointer<DockableComponent> content(m_content);
    juce::Component::SafePointer<ComponentDock> root(m_root);
    // Weak pointers are captured instead of this, since the panel or the whole tree may be gone
    // when the call runs.
    callAsync(
        [content, root]
        {
            if (content != nullptr && root != nullptr)
                root->undock(content.getComponent());
        });
}

// Moves the structures to a second list that handleAsyncUpdate() empties from the message loop.
// Until then pointers to them stay valid, so the calling handler can finish; if the node goes
// first, its destructor frees them.
void ComponentDock::retireOwnedComponents()
{
    while (!m_ownedComponents.isEmpty())
        m_retiredComponents.add(m_ownedComponents.removeAndReturn(0));
    triggerAsyncUpdate();
}

void ComponentDock::handleAsyncUpdate()
{
    m_retiredComponents.clear(true);
}

// The layout is the fallback for a saved one that can't be read or has nothing usable left.
void ComponentDock::setDefaultLayout(std::unique_ptr<juce::XmlElement> layout)
{
    m_defaultLayout = std::move(layout);
}

// Drop targets ---------------------------------------------------------------------------------

void ComponentDock::createDockButton(juce::Point<int> centre, bool local, DockPosition position)
{
    auto* button = new IconButton(juce::String(), juce::String());
    const auto direction = directionName(position);
    // The name carries meaning: completeDock() tells edge targets from local ones by its
    // beginning, positionOfButton() reads the direction from its end, and updateDockOptions()
    // removes local buttons by their full names.
    button->setName((local ? "localDock" : "mainDock") + direction);
    const auto glyph = position == DockPosition::Left    ? FontAwesomeIcons::CARET_LEFT
                       : position == DockPosition::Right ? FontAwesomeIcons::CARET_RIGHT
                       : position == DockPosition::Up    ? FontAwesomeIcons::CARET_UP
                       : position == DockPosition::Down  ? FontAwesomeIcons::CARET_DOWN
                                                         : FontAwesomeIcons::FOLDER;
    button->setIconText(juce::String(glyph));
    // The local buttons form a cross, so a button is joined on the side that faces the middle: the
    // Left one on its right. The middle one is joined on four sides, 1 + 2 + 4 + 8 = 15, and edge
    // targets stand alone with 0.
    int edges = 0;
    if (direction == "Center")
        edges = 15;
    else if (local)
        edges = position == DockPosition::Left    ? juce::Button::ConnectedOnRight
                : position == DockPosition::Right ? juce::Button::ConnectedOnLeft
                : position == DockPosition::Up    ? juce::Button::ConnectedOnBottom
                                                  : juce::Button::ConnectedOnTop;
    button->setConnectedEdges(edges);
    button->setBounds(centre.x - m_dockButtonSize.x / 2, centre.y - m_dockButtonSize.y / 2, m_dockButtonSize.x,
                      m_dockButtonSize.y);
    if (!local)
        moveClearOfCloseButtons(*button, position);
    addAndMakeVisible(button);
    m_dockButtons.add(button);
}

void ComponentDock::moveClearOfCloseButtons(juce::Component& button, DockPosition position)
{
    // An edge target over a panel's close box would hide it: it moves along its edge past it.
    std::vector<juce::Rectangle<int>> closeBoxes;
    // A std::function is used because the lambda calls itself to reach nested nodes. The boxes are
    // converted to this node's coordinates, in which the button is placed.
    std::function<void(juce::Component&)> collect = [&](juce::Component& component)
    {
        for (auto* child : component.getChildren())
        {
            if (auto* node = dynamic_cast<ComponentDock*>(child))
                if (auto* close = node->getCloseButton(); close != nullptr && close->isVisible())
                    closeBoxes.push_back(getLocalArea(node, close->getBounds()));
            collect(*child);
        }
    };
    collect(*this);
    const bool alongHeight = position == DockPosition::Left || position == DockPosition::Right;
    // A move can land on another close box, so the test is repeated, with a limit that ends the
    // loop. For a Left target, a box ending at y 220 sends the button to y 224; for an Up target
    // 40 wide, a box starting at x 700 sends it to x 656.
    for (size_t attempt = 0; attempt <= closeBoxes.size(); ++attempt)
    {
        const auto hit = std::find_if(closeBoxes.begin(), closeBoxes.end(),
                                      [&button](const auto& box) { return box.intersects(button.getBounds()); });
        if (hit == closeBoxes.end())
            return;
        if (alongHeight)
            button.setTopLeftPosition(button.getX(), hit->getBottom() + 4);
        else
            button.setTopLeftPosition(hit->getX() - 4 - button.getWidth(), button.getY());
    }
}

void ComponentDock::removeDockButton(juce::String const& name)
{
    for (int i = 0; i < m_dockButtons.size(); ++i)
    {
        if (m_dockButtons[i]->getName() == name)
        {
            m_dockButtons.remove(i, true);
            return;
        }
    }
}

// The remembered target has to go with the buttons: updateDockOptions() builds no local buttons
// while the node under the pointer equals m_localTarget.
void ComponentDock::clearDockButtons()
{
    m_dockButtons.clear(true);
    m_localTarget = nullptr;
}

// Called for the mouse moves of a drag. The four edge targets are made once per drag, while the
// local ones follow the node under the pointer. The toggle state marks the button under the
// pointer and is what completeDock() reads on release.
ComponentDock* ComponentDock::updateDockOptions(DockableComponent* panel, juce::Point<int> screenPosition)
{
    if (m_dockButtons.isEmpty())
    {
        createDockButton({24, getHeight() / 2}, false, DockPosition::Left);
        createDockButton({getWidth() - 24, getHeight() / 2}, false, DockPosition::Right);
        createDockButton({getWidth() / 2, 24}, false, DockPosition::Up);
        createDockButton({getWidth() / 2, getHeight() - 24}, false, DockPosition::Down);
    }
    for (auto* button : m_dockButtons)
        button->setToggleState(button->getScreenBounds().contains(screenPosition), juce::dontSendNotification);

    auto* under = getComponentAt(getLocalPoint(nullptr, screenPosition));
    // Over a button the present target is kept. The drop buttons are children of this node, so
    // searching upwards from one would miss the node it stands for and remove the buttons just as
    // the user reaches them.
    if (dynamic_cast<IconButton*>(under) != nullptr)
        return m_localTarget.getComponent();
    ComponentDock* candidate = nullptr;
    // Climbs from the component under the pointer to the nearest node, stopping at this one.
    // Ending on a split means the pointer is between panels, where there is nothing local to dock
    // to.
    for (auto* c = under; c != nullptr && candidate == nullptr; c = c == this ? nullptr : c->getParentComponent())
        candidate = dynamic_cast<ComponentDock*>(c);
    if (candidate != nullptr && candidate->isSplit())
        candidate = nullptr;
    if (candidate == m_localTarget.getComponent())
        return candidate;

    for (const auto* name : {"localDockLeft", "localDockRight", "localDockUp", "localDockDown", "localDockCenter"})
        removeDockButton(name);
    if (candidate != nullptr && candidate->m_content != panel && candidate->m_content != nullptr)
    {
        const auto c = candidate->getScreenBounds().getCentre() - getScreenPosition();
        const auto& allowed = candidate->m_content->m_allowedPositions;
        // The buttons lie one button size apart around the node's centre. With a centre of (400,
        // 300) and buttons of 40 by 40, Left is centred on (360, 300) and Down on (400, 340).
        // Positions that the content doesn't allow are left out.
        const auto offer = [&](DockPosition position, juce::Point<int> at)
        {
            if (allowed.count(position) != 0)
                createDockButton(at, true, position);
        };
        offer(DockPosition::Left, {c.x - m_dockButtonSize.x, c.y});
        offer(DockPosition::Right, {c.x + m_dockButtonSize.x, c.y});
        offer(DockPosition::Up, {c.x, c.y - m_dockButtonSize.y});
        offer(DockPosition::Down, {c.x, c.y + m_dockButtonSize.y});
        offer(DockPosition::Center, c);
    }
    m_localTarget = candidate;
    return candidate;
}

// Returns false when the mouse was released over no target, which finishDrag() takes as a wish to
// leave the panel floating.
bool ComponentDock::completeDock(DockableComponent* panel)
{
    IconButton* chosen = nullptr;
    for (auto* button : m_dockButtons)
    {
        if (button->getToggleState())
        {
            chosen = button;
            break;
        }
    }
    auto docked = false;
    if (chosen != nullptr)
    {
        const auto name = chosen->getName();
        const auto position = positionOfButton(name);
        auto* target = name.startsWith("mainDock") ? this : m_localTarget.getComponent();
        // A local target that has gone takes nothing: the panel stays in its window rather than
        // being undocked with nowhere to go.
        if (target != nullptr)
        {
            // The panel leaves its old place first, so that it isn't in the tree twice. undock()
            // puts off its deletions, so the target pointer can still be used on the next line.
            undock(panel);
            docked = target->dock(position, panel, ResizeMode::Fixed) != nullptr;
        }
    }
    clearDockButtons();
    return docked;
}

// On a successful drop the window is deleted and the caller's pointer set to null, so it can't be
// used afterwards; otherwise the window stays and the pointer with it.
void ComponentDock::finishDrag(DockableComponent* panel, FloatingDockWindow*& window)
{
    window->setAlpha(1.0f);
    if (completeDock(panel))
    {
        delete window;
        window = nullptr;
        return;
    }
    // Released in the open: the panel stays in its window and leaves the tree once the mouse
    // handler has returned.
    juce::Component::SafePointer<DockableComponent> released(panel);
    callAsync(
        [this, released]
        {
            if (released == nullptr)
                return;
            undock(released.getComponent());
            released->setVisible(true);
        });
}

// Tearing out moves the panel to a window, but this node stays in the tree and keeps m_content
// until finishDrag() has undocked it. The threshold keeps a plain click on the title bar from
// starting a drag.
void ComponentDock::mouseDrag(juce::MouseEvent const& e)
{
    // The root's content is the main document, which has nowhere to go if torn out.
    if (m_root == this || m_content == nullptr)
        return;
    if (m_dragWindow == nullptr)
    {
        if (juce::roundToInt(e.getPosition().toFloat().getDistanceFrom(e.getMouseDownPosition().toFloat())) <
            dragThreshold)
            return;
        m_dragOffset = e.getPosition();
        m_dragWindow = FloatingDockWindow::tearOut(m_root, m_content, e.getScreenPosition(), m_dragOffset);
        return;
    }
    // The offset stored at the start keeps the window at the same spot under the pointer: a
    // pointer at (500, 300) with an offset of (60, 10) puts it at (440, 290).
    m_dragWindow->setTopLeftPosition(e.getScreenPosition() - m_dragOffset);
    m_root->updateDockOptions(m_content, e.getScreenPosition());
}

void ComponentDock::mouseUp(juce::MouseEvent const&)
{
    if (m_dragWindow == nullptr)
        return;
    auto* window = m_dragWindow;
    // The member is cleared before finishDrag(), which may delete the window, so that the next
    // drag starts afresh.
    m_dragWindow = nullptr;
    m_root->finishDrag(m_content, window);
}

// The saved layout -----------------------------------------------------------------------------

std::unique_ptr<juce::XmlElement> ComponentDock::createStateXml()
{
    // The tree is written before the floating windows, because buildFromState() takes the first
    // child of MAIN as the tree.
    auto main = std::make_unique<juce::XmlElement>("MAIN");
    addXmlNode(main.get());
    for (auto* window : m_floatingWindows)
    {
        auto* panel = dynamic_cast<DockableComponent*>(window->getContentComponent());
        if (panel == nullptr)
            continue; // closed, waiting to be deleted
        auto* floating = main->createNewChildElement("FLOATING");
        floating->setAttribute("NAME", panel->m_name);
        floating->setAttribute("POSITION", window->getWindowStateAsString());
    }
    return main;
}

void ComponentDock::addXmlNode(juce::XmlElement* parent)
{
    std::unique_ptr<juce::XmlElement> element;
    if (isSplit())
    {
        element =
            std::make_unique<juce::XmlElement>(m_dockType == HorizontalSplit ? "HORIZONTAL-SPLIT" : "VERTICAL-SPLIT");
        for (auto* child : getChildNodes())
            child->addXmlNode(element.get());
    }
    else if (m_dockType == Tabs)
    {
        element = std::make_unique<juce::XmlElement>("TABS");
        const auto tabs = getTabPane()->getTabComponents();
        // Tabs are written last first, so A, B, C stand in the file as C, B, A. dockXmlNode()
        // counts on that when it adds them back, while SELECTEDINDEX refers to the order on
        // screen.
        for (int i = tabs.size(); --i >= 0;)
            if (auto* panel = dynamic_cast<DockableComponent*>(tabs[i]))
                element->createNewChildElement("CONTENT")->setAttribute("NAME", panel->m_name);
        element->setAttribute("SELECTEDINDEX", getTabPane()->getSelectedIndex());
    }
    else
    {
        element = std::make_unique<juce::XmlElement>("CONTENT");
        element->setAttribute("NAME", m_content != nullptr ? m_content->m_name : juce::String());
    }
    element->setAttribute("RESIZE-MODE", static_cast<int>(m_resizeMode));
    element->setAttribute("WIDTH", getWidth());
    element->setAttribute("HEIGHT", getHeight());
    parent->addChildElement(element.release());
}

// An element other than MAIN leaves the present layout untouched. Otherwise the layout is first
// cleaned against the known panel names and the name of the main document.
void ComponentDock::loadStateFromXml(juce::XmlElement const* element)
{
    if (element == nullptr || element->getTagName() != "MAIN")
        return;
    std::map<juce::String, void const*> names;
    for (const auto& entry : m_registeredPanels)
        names[entry.first] = entry.second;
    const auto mainName = m_mainContent != nullptr ? m_mainContent->m_name : juce::String();
    auto clean = DockingState::clean(*element, names, mainName);
    // If nothing usable is left, the default layout is tried, unless it is the very element that
    // just failed. After that comes an empty MAIN, which leaves the main document alone, so
    // buildFromState() has something to build in each case.
    if (clean == nullptr && m_defaultLayout != nullptr && m_defaultLayout.get() != element)
        clean = DockingState::clean(*m_defaultLayout, names, mainName);
    if (clean == nullptr)
        clean = std::make_unique<juce::XmlElement>("MAIN");
    buildFromState(*clean);
}

// False means that the data couldn't be read, even though the default layout has then been loaded.
// True means that it was read, not that its layout was used, as loadStateFromXml() may still fall
// back.
bool ComponentDock::loadStateFromData(void const* data, std::size_t size, std::string& error)
{
    const auto state = DockingState::read(data, size, error);
    if (state == nullptr)
    {
        if (m_defaultLayout != nullptr)
            loadStateFromXml(m_defaultLayout.get());
        return false;
    }
    loadStateFromXml(state.get());
    return true;
}

bool ComponentDock::loadStateFromText(juce::String const& text, std::string& error)
{
    const auto utf8 = text.toStdString();
    return loadStateFromData(utf8.data(), utf8.size(), error);
}

// Takes the old tree and the floating windows down before building anew. Panels that the layout
// doesn't name are then no longer shown, but stay registered for a later layout.
void ComponentDock::buildFromState(juce::XmlElement const& clean)
{
    if (m_content != nullptr && m_content != m_mainContent && m_content->getParentComponent() == this)
        removeChildComponent(m_content);
    m_content = nullptr;
    if (m_listenedPane != nullptr)
        m_listenedPane->removeListener(this);
    m_listenedPane = nullptr;
    clearDockButtons();
    // The old structures go once the caller's event has been handled; the panels leave them now.
    retireOwnedComponents();
    closeFloatingWindows();
    // dockXmlNode() recognises the main document by the root's m_content, so this has to be in
    // place before the tree is built. It is also what remains if the layout yields no tree.
    setContent(m_mainContent);
    setDockType(Content);

    std::unique_ptr<ComponentDock> top;
    if (auto* first = clean.getFirstChildElement())
        top = dockXmlNode(first);
    if (top != nullptr)
    {
        // top is a temporary node. Its structures change owner here, as they would otherwise be
        // deleted with it at the end of this function.
        while (!top->m_ownedComponents.isEmpty())
            m_ownedComponents.add(top->m_ownedComponents.removeAndReturn(0));
        setContent(top->m_content);
        setDockType(top->m_dockType);
        if (m_dockType == Tabs)
            listenTo(getTabPane());
    }
    for (auto* child : clean.getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("FLOATING"))
            continue;
        const auto found = m_registeredPanels.find(child->getStringAttribute("NAME"));
        if (found == m_registeredPanels.end())
            continue;
        auto* window = new FloatingDockWindow(this, found->second);
        const auto position = child->getStringAttribute("POSITION");
        // Without a saved position, or with one that can't be restored, the window is centred at
        // the panel's present size.
        if (position.isEmpty() || !window->restoreWindowStateFromString(position))
            window->centreWithSize(found->second->getWidth(), found->second->getHeight() + titleBarHeight);
        window->setVisible(true);
        juce::Component::SafePointer<FloatingDockWindow> shown(window);
        callAsync(
            [shown]
            {
                if (shown != nullptr)
                    shown->toFront(false);
            });
    }
    if (m_content != nullptr)
    {
        m_content->setBounds(0, m_titleHeight, getWidth(), std::max(0, getHeight() - m_titleHeight));
        m_content->setSize(getWidth(), getHeight());
        // This comes after the full size above, so that the content ends up below the title bar.
        resized();
    }
}

// Builds a node and, for a split, the nodes below it. Null stands for an unknown tag or an
// unregistered panel; a split leaves out such a child and keeps the others, so a missing panel
// doesn't spoil the rest of the layout.
std::unique_ptr<ComponentDock> ComponentDock::dockXmlNode(juce::XmlElement const* element)
{
    if (element == nullptr)
        return nullptr;
    const auto mode = static_cast<ResizeMode>(element->getIntAttribute("RESIZE-MODE", 0) == 0 ? 0 : 1);
    const auto tag = element->getTagName();
    std::unique_ptr<ComponentDock> node;
    if (tag == "HORIZONTAL-SPLIT" || tag == "VERTICAL-SPLIT")
    {
        const auto horizontal = tag == "HORIZONTAL-SPLIT";
        auto* split = new SplitPane(horizontal ? SplitPane::Horizontal : SplitPane::Vertical);
        node = std::make_unique<ComponentDock>(split, m_root, horizontal ? HorizontalSplit : VerticalSplit, mode);
        node->setSize(element->getIntAttribute("WIDTH"), element->getIntAttribute("HEIGHT"));
        node->m_ownedComponents.add(split);
        for (auto* child : element->getChildIterator())
        {
            auto childNode = dockXmlNode(child);
            if (childNode == nullptr)
                continue;
            auto* owned = node->own(childNode.release());
            // The length is the child's saved extent along the split plus half a splitter in whole
            // pixels: a child 300 wide with a splitter of 6 gives 303. The recursive call has
            // already set the child's size.
            const auto length = static_cast<float>(horizontal ? owned->getHeight() : owned->getWidth()) +
                                static_cast<float>(split->m_splitterThickness / 2);
            split->m_panels.push_back({owned, owned->m_resizeMode, length, length});
            owned->setVisible(true);
            split->addAndMakeVisible(owned);
        }
    }
    else if (tag == "TABS")
    {
        auto* pane = new TabPane();
        node = std::make_unique<ComponentDock>(pane, m_root, Tabs, mode);
        node->m_ownedComponents.add(pane);
        pane->m_root = m_root;
        for (auto* child : element->getChildIterator())
        {
            if (!child->getTagName().equalsIgnoreCase("CONTENT"))
                continue;
            // The main document is found as well: it becomes a tab when a panel is docked on it.
            const auto name = child->getStringAttribute("NAME");
            const auto found = m_root->m_registeredPanels.find(name);
            // The main document is looked for first, through the root's content, so it is found
            // even if it was never registered by docking.
            if (m_root->m_content != nullptr && name == m_root->m_content->m_name)
                pane->addTab(m_root->m_content);
            else if (found != m_root->m_registeredPanels.end())
                pane->addTab(found->second);
        }
        const auto selected = element->getIntAttribute("SELECTEDINDEX", 0);
        const auto tabs = pane->getTabComponents();
        // The tabs, added last first into a pane without width, now stand in their saved order;
        // selecting must not move the selected one to the front.
        pane->setSelectedTab(selected >= 0 && selected < tabs.size() ? tabs[selected] : nullptr, true);
    }
    else if (tag == "CONTENT")
    {
        const auto name = element->getStringAttribute("NAME");
        DockableComponent* content = nullptr;
        if (m_root->m_content != nullptr && name == m_root->m_content->m_name)
            content = m_root->m_content;
        else if (const auto found = m_root->m_registeredPanels.find(name); found != m_root->m_registeredPanels.end())
            content = found->second;
        if (content == nullptr)
            return nullptr;
        node = std::make_unique<ComponentDock>(content, m_root, Content, mode);
    }
    else
    {
        return nullptr;
    }
    node->setSize(element->getIntAttribute("WIDTH"), element->getIntAttribute("HEIGHT"));
    // The branches that reach this point have made a node with content, so m_content is not null
    // here. A parent split reads the size of the returned node for the length of its part.
    node->m_content->setSize(node->getWidth(), node->getHeight());
    return node;
}

} // namespace velmor::ui
