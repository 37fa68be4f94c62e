#include "chain/editor/AddProcessorMenu.h"

#include "chain/editor/PlugInMenuBuilder.h"
#include "chain/editor/RecentPlugInsList.h"
#include "chain/factory/ProcessorFactory.h"
#include "gui/menus/AutoMenuModel.h"
#include "gui/wizard/TranslatedText.h"

#include <cstring>

namespace
{
// The built-in entries of the menu, by sub-menu; null class names are separators.
struct BuiltInEntry
{
    const char* text;
    const char* className;
};

const BuiltInEntry toolEntries[] = {{"Dynamics", "DynamicsProcessor"},
                                    {"Limit", "LimitProcessor"},
                                    {"Dither", "DitherProcessor"},
                                    {nullptr, nullptr},
                                    {"Phono Filter", "PhonoFilterProcessor"},
                                    {"Rerorove", "EqualizeLightProcessor"},
                                    {nullptr, nullptr},
                                    {"Rotate Phase", "RotatePhaseProcessor"},
                                    {"Invert Phase", "InvertProcessor"}};
const BuiltInEntry volumeEntries[] = {{"Volume", "VolumeProcessor"}, {"Channel Mixer", "ChannelMixerProcessor"}};
const BuiltInEntry effectEntries[] = {{"Reverb", "ReverbProcessor"},
                                      {"Convolve", "ConvolveProcessor"},
                                      {"Echo", "EchoProcessor"},
                                      {"Chorvane", "ChorvaneProcessor"}};

const velmor::audio::ProcessorType* findType(const char* className)
{
    for (const auto& type : velmor::audio::getProcessorTypes())
        if (std::strcmp(type.className, className) == 0)
            return &type;
    return nullptr;
}
} // namespace

AddProcessorMenu::AddProcessorMenu(const velmor::audio::ProcessorFactory& factory, juce::KnownPluginList* knownPlugins,
                                   int sorting)
{
    m_menu.addSectionHeader(translatedText("Internal Processors"));
    const auto addSubMenu = [&](const char* title, const auto& entries)
    {
        juce::PopupMenu subMenu;
        bool separatorDue = false;
        for (const auto& entry : entries)
        {
            if (entry.className == nullptr)
            {
                separatorDue = subMenu.getNumItems() > 0;
                continue;
            }
            const auto* type = findType(entry.className);
            // A type whose class is not built into this program is not offered.
            if (type == nullptr || !factory.canCreate(type->type))
                continue;
            if (separatorDue)
                subMenu.addSeparator();
            separatorDue = false;
            const int id = velmor::audio::getProcessorMenuId(type->type);
            subMenu.addItem(id, translatedText(entry.text));
            m_choices[id] = Choice{Choice::builtIn, type->type, {}};
        }
        m_menu.addSubMenu(translatedText(title), subMenu);
    };
    addSubMenu("Tools", toolEntries);
    addSubMenu("Volume", volumeEntries);
    addSubMenu("Effects", effectEntries);

    m_menu.addSectionHeader(translatedText("Plug-ins"));
    // One snapshot of the list: the ids and the captured descriptions come from the same array.
    const juce::Array<juce::PluginDescription> plugins =
        knownPlugins != nullptr ? knownPlugins->getTypes() : juce::Array<juce::PluginDescription>();
    {
        AutoMenuModel model;
        model.m_root = std::make_unique<AbstractMenuItem>();
        for (const auto& entry : PlugInMenuBuilder::addToAbstractMenu(*model.m_root, plugins, firstPluginId, sorting))
            if (entry.id <= lastPluginId)
                m_choices[entry.id] = Choice{Choice::plugin, {}, entry.description};
        model.addToMenu(m_menu, model.m_root.get());
    }

    juce::PopupMenu recent;
    for (const auto& entry : velmor::g_recentPlugInsList.getEntries())
    {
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
        if (id >= firstPluginId && id <= lastPluginId)
            m_choices[id] = Choice{Choice::plugin, {}, plugins[id - firstPluginId]};
        recent.addItem(id, entry.descriptiveName);
    }
    m_menu.addSubMenu(translatedText("Recently Used Plug-ins"), recent);
}

AddProcessorMenu::Choice AddProcessorMenu::getChoice(int id) const
{
    const auto found = m_choices.find(id);
    return found != m_choices.end() ? found->second : Choice{};
}
