/*
 * Builds complete wizards, alone or in a desktop window, and checks their first state, stored
 * settings, page walk, tile layout, closing questions and teardown. Tests that need mouse input go
 * through ShownWizard, whose clicks reach the buttons and the step bar; the others call
 * ScriptedWizard directly, which answers questions from its fields and records what was asked. The
 * pages share the wizard's clip and restoration chain, and the export steps open only once the
 * clip holds audio. Clicks and tasks take effect through the message loop, so the helpers pump it
 * before a result is read.
 */
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/content/ContentTestSupport.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/pages/CleaningWizardExportPage.h"
#include "wizard/pages/CleaningWizardStartPage.h"

#include <gtest/gtest.h>

using velmor::wizard::Wizard;
using velmor::wizard::WizardPage;

using namespace velmor::wizard;

using namespace zelvane::test;
using namespace wizardpages;

namespace
{
/** Holds the scratch folder back until the clip is gone: a task still running when the wizard
    goes keeps the clip, which rewrites and finally removes its temporary files there. */
struct ClipOutlived
{
    // Pumps messages until the last owner has let go of the clip; if the wait gives up first, the
    // test fails with the text below instead of hanging.
    ~ClipOutlived()
    {
        EXPECT_TRUE(pumpUntil([this] { return clip.expired(); }, 60000)) << "a task kept the wizard's clip";
    }
    // Weak, so that watching the clip does not itself keep it alive. Left unset it counts as
    // expired and the wait ends at once.
    std::weak_ptr<velmor::audio::AudioClip> clip;
};

/** The wizard in a window of its own, so that synthesised clicks reach it. */
struct ShownWizard
{
    // By default the five services are null, so the tests that pass nothing run on the wizard's
    // own fallbacks.
    explicit ShownWizard(CleaningWizard::Services services = {nullptr, nullptr, nullptr, nullptr, nullptr, "Zelvane"})
        : wizard(services)
    {
        // Taken while the wizard still holds the clip, because the wait begins only after the
        // wizard has been destroyed.
        clipGone.clip = wizard.m_clip;
        wizard.setBounds(0, 0, 800, 600);
        // The size is set before the window exists, and the window must exist before clicks can
        // reach the buttons.
        wizard.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        wizard.setVisible(true);
        // Lets the messages caused by showing the window run before the first click.
        pump();
    }
    // Runs while the wizard is still whole; the members are destroyed only after this body.
    ~ShownWizard() { wizard.removeFromDesktop(); }
    int current() const { return wizard.getCurrentPage()->getPageId(); }
    /** A tenth of a second of audio: a project without any cannot go on to the export. */
    void giveAudio()
    {
        // Silence is enough, since the length of the clip counts and not its level: 4410 frames at
        // 44100 Hz are 0.1 s.
        appendAudio(*wizard.m_clip, wizard.m_audioFormat, 4410, [](long long, int) { return 0.0f; });
    }
    // The order of these three members matters. They are destroyed from the bottom up: the wizard
    // first, then clipGone waits for the tasks that keep the clip, and only then does the
    // temporary folder go.
    TemporaryFolderScope temporary;
    ClipOutlived clipGone;
    ScriptedWizard wizard;
};

// Asks for the page ids in a fixed order and skips those without a page, so a missing page shows
// as a missing entry. Ids are written in hexadecimal: 0x40 appears as "40".
juce::StringArray stepNames(Wizard& wizard)
{
    juce::StringArray names;
    for (int id : {start, importFiles, record, restoration, exportChoice, burn, exportFiles, progress})
        if (auto* page = wizard.findPage(id))
            names.add(juce::String::toHexString(id) + "=" + page->getName());
    return names;
}

/** Clicks the step tab with the given index of the step bar. */
void clickStep(Wizard& wizard, int step)
{
    wizard.repaint();
    pump();
    (void)snapshot(wizard); // the tab shapes are laid out when the header is painted
    const auto& shapes = wizard.getStepShapes();
    // A fatal assertion leaves only this helper. The calling test runs on and shows the missed
    // click at its next page check.
    ASSERT_LT(step, shapes.size());
    clickAt(wizard, shapes[step].getBounds().getCentre().toInt());
    pump();
}
} // namespace

