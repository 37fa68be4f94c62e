// The import-files page in the PNG gallery (build/gallery/wizard-import-*.png):
// CleaningWizardImportFilesPage with its MediaFileBrowser over a folder of audio files, a folder
// and a file no format reads (not listed), with two rows selected; and the page in German.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "core/editing/EditingProperties.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/pages/CleaningWizardImportFilesPage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmor::app::ApplicationSession;

using velmor::ui::BaseTheme;

using namespace velmor::wizard;

namespace wizardImportGalleryTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
// The name goes into the file name, so "de-20" gives wizard-import-de-20.png. A failed ASSERT here
// returns from this function only: the calling test is marked failed but goes on.
void writePng(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile("wizard-import-" + name + ".png");
    // A FileOutputStream on an existing file starts at its end, so without this a second run would
    // add the new PNG after the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(image), out));
}

namespace properties = velmor::editing::properties;

/** A folder the browser starts in while it lives. */
struct RecordsFolder
{
    // The commands are joined with &&, so the first one to fail ends the chain and its exit status
    // reaches the check. That check is an EXPECT because a constructor cannot hold a fatal
    // assertion.
    RecordsFolder()
    {
        const auto command = "cd '" + folder.getFullPathName().toStdString() +
                             "' && mkdir Singles && sox -n -r 44100 -c 2 -b 16 'Side A.wav' synth 0.2 sine 440 && "
                             "sox 'Side A.wav' 'Side B.FLAC' && lame --quiet 'Side A.wav' 'Bonus.mp3' && "
                             "echo text > notes.txt";
        EXPECT_EQ(std::system(command.c_str()), 0);
        properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder,
                                                      folder.getFullPathName().toStdString(), false);
    }
    ~RecordsFolder()
    {
        // This body runs before the members are destroyed, so the shared property stops naming the
        // folder while scratch still exists.
        properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder, std::string(), false);
    }
    // Must stay above folder: members are initialised in declaration order, and folder's
    // initialiser calls scratch.path().
    ScratchFolder scratch;
    juce::File folder{scratch.path()};
};
} // namespace

TEST(WizardImportGallery, PageWithSelectedFiles)
{
    // Built before the wizard, so the property already names this folder when the wizard is made,
    // and destroyed after it.
    RecordsFolder records;
    ImportWizard wizard;
    wizard.setSize(800, 600);
    auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
    ASSERT_TRUE(wizard.showPage(&page));
    auto& browser = page.getBrowser();
    // Folders and files by name; an extension in capitals counts, notes.txt not.
    ASSERT_TRUE(runUntil([&] { return browser.getNumRows() == 4 && !browser.getContents().isStillLoading(); }, 5000))
        << browser.getNumRows();
    juce::StringArray names;
    for (int row = 0; row < browser.getNumRows(); ++row)
        names.add(browser.getContents().getFile(row).getFileName());
    // Folders are not grouped ahead of files: Singles comes last because "Sid" sorts before "Sin".
    EXPECT_EQ(names.joinIntoString(","), "Bonus.mp3,Side A.wav,Side B.FLAC,Singles");
    // The list box limits a selection to the row count it last took from its model, so it has to
    // be refreshed before rows 1 and 2, Side A.wav and Side B.FLAC, are selected.
    browser.getList().updateContent();
    browser.getList().selectRangeOfRows(1, 2);
    EXPECT_EQ(page.getHeading().getText(), "Which files would you like to import?");
    EXPECT_EQ(browser.getFolderBox().getText(), records.folder.getFullPathName());

    const auto image = snapshot(wizard);
    // Two selected rows filled with the highlight colour, the unselected names in white.
    const auto highlight = theme().findColour(BaseTheme::highlightColourId);
    EXPECT_GT(countPixels(image, {40, 130, 700, 120}, highlight, 10), 5000);
    EXPECT_GT(countPixels(image, {40, 90, 700, 100}, juce::Colours::white, 40), 100);
    // The pixel checks above are not fatal, so the picture is written even when one fails and can
    // be looked at.
    writePng(image, "20-selected-files");
}

TEST(WizardImportGallery, GermanPage)
{
    RecordsFolder records;
    // Set before the session is built and removed only after the inner block has destroyed it, so
    // later tests in this process do not inherit it.
    setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
    ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    // Answers "de" for LANGUAGE and null for any other name, whatever the host's environment
    // holds. The std::string makes == compare the text rather than two pointers.
    options.getVariable = [](const char* name) -> const char*
    { return std::string(name) == "LANGUAGE" ? "de" : nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    {
        ApplicationSession session(std::move(options));
        ASSERT_TRUE(session.isTranslated());
        auto& wizard = session.getMainWindow()->getContent().getDocument();
        auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
        ASSERT_TRUE(wizard.showPage(&page));
        // Needs fromUTF8 because juce::String's plain char constructor is meant for ASCII, and the
        // heading has an ö.
        EXPECT_EQ(page.getHeading().getText(), juce::String::fromUTF8("Welche Dateien möchten Sie importieren?"));
        EXPECT_EQ(page.getBrowser().getName(), "Medienbrowser");
        EXPECT_EQ(static_cast<juce::FileFilter&>(page.getBrowser()).getDescription(),
                  juce::String::fromUTF8("Alle unterstützten Mediendateien"));
        juce::StringArray items;
        for (int i = 0; i < page.getBrowser().getFolderBox().getNumItems(); ++i)
            items.add(page.getBrowser().getFolderBox().getItemText(i));
        EXPECT_TRUE(items.contains("Eigene Musik")) << items.joinIntoString("|");
        // The result is not checked: this wait serves the picture, which should show the four
        // listed rows.
        runUntil([&] { return page.getBrowser().getNumRows() == 4; }, 5000);
        page.getBrowser().getList().updateContent();
        writePng(snapshot(wizard), "de-20");
        session.shutdown();
    }
    unsetenv("ZELVANE_AUDIO_DEVICE");
}
} // namespace wizardImportGalleryTest
