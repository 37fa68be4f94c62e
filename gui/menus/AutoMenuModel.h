#pragma once

#include "gui/menus/AbstractMenuItem.h"

#include <memory>

namespace velmor::ui
{

/** A menu bar over a tree of AbstractMenuItem: the root's children are the bar's titles, each
    child's subtree its menu. Command entries come from the command manager; an owner fills
    dynamic items when a menu opens. */
class AutoMenuModel : public juce::MenuBarModel
{
public:
    AutoMenuModel() = default;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int index, juce::String const& name) override;
    /** Command entries are performed by the command manager and custom entries by whoever
        showed the menu, so there is nothing to do here. */
    void menuItemSelected(int, int) override {}

    /** Appends the items for key to target; returns true when it added any. */
    virtual bool createDynamicItems(AbstractMenuItem* target, juce::String const& key);

    /** Appends the children of item (not item itself) to menu. Command entries need the
        command manager; without one, or for ids it does not know, they are left out. */
    void addToMenu(juce::PopupMenu& menu, AbstractMenuItem* item);

    std::unique_ptr<AbstractMenuItem> m_root;
    /** The ids of the custom entries added, in order; the owner clears it before building. */
    juce::Array<int> m_customItemIds;
    juce::ApplicationCommandManager* m_commandManager = nullptr;
};

} // namespace velmor::ui
