// The application's main window in the PNG gallery: MainWindowContent with the StartDocument's
// StartPage, on a fresh home, in English and in German.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velmor::app::ApplicationSession;
using velmor::app::MainWindow;

namespace
{
bool writePng(juce::Image const& image, juce::File const& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

class AppGallery : public ::testing::TestWithParam<const char*>
{
};

TEST_P(AppGallery, MainWindow)
{
    setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
    zelvane::test::ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    const std::string language = GetParam();
    options.getVariable = [language](const char* name) -> const char*
    { return std::string(name) == "LANGUAGE" ? language.c_str() : nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    ApplicationSession session(std::move(options));
    auto* window = session.getMainWindow();
    ASSERT_NE(window, nullptr);
    // At the smallest size the pages are laid out for.
    window->setSize(MainWindow::smallestWidth, MainWindow::smallestHeight);
    zelvane::test::settle();
    const auto image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getWidth(), 1024);
    EXPECT_EQ(image.getHeight(), 600);
    // The current step, the start page, is drawn as an amber tab.
    EXPECT_GT(zelvane::test::countPixels(image, {0, 0, 120, 40}, juce::Colour(0xffeeac18), 8), 600);
    const juce::File folder = juce::File(ZELVANE_GALLERY_DIR).getChildFile("app");
    ASSERT_TRUE(folder.createDirectory());
    EXPECT_TRUE(writePng(image, folder.getChildFile("MainWindow-" + juce::String(language) + ".png")));
    session.shutdown();
    unsetenv("ZELVANE_AUDIO_DEVICE");
}

INSTANTIATE_TEST_SUITE_P(Languages, AppGallery, ::testing::Values("en", "de"));
} // namespace
