/*
 * Builds the popup menu and, alongside it, a map from item id to what that item stands for. The
 * constructor does all the work in order: built-in processors by group, the known plug-ins, then
 * the recently used ones, which are matched against the same snapshot of known plug-ins. Once the
 * menu has returned an id, getChoice answers from the map alone.
 */
#include "chain/editor/AddProcessorMenu.h"

#include "chain/editor/PlugInMenuBuilder.h"
#include "chain/editor/RecentPlugInsList.h"
#include "chain/factory/ProcessorFactory.h"
#include "core/localization/TranslatedText.h"
#include "gui/menus/AutoMenuModel.h"

#include <algorithm>
#include <tuple>
#include <vector>

using velmor::translatedText;

using velmor::ui::AbstractMenuItem;
using velmor::ui::AutoMenuModel;

namespace velmor::audio
{

namespace
{
/** An ordinary menu entry that has a tooltip. */
class DescribedItem : public juce::PopupMenu::CustomComponent, public juce::SettableTooltipClient
{
public:
    DescribedItem(const juce::String& text, const juce::String& tooltip) : m_text(text) { setTooltip(tooltip); }

    void getIdealSize(int& width, int& height) override
    {
        // The text is no separator (false), and -1 sets no standard height, leaving the size to
        // the look-and-feel.
        getLookAndFeel().getIdealPopupMenuItemSize(m_text, false, -1, width, height);
    }

    void paint(juce::Graphics& g) override
    {
        // A custom component replaces the menu's own drawing, so the row is painted here as an
        // active item without tick, submenu arrow, shortcut or icon.
        getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, true, isItemHighlighted(), false, false, m_text,
                                           {}, nullptr, nullptr);
    }

private:
    juce::String m_text;
};

/** The rows the add menu offers in one group, in menu order. */
std::vector<const velmor::audio::ProcessorType*> menuRows(velmor::audio::MenuGroup group)
{
    std::vector<const velmor::audio::ProcessorType*> rows;
    // The reference matters: the stored pointers must point into the table, not at a loop copy.
    for (const auto& type : velmor::audio::processorTypeTable)
        if (type.menu.group == group)
            rows.push_back(&type);
    // Section decides first, then order: (1, 9) comes before (2, 1). Rows equal in both have no
    // guaranteed order.
    std::sort(rows.begin(), rows.end(),
              [](const auto* a, const auto* b)
              { return std::tie(a->menu.section, a->menu.order) < std::tie(b->menu.section, b->menu.order); });
    return rows;
}
} // namespace

AddProcessorMenu::AddProcessorMenu(const velmor::audio::ProcessorFactory& factory, juce::KnownPluginList* knownPlugins,
                                   int sorting)
{
    m_menu.addSectionHeader(translatedText("Internal Processors"));
    const auto addSubMenu = [&](const char* title, velmor::audio::MenuGroup group)
    {
        juce::PopupMenu subMenu;
        // Set when the section changes and the submenu already has items, but drawn only before
        // the next item really added. If no type of section 2 can be created, sections 1 and 3
        // still get a single separator between them, and none ever leads or trails.
        bool separatorDue = false;
        int section = 0;
        for (const auto* type : menuRows(group))
        {
            if (type->menu.section != section)
                separatorDue = subMenu.getNumItems() > 0;
            section = type->menu.section;
            // A type whose class is not built into this program is not offered.
            if (!factory.canCreate(type->type))
                continue;
            if (separatorDue)
                subMenu.addSeparator();
            separatorDue = false;
            const int id = velmor::audio::getProcessorMenuId(type->type);
            const auto text = translatedText(type->menu.text);
            // The title is passed again because the menu cannot read it from a custom component.
            subMenu.addCustomItem(id, std::make_unique<DescribedItem>(text, translatedText(type->menu.tooltip)),
                                  nullptr, text);
            m_choices[id] = Choice{Choice::builtIn, type->type, {}};
        }
        m_menu.addSubMenu(translatedText(title), subMenu);
    };
    addSubMenu("Tools", velmor::audio::MenuGroup::tools);
    addSubMenu("Volume", velmor::audio::MenuGroup::volume);
    addSubMenu("Effects", velmor::audio::MenuGroup::effects);

    m_menu.addSectionHeader(translatedText("Plug-ins"));
    // One snapshot of the list: the ids and the captured descriptions come from the same array.
    const juce::Array<juce::PluginDescription> plugins =
        knownPlugins != nullptr ? knownPlugins->getTypes() : juce::Array<juce::PluginDescription>();
    {
        AutoMenuModel model;
        model.m_root = std::make_unique<AbstractMenuItem>();
        // Ids above lastPluginId are not recorded, so getChoice gives kind none for them.
        for (const auto& entry : PlugInMenuBuilder::addToAbstractMenu(*model.m_root, plugins, firstPluginId, sorting))
            if (entry.id <= lastPluginId)
                m_choices[entry.id] = Choice{Choice::plugin, {}, entry.description};
        model.addToMenu(m_menu, model.m_root.get());
    }

    juce::PopupMenu recent;
    for (const auto& entry : velmor::g_recentPlugInsList.getEntries())
    {
        // 8191, just below the plug-in range, marks an entry without a match. It keeps this id
        // when the recent list has no knownPluginList or the plug-in is not in the snapshot, and
        // no plug-in choice is recorded for it.
        int id = firstPluginId - 1;
        const auto identifier = entry.createIdentifierString();
        for (int i = 0; i < plugins.size() && velmor::g_recentPlugInsList.knownPluginList != nullptr; ++i)
        {
            if (plugins[i].matchesIdentifierString(identifier))
            {
                id = firstPluginId + i;
                break;
            }
        }
        // A match at index 2 has id 8194, and subtracting firstPluginId leads back to index 2. The
        // description comes from the snapshot, not from the recent entry.
        if (id >= firstPluginId && id <= lastPluginId)
            m_choices[id] = Choice{Choice::plugin, {}, plugins[id - firstPluginId]};
        recent.addItem(id, entry.descriptiveName);
    }
    m_menu.addSubMenu(translatedText("Recently Used Plug-ins"), recent);
}

AddProcessorMenu::Choice AddProcessorMenu::getChoice(int id) const
{
    // Uses find because operator[] would insert missing ids and is not available on a const map.
    const auto found = m_choices.find(id);
    return found != m_choices.end() ? found->second : Choice{};
}

} // namespace velmor::audio
