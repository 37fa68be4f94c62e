// The application menu and the dialogs behind it, driven as a user drives them: synthesised
// clicks and keys on the main window, the menu, the dialogs and the questions they ask.
#include "app/ApplicationSession.h"
#include "app/about/AboutApplication.h"
#include "app/help/HelpPages.h"
#include "app/window/MainWindow.h"
#include "chain/plugins/PlugInManager.h"
#include "core/editing/EditingProperties.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/widgets/FloatingDesktopWindow.h"
#include "tests/app/AppDialogDriving.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"
#include "wizard/CleaningWizard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using velmor::app::AboutApplication;
using velmor::app::HelpPages;
using velmor::app::MainWindowContent;

using velmor::ui::DockPosition;
using velmor::ui::FloatingDesktopWindow;
using velmor::ui::TabbedPropertyEditor;

using namespace velmor::wizard;

namespace appMenuTest
{
namespace
{
using namespace zelvane::test;
using namespace zelvane::test::app;
namespace props = velmor::editing::properties;

/** Every showing menu window, newest first. */
std::vector<juce::Component*> shownMenus()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    // Walking the desktop's list from its end puts a sub-menu ahead of the menu it opened from, so
    // front() of the result is the innermost menu. keysInMenu relies on that order.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent(i); window->getName() == "menu" && window->isShowing())
            menus.push_back(window);
    return menus;
}

// Takes the first match in the order of shownMenus(), so an entry of an open sub-menu wins over
// one with the same text in its parent. Null means that no showing menu has the entry, which
// pickFromMenu polls on.
juce::Component* shownItem(const juce::String& text)
{
    for (auto* menu : shownMenus())
        if (auto* item = popupItem(*menu, text))
            return item;
    return nullptr;
}

/** Opens the menu with a click on the wizard's menu button and picks the entries of the path with
    the mouse: over a sub-menu's entry until it opens, then a click on the last. */
bool pickFromMenu(MainWindowContent& content, const std::vector<juce::String>& path)
{
    auto& button = content.getDocument().getMenuButton();
    juce::Desktop::setMousePosition(button.localPointToGlobal(button.getLocalBounds().getCentre()));
    clickOn(button);
    if (!pumpUntil([] { return shownPopupMenu() != nullptr; }))
        return false;
    // With the path {"Analyzers", "Hide Level Meter"}, pass 0 hovers over "Analyzers" and pass 1
    // waits until the opened sub-menu shows "Hide Level Meter", then clicks it.
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (!pumpUntil([&] { return shownItem(path[i]) != nullptr; }))
            return false;
        auto* item = shownItem(path[i]);
        // The menu also reads the system's pointer: it goes where the synthesised mouse goes.
        juce::Desktop::setMousePosition(item->localPointToGlobal(item->getLocalBounds().getCentre()));
        if (i + 1 < path.size())
        {
            // Two moves with a pause between them: the second goes one pixel to the right, so it
            // is a real movement within the entry and not a repeat of the same position.
            moveMouseTo(*item, item->getLocalBounds().getCentre());
            pump(50);
            moveMouseTo(*item, item->getLocalBounds().getCentre().translated(1, 0));
            continue;
        }
        pickPopupItem(*item);
    }
    return pumpUntil([] { return shownPopupMenu() == nullptr; });
}

/** Presses keys in the menu window, as a keyboard user walks it. */
bool keysInMenu(MainWindowContent& content, const std::vector<juce::KeyPress>& keys)
{
    clickOn(content.getDocument().getMenuButton());
    if (!pumpUntil([] { return shownPopupMenu() != nullptr; }))
        return false;
    pump(300);
    for (const auto& key : keys)
    {
        // The target is looked up again for every key, because a key can open a sub-menu with a
        // window of its own, and the next key belongs there. If the menu has closed while keys are
        // left, the walk fails.
        auto* menu = shownMenus().empty() ? nullptr : shownMenus().front();
        if (menu == nullptr || menu->getPeer() == nullptr)
            return false;
        menu->getPeer()->handleKeyPress(key);
        pump(60);
    }
    return pumpUntil([] { return shownPopupMenu() == nullptr; });
}