TEST(CleaningWizard, NewWizardHasTheRestorationChainWithThreeBypassedAlgorithms)
{
    ScriptedWizard wizard;
    auto& chain = *wizard.m_restorationChain;
    // The list is indexed up to 4 below, so a wrong count has to end the test here.
    ASSERT_EQ(chain.getNumOfProcessors(), 5);
    const auto processors = chain.getProcessors();
    // Both sides are brought to the base class, so that the addresses can be compared: the chain
    // must hold the wizard's own objects and not others of the same kind.
    EXPECT_EQ(processors[0].get(), static_cast<velmor::audio::BaseAudioProcessor*>(wizard.m_durureper.get()));
    EXPECT_EQ(processors[1].get(), static_cast<velmor::audio::BaseAudioProcessor*>(wizard.m_vizivoder.get()));
    EXPECT_EQ(processors[2].get(), static_cast<velmor::audio::BaseAudioProcessor*>(wizard.m_dehummer.get()));
    EXPECT_EQ(processors[3].get(), static_cast<velmor::audio::BaseAudioProcessor*>(wizard.m_duvirurr.get()));
    EXPECT_EQ(processors[4].get(), static_cast<velmor::audio::BaseAudioProcessor*>(wizard.m_userChain.get()));
    // In the order of the processors above. The second and the last are not bypassed, yet neither
    // has work to do: the second has both of its enable parameters at 0 and the last is an empty
    // chain.
    const bool bypassed[] = {true, false, true, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(chain.getBypass(i), bypassed[i]) << "element " << i;
    // Elements are numbered 0 to 4, so -1 names none of them.
    EXPECT_EQ(chain.getSoloIndex(), -1);
    EXPECT_EQ(wizard.m_userChain->getNumOfProcessors(), 0);
    EXPECT_EQ(wizard.m_vizivoder->getParameterValue(velmor::audio::Vizivoder::enableVizivod), 0.0f);
    EXPECT_EQ(wizard.m_vizivoder->getParameterValue(velmor::audio::Vizivoder::enableDecrackle), 0.0f);
    EXPECT_EQ(wizard.m_dehummer->getParameterValue(velmor::audio::Dehummer::harmonics), 20.0f);
    EXPECT_EQ(wizard.m_dehummer->getParameterValue(velmor::audio::Dehummer::sensitivity), 50.0f);
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getNumChannels(), 2);
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getSampleRate(), 44100.0);
    EXPECT_FALSE(wizard.m_exported);
}

TEST(CleaningWizard, NewWizardShowsTheStartPageWithBothButtonsDisabledAndThreeSteps)
{
    ScriptedWizard wizard;
    EXPECT_EQ(wizard.getCurrentPage(), &wizard.getStartPage());
    EXPECT_FALSE(wizard.getBackButton().isEnabled());
    EXPECT_FALSE(wizard.getNextButton().isEnabled());
    EXPECT_FALSE(wizard.getHelpButton().isVisible());
    EXPECT_EQ(wizard.getName(), "Zelvane");
    EXPECT_EQ(stepNames(wizard).joinIntoString(","),
              "10=Import,20=Import audio files,30=Record from analog source,40=Repair,50=Export,"
              "70=Burn your tracks to an audio CD,60=Save your tracks as files,80=Progress");
    // The step shapes come from painting, so the wizard needs a size and a snapshot before they
    // can be counted. The eight pages listed above share three steps.
    wizard.setSize(640, 480);
    (void)snapshot(wizard);
    EXPECT_EQ(wizard.getStepShapes().size(), 3);
    // The restoration page takes the wizard's commands.
    EXPECT_EQ(wizard.getNextCommandTarget(), dynamic_cast<juce::ApplicationCommandTarget*>(wizard.findPage(0x40)));
    EXPECT_NE(wizard.getNextCommandTarget(), nullptr);
}

TEST(CleaningWizard, StoredSettingsAreReadOnceWithTheirDefaults)
{
    struct Case
    {
        const char* index; // null: not stored
        int expected;
    };
    // The stored text is read as a leading integer: blanks in front are skipped, a sign is kept,
    // and whatever follows the digits is dropped, so "12xy" gives 12. Text without a leading
    // number gives 0, the same as a missing entry.
    const Case cases[] = {{nullptr, 0}, {"abc", 0}, {"12xy", 12}, {"  7", 7}, {"-3", -3}, {"3", 3}};
    for (const auto& c : cases)
    {
        // A new set in each round, so the album name and the folder are missing every time and
        // their defaults are checked along with the index.
        juce::PropertySet settings;
        if (c.index != nullptr)
            settings.setValue(CleaningWizard::fileFilterIndexKey, c.index);
        // The wizard gets a pointer to the settings, which therefore have to be declared before it
        // and outlive it.
        ScriptedWizard wizard({nullptr, nullptr, nullptr, nullptr, &settings, "Zelvane"});
        EXPECT_EQ(wizard.m_fileFilterIndex, c.expected) << (c.index ? c.index : "(none)");
        EXPECT_EQ(wizard.m_albumName, "Untitled Album");
        EXPECT_EQ(wizard.m_destinationFolder, juce::File::getSpecialLocation(juce::File::userMusicDirectory));
    }
    juce::PropertySet settings;
    settings.setValue(CleaningWizard::albumNameKey, "Side A");
    settings.setValue(CleaningWizard::destinationFolderKey, "/srv/music");
    ScriptedWizard wizard({nullptr, nullptr, nullptr, nullptr, &settings, "Zelvane"});
    EXPECT_EQ(wizard.m_albumName, "Side A");
    EXPECT_EQ(wizard.m_destinationFolder.getFullPathName(), "/srv/music");
}

