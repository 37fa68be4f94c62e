// The plug-in manager dialog opened from the application menu: its folders per plug-in format
// come from the settings, and every opening and the end of the program store them back.
#include "chain/plugins/PlugInManager.h"
#include "tests/app/AppDialogDriving.h"

#include <gtest/gtest.h>

#include <string>

using velmor::app::MainWindowContent;

namespace appPlugInManagerTest
{
namespace
{
using namespace zelvane::test;
using namespace zelvane::test::app;

const char* const vst3Key = "lastPluginScanPath64_VST3";

class PlugInManagerDialog : public AppDialogs
{
protected:
    velmor::PlugInManager& open()
    {
        content().performMenuItem(MainWindowContent::plugInManagerId);
        settle();
        auto* manager = content().getPlugInManager();
        EXPECT_NE(manager, nullptr);
        return *manager;
    }

    juce::PropertySet& settings() { return session->getSettings().getFile(); }

    static juce::String defaults()
    {
        return velmor::PlugInScanner::searchPathFromText(
                   juce::VST3PluginFormat().getDefaultLocationsToSearch().toString())
            .toString();
    }
};
} // namespace

TEST_F(PlugInManagerDialog, FirstOpeningSearchesTheDefaultFoldersAndSortsByFormatAndManufacturer)
{
    start();
    ASSERT_FALSE(settings().containsKey(vst3Key));
    auto& manager = open();
    EXPECT_EQ(manager.getScanner().getSearchPath(0).toString(), defaults());
    EXPECT_EQ(manager.getSortingBox().getSelectedId(), 2);
    EXPECT_EQ(manager.getWidth(), 800);
    EXPECT_EQ(manager.getHeight(), 600);
    auto* window = floatingWindowNamed("Plug-in Manager");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getContent(), &manager);
}

TEST_F(PlugInManagerDialog, AStoredEmptyListMeansNoFolders)
{
    start();
    settings().setValue(vst3Key, "");
    EXPECT_EQ(open().getScanner().getSearchPath(0).getNumPaths(), 0);
}

// Folders changed in one panel are what the next opening shows and what the program keeps; an
// older panel never writes its folders over newer ones.
TEST_F(PlugInManagerDialog, FoldersChangedInOnePanelReachTheNextAndTheSettings)
{
    start();
    ScratchFolder first, second;
    auto& a = open();
    a.setComponentID("earlier");
    a.getScanner().setSearchPath(0, juce::FileSearchPath(juce::String(first.path())));

    auto& b = open();
    ASSERT_TRUE(b.getComponentID().isEmpty()) << "a new panel";
    EXPECT_EQ(b.getScanner().getSearchPath(0).toString(), juce::String(first.path()));
    ASSERT_NE(floatingWindowNamed("Plug-in Manager"), nullptr);
    EXPECT_EQ(floatingWindowNamed("Plug-in Manager")->getContent(), &b) << "the earlier window closed";
    EXPECT_EQ(settings().getValue(vst3Key), juce::String(first.path()));

    b.getScanner().setSearchPath(0, juce::FileSearchPath(juce::String(second.path())));
    clickOn(b.getCloseButton());
    EXPECT_TRUE(pumpUntil([] { return floatingWindowNamed("Plug-in Manager") == nullptr; }));
    ASSERT_EQ(content().getPlugInManager(), &b) << "closing keeps the panel";
    EXPECT_TRUE(session->shutdown());
    EXPECT_NE(storedText().find(second.path()), std::string::npos);

    start();
    EXPECT_EQ(open().getScanner().getSearchPath(0).toString(), juce::String(second.path()));
}
} // namespace appPlugInManagerTest
