/*
 * Builds a small menu tree, turns it into JUCE popup menus and menu bar titles, and compares the
 * outcome with expected text. The fixture registers a command target with a command manager, then
 * gives the model both the manager and the tree; the model fills one dynamic entry itself. A popup
 * menu is flattened to one string per entry, so one comparison covers order, nesting, shortcuts,
 * ticks and disabled states. The model gathers custom ids and asked keys while menus are built, so
 * those lists depend on the builds that came before.
 */
#include "gui/menus/AutoMenuModel.h"
#include "gui/menus/MenuCommandManager.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <memory>
#include <string>
#include <vector>

using velmor::ui::AbstractMenuItem;
using velmor::ui::AutoMenuModel;
using velmor::ui::MenuCommandManager;

namespace autoMenuModelTest
{
namespace
{
// The ids start at 1 because JUCE keeps 0 for "no command"; a test below expects a command with id
// 0 to be left out.
enum Commands
{
    openCommand = 1,
    saveCommand = 2,
    loopCommand = 3
};

// Open has a shortcut, Save is disabled, Loop is ticked.
class Target : public juce::ApplicationCommandTarget
{
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override
    {
        commands.addArray({openCommand, saveCommand, loopCommand});
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        switch (id)
        {
        case openCommand:
            info.setInfo("Open", "Opens a file", "File", 0);
            info.addDefaultKeypress('o', juce::ModifierKeys::commandModifier);
            break;
        case saveCommand:
            info.setInfo("Save", "Saves the file", "File", 0);
            info.setActive(false);
            break;
        case loopCommand:
            info.setInfo("Loop", "Plays in a loop", "Play", 0);
            info.setTicked(true);
            break;
        default:
            break;
        }
    }
    bool perform(InvocationInfo const& info) override
    {
        // Records the id so that a test can tell that a call really arrived here.
        performed.push_back(info.commandID);
        return true;
    }

    std::vector<int> performed;
};

// Fills "plugins" with a sub-menu, a separator and an entry; leaves everything else alone.
class Model : public AutoMenuModel
{
public:
    bool createDynamicItems(AbstractMenuItem* target, juce::String const& key) override
    {
        // The key is noted before it is checked, so keys that are turned down appear in askedKeys
        // too.
        askedKeys.push_back(key.toStdString());
        if (key != "plugins")
            return false;
        // The entries land at the level of the dynamic entry itself: "Dynamics" becomes a
        // neighbour of "Empty", not a child of a "plugins" sub-menu.
        target->addSubMenu("Dynamics")->addCustomItem(300, "Limiter");
        target->addSeparator();
        target->addCustomItem(301, "Reverb");
        return true;
    }
    std::vector<std::string> askedKeys;
};

// One line per entry, sub-menus indented: what a user would see.
void describe(juce::PopupMenu const& menu, std::vector<std::string>& lines, std::string const& indent = {})
{
    // The iterator stays on one level by default; deeper levels come from the recursive call at
    // the end of the loop.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        auto const& item = it.getItem();
        std::string line = indent;
        if (item.isSeparator)
            line += "---";
        else if (item.isSectionHeader)
            line += "[" + item.text.toStdString() + "]";
        else if (item.subMenu != nullptr)
            line += item.text.toStdString() + " >";
        else
        {
            line += std::to_string(item.itemID) + " " + item.text.toStdString();
            // A shown menu reads the shortcuts from the entry's command manager.
            if (item.commandManager != nullptr)
                for (auto const& key :
                     item.commandManager->getKeyMappings()->getKeyPressesAssignedToCommand(item.itemID))
                    line += " (" + key.getTextDescription().toStdString() + ")";
            if (item.isTicked)
                line += " ticked";
            if (!item.isEnabled)
                line += " disabled";
        }
        // The title goes in before the recursion, so children follow their parent, and an empty
        // sub-menu still leaves its title line.
        lines.push_back(line);
        if (item.subMenu != nullptr)
            describe(*item.subMenu, lines, indent + "  ");
    }
}

std::vector<std::string> describe(juce::PopupMenu const& menu)
{
    std::vector<std::string> lines;
    describe(menu, lines);
    return lines;
}

// Computed rather than written out, because the command modifier is Ctrl on some platforms and Cmd
// on macOS, and its text differs with it.
const std::string openShortcut =
    juce::KeyPress('o', juce::ModifierKeys::commandModifier, 0).getTextDescription().toStdString();

// The model holds a plain pointer to the manager. Members are destroyed in reverse order, so the
// model goes first and that pointer never dangles.
class AutoMenuModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        target = std::make_unique<Target>();
        // Registration asks the target for its ids and their details. The manager does not own the
        // target, which lets a test destroy it while the commands stay registered.
        manager.registerAllCommandsForTarget(target.get());
        manager.setTarget(target.get());
        manager.getKeyMappings()->resetToDefaultMappings();
        model.m_commandManager = &manager;
        model.m_root = std::make_unique<AbstractMenuItem>();
        auto* file = model.m_root->addSubMenu("File");
        file->addCommand(openCommand);
        file->addCommand(saveCommand);
        file->addSeparator();
        file->addSectionHeader("Recent");
        file->addCustomItem(100, "take1.wav");
        file->addSubMenu("Empty");
        file->addDynamic("plugins");
        file->addDynamic("nothing");
        model.m_root->addSubMenu("Play")->addCommand(loopCommand);
        // A top-level entry other than a sub-menu takes its title from the command manager.
        model.m_root->addCustomItem(openCommand, "ignored text");
    }

    MenuCommandManager manager;
    std::unique_ptr<Target> target;
    Model model;
};
} // namespace

