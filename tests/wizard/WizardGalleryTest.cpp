// The cleaning wizard in the PNG gallery (build/gallery/wizard-*.png), for people to look at:
// every page in the frame (CleaningWizardStartPage and CleaningWizardExportPage, both made of
// TileChoicePage, and the later pages), the start
// page without an audio device, and the task log as the progress page's table shows it.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardPaths.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardStartPage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmor::app::ApplicationSession;

using namespace velmor::wizard;

namespace wizardGalleryTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
void writePng(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile("wizard-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(image), out));
}
} // namespace

TEST(WizardGallery, EveryPageInTheFrame)
{
    ScriptedWizard wizard;
    wizard.setSize(800, 600);
    for (int id : {start, importFiles, record, restoration, exportChoice, burn, exportFiles, progress})
    {
        reachWizardPage(wizard, id);
        const auto image = snapshot(wizard);
        // The page's heading is drawn in white above the middle of the page; the import page's
        // and progress pages' headings stand at the top, above their browser and log table.
        const juce::Rectangle<int> heading = id == importFiles || id == progress
                                                 ? juce::Rectangle<int>{0, 44, 800, 32}
                                                 : juce::Rectangle<int>{0, 150, 800, 110};
        // The restoration page has no heading: its clip editor fills the page.
        if (id != restoration)
        {
            EXPECT_GT(countPixels(image, heading, juce::Colours::white, 40), 100) << id;
        }
        writePng(image, juce::String::toHexString(id) + "-" + wizard.getCurrentPage()->getName().replace(" ", ""));
    }
}

TEST(WizardGallery, TilePicturesFillTheTiles)
{
    ScriptedWizard wizard;
    wizard.setSize(800, 600);
    auto& tile = wizard.getStartPage().getRecordTile();
    const auto image = snapshot(tile);
    // The picture's white glyph stands on the brown gradient.
    EXPECT_GT(countPixels(image, image.getBounds(), juce::Colours::white, 40), 500);
    wizard.setAudioAvailable(false);
    EXPECT_EQ(wizard.getAudioStatus(), "No audio device available");
    writePng(snapshot(wizard), "start-without-audio-device");
}

TEST(WizardGallery, TaskLogTable)
{
    ScriptedWizard wizard;
    wizard.logMessage(LoggingWizard::information, "Side A - Track 1.flac", "Started export to file.");
    wizard.logMessage(LoggingWizard::warning, "Side A - Track 1.flac", "Clipping in 3 places");
    wizard.logMessage(LoggingWizard::error, "Side A - Track 2.flac", "No space left on device");
    wizard.logMessage(LoggingWizard::information, "Side A - Track 3.flac", "Started export to file.");
    juce::TableListBox table("log", &wizard);
    LoggingWizard::addLogColumns(table.getHeader());
    table.setSize(840, 160);
    table.selectRow(1);
    table.updateContent();
    const auto image = snapshot(table);
    EXPECT_GT(countPixels(image, {0, 0, 40, 160}, juce::Colours::red, 40), 10);
    EXPECT_GT(countPixels(image, {0, 0, 40, 160}, juce::Colours::orange, 40), 10);
    EXPECT_GT(countPixels(image, {0, 0, 40, 160}, juce::Colours::steelblue, 40), 10);
    writePng(image, "task-log");
}

TEST(WizardGallery, GermanPagesInTheMainWindow)
{
    setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
    ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    options.getVariable = [](const char* name) -> const char*
    { return std::string(name) == "LANGUAGE" ? "de" : nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    {
        ApplicationSession session(std::move(options));
        ASSERT_TRUE(session.isTranslated());
        auto& wizard = session.getMainWindow()->getContent().getDocument();
        auto& startPage = wizard.getStartPage();
        EXPECT_EQ(startPage.getHeading().getText(), juce::String::fromUTF8("Was möchten Sie tun?"));
        EXPECT_EQ(startPage.getImportTile().getButtonText(), "Audiodateien importieren");
        EXPECT_EQ(wizard.findPage(restoration)->getName(), "Reparatur");
        EXPECT_EQ(wizard.m_albumName, "Unbenanntes Album");
        settle();
        writePng(snapshot(wizard), "de-10-start");
        reachWizardPage(wizard, exportChoice);
        EXPECT_EQ(wizard.getCurrentPage()->getName(), "Export");
        writePng(snapshot(wizard), "de-50-export");
        session.shutdown();
    }
    unsetenv("ZELVANE_AUDIO_DEVICE");
}
} // namespace wizardGalleryTest
