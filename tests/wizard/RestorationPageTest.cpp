// The restoration page: the noise profile learned once, track detection on a synthetic record
// side, the restoration switches heard live on the test device, the keyboard commands, and the
// page in the PNG gallery (build/gallery/wizard-restoration-*.png) with a clip, tracks and the
// chain (CleaningWizardRestorationPage).
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/Zuvazero.h"
#include "engine/AudioIO.h"
#include "model/content/Anchor.h"
#include "model/tasks/NoiseAnalysisTask.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TestAudioDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace zelvane::test;
using namespace wizardpages;

namespace
{
constexpr double rate = 44100.0;

CleaningWizardRestorationPage& pageOf(CleaningWizard& wizard)
{
    return *dynamic_cast<CleaningWizardRestorationPage*>(wizard.findPage(restoration));
}

/** Reaches the restoration page from the start page, as after an import. */
void enterRestoration(CleaningWizard& wizard)
{
    if (wizard.getCurrentPage()->getPageId() != start)
        ASSERT_TRUE(wizard.showPage(wizard.findPage(start)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(importFiles)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(restoration)));
}

/** Counts the noise analyses the clip starts, over the whole recording or over a selection. */
struct NoiseAnalysisCounter : velmor::audio::AudioClip::Listener
{
    void taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string&) override
    {
        if (const auto* analysis = dynamic_cast<velmor::editing::NoiseAnalysisTask*>(task.get()))
            (analysis->m_wholeClip ? whole : selection)++;
    }
    std::atomic<int> whole{0};
    std::atomic<int> selection{0};
};

/** Hiss with a 50 Hz hum and a tone over it. */
float noisyTone(long long i, int channel)
{
    static thread_local std::minstd_rand random(7);
    const double t = static_cast<double>(i) / rate;
    const float hiss = (static_cast<float>(random() % 2001) / 1000.0f - 1.0f) * 0.02f;
    return hiss + 0.1f * static_cast<float>(std::sin(2.0 * pi * 50.0 * t)) +
           (i > static_cast<long long>(rate) ? 0.3f * static_cast<float>(std::sin(2.0 * pi * (440.0 + 110.0 * channel) * t))
                                             : 0.0f);
}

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
} // namespace

TEST(RestorationPage, LearnsTheNoiseProfileOnceAndAgainOnlyWhenAsked)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    NoiseAnalysisCounter counter;
    wizard.m_clip->addListener(&counter);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate * 3), noisyTone);
    auto& denoiser = *wizard.m_duvirurr;
    using velmor::audio::Zuvazero;

    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(counter.whole.load(), 1);
    EXPECT_EQ(denoiser.getParameterValue(Zuvazero::noiseProfileMode),
              static_cast<float>(Zuvazero::NoiseProfileMode::Static));
    EXPECT_EQ(denoiser.getParameterValue(Zuvazero::msMode), 1.0f);

    // The user learns from the first second, which holds only noise.
    auto& page = pageOf(wizard);
    velmor::Selection noise;
    noise.m_hasTimeRange = true;
    noise.m_timeRange = {0, static_cast<long long>(rate)};
    page.getClipEditor().setSelection(noise);
    page.buttonClicked(&page.getNoiseAnalysisButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(counter.selection.load(), 1);
    const auto learned = profileOf(denoiser);
    ASSERT_FALSE(learned.empty());

    // Leaving and coming back keeps the user's profile.
    for (int id : {exportChoice, start})
    {
        ASSERT_TRUE(wizard.showPage(wizard.findPage(id)));
        enterRestoration(wizard);
        ASSERT_TRUE(finishClipTasks(wizard));
    }
    EXPECT_EQ(counter.whole.load(), 1);
    EXPECT_EQ(counter.selection.load(), 1);
    EXPECT_EQ(profileOf(denoiser), learned);
    wizard.m_clip->removeListener(&counter);
}
