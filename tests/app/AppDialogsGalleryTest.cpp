// The dialogs of the application menu in the PNG gallery (build/gallery/app), in English and
// German: PreferencesDialog (both pages), AboutApplication and the plug-in manager panel.
#include "app/about/AboutApplication.h"
#include "app/preferences/PreferencesDialog.h"
#include "chain/plugins/PlugInManager.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "tests/app/AppDialogDriving.h"
#include "tests/gui/harness/GalleryShots.h"

#include <gtest/gtest.h>

using velmor::app::AboutApplication;
using velmor::app::PreferencesDialog;

namespace appDialogsGalleryTest
{
namespace
{
using namespace zelvane::test;
using namespace zelvane::test::app;

class AppDialogsGallery : public AppDialogs, public ::testing::WithParamInterface<const char*>
{
protected:
    juce::Image shoot(juce::Component& c, const juce::String& name)
    {
        const auto image = snapshot(c);
        writeGalleryImage(image, galleryFolder().getChildFile("app"), name + "-" + GetParam());
        return image;
    }
};
} // namespace

TEST_P(AppDialogsGallery, PreferencesAboutBoxAndPlugInManager)
{
    const std::string language = std::string(GetParam()) == "de" ? "de_DE.UTF-8" : "en_GB.UTF-8";
    start(language.c_str());
    EXPECT_EQ(session->isTranslated(), std::string(GetParam()) == "de");

    {
        PreferencesDialog preferences(&session->getAudio(), &session->getSettings().getFile());
        auto& editor = preferences.getEditor();
        ASSERT_EQ(editor.getTabs().getNumTabs(), 2);
        const auto general = shoot(editor, "PreferencesDialog-General");
        EXPECT_EQ(general.getWidth(), 720);
        EXPECT_EQ(general.getHeight(), 580);
        editor.getTabs().setCurrentTabIndex(1);
        shoot(editor, "PreferencesDialog-AudioDevice");
    }

    AboutApplication about("2.1.4");
    EXPECT_TRUE(about.hasPictures());
    const auto box = shoot(about, "AboutApplication");
    ASSERT_EQ(box.getWidth(), 400);
    ASSERT_EQ(box.getHeight(), 320);
    // White below the splash picture, the picture's dark sky above it.
    EXPECT_TRUE(coloursNear(box.getPixelAt(200, 270), juce::Colours::white, 2));
    EXPECT_LT(box.getPixelAt(10, 10).getBrightness(), 0.3f);
    if (std::string(GetParam()) == "de")
    {
        EXPECT_TRUE(about.getCopyrightLabel().getText().endsWith("Alle Rechte vorbehalten."));
    }
    // The splash fills its whole rectangle, dark down to its lower edge.
    EXPECT_LT(box.getPixelAt(395, 175).getBrightness(), 0.4f);

    content().openPlugInManager();
    settle();
    auto* manager = content().getPlugInManager();
    ASSERT_NE(manager, nullptr);
    shoot(*manager, "PlugInManager");
    session->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppDialogsGallery, ::testing::Values("en", "de"));
} // namespace appDialogsGalleryTest
