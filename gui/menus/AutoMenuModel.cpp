/*
 * Turns the tree under m_root into JUCE menus: the root's children give the bar's titles, and the
 * child at the chosen index is walked recursively to fill its pop-up. Dynamic nodes are expanded
 * during that walk through a virtual hook, so their items are made afresh for each menu built.
 */
#include "gui/menus/AutoMenuModel.h"

namespace velmor::ui
{

juce::StringArray AutoMenuModel::getMenuBarNames()
{
    juce::StringArray names;
    if (m_root == nullptr)
        return names;
    for (auto* child : m_root->m_children)
    {
        // Each child adds one name, even an empty one, so a title's position matches the child
        // index used by getMenuForIndex.
        if (child->m_kind == AbstractMenuItem::kindSubMenu)
            names.add(child->m_text);
        else
            names.add(m_commandManager != nullptr ? m_commandManager->getNameOfCommand(child->m_id) : juce::String());
    }
    return names;
}

juce::PopupMenu AutoMenuModel::getMenuForIndex(int index, juce::String const&)
{
    juce::PopupMenu menu;
    // OwnedArray gives null for an index out of range and addToMenu ignores null, so a bad index
    // yields an empty menu.
    if (m_root != nullptr)
        addToMenu(menu, m_root->m_children[index]);
    return menu;
}

bool AutoMenuModel::createDynamicItems(AbstractMenuItem*, juce::String const&)
{
    return false;
}

void AutoMenuModel::addToMenu(juce::PopupMenu& menu, AbstractMenuItem* item)
{
    if (item == nullptr)
        return;
    for (auto* child : item->m_children)
    {
        switch (child->m_kind)
        {
        case AbstractMenuItem::kindCommand:
            // The framework dereferences the manager and asserts on id 0.
            if (m_commandManager != nullptr && child->m_id != 0 &&
                m_commandManager->getCommandForID(child->m_id) != nullptr)
                menu.addCommandItem(m_commandManager, child->m_id);
            break;
        case AbstractMenuItem::kindSeparator:
            menu.addSeparator();
            break;
        case AbstractMenuItem::kindSectionHeader:
            menu.addSectionHeader(child->m_text);
            break;
        case AbstractMenuItem::kindDynamic:
        {
            // A temporary parent for the produced items. The recursion puts them straight into
            // menu, at this node's place and with no extra level, before the parent deletes them
            // at the end of the block.
            AbstractMenuItem produced;
            if (createDynamicItems(&produced, child->m_dynamicKey))
                addToMenu(menu, &produced);
            break;
        }
        case AbstractMenuItem::kindCustom:
            menu.addItem(child->m_id, child->m_text, true, false);
            // Nested calls share this list, so ids from sub-menus land in it too, in walking
            // order.
            m_customItemIds.add(child->m_id);
            break;
        case AbstractMenuItem::kindNode:
        case AbstractMenuItem::kindSubMenu:
        {
            juce::PopupMenu subMenu;
            // Filled first, because addSubMenu takes the menu by value and later additions would
            // be lost.
            addToMenu(subMenu, child);
            menu.addSubMenu(child->m_text, subMenu, true);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace velmor::ui