TEST_F(AutoMenuModelTest, TreeBecomesPopupMenuWithItemsTicksShortcutsAndStates)
{
    juce::PopupMenu menu;
    model.addToMenu(menu, model.m_root.get());
    const std::vector<std::string> expected{
        "File >",
        "  1 Open (" + openShortcut + ")",
        "  2 Save disabled",
        "  ---",
        "  [Recent]",
        "  100 take1.wav",
        "  Empty >",
        "  Dynamics >",
        "    300 Limiter",
        "  ---",
        "  301 Reverb",
        "Play >",
        "  3 Loop ticked",
        "1 ignored text",
    };
    EXPECT_EQ(describe(menu), expected);
    // Both dynamic entries are asked for once, in tree order; the one answered with false adds no
    // line.
    EXPECT_EQ(model.askedKeys, (std::vector<std::string>{"plugins", "nothing"}));
    // Ids are listed in build order, with those from dynamic entries among them. Command entries
    // are not listed; openCommand is here only because the last root entry is a custom item using
    // that number.
    EXPECT_EQ(model.m_customItemIds, (juce::Array<int>{100, 300, 301, openCommand}));
}

TEST_F(AutoMenuModelTest, MenuBarHasOneTitleAndMenuPerRootChild)
{
    EXPECT_EQ(model.getMenuBarNames(), (juce::StringArray{"File", "Play", "Open"}));
    EXPECT_EQ(describe(model.getMenuForIndex(1, "Play")), (std::vector<std::string>{"3 Loop ticked"}));
    // The index alone picks the menu, as the empty name shows. The ten lines are eight entries
    // directly under File, the nested Limiter and Reverb's separator.
    EXPECT_EQ(describe(model.getMenuForIndex(0, {})).size(), 10u);
    EXPECT_TRUE(describe(model.getMenuForIndex(3, {})).empty());
    EXPECT_TRUE(describe(model.getMenuForIndex(-1, {})).empty());
}

TEST_F(AutoMenuModelTest, TitleOfACommandIsItsLastRegisteredName)
{
    // Registering an id again replaces its stored details. Title 2 belongs to the custom item with
    // id 1, and it is looked up at the time of the call.
    juce::ApplicationCommandInfo renamed(openCommand);
    renamed.shortName = "Open file";
    manager.registerCommand(renamed);
    EXPECT_EQ(model.getMenuBarNames()[2], "Open file");
}

TEST_F(AutoMenuModelTest, WithoutRootThereAreNoTitles)
{
    AutoMenuModel empty;
    EXPECT_TRUE(empty.getMenuBarNames().isEmpty());
    EXPECT_TRUE(describe(empty.getMenuForIndex(0, {})).empty());
    juce::PopupMenu menu;
    empty.addToMenu(menu, nullptr);
    EXPECT_TRUE(describe(menu).empty());
}

TEST_F(AutoMenuModelTest, BuildingTwiceWithoutClearingListsCustomIdsTwice)
{
    juce::PopupMenu first, second;
    // addToMenu appends to m_customItemIds and does not clear it, so a caller that rebuilds a menu
    // must empty the list first or find 100, 300, 301 in it twice.
    model.addToMenu(first, model.m_root->m_children[0]);
    model.addToMenu(second, model.m_root->m_children[0]);
    EXPECT_EQ(model.m_customItemIds, (juce::Array<int>{100, 300, 301, 100, 300, 301}));
}

TEST_F(AutoMenuModelTest, KindsBeyondTheKnownOnesAreSkipped)
{
    AbstractMenuItem root;
    root.addCustomItem(7, "kept");
    root.addCustomItem(8, "odd")->m_kind = 7;
    juce::PopupMenu menu;
    model.addToMenu(menu, &root);
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"7 kept"}));
}

TEST_F(AutoMenuModelTest, CommandsOfATargetThatIsGoneAreDisabledAndDoNothing)
{
    target.reset();
    juce::PopupMenu menu;
    model.addToMenu(menu, model.m_root->m_children[1]);
    // The entry stays because the command is still registered, but without a target it is disabled
    // and its tick is gone.
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"3 Loop disabled"}));
    EXPECT_FALSE(manager.invokeDirectly(loopCommand, false));
}

TEST_F(AutoMenuModelTest, CommandsOfALiveTargetArePerformed)
{
    // The false asks for a synchronous call, so the target's record can be read on the next line.
    EXPECT_TRUE(manager.invokeDirectly(loopCommand, false));
    EXPECT_EQ(target->performed, std::vector<int>{loopCommand});
}

TEST_F(AutoMenuModelTest, WithoutCommandManagerCommandsAreLeftOut)
{
    model.m_commandManager = nullptr;
    juce::PopupMenu menu;
    model.addToMenu(menu, model.m_root.get());
    // The framework drops a separator that would open a menu.
    const std::vector<std::string> expected{"File >",       "  [Recent]",      "  100 take1.wav", "  Empty >",
                                            "  Dynamics >", "    300 Limiter", "  ---",           "  301 Reverb",
                                            "Play >",       "1 ignored text"};
    EXPECT_EQ(describe(menu), expected);
    // The third title is empty but keeps its place, so title indices still match the root's
    // children.
    EXPECT_EQ(model.getMenuBarNames(), (juce::StringArray{"File", "Play", ""}));
}

TEST_F(AutoMenuModelTest, CommandsTheManagerDoesNotKnowAreLeftOut)
{
    AbstractMenuItem root;
    root.addCommand(99);
    root.addCommand(0);
    root.addCommand(openCommand);
    juce::PopupMenu menu;
    model.addToMenu(menu, &root);
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"1 Open (" + openShortcut + ")"}));
}
} // namespace autoMenuModelTest
