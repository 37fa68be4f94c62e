// The restoration page entered while the import that brings the recording is still queued or
// running: the whole-recording noise profile is learned from the imported audio once it is in.
#include "dsp/restoration/denoise/Zuvazero.h"
#include "model/tasks/NoiseAnalysisTask.h"
#include "tests/model/content/ContentTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/WizardPageIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace velmor::wizard;

namespace restorationProfileTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
/** Holds the clip's worker until released. */
class HoldingTask : public velmor::BaseTask
{
public:
    // Signals the start, sets running, then sleeps in one-millisecond steps until released is set,
    // so the thread that runs it stays occupied. A test waits for running before it queues more
    // work, and has to set released or the task never ends.
    void run() override
    {
        notifyTaskStarted("holding");
        running = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        notifyTaskCompleted();
    }
    // Both flags are atomic because one thread writes them while another polls them.
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
};

// Counts the analyses of the whole recording that a clip starts. The clip is given a plain pointer
// to this object, so the tests take it off again before it goes out of scope.
struct WholeRecordingAnalyses : velmor::audio::AudioClip::Listener
{
    void taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string&) override
    {
        // The cast gives null for other kinds of task, such as the import itself, so the null test
        // has to come before m_wholeClip is read.
        if (const auto* analysis = dynamic_cast<velmor::editing::NoiseAnalysisTask*>(task.get());
            analysis != nullptr && analysis->m_wholeClip)
            ++count;
    }
    std::atomic<int> count{0};
};

// Copies the learned magnitudes out while withEstimator gives access to the estimator, one channel
// after the other. With two channels of n values the result has 2n entries and the second channel
// begins at index n, so comparing two results also compares their sizes.
std::vector<float> profileOf(velmor::audio::Zuvazero& denoiser)
{
    return denoiser.withEstimator(
        [](const velmor::audio::NoiseEstimator& estimator)
        {
            const auto magnitudes = estimator.getNoiseMagnitudes();
            std::vector<float> values;
            for (int c = 0; c < magnitudes.getNumChannels(); ++c)
                values.insert(values.end(), magnitudes.getReadPointer(c),
                              magnitudes.getReadPointer(c) + magnitudes.getNumSamples());
            return values;
        });
}

// Goes through the import page first, then shows the restoration page. A failed ASSERT leaves only
// this helper, not the test that called it.
void enterRestoration(CleaningWizard& wizard)
{
    ASSERT_TRUE(wizard.showPage(wizard.findPage(importFiles)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(restoration)));
}

/** The profile the page learns when the import has finished before it is shown. */
std::vector<float> profileLearnedAfterImport(const juce::File& file)
{
    ImportWizard wizard;
    wizard.setSize(1000, 700);
    wizard.importFile(file);
    // EXPECT is used here because ASSERT needs a function that returns void. This first wait ends
    // the import; the one after entering the page ends the analysis.
    EXPECT_TRUE(finishClipTasks(wizard));
    EXPECT_GT(wizard.m_clip->getLength(), 0);
    enterRestoration(wizard);
    EXPECT_TRUE(finishClipTasks(wizard));
    return profileOf(*wizard.m_duvirurr);
}
} // namespace