using AppMenu = AppDialogs;

// The expected path is put together here without HelpPages, from the same resources folder that
// start() gives the session, so the comparison does not lean on the code under test.
juce::String helpPage(const char* code)
{
    return juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER)
        .getChildFile("help")
        .getChildFile(code)
        .getChildFile("index.html")
        .getFullPathName();
}

// The name is more than a trace label: the test picks its checks by it, so a mouse row and a key
// row with the same name must have the same effect.
struct MenuCase
{
    const char* name;
    std::vector<juce::String> path;
    /** Keys instead of the mouse, when not empty. */
    std::vector<juce::KeyPress> keys;
};
} // namespace

TEST_F(AppMenu, EveryMenuCommandDoesWhatItSays)
{
    start();
    // The first down lands on the first entry. So {down, enter} picks the preferences, three downs
    // reach "Analyzers", right enters its sub-menu with the first entry selected, and four downs
    // reach "Help...".
    const juce::KeyPress down(juce::KeyPress::downKey), enter(juce::KeyPress::returnKey);
    const juce::KeyPress right(juce::KeyPress::rightKey);
    const std::vector<MenuCase> cases{
        {"preferences", {"Open Preferences..."}, {}},
        {"plug-in manager", {"Open Audio Plug-in Manager..."}, {}},
        {"hide meter", {"Analyzers", "Hide Level Meter"}, {}},
        {"reset layout", {"Analyzers", "Reset Analyzer Layout"}, {}},
        {"help", {"Help..."}, {}},
        {"about", {"About Zelvane..."}, {}},
        // The same by keyboard: preferences, sub-menu, help.
        {"preferences", {}, {down, enter}},
        {"hide meter", {}, {down, down, down, right, enter}},
        {"help", {}, {down, down, down, down, enter}},
        // Escape closes the menu and does nothing else.
        {"dismiss", {}, {down, juce::KeyPress(juce::KeyPress::escapeKey)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.keys.empty() ? " by mouse" : " by keys"));
        const std::string name = c.name;
        launched.clear();
        auto* meter = content().findPanel("Meter");
        ASSERT_NE(meter, nullptr);
        // Both layout cases start from the reset layout, where the meter shows. For "reset layout"
        // the meter is then toggled away, so that the command has something to bring back.
        if (name == "hide meter" || name == "reset layout")
        {
            content().performMenuItem(MainWindowContent::resetLayoutId);
            settle();
            if (name == "reset layout")
                content().getDock().toggleDockState(meter, {}, DockPosition::Center);
            settle();
            ASSERT_EQ(meter->isShowing(), name == "hide meter");
        }
        // All cases share one session, so the state before the command is recorded instead of
        // assumed: the "help" case by keys, for example, runs with the meter hidden by the case
        // before it.
        const bool meterWasShowing = meter->isShowing();
        const auto* managerBefore = content().getPlugInManager();
        juce::String dialogName;
        juce::StringArray tabs;
        // A modal dialog is looked at and cancelled from inside its own loop.
        WhenShown preferences([] { return onDesktop<TabbedPropertyEditor>(); },
                              [&](juce::Component& shown)
                              {
                                  auto& editor = static_cast<TabbedPropertyEditor&>(shown);
                                  // The name and the tabs are copied out here, because the dialog
                                  // is gone by the time they are compared below.
                                  dialogName = editor.getName();
                                  tabs = editor.getTabs().getTabNames();
                                  // Cancel ends the modal loop. Without it the watchdog would step
                                  // in after 16 ticks of 500 ms and report a failure.
                                  clickOn(editor.getCancelButton());
                              });
        const bool picked = c.keys.empty() ? pickFromMenu(content(), c.path) : keysInMenu(content(), c.keys);
        ASSERT_TRUE(picked);
        settle();
        if (name == "preferences")
        {
            ASSERT_TRUE(pumpUntil([&] { return preferences.happened(); }));
            pumpUntil([] { return onDesktop<TabbedPropertyEditor>() == nullptr; });
            EXPECT_EQ(dialogName, "Preferences");
            EXPECT_EQ(tabs, juce::StringArray({"General", "Audio device settings"}));
            EXPECT_EQ(onDesktop<TabbedPropertyEditor>(), nullptr);
        }
        else
        {
            EXPECT_FALSE(preferences.happened());
        }
        if (name == "plug-in manager")
        {
            auto* manager = content().getPlugInManager();
            ASSERT_NE(manager, nullptr);
            auto* window = floatingWindowNamed("Plug-in Manager");
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->getContent(), manager);
            clickOn(manager->getCloseButton());
            EXPECT_TRUE(pumpUntil([] { return floatingWindowNamed("Plug-in Manager") == nullptr; }));
            // The window goes but the panel object stays, so the cases after this one compare
            // against this pointer and not against null.
            EXPECT_EQ(content().getPlugInManager(), manager) << "closing keeps the panel";
        }
        if (name == "hide meter" || name == "reset layout")
        {
            EXPECT_EQ(meter->isShowing(), name == "reset layout");
        }
        else
        {
            EXPECT_EQ(meter->isShowing(), meterWasShowing);
        }
        if (name != "plug-in manager")
        {
            EXPECT_EQ(content().getPlugInManager(), managerBefore);
        }
        if (name == "help")
        {
            EXPECT_EQ(launched, std::vector<juce::StringArray>({{"xdg-open", helpPage("en")}}));
        }
        else
        {
            EXPECT_TRUE(launched.empty());
        }
        if (name == "about")
        {
            auto* window = floatingWindowNamed("About Zelvane");
            ASSERT_NE(window, nullptr);
            auto* about = dynamic_cast<AboutApplication*>(window->getContent());
            ASSERT_NE(about, nullptr);
            EXPECT_TRUE(about->getInfoLabel().getText().startsWith("Version 2.1.4\nCopyright"));
            // The box must be closed before the next pass, since every case but "about" expects
            // that no such window is on the desktop.
            clickOn(about->getOkButton());
            EXPECT_TRUE(pumpUntil([] { return floatingWindowNamed("About Zelvane") == nullptr; }));
        }
        else
        {
            EXPECT_EQ(floatingWindowNamed("About Zelvane"), nullptr);
        }
    }
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(AppMenu, TheWizardsHelpButtonOpensTheLanguagesPageOrElseTheEnglishOne)
{
    start();
    struct Case
    {
        int language;
        const char* code;
    };
    // German has its pages; French has none; an unknown value is English.
    const Case cases[] = {{0, "en"}, {1, "de"}, {2, "en"}, {42, "en"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.language);
        launched.clear();
        // The property is changed while the session runs, so the expected page follows from the
        // value at the moment of the click, not from the language at the start.
        props::_gPropertiesContainer.setProperty(props::userInterfaceLanguage, c.language, true);
        clickOn(content().getDocument().getHelpButton());
        settle();
        EXPECT_EQ(launched, std::vector<juce::StringArray>({{"xdg-open", helpPage(c.code)}}));
    }
    // The container is global and outlives the fixture, so the language goes back to English for
    // the tests that follow.
    props::_gPropertiesContainer.setProperty(props::userInterfaceLanguage, 0, true);
}

