// The media file browser's keys, folder box and drag description.
#include "wizard/browser/MediaFileBrowser.h"
#include "core/editing/EditingProperties.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmor::wizard;

using namespace zelvane::test;
namespace properties = velmor::editing::properties;

namespace
{
// Each test starts from three rows, a.wav, b.wav and the folder Singles, which itself holds only
// c.wav. The tests rely on those counts of 3 and 1 and on files being listed ahead of folders.
struct BrowserInFolder : ::testing::Test
{
    void SetUp() override
    {
        // The steps are chained with &&, so a failing one, such as a missing sox, gives a non-zero
        // status and the assertion below ends SetUp before a browser is made.
        const auto command = "cd '" + folder.getFullPathName().toStdString() +
                             "' && mkdir Singles && sox -n -r 44100 -c 2 -b 16 a.wav synth 0.1 sine 440 && "
                             "cp a.wav b.wav && cp a.wav Singles/c.wav";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Set before the browser is made, since the browser is given no folder of its own and
        // takes its starting one from this property.
        properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder,
                                                      folder.getFullPathName().toStdString(), false);
        browser = std::make_unique<MediaFileBrowser>(&applicationFormats(), nullptr);
        ASSERT_TRUE(waitForRows(3));
    }
    void TearDown() override
    {
        // The browser goes first, while its folder still exists. The property container outlives
        // the fixture, so the folder is cleared for whatever test comes next.
        browser.reset();
        properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder, std::string(), false);
    }
    bool waitForRows(int rows)
    {
        const bool listed =
            runUntil([&] { return !browser->getContents().isStillLoading() && browser->getNumRows() == rows; }, 5000);
        // The list box ignores a selected row beyond the count it last took up, so it has to learn
        // the new count before a test selects anything.
        browser->getList().updateContent();
        return listed;
    }
    juce::File current() const { return browser->getContents().getDirectory(); }

    ScratchFolder scratch;
    // Built from scratch, so it must stay declared after it.
    juce::File folder{scratch.path()};
    std::unique_ptr<MediaFileBrowser> browser;
};

const juce::KeyPress commandA('a', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress left(juce::KeyPress::leftKey);
const juce::KeyPress right(juce::KeyPress::rightKey);
const juce::KeyPress space(juce::KeyPress::spaceKey);
} // namespace

TEST_F(BrowserInFolder, CommandASelectsEveryRowOnlyWithMultipleSelection)
{
    EXPECT_FALSE(browser->keyPressed(commandA, browser.get()));
    EXPECT_EQ(browser->getList().getNumSelectedRows(), 0);
    browser->setMultipleSelectionEnabled(true);
    EXPECT_TRUE(browser->keyPressed(commandA, browser.get()));
    EXPECT_EQ(browser->getList().getNumSelectedRows(), 3);
}

TEST_F(BrowserInFolder, ArrowsMoveThroughFolders)
{
    // Rows: a.wav, b.wav, Singles.
    browser->getList().selectRow(0);
    // A file cannot be entered, so the key is left unconsumed.
    EXPECT_FALSE(browser->keyPressed(right, browser.get()));
    browser->getList().selectRow(2);
    EXPECT_TRUE(browser->keyPressed(right, browser.get()));
    EXPECT_EQ(current(), folder.getChildFile("Singles"));
    ASSERT_TRUE(waitForRows(1));
    EXPECT_TRUE(browser->keyPressed(left, browser.get()));
    EXPECT_EQ(current(), folder);
    browser->showFolder(juce::File("/"));
    // The root has no parent: the key is still consumed, but the folder stays the same.
    EXPECT_TRUE(browser->keyPressed(left, browser.get()));
    EXPECT_EQ(current(), juce::File("/"));
}

TEST_F(BrowserInFolder, SpaceWithNothingSelectedOrPlayingIsConsumed)
{
    EXPECT_TRUE(browser->keyPressed(space, browser.get()));
    EXPECT_EQ(browser->getPlayingRow(), -1);
}

TEST_F(BrowserInFolder, TypedFolderIsShownAndWatchedAndAMissingOneOnlyChangesTheText)
{
    auto& box = browser->getFolderBox();
    // Taken as a baseline, so the checks count only what typing a folder adds to the watcher.
    const int watched = browser->getWatcher().getNumFolders();
    box.setText(folder.getChildFile("Singles").getFullPathName(), juce::sendNotificationSync);
    EXPECT_EQ(current(), folder.getChildFile("Singles"));
    EXPECT_EQ(browser->getWatcher().getNumFolders(), watched + 1);
    const auto missing = folder.getChildFile("gone").getFullPathName();
    box.setText(missing, juce::sendNotificationSync);
    EXPECT_EQ(current(), folder.getChildFile("Singles"));
    EXPECT_EQ(box.getText(), missing);
    EXPECT_EQ(browser->getWatcher().getNumFolders(), watched + 1);
}

TEST_F(BrowserInFolder, DragDescriptionNamesFilesAndRefusesFolders)
{
    juce::SparseSet<int> rows;
    // The end of a range is exclusive: {0, 2} means rows 0 and 1, so files[1] is b.wav. Adding {2,
    // 3} brings in the Singles row, and that one folder makes the whole description void.
    rows.addRange({0, 2});
    const auto files = browser->getDragSourceDescription(rows);
    ASSERT_TRUE(files.isArray());
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1].toString(), folder.getChildFile("b.wav").getFullPathName());
    rows.addRange({2, 3});
    EXPECT_TRUE(browser->getDragSourceDescription(rows).isVoid());
}