TEST(CleaningWizard, ClicksWalkFromStartToTheExportChoiceAndBack)
{
    ShownWizard shown;
    auto& wizard = shown.wizard;
    shown.giveAudio();
    auto* exportPage = dynamic_cast<CleaningWizardExportPage*>(wizard.findPage(exportChoice));
    ASSERT_NE(exportPage, nullptr);

    clickOn(wizard.getStartPage().getImportTile());
    EXPECT_EQ(shown.current(), importFiles);
    // No file was chosen on the import page; Next leads on all the same.
    clickOn(wizard.getNextButton());
    EXPECT_EQ(shown.current(), restoration);
    clickOn(wizard.getNextButton());
    ASSERT_EQ(shown.current(), exportChoice);
    EXPECT_TRUE(wizard.getBackButton().isEnabled());
    // The way on from here is one of the two tiles, so Next stays disabled while Back works.
    EXPECT_FALSE(wizard.getNextButton().isEnabled());
    EXPECT_EQ(wizard.getNextButton().getButtonText(), "Next");
    clickOn(wizard.getNextButton()); // disabled: stays
    EXPECT_EQ(shown.current(), exportChoice);

    clickOn(exportPage->getSaveFilesTile());
    EXPECT_EQ(shown.current(), exportFiles);
    // The caption of the Next button belongs to the page shown: "Next" on the choice, "Process"
    // for files, "Finish" for burning.
    EXPECT_EQ(wizard.getNextButton().getButtonText(), "Process");
    clickOn(wizard.getBackButton());
    EXPECT_EQ(shown.current(), exportChoice);
    clickOn(exportPage->getBurnTile());
    EXPECT_EQ(shown.current(), burn);
    EXPECT_EQ(wizard.getNextButton().getButtonText(), "Finish");
    clickOn(wizard.getBackButton());
    EXPECT_EQ(shown.current(), exportChoice);

    // Back from the restoration page leads to the start page and not to the import page that was
    // passed on the way.
    clickOn(wizard.getBackButton());
    EXPECT_EQ(shown.current(), restoration);
    clickOn(wizard.getBackButton());
    EXPECT_EQ(shown.current(), start);
    EXPECT_FALSE(wizard.getBackButton().isEnabled());

    clickOn(wizard.getStartPage().getRecordTile());
    EXPECT_EQ(shown.current(), record);
}

TEST(CleaningWizard, StepBarReachesWhatTheCurrentPageAllowsAndTheStepsReachedBefore)
{
    ShownWizard shown;
    auto& wizard = shown.wizard;
    shown.giveAudio();
    // Steps 0, 1 and 2 lead to the start page, the restoration page and the export choice.
    clickStep(wizard, 2); // "Export" is neither reachable from the start page nor reached yet
    EXPECT_EQ(shown.current(), start);
    clickOn(wizard.getStartPage().getImportTile());
    clickOn(wizard.getNextButton());
    clickOn(wizard.getNextButton());
    ASSERT_EQ(shown.current(), exportChoice);
    clickStep(wizard, 1);
    EXPECT_EQ(shown.current(), restoration);
    // Returns to the export choice first, so that the jump to step 0 starts from the last step.
    clickOn(wizard.getNextButton());
    clickStep(wizard, 0);
    EXPECT_EQ(shown.current(), start);
    // Both further steps have been reached: they are a click away from the start page now.
    clickStep(wizard, 2);
    EXPECT_EQ(shown.current(), exportChoice);

    // From the progress page, Back leads to the export choice, and the steps reached lead back.
    ASSERT_TRUE(wizard.showPage(wizard.findPage(exportFiles)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(progress)));
    clickOn(wizard.getBackButton());
    EXPECT_EQ(shown.current(), exportChoice);
    // Back has left the progress page, so it is entered again before the step bar is tried from
    // there.
    ASSERT_TRUE(wizard.showPage(wizard.findPage(exportFiles)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(progress)));
    clickStep(wizard, 1);
    EXPECT_EQ(shown.current(), restoration);
}

