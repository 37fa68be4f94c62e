#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** One node of a menu tree that no menu widget knows about; AutoMenuModel turns trees into
    pop-up menus. */
class AbstractMenuItem
{
public:
    enum Kind
    {
        kindNode = 0,    ///< a new item's kind; becomes a sub-menu like kindSubMenu
        kindCommand = 1, ///< an entry of the command manager, with the command's name and state
        kindSubMenu = 2, ///< a sub-menu titled with the text
        kindSeparator = 3,
        kindSectionHeader = 4,
        kindDynamic = 5, ///< replaced by what the owner makes for the dynamic key when the menu opens
        kindCustom = 6   ///< a plain entry that returns the id when chosen
    };

    AbstractMenuItem() = default;
    AbstractMenuItem(int kind, int id, juce::String const& text);
    AbstractMenuItem(AbstractMenuItem const&) = delete;
    AbstractMenuItem& operator=(AbstractMenuItem const&) = delete;

    AbstractMenuItem* addSubMenu(juce::String const& name);
    AbstractMenuItem* addCustomItem(int id, juce::String const& text);
    AbstractMenuItem* addCommand(int commandId);
    AbstractMenuItem* addSeparator();
    AbstractMenuItem* addSectionHeader(juce::String const& text);
    AbstractMenuItem* addDynamic(juce::String const& key);

    int m_id = 0;
    juce::String m_text;
    juce::String m_dynamicKey;
    int m_kind = kindNode;
    juce::OwnedArray<AbstractMenuItem> m_children;

private:
    AbstractMenuItem* add(AbstractMenuItem* child);
};

} // namespace velmor::ui
