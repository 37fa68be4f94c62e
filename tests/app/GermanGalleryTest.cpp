// The program in German in the PNG gallery (build/gallery/german/): the main window, every page
// of the wizard in the main window, and the noise reduction, echo and time stretch panels; in
// each, no text is cut off and no text is drawn over another.
#include "app/ApplicationSession.h"
#include "app/translation/Translation.h"
#include "app/window/MainWindow.h"
#include "chain/editor/AddProcessorMenu.h"
#include "chain/factory/ProcessorFactory.h"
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

using velmor::app::ApplicationSession;

using namespace velmor::wizard;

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
    {
        return std::any_of(found.begin(), found.end(),
                           [&](const std::string& f) { return f.find(part) != std::string::npos; });
    };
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
    dynamic_cast<CleaningWizardBurnPage&>(*wizard.findPage(burn))
        .getBurnComponent()
        .setDeviceScanner([] { return std::vector<std::string>{}; });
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
TEST(GermanGallery, FileChooserAndWarningBox)
{
    German german;
    ASSERT_TRUE(german.installed);
    zelvane::test::ScratchFolder folder;
    for (const char* name : {"Seite A.wav", "Seite B.wav", "Notizen.txt"})
        ASSERT_TRUE(juce::File(folder.child(name)).replaceWithText("x"));
    {
        juce::WildcardFileFilter filter("*", "*", "");
        juce::FileBrowserComponent browser(juce::FileBrowserComponent::saveMode |
                                               juce::FileBrowserComponent::canSelectFiles,
                                           juce::File(folder.child("Seite A.wav")), &filter, nullptr);
        juce::FileChooserDialogBox box(juce::translate("Save"), {}, browser, false, juce::Colours::black);
        box.setSize(640, 480);
        box.setVisible(true);
        browser.refresh();
        // The folder is read on a thread of the browser's own.
        auto* list = dynamic_cast<juce::ListBox*>(browser.getDisplayComponent());
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < 500 && list->getModel()->getNumRows() < 3; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        ASSERT_EQ(list->getModel()->getNumRows(), 3);
        zelvane::test::settle();
        shootAndCheck(box, "FileChooser");
        // The names in the list are light on the dark list, not dark on it.
        const auto image = list->createComponentSnapshot(list->getLocalBounds(), true, 1.0f);
        int light = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                light += image.getPixelAt(x, y).getPerceivedBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT(light, 100) << "the file names cannot be read";
    }
    {
        juce::AlertWindow alert(juce::translate("Restart Required"),
                                juce::translate("Some temporary files in #FOLDER# could not be removed."),
                                juce::MessageBoxIconType::WarningIcon);
        alert.addButton(juce::translate("OK"), 1);
        alert.setVisible(true);
        zelvane::test::settle();
        const auto image = alert.createComponentSnapshot(alert.getLocalBounds(), true, 1.0f);
        writePng(image, "WarningBox");
        // The warning sign lies wholly inside the box: some of it drawn, none of it on the edges.
        const juce::Colour sign(0xffd05050);
        EXPECT_GT(zelvane::test::countPixels(image, image.getBounds(), sign, 8), 400);
        const auto bounds = image.getBounds();
        for (const auto& edge :
             {bounds.withHeight(2), bounds.withWidth(2), bounds.withTrimmedTop(bounds.getHeight() - 2),
              bounds.withTrimmedLeft(bounds.getWidth() - 2)})
            EXPECT_EQ(zelvane::test::countPixels(image, edge, sign, 8), 0) << edge.toString();
    }
}
TEST(GermanGallery, TheAddMenuSaysWhatEachModuleDoesInGerman)
{
    // Each entry's text and tooltip by id, in the language installed when the menu is built.
    const auto entries = []
    {
        velmor::audio::ProcessorFactory factory(nullptr, nullptr);
        AddProcessorMenu menu(factory, nullptr, 2);
        std::map<int, std::pair<juce::String, juce::String>> found;
        for (juce::PopupMenu::MenuItemIterator it(menu.getMenu(), true); it.next();)
            if (auto* client = dynamic_cast<juce::TooltipClient*>(it.getItem().customComponent.get()))
                found[it.getItem().itemID] = {it.getItem().text, client->getTooltip()};
        return found;
    };
    const auto english = entries();
    German german;
    ASSERT_TRUE(german.installed);
    const auto translated = entries();
    ASSERT_EQ(translated.size(), 13u);
    ASSERT_EQ(english.size(), translated.size());
    std::map<juce::String, juce::String> tooltipOf;
    for (const auto& [id, words] : translated)
    {
        SCOPED_TRACE(words.first);
        // No tooltip is left in English.
        EXPECT_NE(words.second, english.at(id).second);
        EXPECT_TRUE(words.second.startsWith(words.first.upToFirstOccurrenceOf(" (", false, false) + ": "))
            << words.second;
        tooltipOf[words.first] = words.second;
    }
    const std::pair<const char*, const char*> expected[] = {
        {"Rerorove (Equalizer)", "Rerorove: ein Equalizer"},
        {"Chorvane (Chorus)", "Chorvane: ein Chorus"},
        {"Faltung", "Faltung: "},
    };
    for (const auto& [text, tooltip] : expected)
    {
        const auto shown = juce::String::fromUTF8(text);
        ASSERT_EQ(tooltipOf.count(shown), 1u) << text;
        EXPECT_TRUE(tooltipOf[shown].startsWith(juce::String::fromUTF8(tooltip))) << tooltipOf[shown];
    }
}
} // namespace germanGalleryTest
