// The folder watcher and the import page's browser that it keeps up to date: changes reach the
// listeners on the message thread, a burst of them once, a second after it began.
#include "wizard/browser/FileSystemWatcher.h"
#include "core/editing/EditingProperties.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/pages/CleaningWizardImportFilesPage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmor::wizard;

using namespace zelvane::test;

namespace
{
// Writes its name and the folder's name to a log shared by several recorders, so the order in
// which listeners are told can be read from it. The times are kept per recorder.
struct Recorder : FileSystemWatcher::Listener
{
    Recorder(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void folderChanged(const juce::File& folder) override
    {
        m_log.push_back(m_name + " " + folder.getFileName().toStdString());
        times.push_back(juce::Time::getMillisecondCounter());
        // Called after the entry is logged, so a recorder that removes itself here has still left
        // its mark.
        if (onChange)
            onChange();
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    std::vector<juce::uint32> times;
    std::function<void()> onChange;
};

// JUCE writes the text to a temporary file and moves it into place, so one call can cause several
// file system events.
void touch(const juce::File& file)
{
    ASSERT_TRUE(file.replaceWithText("x"));
}
} // namespace

TEST(FileSystemWatcher, BurstIsReportedOnceASecondLaterLastListenerFirst)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.child("side"));
    ASSERT_TRUE(folder.createDirectory());
    std::vector<std::string> log;
    Recorder first(log, "first"), second(log, "second");
    FileSystemWatcher watcher;
    watcher.addListener(&first);
    watcher.addListener(&second);
    // The repeated listener and the null one must change nothing: the expected log holds "first"
    // only once.
    watcher.addListener(&first);
    watcher.addListener(nullptr);
    watcher.addFolder(folder);

    // Taken before the first file is written, so the measured delay can only come out longer than
    // the real one.
    const auto start = juce::Time::getMillisecondCounter();
    for (int i = 0; i < 5; ++i)
        touch(folder.getChildFile("take" + juce::String(i) + ".wav"));
    ASSERT_TRUE(runUntil([&] { return !log.empty(); }, 5000));
    // Time for a second report, which must not come.
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(log, (std::vector<std::string>{"second side", "first side"}));
    // The report may come at most 50 ms short of the coalescing interval. The subtraction is
    // unsigned and stays right when the counter wraps around.
    EXPECT_GE(first.times[0] - start, static_cast<juce::uint32>(FileSystemWatcher::coalescingMilliseconds - 50));
}

TEST(FileSystemWatcher, FolderAddedTwiceIsReportedTwiceAndNothingAfterTheWatcherGoes)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    std::vector<std::string> log;
    Recorder listener(log, "l");
    {
        FileSystemWatcher watcher;
        watcher.addListener(&listener);
        watcher.addFolder(folder);
        // Folders are not merged as listeners are: the same folder counts twice, and one change
        // gives this listener two reports.
        watcher.addFolder(folder);
        // A folder that is not there is kept and never reported.
        watcher.addFolder(folder.getChildFile("missing"));
        EXPECT_EQ(watcher.getNumFolders(), 3);
        touch(folder.getChildFile("a.wav"));
        ASSERT_TRUE(runUntil([&] { return log.size() == 2; }, 5000));
        // The watcher is destroyed right after this change, before its interval has passed, so the
        // pending report has to be dropped.
        touch(folder.getChildFile("b.wav"));
    }
    // Longer than the coalescing interval, so a late report would show in the log.
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(log.size(), 2u);
}

TEST(FileSystemWatcher, ListenerRemovingItselfAndAnotherStopsTheRound)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), c(log, "c");
    FileSystemWatcher watcher;
    for (auto* listener : {&a, &b, &c})
        watcher.addListener(listener);
    // c is told first and removes itself and b: then a is told, b never.
    c.onChange = [&]
    {
        // The list shrinks from three to one while it is being walked. The walk must neither miss
        // a nor call the removed b.
        watcher.removeListener(&c);
        watcher.removeListener(&b);
    };
    watcher.addFolder(folder);
    touch(folder.getChildFile("a.wav"));
    ASSERT_TRUE(runUntil([&] { return log.size() >= 2; }, 5000));
    // Gives a wrong call to b time to appear before the log is compared.
    runUntil([] { return false; }, 200);
    EXPECT_EQ(log, (std::vector<std::string>{"c " + folder.getFileName().toStdString(),
                                             "a " + folder.getFileName().toStdString()}));
}

// The import page lists the files that arrive in its folder while it is open.
TEST(FileSystemWatcher, ImportPageListsFilesAddedWhileItIsOpen)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.child("incoming"));
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + folder.getFullPathName().toStdString() +
                           "/first.wav' synth 0.1 sine 440")
                              .c_str()),
              0);
    namespace properties = velmor::editing::properties;
    // The browser takes its folder from this global property, so it is set before the wizard is
    // built.
    properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder,
                                                  folder.getFullPathName().toStdString(), false);
    {
        ImportWizard wizard;
        auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(wizardpages::importFiles));
        ASSERT_TRUE(wizard.showPage(&page));
        auto& browser = page.getBrowser();
        // The folder is read in the background, so the first row is waited for.
        ASSERT_TRUE(runUntil([&] { return browser.getNumRows() == 1; }, 5000));

        // Two audio files and a text file arrive. Only the audio files may be listed, which makes
        // three rows with the one already there.
        ASSERT_EQ(std::system(("cd '" + folder.getFullPathName().toStdString() +
                               "' && sox -n -r 48000 -c 1 -b 16 second.flac synth 0.1 sine 440 && "
                               "lame --quiet first.wav third.mp3 && echo no > notes.txt")
                                  .c_str()),
                  0);
        // The row count alone is not enough, as rows can be present while the contents are still
        // loading.
        ASSERT_TRUE(
            runUntil([&] { return browser.getNumRows() == 3 && !browser.getContents().isStillLoading(); }, 5000))
            << browser.getNumRows();
        juce::StringArray names;
        for (int row = 0; row < browser.getNumRows(); ++row)
            names.add(browser.getContents().getFile(row).getFileName());
        EXPECT_EQ(names.joinIntoString(","), "first.wav,second.flac,third.mp3");
    }
    // The browser remembered its folder for the next one.
    EXPECT_EQ(properties::_gPropertiesContainer.getProperty<std::string>(properties::mediaBrowserFolder, ""),
              folder.getFullPathName().toStdString());
    // The container is global and outlives the test, so the path of the scratch folder must not
    // stay in it.
    properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder, std::string(), false);
}
