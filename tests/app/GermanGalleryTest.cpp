// The program in German in the PNG gallery (build/gallery/german/): the main window, every page
// of the wizard in the main window, and the noise reduction, echo and time stretch panels; in
// each, no text is cut off and no text is drawn over another.
#include "app/ApplicationSession.h"
#include "app/translation/Translation.h"
#include "app/window/MainWindow.h"
#include "processors/effects/EchoProcessor.h"
#include "processors/effects/EchoUI.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TimeStretchUI.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/DuVirurUI.h"
#include "tests/app/TextFit.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardPaths.h"
#include "wizard/CleaningWizard.h"
#include "wizard/WizardPageIds.h"
#include "wizard/pages/CleaningWizardBurnPage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace germanGalleryTest
{
using namespace velmor::audio;

namespace
{
juce::File germanGallery()
{
    return juce::File(ZELVANE_GALLERY_DIR).getChildFile("german");
}

void writePng(const juce::Image& image, const juce::String& name)
{
    const auto folder = germanGallery();
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "\n  " + line;
    return text;
}

void check(juce::Component& c, const juce::String& name)
{
    writePng(c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f), name);
    const auto found = textFit::problems(c);
    EXPECT_TRUE(found.empty()) << name << ":" << listed(found);
    // A text the translation knows is never shown in English.
    for (const auto& text : textFit::shownTexts(c))
        EXPECT_EQ(text, juce::translate(text)) << name << ": shown untranslated";
}

/** Writes the component's picture and checks its texts; so too for a message box it opened
    (the record page without an audio device tells so), which is then closed. */
void shootAndCheck(juce::Component& c, const juce::String& name)
{
    zelvane::test::settle();
    check(c, name);
    auto* modal = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal->getNumModalComponents(); ++i)
        check(*modal->getModalComponent(i), name + "-Message" + juce::String(i + 1));
    modal->cancelAllModalComponents();
    zelvane::test::settle();
}

/** The program's German translation, installed for the panels built outside the program. */
struct German
{
    German()
    {
        std::string error;
        installed = Translation::install(
            juce::File(ZELVANE_SOURCE_RESOURCES_FOLDER).getChildFile("Zelvane_de.loc").getFullPathName().toStdString(),
            error);
        EXPECT_TRUE(installed) << error;
    }
    ~German() { Translation::uninstall(); }
    bool installed = false;
};

/** A window around a panel, so that it lays out and paints as it does on the screen. */
struct Shown
{
    explicit Shown(juce::Component& panel)
    {
        window.setContentNonOwned(&panel, true);
        window.setVisible(true);
    }
    ~Shown() { window.clearContentComponent(); }
    juce::DocumentWindow window{"panel", juce::Colours::black, 0};
};

velmor::audio::AudioFormat stereo()
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(44100.0);
    format.createDefaultChannelMapping(2);
    return format;
}
} // namespace

TEST(GermanGallery, TheCheckFindsCutAndOverlappingText)
{
    juce::Component box;
    box.setSize(400, 100);
    juce::Label fits("fits", "Rauschen");
    const auto german = [](const char* text) { return juce::String::fromUTF8(text); };
    juce::Label cut("cut", german("Rauschunterdrückung mit weichem Knie"));
    juce::Label over("over", german("Gesamtverstärkung"));
    juce::TextButton narrow(german("Einstellungen übernehmen"));
    for (auto* c : std::initializer_list<juce::Component*>{&fits, &cut, &over, &narrow})
        box.addAndMakeVisible(c);
    fits.setBounds(0, 0, 200, 20);
    cut.setBounds(0, 30, 80, 20);
    over.setBounds(40, 2, 200, 20); // its text runs into "Rauschen"
    narrow.setBounds(250, 50, 40, 24);
    const auto found = textFit::problems(box);
    const auto has = [&found](const std::string& part)
    { return std::any_of(found.begin(), found.end(), [&](const std::string& f) { return f.find(part) != std::string::npos; }); };
    EXPECT_TRUE(has("cut: \"Rauschunterdrückung")) << listed(found);
    EXPECT_TRUE(has("cut: \"Einstellungen")) << listed(found);
    EXPECT_TRUE(has("overlapping: \"Rauschen\" (fits) and \"Gesamtverstärkung\"")) << listed(found);
    EXPECT_EQ(found.size(), 3u) << listed(found);

    over.setBounds(0, 60, 200, 20);
    cut.setBounds(0, 30, 300, 20);
    narrow.setBounds(200, 70, 190, 24);
    EXPECT_TRUE(textFit::problems(box).empty()) << listed(textFit::problems(box));
}

TEST(GermanGallery, MainWindowAndEveryWizardPage)
{
    setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
    zelvane::test::ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    options.getVariable = [](const char* name) -> const char*
    { return std::string(name) == "LANG" ? "de_DE.UTF-8" : nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    ApplicationSession session(std::move(options));
    auto* window = session.getMainWindow();
    ASSERT_NE(window, nullptr);
    // The program is in German: the start page asks its question in German.
    EXPECT_EQ(juce::translate("What do you want to do?"), juce::String::fromUTF8("Was möchten Sie tun?"));
    shootAndCheck(*window, "MainWindow");

    // The pictures are taken at 1024x768; WizardPageFitTest checks every page at the default size.
    window->setSize(1024, 768);
    using namespace wizardpages;
    auto& wizard = window->getContent().getDocument();
    // No drive is looked for: the machine's drives are not part of the picture.
    dynamic_cast<CleaningWizardBurnPage&>(*wizard.findPage(burn)).getBurnComponent().setDeviceScanner(
        [] { return std::vector<std::string>{}; });
    for (const auto& [id, path] : zelvane::test::wizardPathsFromTheStart())
    {
        zelvane::test::reachWizardPage(wizard, id);
        shootAndCheck(*window, "Wizard-" + juce::String::toHexString(id) + "-" +
                                   wizard.getCurrentPage()->getName().replace(" ", ""));
    }
    wizard.showPage(wizard.findPage(exportChoice));
    wizard.showPage(wizard.findPage(start));
    session.shutdown();
    unsetenv("ZELVANE_AUDIO_DEVICE");
}

TEST(GermanGallery, ThreeProcessorPanels)
{
    German german;
    ASSERT_TRUE(german.installed);
    {
        DuVirurProcessor processor;
        ASSERT_TRUE(processor.setFormat(stereo(), stereo()));
        processor.initializePresetHandling(&processor);
        DuVirurUI panel(&processor);
        Shown shown(panel);
        shootAndCheck(panel, "Panel-NoiseReduction");
    }
    {
        EchoProcessor processor;
        processor.initializePresetHandling(&processor);
        EchoUI panel(&processor);
        Shown shown(panel);
        shootAndCheck(panel, "Panel-Echo");
    }
    {
        TimeStretchProcessor processor;
        processor.initializePresetHandling(&processor);
        TimeStretchUI panel(&processor);
        Shown shown(panel);
        shootAndCheck(panel, "Panel-TimeStretch");
    }
}
} // namespace germanGalleryTest
