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

namespace
{
/** A record side: five pieces of music-like material (notes of a few partials with their own
    attack and decay, changing chords) separated by 2 to 4 s of surface noise (hiss, rumble and
    crackle). The true starts of the pieces, in samples. */
struct RecordSide
{
    RecordSide()
    {
        const double lengths[] = {25.0, 22.5, 31.0, 23.0, 21.5};
        const double pauses[] = {2.5, 3.2, 4.0, 2.2};
        double at = 0.4;
        for (int i = 0; i < 5; ++i)
        {
            starts.push_back(static_cast<long long>(at * rate));
            ends.push_back(static_cast<long long>((at + lengths[i]) * rate));
            at += lengths[i] + (i < 4 ? pauses[i] : 1.5);
        }
        length = static_cast<long long>(at * rate);
    }

    float operator()(long long i, int channel)
    {
        // Surface noise everywhere: hiss at about -50 dB and sparse crackle.
        float value = (static_cast<float>(random() % 2001) / 1000.0f - 1.0f) * 0.004f;
        if (random() % 9000 == 0)
            value += (random() % 2 == 0 ? 1.0f : -1.0f) * 0.03f;
        for (size_t piece = 0; piece < starts.size(); ++piece)
        {
            if (i < starts[piece] || i >= ends[piece])
                continue;
            const double t = static_cast<double>(i - starts[piece]) / rate;
            const int note = static_cast<int>(t / 0.45);
            const double inNote = t - note * 0.45;
            const double envelope = std::min(1.0, inNote / 0.01) * std::exp(-inNote * 2.0) * 0.6 + 0.15;
            const double root = 110.0 * std::pow(2.0, ((note * 5 + static_cast<int>(piece) * 3) % 12) / 12.0);
            double sum = 0.0;
            for (int partial = 1; partial <= 6; ++partial)
                sum += std::sin(2.0 * pi * root * partial * t + channel * 0.3) / partial;
            sum += 0.5 * std::sin(2.0 * pi * root * 1.5 * t);
            // Fade the ends over 10 ms, as a real piece ends.
            const double edge = std::min(1.0, std::min(t, static_cast<double>(ends[piece] - i) / rate) / 0.01);
            value += static_cast<float>(0.25 * envelope * sum * edge);
        }
        return value;
    }

    std::vector<long long> starts, ends;
    long long length = 0;
    std::minstd_rand random{11};
};
} // namespace

TEST(RestorationPage, TrackDetectionFindsTheFivePiecesOfARecordSide)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    RecordSide side;
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, side.length, [&side](long long i, int c) { return side(i, c); });
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));

    wizard.startTrackDetection(false);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto anchors = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    std::sort(anchors.begin(), anchors.end(), [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    ASSERT_EQ(anchors.size(), side.starts.size());
    for (size_t i = 0; i < anchors.size(); ++i)
        EXPECT_NEAR(static_cast<double>(anchors[i]->m_position) / rate, static_cast<double>(side.starts[i]) / rate, 0.5)
            << "track " << i + 1;

    // The page's track list shows them, in order.
    auto& page = pageOf(wizard);
    EXPECT_TRUE(runUntil([&] { return page.getTrackList().getModel()->getNumRows() == 5; }, 5000));
}

TEST(RestorationPage, KeyboardCommandsReachThePageThroughTheWizard)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    const long long length = static_cast<long long>(rate * 10);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, length, noisyTone);
    OnScreen shown(wizard);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    auto& editor = page.getClipEditor();
    ASSERT_TRUE(runUntil([&] { return editor.getLength() == length; }, 5000));

    juce::ApplicationCommandManager commands;
    commands.registerAllCommandsForTarget(&page);
    commands.setFirstCommandTarget(&wizard);
    wizard.addKeyListener(commands.getKeyMappings());
    wizard.grabKeyboardFocus();

    juce::Array<juce::CommandID> ids;
    page.getAllCommands(ids);
    EXPECT_EQ(ids.size(), 19);
    juce::ApplicationCommandInfo info(0);
    page.getCommandInfo(CleaningWizardRestorationPage::playOrStop, info);
    EXPECT_EQ(info.shortName, "65554");

    const auto view = editor.getViewRange();
    const long long step = std::max<long long>(1, (view.end - view.start) / editor.getViewRectangle().getWidth());
    ASSERT_GT(step, 1);
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    using juce::KeyPress;
    struct Case
    {
        KeyPress key;
        long long cursor;        // after the key; -1: unchanged
        long long selectionEnd;  // -1: not checked
    };
    const Case cases[] = {
        {KeyPress(KeyPress::endKey), length, -1},
        {KeyPress(KeyPress::homeKey), 0, -1},
        {KeyPress(KeyPress::rightKey), step, -1},
        {KeyPress(KeyPress::rightKey, cmd, 0), 21 * step, -1},
        {KeyPress(KeyPress::leftKey), 20 * step, -1},
        {KeyPress(KeyPress::leftKey, cmd, 0), 0, -1},
        {KeyPress(KeyPress::rightKey, shift, 0), -1, step},
        {KeyPress(KeyPress::endKey, shift, 0), -1, length},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(pressKey(c.key)) << c.key.getTextDescription();
        if (c.cursor >= 0)
            EXPECT_EQ(editor.getCursorPosition(), c.cursor) << c.key.getTextDescription();
        if (c.selectionEnd >= 0)
        {
            EXPECT_TRUE(editor.getSelection().m_hasTimeRange) << c.key.getTextDescription();
            EXPECT_EQ(editor.getSelection().m_timeRange.end, c.selectionEnd) << c.key.getTextDescription();
        }
    }

    // Select all, cut everything, undo and redo.
    EXPECT_TRUE(pressKey(KeyPress('a', cmd, 0)));
    EXPECT_EQ(editor.getSelection().m_timeRange.start, 0);
    EXPECT_EQ(editor.getSelection().m_timeRange.end, length);
    EXPECT_TRUE(pressKey(KeyPress('x', cmd, 0)));
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == 0; }, 5000));
    EXPECT_TRUE(page.getUndoButton().isEnabled());
    EXPECT_TRUE(pressKey(KeyPress('z', cmd, 0)));
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == length; }, 5000));
    EXPECT_TRUE(page.getRedoButton().isEnabled());
    EXPECT_TRUE(pressKey(KeyPress('y', cmd, 0)));
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == 0; }, 5000));
    wizard.removeKeyListener(commands.getKeyMappings());
}