// A project without audio goes no further than the restoration page, and says why.
TEST(CleaningWizard, NoExportWithoutAudio)
{
    // giveAudio is not called here, so the clip stays empty and Next is refused on the restoration
    // page.
    ShownWizard shown;
    auto& wizard = shown.wizard;
    clickOn(wizard.getStartPage().getImportTile());
    clickOn(wizard.getNextButton());
    ASSERT_EQ(shown.current(), restoration);
    clickOn(wizard.getNextButton());
    EXPECT_EQ(shown.current(), restoration);
    EXPECT_TRUE(wizard.getMessageLabel().isVisible());
    EXPECT_EQ(wizard.getMessageLabel().getText(), "There is no audio to export yet: import or record some first.");
    // The step bar must not offer a way round the refusal.
    clickStep(wizard, 2);
    EXPECT_EQ(shown.current(), restoration);
}

TEST(CleaningWizard, StartAndExportPagesLayOutTheirTilesAroundTheCentre)
{
    ScriptedWizard wizard;
    auto& startPage = wizard.getStartPage();
    // Setting the size lays the page out at once, so no window is needed to read the bounds.
    startPage.setSize(640, 436);
    EXPECT_EQ(startPage.getHeading().getBounds(), juce::Rectangle<int>(4, 66, 632, 24));
    // The tiles are 296 wide each: the first ends at x = 300 and the second begins at 336, a gap
    // of 36. The heading ends at y = 90, 28 above them.
    EXPECT_EQ(startPage.getRecordTile().getBounds(), juce::Rectangle<int>(4, 118, 296, 216));
    EXPECT_EQ(startPage.getImportTile().getBounds(), juce::Rectangle<int>(336, 118, 296, 216));
    EXPECT_EQ(startPage.getHeading().getName(), "headerLabel");
    EXPECT_EQ(startPage.getRecordTile().getName(), "recordButton");
    EXPECT_EQ(startPage.getImportTile().getName(), "importFilesButton");

    auto* exportPage = dynamic_cast<CleaningWizardExportPage*>(wizard.findPage(exportChoice));
    ASSERT_NE(exportPage, nullptr);
    exportPage->setSize(800, 600);
    // The tiles mirror each other about x = 400: the first ends at 388, the second begins at 412,
    // and 108 remain outside on either side.
    EXPECT_EQ(exportPage->getBurnTile().getBounds(), juce::Rectangle<int>(108, 220, 280, 200));
    EXPECT_EQ(exportPage->getSaveFilesTile().getBounds(), juce::Rectangle<int>(412, 220, 280, 200));
    EXPECT_EQ(exportPage->getHeading().getBounds(), juce::Rectangle<int>(100, 172, 600, 24));
    EXPECT_EQ(exportPage->getBurnTile().getName(), "burnButton");
    EXPECT_EQ(exportPage->getSaveFilesTile().getName(), "saveFilesButton");
    EXPECT_EQ(exportPage->getBurnTile().getButtonText(), "Burn your tracks to an audio CD");
}

TEST(CleaningWizard, ClosingAsksUntilSomethingWasExported)
{
    ScriptedWizard wizard;
    // With "no" as the scripted answer, a queryClose that still returns true cannot have depended
    // on a question.
    wizard.answerYes = false;
    // Without audio there is nothing to lose.
    EXPECT_TRUE(wizard.queryClose());
    EXPECT_TRUE(wizard.questions.empty());
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, 4410, [](long long, int) { return 0.25f; });
    EXPECT_FALSE(wizard.queryClose());
    ASSERT_EQ(wizard.questions.size(), 1u);
    // The recorded entry is the title and the message, joined by " | ".
    EXPECT_EQ(wizard.questions[0],
              "You might lose some changes! | No audio was exported, are you sure you want to close Zelvane?");
    wizard.answerYes = true;
    EXPECT_TRUE(wizard.queryClose());
    // Once something was exported, closing is granted without asking, so the count below stays at
    // the two questions from before.
    wizard.m_exported = true;
    EXPECT_TRUE(wizard.queryClose());
    EXPECT_EQ(wizard.questions.size(), 2u);
}

