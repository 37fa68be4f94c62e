#include "chain/editor/AddProcessorMenu.h"
#include "chain/factory/ProcessorFactory.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/DitherProcessor.h"
#include "processors/effects/EchoProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using velmor::UUID;
using namespace velmor::audio;

namespace addProcessorMenuTest
{
namespace
{
// The built-in part of the add menu, in menu order; a null text is a separator. The ids are the
// ones users' habits and stored menus rely on, so they are spelt out, not derived.
struct Entry
{
    const char* subMenu;
    const char* text;
    UUID type;
    int id;
};

const Entry builtInEntries[] = {
    {"Tools", "Dynamics", DynamicsProcessor::m_uuid, 4122},
    {"Tools", "Limit", LimitProcessor::m_uuid, 4105},
    {"Tools", "Dither", DitherProcessor::m_uuid, 4137},
    {"Tools", nullptr, {}, 0},
    {"Tools", "Phono Filter", PhonoFilterProcessor::m_uuid, 4130},
    {"Tools", "Rerorove (equalizer)", EqualizeLightProcessor::m_uuid, 4134},
    {"Tools", nullptr, {}, 0},
    {"Tools", "Rotate Phase", RotatePhaseProcessor::m_uuid, 4124},
    {"Tools", "Invert Phase", InvertProcessor::m_uuid, 4121},
    {"Volume", "Volume", VolumeProcessor::m_uuid, 4106},
    {"Volume", "Channel Mixer", ChannelMixerProcessor::m_uuid, 4135},
    {"Effects", "Reverb", ReverbProcessor::m_uuid, 4132},
    {"Effects", "Convolve", ConvolveProcessor::m_uuid, 4096},
    {"Effects", "Echo", EchoProcessor::m_uuid, 4110},
    {"Effects", "Chorvane (chorus)", ChorvaneProcessor::m_uuid, 4108},
};

std::string describe(const char* subMenu, const juce::PopupMenu::Item& item)
{
    if (item.isSeparator)
        return std::string(subMenu) + " / ----";
    return std::string(subMenu) + " / " + item.text.toStdString() + " = " + std::to_string(item.itemID);
}

/** The built-in section as text lines: every sub-menu between the "Internal Processors" header
    and the next header, with its separators. */
std::vector<std::string> builtInSection(juce::PopupMenu& menu, std::vector<int>* ids = nullptr)
{
    std::vector<std::string> lines;
    bool inSection = false;
    for (juce::PopupMenu::MenuItemIterator it(menu, false); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
        {
            inSection = item.text == "Internal Processors";
            continue;
        }
        if (!inSection)
            continue;
        if (item.subMenu == nullptr)
        {
            lines.push_back("(top) / " + item.text.toStdString());
            continue;
        }
        const auto title = item.text.toStdString();
        for (juce::PopupMenu::MenuItemIterator sub(*item.subMenu, true); sub.next();)
        {
            lines.push_back(describe(title.c_str(), sub.getItem()));
            if (ids != nullptr && sub.getItem().itemID != 0)
                ids->push_back(sub.getItem().itemID);
        }
    }
    return lines;
}
} // namespace

TEST(AddProcessorMenu, OffersExactlyTheUserChainEffectsInTheirSubMenusWithTheirIds)
{
    ProcessorFactory factory(nullptr, nullptr);
    AddProcessorMenu menu(factory, nullptr, 2);

    std::vector<std::string> expected;
    for (const auto& entry : builtInEntries)
    {
        juce::PopupMenu::Item item;
        item.isSeparator = entry.text == nullptr;
        item.text = entry.text != nullptr ? entry.text : "";
        item.itemID = entry.id;
        expected.push_back(describe(entry.subMenu, item));
    }
    // Everything else the factory creates (the full equalizer, the other reverb, the restoration
    // processors, the chain itself...) comes only from chain files.
    EXPECT_EQ(builtInSection(menu.getMenu()), expected);
}

TEST(AddProcessorMenu, EveryBuiltInEntryCreatesItsTypeThroughTheFactory)
{
    ProcessorFactory factory(nullptr, nullptr);
    AddProcessorMenu menu(factory, nullptr, 2);

    // Each listed type exists in the factory, under the id its registry index gives.
    for (const auto& entry : builtInEntries)
    {
        if (entry.text == nullptr)
            continue;
        SCOPED_TRACE(entry.text);
        EXPECT_TRUE(factory.canCreate(entry.type));
        EXPECT_EQ(getProcessorMenuId(entry.type), entry.id);
    }

    // Every entry the menu shows means a built-in type that the factory creates.
    std::vector<int> ids;
    builtInSection(menu.getMenu(), &ids);
    ASSERT_FALSE(ids.empty());
    std::set<UUID> offered;
    for (const int id : ids)
    {
        SCOPED_TRACE(id);
        const auto choice = menu.getChoice(id);
        ASSERT_EQ(choice.kind, AddProcessorMenu::Choice::builtIn);
        EXPECT_EQ(getProcessorMenuId(choice.type), id);
        const auto processor = factory.createProcessor(choice.type);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getUniqueIdentifier(), choice.type);
        EXPECT_TRUE(offered.insert(choice.type).second) << "offered twice";
    }
    for (const auto& entry : builtInEntries)
    {
        if (entry.text == nullptr)
            continue;
        EXPECT_EQ(offered.count(entry.type), 1u) << entry.text;
    }
}
// Each built-in entry keeps its module's name and says, as its tooltip, what the module does.
TEST(AddProcessorMenu, EveryBuiltInEntrySaysWhatItDoesAsItsTooltip)
{
    ProcessorFactory factory(nullptr, nullptr);
    AddProcessorMenu menu(factory, nullptr, 2);
    std::set<juce::String> tooltips;
    int entries = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu.getMenu(), true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID < AddProcessorMenu::firstInternalId || item.itemID >= AddProcessorMenu::firstPluginId)
            continue;
        SCOPED_TRACE(item.text);
        ++entries;
        auto* client = dynamic_cast<juce::TooltipClient*>(item.customComponent.get());
        ASSERT_NE(client, nullptr);
        const auto tooltip = client->getTooltip();
        // "Rerorove (equalizer)" is explained as "Rerorove: an equalizer ...".
        EXPECT_TRUE(tooltip.startsWith(item.text.upToFirstOccurrenceOf(" (", false, false) + ": ")) << tooltip;
        EXPECT_GT(tooltip.length(), item.text.length() + 16) << tooltip;
        EXPECT_TRUE(tooltips.insert(tooltip).second) << "told twice: " << tooltip;
        // It is shown as an ordinary entry of its text.
        int width = 0;
        int height = 0;
        item.customComponent->getIdealSize(width, height);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
    }
    EXPECT_EQ(entries, 13);
}
// A described entry is picked with the mouse as any entry is, and the component under the mouse
// is the one that has the tooltip.
TEST(AddProcessorMenu, ADescribedEntryIsPickedWithTheMouseAndHasItsTooltipUnderIt)
{
    using namespace zelvane::test;
    ProcessorFactory factory(nullptr, nullptr);
    AddProcessorMenu menu(factory, nullptr, 2);
    std::unique_ptr<juce::PopupMenu> tools;
    for (juce::PopupMenu::MenuItemIterator it(menu.getMenu(), false); it.next();)
        if (it.getItem().text == "Tools")
            tools = std::make_unique<juce::PopupMenu>(*it.getItem().subMenu);
    ASSERT_NE(tools, nullptr);
    // A menu closes at once while no window of the program has the focus.
    juce::Component owner;
    owner.setBounds(100, 100, 300, 200);
    owner.setWantsKeyboardFocus(true);
    OnScreen screen(owner);
    owner.toFront(true);
    owner.grabKeyboardFocus();
    pumpUntil([&owner] { return owner.hasKeyboardFocus(true); });
    int result = -1;
    tools->showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&owner),
                         [&result](int chosen) { result = chosen; });
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), "Rerorove (equalizer)");
    ASSERT_NE(item, nullptr);
    const auto centre = item->getLocalBounds().getCentre();
    auto* under = item->getComponentAt(centre);
    auto* client = dynamic_cast<juce::TooltipClient*>(under);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->getTooltip().startsWith("Rerorove: an equalizer")) << client->getTooltip();
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([&result] { return result != -1; }));
    EXPECT_EQ(result, 4134);
}
} // namespace addProcessorMenuTest
