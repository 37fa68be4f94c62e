/*
 * Builds a menu tree from the top down: each public adder makes a node of one kind, gives it to
 * this node's owned array and returns it, so a caller can go on adding below it. Deleting a node
 * deletes its subtree, so returned pointers die with their parent.
 */
#include "gui/menus/AbstractMenuItem.h"

namespace velmor::ui
{

AbstractMenuItem::AbstractMenuItem(int kind, int id, juce::String const& text) : m_id(id), m_text(text), m_kind(kind) {}

AbstractMenuItem* AbstractMenuItem::add(AbstractMenuItem* child)
{
    return m_children.add(child);
}

AbstractMenuItem* AbstractMenuItem::addSubMenu(juce::String const& name)
{
    return add(new AbstractMenuItem(kindSubMenu, 0, name));
}

AbstractMenuItem* AbstractMenuItem::addCustomItem(int id, juce::String const& text)
{
    return add(new AbstractMenuItem(kindCustom, id, text));
}

AbstractMenuItem* AbstractMenuItem::addCommand(int commandId)
{
    // The text stays empty because the entry's name comes from the command manager, by this id.
    return add(new AbstractMenuItem(kindCommand, commandId, {}));
}

AbstractMenuItem* AbstractMenuItem::addSeparator()
{
    return add(new AbstractMenuItem(kindSeparator, 0, {}));
}

AbstractMenuItem* AbstractMenuItem::addSectionHeader(juce::String const& text)
{
    return add(new AbstractMenuItem(kindSectionHeader, 0, text));
}

AbstractMenuItem* AbstractMenuItem::addDynamic(juce::String const& key)
{
    auto* item = add(new AbstractMenuItem(kindDynamic, 0, {}));
    item->m_dynamicKey = key;
    return item;
}

} // namespace velmor::ui