TEST_F(AppMenu, WhenNoProgramShowsTheHelpTheUserIsToldWhereThePageIs)
{
    start();
    // This has to come after start(), which installs a launcher that succeeds. Returning false
    // plays a system where the launch fails, while the attempt is still recorded.
    content().helpLauncher = [this](const juce::StringArray& arguments)
    {
        launched.push_back(arguments);
        return false;
    };
    clickOn(content().getDocument().getHelpButton());
    ASSERT_TRUE(pumpUntil([] { return alertTitled("Help") != nullptr; }));
    EXPECT_EQ(launched, std::vector<juce::StringArray>({{"xdg-open", helpPage("en")}}));
    auto* alert = alertTitled("Help");
    EXPECT_EQ(alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE(alert->getDescription().contains(helpPage("en"))) << alert->getDescription();
    // answer() returns the click as a function for use in a Script; here it is called directly on
    // the alert.
    answer("OK")(*alert);
    EXPECT_TRUE(pumpUntil([] { return alertTitled("Help") == nullptr; }));
}

TEST_F(AppMenu, EveryAboutChoiceOpensABoxOfItsOwnWhichOkCloses)
{
    start();
    const auto boxes = []
    {
        // Counts by title and by content type, so another floating window with the same title
        // would not be taken for an about box.
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<FloatingDesktopWindow*>(desktop.getComponent(i));
                w != nullptr && w->getName() == "About Zelvane" && dynamic_cast<AboutApplication*>(w->getContent()))
                ++count;
        return count;
    };
    content().performMenuItem(MainWindowContent::aboutId);
    content().performMenuItem(MainWindowContent::aboutId);
    settle();
    ASSERT_EQ(boxes(), 2);
    // The search runs from the end of the desktop's list and finds one of the two boxes. Its OK
    // button must bring the count from 2 to 1, leaving the other box open.
    auto* about = dynamic_cast<AboutApplication*>(floatingWindowNamed("About Zelvane")->getContent());
    clickOn(about->getOkButton());
    EXPECT_TRUE(pumpUntil([&] { return boxes() == 1; }));
    // The last box is closed through the window instead of the button, so both ways of closing are
    // covered.
    floatingWindowNamed("About Zelvane")->userTriedToCloseWindow();
    EXPECT_TRUE(pumpUntil([&] { return boxes() == 0; }));
}

