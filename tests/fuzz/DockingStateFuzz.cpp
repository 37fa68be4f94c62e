// Reads the input as a saved docking layout and reduces it to what a dock tree can place, for five
// known panels. A refused document must say why; a cleaned one must place the main document, every
// panel at most once, sizes in range and no deeper than the limit, and cleaning it again must
// change nothing.
#include "gui/docking/DockingState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

using velmor::ui::DockingState;

namespace
{
const char* const names[] = {"Wizard", "Level Meter", "Correlation Meter", "Time Display", "Spectrum Analyzer"};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkNode(juce::XmlElement const& node, int depth, std::multiset<juce::String>& placed)
{
    check(depth <= DockingState::maxDepth);
    const auto tag = node.getTagName();
    check(tag == "HORIZONTAL-SPLIT" || tag == "VERTICAL-SPLIT" || tag == "TABS" || tag == "CONTENT");
    const auto width = node.getIntAttribute("WIDTH", -1);
    const auto height = node.getIntAttribute("HEIGHT", -1);
    check(width >= 0 && width <= DockingState::maxLength && height >= 0 && height <= DockingState::maxLength);
    const auto mode = node.getIntAttribute("RESIZE-MODE", -1);
    check(mode == 0 || mode == 1);
    if (tag == "CONTENT")
    {
        placed.insert(node.getStringAttribute("NAME"));
        return;
    }
    check(node.getNumChildElements() > 0);
    if (tag == "TABS")
    {
        check(node.getNumChildElements() > 1);
        const auto selected = node.getIntAttribute("SELECTEDINDEX", -2);
        check(selected >= -1 && selected < node.getNumChildElements());
        for (auto* tab : node.getChildIterator())
            placed.insert(tab->getStringAttribute("NAME"));
        return;
    }
    for (auto* child : node.getChildIterator())
        checkNode(*child, depth + 1, placed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto main = DockingState::read(data, size, error);
    if (main == nullptr)
    {
        check(!error.empty());
        return 0;
    }
    check(main->getTagName() == "MAIN");
    std::map<juce::String, void const*> panels;
    for (const auto* name : names)
        panels[name] = name;
    // Two names for one panel, as after a panel was renamed.
    panels["Levels"] = names[1];
    const auto clean = DockingState::clean(*main, panels, "Wizard");
    if (clean == nullptr)
        return 0;
    std::multiset<juce::String> placed;
    auto* tree = clean->getFirstChildElement();
    check(tree != nullptr);
    checkNode(*tree, 1, placed);
    for (auto* child : clean->getChildIterator())
    {
        if (child == tree)
            continue;
        check(child->getTagName() == "FLOATING");
        placed.insert(child->getStringAttribute("NAME"));
    }
    check(placed.count("Wizard") == 1);
    check(placed.count("Level Meter") + placed.count("Levels") <= 1);
    for (const auto& name : placed)
        check(panels.count(name) == 1 && placed.count(name) == 1);
    const auto again = DockingState::clean(*clean, panels, "Wizard");
    check(again != nullptr && again->isEquivalentTo(clean.get(), false));
    return 0;
}
