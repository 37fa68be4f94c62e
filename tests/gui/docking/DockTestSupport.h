#pragma once

// A dock tree of five panels as the main window builds one: the document and four analyzers, with
// a compact text form of a tree for exact comparisons.

#include "gui/docking/ComponentDock.h"
#include "gui/docking/FloatingDockWindow.h"
#include "gui/docking/SplitPane.h"
#include "gui/docking/TabPane.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
class TestPanel : public velmor::ui::DockableComponent
{
public:
    TestPanel(juce::String const& dockName, juce::String const& title, int width, int height)
    {
        m_name = dockName;
        setName(title);
        setSize(width, height);
    }
    void paint(juce::Graphics& g) override { g.fillAll(m_colour); }
    juce::Colour m_colour{0xff23262d};
};

/** Runs the message loop until the condition holds or the rounds are used up. */
template <typename Condition> bool pumpUntil(Condition condition, int rounds = 2000)
{
    for (auto i = 0; i < rounds && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return condition();
}

/** Runs the message loop briefly, so that deferred calls and updates have run. */
inline void settle()
{
    for (auto i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
}

/** "Document" is the main document; the four analyzers are docked once, as the owner does before
    it loads a layout. The panels outlive the root. */
struct FivePanels
{
    FivePanels()
    {
        document.setSize(1000, 800);
        root = std::make_unique<velmor::ui::ComponentDock>();
        root->setSize(1000, 800);
        root->setContent(&document);
        root->setDockType(velmor::ui::ComponentDock::Content);
        // The default arrangement: meters at the right, analyzers below the document.
        auto* meters = root->dock(velmor::ui::DockPosition::Right, &level, velmor::ui::ResizeMode::Fixed);
        meters->dock(velmor::ui::DockPosition::Down, &correlation, velmor::ui::ResizeMode::Fixed);
        auto* time = root->dock(velmor::ui::DockPosition::Down, &timeDisplay, velmor::ui::ResizeMode::Fixed);
        time->dock(velmor::ui::DockPosition::Center, &spectrum, velmor::ui::ResizeMode::Fixed);
    }

    ~FivePanels() { root.reset(); }

    std::vector<TestPanel*> panels() { return {&document, &level, &correlation, &timeDisplay, &spectrum}; }

    TestPanel document{"Wizard", "Cleaning Wizard", 1000, 800};
    TestPanel level{"Level Meter", "Level Meter", 140, 300};
    TestPanel correlation{"Correlation Meter", "Correlation Meter", 140, 200};
    TestPanel timeDisplay{"Time Display", "Time Display", 400, 160};
    TestPanel spectrum{"Spectrum Analyzer", "Spectrum Analyzer", 400, 160};
    std::unique_ptr<velmor::ui::ComponentDock> root;
};

/** The tree as text: C(name), T<selected>(names in strip order), H[...] or V[...], each with its
    resize mode (f or s); floating windows follow as F(name). */
inline std::string describe(velmor::ui::ComponentDock& node)
{
    const std::string mode = node.getResizeMode() == velmor::ui::ResizeMode::Fixed ? "f" : "s";
    std::string text;
    switch (node.getDockType())
    {
    case velmor::ui::ComponentDock::Content:
        text = "C(" + node.getContent()->m_name.toStdString() + ")";
        break;
    case velmor::ui::ComponentDock::Tabs:
    {
        auto* pane = node.getTabPane();
        text = "T" + std::to_string(pane->getSelectedIndex()) + "(";
        const auto tabs = pane->getTabComponents();
        for (int i = 0; i < tabs.size(); ++i)
            text += (i > 0 ? "," : "") + dynamic_cast<velmor::ui::DockableComponent*>(tabs[i])->m_name.toStdString();
        text += ")";
        break;
    }
    default:
    {
        text = node.getDockType() == velmor::ui::ComponentDock::HorizontalSplit ? "H[" : "V[";
        const auto children = node.getChildNodes();
        for (int i = 0; i < children.size(); ++i)
            text += (i > 0 ? "," : "") + describe(*children[i]);
        text += "]";
    }
    }
    text += mode;
    if (&node == node.getRoot())
        for (auto* window : node.getFloatingWindows())
            if (auto* panel = dynamic_cast<velmor::ui::DockableComponent*>(window->getContentComponent()))
                text += " F(" + panel->m_name.toStdString() + ")";
    return text;
}
} // namespace zelvane::test