TEST(RestorationProfile, LearnedFromTheImportedAudioWhenThePageIsShownBeforeTheImportIsDone)
{
    TemporaryFolderScope temporary;
    ScratchFolder scratch;
    const juce::File file(scratch.child("side.wav"));
    // A tone over hiss; -R keeps the noise the same on every run.
    const auto command = "cd '" + scratch.path() +
                         "' && sox -R -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 440 gain -12 && "
                         "sox -R -n -r 44100 -c 2 -b 16 hiss.wav synth 3 whitenoise gain -40 && "
                         "sox -R -m tone.wav hiss.wav side.wav 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto expected = profileLearnedAfterImport(file);
    // An empty reference would equal an empty profile, and the comparison below would then pass
    // with nothing learned.
    ASSERT_FALSE(expected.empty());

    using velmor::audio::Zuvazero;
    // In the first pass a held worker keeps the import waiting. In the second the holder is never
    // started, so the import may be at any stage when the page appears.
    for (const bool workerHeld : {true, false})
    {
        SCOPED_TRACE(workerHeld ? "import queued behind another task" : "import queued or running");
        ImportWizard wizard;
        wizard.setSize(1000, 700);
        WholeRecordingAnalyses analyses;
        // Listening begins before the import, so no analysis can start uncounted.
        wizard.m_clip->addListener(&analyses);
        auto holder = std::make_shared<HoldingTask>();
        if (workerHeld)
        {
            wizard.startClipTask(holder);
            ASSERT_TRUE(runUntil([&] { return holder->running.load(); }, 5000));
        }
        wizard.importFile(file);
        enterRestoration(wizard);
        if (workerHeld)
        {
            // Shows that the page really was entered before any audio arrived. The other pass
            // can't check this, as its import may already have delivered something.
            EXPECT_EQ(wizard.m_clip->getLength(), 0);
        }
        // Has to come before the wait, which could not succeed while the holder still loops. In
        // the second pass nothing reads the flag.
        holder->released = true;
        ASSERT_TRUE(finishClipTasks(wizard));

        // Three seconds at 44100 Hz make 132300 samples.
        EXPECT_EQ(wizard.m_clip->getLength(), 3 * 44100);
        // Zero would mean the page never learned; two would mean it learned on entry and again
        // after the import.
        EXPECT_EQ(analyses.count.load(), 1);
        EXPECT_EQ(wizard.m_duvirurr->getParameterValue(Zuvazero::noiseProfileMode),
                  static_cast<float>(Zuvazero::NoiseProfileMode::Static));
        EXPECT_EQ(wizard.m_duvirurr->getParameterValue(Zuvazero::msMode), 1.0f);
        EXPECT_EQ(profileOf(*wizard.m_duvirurr), expected);

        // Coming back learns nothing more.
        ASSERT_TRUE(wizard.showPage(wizard.findPage(exportChoice)));
        ASSERT_TRUE(wizard.showPage(wizard.findPage(restoration)));
        ASSERT_TRUE(finishClipTasks(wizard));
        // The count runs on from the first visit, so it stays at 1 only if the return started no
        // further analysis.
        EXPECT_EQ(analyses.count.load(), 1);
        wizard.m_clip->removeListener(&analyses);
    }
}

// With no recording and nothing on its way, nothing is learned; the recording imported later is.
TEST(RestorationProfile, AnEmptyClipIsNotLearnedFromAndTheLaterRecordingIs)
{
    TemporaryFolderScope temporary;
    ScratchFolder scratch;
    const juce::File file(scratch.child("side.wav"));
    const auto command =
        "cd '" + scratch.path() + "' && sox -R -n -r 44100 -c 2 -b 16 side.wav synth 2 whitenoise gain -30 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ImportWizard wizard;
    wizard.setSize(1000, 700);
    WholeRecordingAnalyses analyses;
    wizard.m_clip->addListener(&analyses);
    // Nothing has been imported yet, so this visit has no audio to learn from.
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(analyses.count.load(), 0);

    ASSERT_TRUE(wizard.showPage(wizard.findPage(start)));
    wizard.importFile(file);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    // The counter was 0 after the first visit, so this 1 belongs to the imported recording alone.
    EXPECT_EQ(analyses.count.load(), 1);
    using velmor::audio::Zuvazero;
    EXPECT_EQ(wizard.m_duvirurr->getParameterValue(Zuvazero::noiseProfileMode),
              static_cast<float>(Zuvazero::NoiseProfileMode::Static));
    wizard.m_clip->removeListener(&analyses);
}
} // namespace restorationProfileTest