TEST(CleaningWizard, FinishClosesThroughTheContainerOnlyWhenTheUserAgrees)
{
    struct Host : BaseDocumentViewContainer
    {
        // Only notes the request and reports success; the wizard is not destroyed, so the test can
        // go on reading it.
        bool closeDocument(BaseDocumentView* view) override
        {
            closed.push_back(view);
            return true;
        }
        std::list<BaseDocumentView*> getDocumentViews() override { return {}; }
        std::vector<BaseDocumentView*> closed;
    };
    for (const bool agree : {false, true})
    {
        ShownWizard shown;
        auto& wizard = shown.wizard;
        Host host;
        wizard.setContainer(&host);
        wizard.answerYes = agree;
        shown.giveAudio();
        clickOn(wizard.getStartPage().getImportTile());
        clickOn(wizard.getNextButton());
        clickOn(wizard.getNextButton());
        ASSERT_TRUE(wizard.showPage(wizard.findPage(burn)));
        clickOn(wizard.getNextButton());
        // The question comes in both rounds; only the answer decides whether the container is
        // asked to close.
        EXPECT_EQ(wizard.questions.size(), 1u) << agree;
        EXPECT_EQ(host.closed.size(), agree ? 1u : 0u);
        EXPECT_EQ(shown.current(), burn);
        // The host is declared after the wizard and destroyed before it, so the wizard must not
        // keep its pointer.
        wizard.setContainer(nullptr);
    }
}

TEST(CleaningWizard, PagesGoBeforeTheStateTheyShare)
{
    // A page that still uses the clip and the chain while it is deleted, as the clip editor does.
    struct UsingPage : WizardPage
    {
        UsingPage(CleaningWizard& wizard, bool& stateAlive)
            : WizardPage(&wizard, 0x7e), clip(wizard.m_clip), chain(wizard.m_restorationChain), alive(stateAlive)
        {
            m_pageId = 0x7e;
        }
        // Runs while the wizard is being destroyed. Both weak pointers still lock only if the
        // wizard drops the clip and the chain after its pages.
        ~UsingPage() override { alive = clip.lock() != nullptr && chain.lock() != nullptr; }
        std::weak_ptr<velmor::audio::AudioClip> clip;
        std::weak_ptr<velmor::audio::CompositeAudioProcessor> chain;
        // Refers to a flag outside the page, because it is read after the page is gone.
        bool& alive;
    };
    // Starts as false, so a page that is never destroyed fails the test too.
    bool stateAlive = false;
    {
        ScriptedWizard wizard;
        // The wizard takes over the page and deletes it at the end of this block.
        wizard.addWizardPage(new UsingPage(wizard, stateAlive), false);
    }
    EXPECT_TRUE(stateAlive);
}

TEST(CleaningWizard, ClosingWhileATaskRunsCancelsItAndClosesWhenItHasEnded)
{
    struct Host : BaseDocumentViewContainer
    {
        bool closeDocument(BaseDocumentView*) override
        {
            ++closes;
            return true;
        }
        std::list<BaseDocumentView*> getDocumentViews() override { return {}; }
        int closes = 0;
    };
    for (const bool cancelTask : {false, true})
    {
        ScriptedWizard wizard;
        Host host;
        wizard.setContainer(&host);
        wizard.answerYes = true;
        wizard.answerCancelTask = cancelTask;
        auto task = std::make_shared<TaskUntilCancelled>();
        wizard.startClipTask(task);
        // queryClose has to meet a task that is already running, so the start is waited for.
        ASSERT_TRUE(pumpUntil([&] { return wizard.isTaskRunning(); }));
        // False in both rounds: even when the user agrees, closing has to wait until the task has
        // ended.
        EXPECT_FALSE(wizard.queryClose());
        ASSERT_EQ(wizard.questions.size(), 2u);
        EXPECT_EQ(wizard.questions[1], "A task is still running | Cancel the running task and close?");
        EXPECT_EQ(task->isCancelled(), cancelTask);
        if (!cancelTask)
            task->cancel(); // ends it for the test; the user kept it running
        ASSERT_TRUE(pumpUntil([&] { return !wizard.isTaskRunning(); }));
        // Leaves time for a close that follows the end of the task, so that its absence in the
        // other round means something.
        pump(50);
        // Agreed: closed without asking again and without an alert about the cancel.
        EXPECT_EQ(host.closes, cancelTask ? 1 : 0);
        EXPECT_EQ(wizard.questions.size(), 2u);
        // A task that ends cancelled without the wizard having asked for it brings up one alert.
        EXPECT_EQ(wizard.alerts.size(), cancelTask ? 0u : 1u);
        wizard.setContainer(nullptr);
    }
}
