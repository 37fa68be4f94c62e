#include "chain/editor/AddProcessorMenu.h"

#include "chain/editor/PlugInMenuBuilder.h"
#include "chain/editor/RecentPlugInsList.h"
#include "chain/factory/ProcessorFactory.h"
#include "gui/menus/AutoMenuModel.h"
#include "gui/wizard/TranslatedText.h"

#include <cstring>

namespace
{
// The built-in entries of the menu, by sub-menu; null class names are separators. A module's own
// name says nothing to a newcomer, so what it does follows in brackets, and every entry tells
// more as its tooltip.
struct BuiltInEntry
{
    const char* text;
    const char* className;
    const char* tooltip;
};

const BuiltInEntry toolEntries[] = {
    {"Dynamics", "DynamicsProcessor", "Dynamics: compresses or expands the differences between loud and quiet passages."},
    {"Limit", "LimitProcessor", "Limit: keeps the peaks below a ceiling without audible distortion."},
    {"Dither", "DitherProcessor", "Dither: adds faint noise so that a lower bit depth does not distort quiet passages."},
    {nullptr, nullptr, nullptr},
    {"Phono Filter", "PhonoFilterProcessor", "Phono Filter: applies or undoes the equalization curve of a record."},
    {"Rerorove (equalizer)", "EqualizeLightProcessor", "Rerorove: an equalizer that raises or lowers bands of frequencies."},
    {nullptr, nullptr, nullptr},
    {"Rotate Phase", "RotatePhaseProcessor", "Rotate Phase: shifts the phase of all frequencies, which can make a lopsided waveform even."},
    {"Invert Phase", "InvertProcessor", "Invert Phase: turns the waveform upside down."}};
const BuiltInEntry volumeEntries[] = {
    {"Volume", "VolumeProcessor", "Volume: makes the audio louder or quieter."},
    {"Channel Mixer", "ChannelMixerProcessor", "Channel Mixer: mixes, swaps or mutes the channels."}};
const BuiltInEntry effectEntries[] = {
    {"Reverb", "ReverbProcessor", "Reverb: adds the reverberation of a room."},
    {"Convolve", "ConvolveProcessor", "Convolve: gives the audio the sound of a recorded room or device (an impulse response)."},
    {"Echo", "EchoProcessor", "Echo: adds delayed repeats."},
    {"Chorvane (chorus)", "ChorvaneProcessor", "Chorvane: a chorus that thickens the sound with slightly detuned copies."}};

/** An ordinary menu entry that has a tooltip. */
class DescribedItem : public juce::PopupMenu::CustomComponent, public juce::SettableTooltipClient
{
public:
    DescribedItem(const juce::String& text, const juce::String& tooltip) : m_text(text) { setTooltip(tooltip); }

    void getIdealSize(int& width, int& height) override
    {
        getLookAndFeel().getIdealPopupMenuItemSize(m_text, false, -1, width, height);
    }

    void paint(juce::Graphics& g) override
    {
        getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, true, isItemHighlighted(), false, false, m_text,
                                           {}, nullptr, nullptr);
    }

private:
    juce::String m_text;
};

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
            const auto text = translatedText(entry.text);
            subMenu.addCustomItem(id, std::make_unique<DescribedItem>(text, translatedText(entry.tooltip)), nullptr, text);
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
