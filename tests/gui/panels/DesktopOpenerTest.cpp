/*
 * Checks which web addresses, documents and folders DesktopOpener hands to the desktop, and in
 * what form. In each test a fake xdg-open is put first on the PATH, DesktopOpener is called, and
 * the argument vector the fake recorded is read back. An accepted target has to arrive as one
 * unchanged argument, while a refused one must leave no record at all. The fake has to be in place
 * before the call, or the real program would be started.
 */
#include "gui/panels/DesktopOpener.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using velmor::ui::DesktopOpener;

using namespace zelvane::test;

TEST(DesktopOpener, WebPagesReachXdgOpenAsOneArgumentWhateverTheyHold)
{
    FakeXdgOpen fake;
    // Exists only if a shell got to interpret the address, which tries to touch it by
    // substitution, by backticks and after a semicolon. ${IFS} takes the place of spaces, since an
    // address with a space is refused.
    const auto pwned = fake.folder().getChildFile("pwned");
    const juce::String address = "https://example.org/help?a=1&b=$(touch${IFS}" + pwned.getFullPathName() +
                                 ")`touch${IFS}" + pwned.getFullPathName() + "`;touch${IFS}" + pwned.getFullPathName() +
                                 "|x>y'\"";
    ASSERT_TRUE(DesktopOpener::openWebPage(address));
    EXPECT_EQ(fake.waitForArguments(), juce::StringArray(address));
    // Meaningful only after the wait above: before that the script may not have run yet.
    EXPECT_FALSE(pwned.exists());
}

TEST(DesktopOpener, DocumentsAndFoldersReachXdgOpenAsTheirPaths)
{
    FakeXdgOpen fake;
    struct Case
    {
        const char* name;
        bool folder;
    };
    for (const auto& c : {Case{"Help page; it's \"$(here)\".html", false}, Case{"My Presets $HOME", true}})
    {
        // waitForArguments returns as soon as the record exists, so the previous case's record
        // would be taken for this one's.
        fake.recordFile().deleteFile();
        const auto target = fake.folder().getChildFile(c.name);
        if (c.folder)
        {
            ASSERT_TRUE(target.createDirectory());
        }
        else
            ASSERT_TRUE(target.replaceWithText("<html></html>"));
        ASSERT_TRUE(c.folder ? DesktopOpener::openFolder(target) : DesktopOpener::openDocument(target)) << c.name;
        EXPECT_EQ(fake.waitForArguments(), juce::StringArray(target.getFullPathName())) << c.name;
    }
}

TEST(DesktopOpener, AMissingHelpPageIsLeftToTheDesktopToReport)
{
    FakeXdgOpen fake;
    const auto missing = fake.folder().getChildFile("Help").getChildFile("en").getChildFile("denoise.html");
    // Nothing was created at this path, yet the call succeeds: a missing file is no ground for
    // refusal.
    ASSERT_TRUE(DesktopOpener::openDocument(missing));
    EXPECT_EQ(fake.waitForArguments(), juce::StringArray(missing.getFullPathName()));
}

TEST(DesktopOpener, OnlyHttpsAddressesAndDocumentsAreHandedOver)
{
    FakeXdgOpen fake;
    for (const auto* address :
         {"http://example.org/", "file:///etc/passwd", "javascript:alert(1)", " https://example.org/",
          "https://example.org/a b", "https://", "ftp://example.org/", "/usr/bin/xterm", ""})
        EXPECT_FALSE(DesktopOpener::openWebPage(address)) << address;

    // The extension is that of a page, but the mode bits set below make it a program.
    const auto executablePage = fake.folder().getChildFile("run.html");
    ASSERT_TRUE(executablePage.replaceWithText("#!/bin/sh\n"));
    ::chmod(executablePage.getFullPathName().toRawUTF8(), 0755);
    const auto script = fake.folder().getChildFile("tool.sh");
    ASSERT_TRUE(script.replaceWithText("#!/bin/sh\n"));
    const auto launcher = fake.folder().getChildFile("app.desktop");
    ASSERT_TRUE(launcher.replaceWithText("[Desktop Entry]\nExec=xterm\n"));
    // The name alone would pass as a page, so this case needs a look at what the path is.
    const auto folderNamedLikeAPage = fake.folder().getChildFile("index.html");
    ASSERT_TRUE(folderNamedLikeAPage.createDirectory());
    for (const auto& file : {executablePage, script, launcher, folderNamedLikeAPage, juce::File()})
        EXPECT_FALSE(DesktopOpener::openDocument(file)) << file.getFullPathName();
    EXPECT_FALSE(DesktopOpener::openFolder(fake.folder().getChildFile("missing")));
    // The script exists but is no folder, so existing is not enough for openFolder.
    EXPECT_FALSE(DesktopOpener::openFolder(script));
    // Refusals are decided before anything is started.
    EXPECT_FALSE(fake.recordFile().exists());
}
