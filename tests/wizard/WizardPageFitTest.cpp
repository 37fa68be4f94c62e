// Every cleaning wizard page fits the page area the main window leaves it at the smallest size
// it is laid out for, 1024x600, beside the docked analyzers: nothing a page shows reaches outside
// it, and no heading stands under the step bar above it. The restoration page with a recording
// loaded goes to the gallery at that size.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "model/content/Anchor.h"
#include "tests/gui/docking/DockTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardPaths.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardBurnPage.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using velmor::app::ApplicationSession;
using velmor::app::MainWindow;

using namespace velmor::wizard;

namespace wizardPageFitTest
{
namespace
{
using namespace wizardpages;

juce::String describe(const juce::Rectangle<int>& r)
{
    return r.toString();
}

/** Visible descendants, below `parent`, that reach outside the component holding them; what
    scrolls inside a viewport is meant to. */
void collectOverflows(juce::Component& parent, std::vector<std::string>& out)
{
    if (dynamic_cast<juce::Viewport*>(&parent) != nullptr)
        return;
    for (auto* child : parent.getChildren())
    {
        if (!child->isVisible())
            continue;
        if (!parent.getLocalBounds().contains(child->getBounds()))
            out.push_back((child->getName() + " at " + describe(child->getBounds()) + " outside " + parent.getName() +
                           " " + describe(parent.getLocalBounds()))
                              .toStdString());
        collectOverflows(*child, out);
    }
}
} // namespace

TEST(WizardPageFit, EveryPageFitsTheDefaultWindow)
{
    for (const char* language : {"en", "de"})
    {
        SCOPED_TRACE(language);
        setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
        zelvane::test::ScratchFolder home;
        ApplicationSession::Options options;
        options.settingsFile = juce::File(home.child("Zelvane2.xml"));
        options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
        options.getVariable = [language](const char* name) -> const char*
        { return std::string(name) == "LANGUAGE" ? language : nullptr; };
        options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
        {
            ApplicationSession session(std::move(options));
            auto* window = session.getMainWindow();
            ASSERT_NE(window, nullptr);
            window->setSize(MainWindow::smallestWidth, MainWindow::smallestHeight);
            zelvane::test::settle();
            ASSERT_EQ(window->getWidth(), 1024);
            ASSERT_EQ(window->getHeight(), 600);
            auto& wizard = window->getContent().getDocument();
            // A recording of 30 s in three tracks, as after an import and a track detection.
            const auto rate = wizard.m_audioFormat.getSampleRate();
            zelvane::test::appendAudio(
                *wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(30 * rate),
                [rate](long long n, int c)
                { return 0.5f * std::sin(2.0f * 3.14159f * (c == 0 ? 220.0f : 330.0f) * float(n / rate)); });
            for (const double at : {0.0, 10.0, 20.0})
                wizard.m_clip->addAnchor(
                    std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, static_cast<long long>(at * rate)),
                    true);
            dynamic_cast<CleaningWizardBurnPage&>(*wizard.findPage(burn))
                .getBurnComponent()
                .setDeviceScanner([] { return std::vector<std::string>{}; });
            for (int id : {start, importFiles, record, restoration, exportChoice, burn, exportFiles, progress})
            {
                zelvane::test::reachWizardPage(wizard, id);
                zelvane::test::settle();
                auto& page = *wizard.getCurrentPage();
                SCOPED_TRACE(page.getName().toStdString());
                // The page itself begins below the step bar.
                ASSERT_GE(page.getY(), 1);
                std::vector<std::string> overflows;
                collectOverflows(page, overflows);
                for (const auto& overflow : overflows)
                    ADD_FAILURE() << overflow;
                for (auto* child : page.getChildren())
                {
                    if (child->isVisible() && child->getName() == "headerLabel")
                    {
                        EXPECT_GE(child->getScreenY(), page.getScreenY()) << "the heading stands under the step bar";
                    }
                }
                if (id == restoration)
                {
                    // The recording can be seen and worked on, and each track's row shows in
                    // the list, above the buttons under it.
                    auto& repair = dynamic_cast<CleaningWizardRestorationPage&>(page);
                    EXPECT_GE(repair.getClipEditor().getHeight(), 200);
                    auto& list = repair.getTrackList();
                    ASSERT_EQ(list.getModel()->getNumRows(), 3);
                    for (int row = 0; row < 3; ++row)
                    {
                        const auto shown = page.getLocalArea(&list, list.getRowPosition(row, true));
                        EXPECT_TRUE(page.getLocalArea(&list, list.getLocalBounds()).contains(shown))
                            << "row " << row << " at " << shown.toString();
                        for (auto* button : {static_cast<juce::Component*>(&repair.getAddSplitButton()),
                                             static_cast<juce::Component*>(&repair.getRemoveSplitButton())})
                            EXPECT_FALSE(button->getBounds().intersects(shown))
                                << "row " << row << " under " << button->getBounds().toString();
                    }
                    const auto image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
                    const auto folder = juce::File(ZELVANE_GALLERY_DIR).getChildFile("wizard");
                    ASSERT_TRUE(folder.createDirectory());
                    const auto file =
                        folder.getChildFile(juce::String("RestorationPage-1024x600-") + language + ".png");
                    file.deleteFile();
                    juce::FileOutputStream out(file);
                    EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out));
                }
                // The record page without an audio device says so in a message box: close it.
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                zelvane::test::settle();
            }
            zelvane::test::reachWizardPage(wizard, start);
            session.shutdown();
        }
        unsetenv("ZELVANE_AUDIO_DEVICE");
    }
}
} // namespace wizardPageFitTest