TEST(HelpPagesTest, CodesAndPathsOfEveryLanguage)
{
    // Every language's own page when there is one; the English page otherwise.
    ScratchFolder resources;
    const juce::File root(resources.path());
    // The position in this array is the language number, so the order matters: 0 is "en", 1 is
    // "de" and 7 is "jp".
    const char* const codes[] = {"en", "de", "fr", "es", "it", "zh-hans", "zh-hant", "jp"};
    for (const auto* code : codes)
        ASSERT_TRUE(HelpPages::getHelpFile(root, code).create().wasOk());
    // The range goes past both ends on purpose: -1, 8 and 9 have no code and must give the English
    // page, while 5 must give the one under "zh-hans".
    for (int language = -1; language < 10; ++language)
        EXPECT_EQ(HelpPages::chooseHelpFile(root, language),
                  HelpPages::getHelpFile(root, language >= 0 && language < 8 ? codes[language] : "en"))
            << language;
    EXPECT_EQ(HelpPages::getHelpFile(juce::File("/opt/z"), "jp").getFullPathName(), "/opt/z/help/jp/index.html");
    // Nothing that could be run is handed over, and a refused page starts nothing.
    ScratchFolder folder;
    const juce::File script(folder.child("help/en/index.sh"));
    script.create();
    int started = 0;
    // Counts its calls and reports success each time, so a false from open() can only come from
    // open() itself. The final count of 1 shows that the .sh file did not reach the launcher.
    const HelpPages::Launcher count = [&](const juce::StringArray&) { return ++started > 0; };
    EXPECT_FALSE(HelpPages::open(script, count));
    EXPECT_TRUE(HelpPages::open(juce::File(folder.child("help/en/index.html")), count));
    EXPECT_EQ(started, 1);
}
} // namespace appMenuTest
