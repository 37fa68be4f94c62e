// The program's own analyzers in the main window: the first start's layout, the application
// menu's analyzer entries (ids, order, texts) and what they and the layout reset do.

#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "wizard/CleaningWizard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using velmor::app::ApplicationSession;
using velmor::app::MainWindowContent;

using namespace velmor::wizard;

namespace analyzerLayoutTest
{
using zelvane::test::ScratchFolder;
using zelvane::test::settle;

namespace
{
/** (id, text) of a menu's entries, a separator as (0, "-"), a sub-menu's entries after its own. */
std::vector<std::pair<int, std::string>> entriesOf(const juce::PopupMenu& menu)
{
    std::vector<std::pair<int, std::string>> entries;
    juce::PopupMenu::MenuItemIterator it(menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        entries.emplace_back(item.itemID, item.isSeparator ? std::string("-") : item.text.toStdString());
        if (item.subMenu != nullptr)
            for (auto& entry : entriesOf(*item.subMenu))
                entries.push_back(entry);
    }
    return entries;
}

class AnalyzerLayout : public ::testing::Test
{
protected:
    void SetUp() override { setenv("ZELVANE_AUDIO_DEVICE", "none", 1); }
    void TearDown() override
    {
        session.reset();
        unsetenv("ZELVANE_AUDIO_DEVICE");
    }

    /** The program's own panels over an empty home. */
    MainWindowContent& start()
    {
        ApplicationSession::Options o;
        o.settingsFile = juce::File(home.child("config/Zelvane2.xml"));
        o.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        o.report = [](const juce::String& message) { ADD_FAILURE() << message; };
        o.quit = [] {};
        o.getVariable = [](const char* name) -> const char*
        { return std::string(name) == "LANG" ? "en_GB.UTF-8" : nullptr; };
        session = std::make_unique<ApplicationSession>(std::move(o));
        settle();
        return session->getMainWindow()->getContent();
    }

    ScratchFolder home;
    std::unique_ptr<ApplicationSession> session;
};

const char* const hidden[] = {"Time Display", "Spectrum Analyzer", "Loudness Meter"};

/** The first start's picture: the wizard at the left, the level meter at the right above the
    correlation meter, both 140 wide; the other three hidden. */
void expectFirstStartLayout(MainWindowContent& content)
{
    auto& dock = content.getDock();
    auto* level = content.findPanel("Level Meter");
    auto* correlation = content.findPanel("Correlation Meter");
    ASSERT_NE(level, nullptr);
    ASSERT_NE(correlation, nullptr);
    EXPECT_TRUE(level->isShowing());
    EXPECT_TRUE(correlation->isShowing());
    const auto wizard = content.getDocument().getScreenBounds();
    EXPECT_GE(level->getScreenX(), wizard.getRight());
    EXPECT_EQ(correlation->getScreenX(), level->getScreenX());
    EXPECT_GE(correlation->getScreenY(), level->getScreenBounds().getBottom());
    // 140 wide, less the dock's frame.
    EXPECT_NEAR(level->getWidth(), 140, 2);
    EXPECT_NEAR(correlation->getWidth(), 140, 2);
    for (const char* name : hidden)
    {
        ASSERT_NE(content.findPanel(name), nullptr) << name;
        EXPECT_FALSE(dock.isShown(content.findPanel(name))) << name;
        EXPECT_FALSE(content.findPanel(name)->isShowing()) << name;
    }
}
} // namespace

// The first start shows the wizard with the level meter above the correlation meter at its
// right; the other three analyzers are hidden, and the menu lists the five as the program
// numbers them, each offering what its panel's state allows.
TEST_F(AnalyzerLayout, TheFirstStartShowsTheLevelAndCorrelationMetersAtTheRight)
{
    auto& content = start();
    expectFirstStartLayout(content);
    using E = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(entriesOf(content.createApplicationMenu()), (E{{2, "Open Preferences..."},
                                                             {1, "Open Audio Plug-in Manager..."},
                                                             {0, "-"},
                                                             {0, "Analyzers"},
                                                             {4, "Hide Level Meter"},
                                                             {8, "Show Time Display"},
                                                             {5, "Show Spectrum Analyzer"},
                                                             {6, "Hide Correlation Meter"},
                                                             {7, "Show Loudness Meter"},
                                                             {0, "-"},
                                                             {9, "Reset Analyzer Layout"},
                                                             {0, "-"},
                                                             {3, "Help..."},
                                                             {10, "About Zelvane..."}}));
}

// Each analyzer entry shows or hides its own panel: the time display comes back below the
// correlation meter, where the first start kept its place; the spectrum analyzer and the
// loudness meter, whose row went when both were hidden, come back floating. The reset brings
// the first start's layout back.
TEST_F(AnalyzerLayout, EachEntryTogglesItsOwnPanelAndTheResetBringsTheFirstStartBack)
{
    auto& content = start();
    auto& dock = content.getDock();
    struct Case
    {
        int id;
        const char* panel;
        bool shownAfter;
    };
    const Case cases[] = {
        {8, "Time Display", true}, {5, "Spectrum Analyzer", true},  {7, "Loudness Meter", true},
        {4, "Level Meter", false}, {6, "Correlation Meter", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.panel);
        content.performMenuItem(c.id);
        settle();
        EXPECT_EQ(dock.isShown(content.findPanel(c.panel)), c.shownAfter);
        if (c.id == 8)
        {
            auto* time = content.findPanel("Time Display");
            auto* correlation = content.findPanel("Correlation Meter");
            EXPECT_EQ(time->getScreenX(), correlation->getScreenX());
            EXPECT_GE(time->getScreenY(), correlation->getScreenBounds().getBottom());
        }
    }
    EXPECT_TRUE(content.findPanel("Loudness Meter")->isShowing());
    EXPECT_TRUE(content.findPanel("Spectrum Analyzer")->isShowing());
    EXPECT_EQ(dock.getFloatingWindows().size(), 2u);

    content.performMenuItem(MainWindowContent::resetLayoutId);
    settle();
    expectFirstStartLayout(content);
}
} // namespace analyzerLayoutTest
