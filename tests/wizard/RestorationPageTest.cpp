// The restoration page: the noise profile learned once, track detection on a synthetic record
// side, the restoration switches heard live on the test device, the keyboard commands, and the
// page in the PNG gallery (build/gallery/wizard-restoration-*.png) with a clip, tracks and the
// chain (CleaningWizardRestorationPage).
#include "chain/editor/ChainEditor.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "engine/AudioIO.h"
#include "engine/devices/EngineDeviceManager.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "model/content/Anchor.h"
#include "model/tasks/NoiseAnalysisTask.h"
#include "processors/utility/InvertProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/RecordSideMaterial.h"
#include "tests/support/TestAudioDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

using velmor::ui::IconButton;

using namespace velmor::wizard;

namespace restorationPageTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
constexpr double rate = 44100.0;

// Requires a wizard that has a page of this class under the restoration id, since the result of
// the cast is dereferenced directly.
CleaningWizardRestorationPage& pageOf(CleaningWizard& wizard)
{
    return *dynamic_cast<CleaningWizardRestorationPage*>(wizard.findPage(restoration));
}

/** Reaches the restoration page from the start page, as after an import. */
void enterRestoration(CleaningWizard& wizard)
{
    // Any page but the start page is left for the start page first, so each entry takes the same
    // route: start, import, restoration. A failed assertion returns from this helper alone, so
    // callers go on to check the state they need.
    if (wizard.getCurrentPage()->getPageId() != start)
    {
        ASSERT_TRUE(wizard.showPage(wizard.findPage(start)));
    }
    ASSERT_TRUE(wizard.showPage(wizard.findPage(importFiles)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(restoration)));
}

/** Counts the noise analyses the clip starts, over the whole recording or over a selection. */
struct NoiseAnalysisCounter : velmor::audio::AudioClip::Listener
{
    // Other kinds of task fail the cast and are ignored; an analysis is counted in one of the two
    // counters, according to whether it covers the whole clip.
    void taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string&) override
    {
        if (const auto* analysis = dynamic_cast<velmor::editing::NoiseAnalysisTask*>(task.get()))
            (analysis->m_wholeClip ? whole : selection)++;
    }
    // Atomic, so that a count stays correct even if the clip reports a task from another thread
    // than the one reading it here.
    std::atomic<int> whole{0};
    std::atomic<int> selection{0};
};

/** Hiss with a 50 Hz hum and a tone over it. */
float noisyTone(long long i, int channel)
{
    // The generator keeps its state between calls, so the hiss depends on how many samples were
    // drawn before and not on i. Two clips filled with this function therefore differ in their
    // hiss; a test that compares results to the bit has to work on one clip.
    static thread_local std::minstd_rand random(7);
    const double t = static_cast<double>(i) / rate;
    // The remainder runs from 0 to 2000, which maps to -1 to 1 and then to an amplitude of at most
    // 0.02.
    const float hiss = (static_cast<float>(random() % 2001) / 1000.0f - 1.0f) * 0.02f;
    // The hum is present from the start, but the tone enters after sample 44100. The first second
    // thus holds noise alone, which the learning test selects. The tone is 440 Hz on channel 0 and
    // 550 Hz on channel 1.
    return hiss + 0.1f * static_cast<float>(std::sin(2.0 * pi * 50.0 * t)) +
           (i > static_cast<long long>(rate)
                ? 0.3f * static_cast<float>(std::sin(2.0 * pi * (440.0 + 110.0 * channel) * t))
                : 0.0f);
}

// A file that cannot be read gives an empty block, so a caller comparing two files should also
// check their size.
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// Copies the noise magnitudes into one flat list, channel after channel, so that two profiles can
// be compared with a plain ==.
std::vector<float> profileOf(velmor::audio::Zuvazero& denoiser)
{
    // The copying happens inside the callback, so no reference to the estimator is kept after it
    // returns.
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

// The first entry to the page must start one analysis of the whole clip, the button one of the
// selection, and later entries none, leaving the learned values as they were.
TEST(RestorationPage, LearnsTheNoiseProfileOnceAndAgainOnlyWhenAsked)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    NoiseAnalysisCounter counter;
    // Registered before the page is entered, so that the analysis started by the first entry is
    // counted.
    wizard.m_clip->addListener(&counter);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate * 3), noisyTone);
    auto& denoiser = *wizard.m_duvirurr;
    using velmor::audio::Zuvazero;

    enterRestoration(wizard);
    // The analysis runs as a clip task; its count and the denoiser's parameters are read after it
    // has finished.
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(counter.whole.load(), 1);
    EXPECT_EQ(denoiser.getParameterValue(Zuvazero::noiseProfileMode),
              static_cast<float>(Zuvazero::NoiseProfileMode::Static));
    EXPECT_EQ(denoiser.getParameterValue(Zuvazero::msMode), 1.0f);

    // The user learns from the first second, which holds only noise.
    auto& page = pageOf(wizard);
    velmor::Selection noise;
    noise.m_hasTimeRange = true;
    // Samples 0 to 44100, the part of the test signal before the tone sets in.
    noise.m_timeRange = {0, static_cast<long long>(rate)};
    page.getClipEditor().setSelection(noise);
    // The handler is called directly, so the wizard does not have to be on screen for this test.
    page.buttonClicked(&page.getNoiseAnalysisButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(counter.selection.load(), 1);
    const auto learned = profileOf(denoiser);
    // Two empty profiles would compare equal further down, so the learned one must hold values.
    ASSERT_FALSE(learned.empty());

    // Leaving and coming back keeps the user's profile.
    for (int id : {exportChoice, start})
    {
        // Leaves the page once forwards to the export and once back to the start page, and enters
        // it again each time.
        ASSERT_TRUE(wizard.showPage(wizard.findPage(id)));
        enterRestoration(wizard);
        ASSERT_TRUE(finishClipTasks(wizard));
    }
    EXPECT_EQ(counter.whole.load(), 1);
    EXPECT_EQ(counter.selection.load(), 1);
    // The counters show that no analysis ran again; this shows that nothing else touched the
    // profile either.
    EXPECT_EQ(profileOf(denoiser), learned);
    // The counter is declared after the wizard and so is destroyed before it; the clip must not
    // keep a pointer to it.
    wizard.m_clip->removeListener(&counter);
}

namespace
{
// A sanitizer build runs the page's analyses a hundred times slower or more: there the record
// sides hold three pieces instead of five or four, each still longer than the shortest track
// the detection keeps (20 s), so that entering the page and detecting end within the test's time.
#if defined(ZELVANE_SANITIZED_BUILD)
const std::vector<double> pieceSeconds{22.5, 23.0, 21.5};
// Entry i is the gap after piece i, so the list is one shorter than that of the pieces.
const std::vector<double> pieceSecondsApart{2.5, 4.0};
const std::vector<double> passageSeconds{24.0, 22.0, 23.0};
const std::vector<double> passageSecondsApart{3.0, 3.0};
#else
const std::vector<double> pieceSeconds{25.0, 22.5, 31.0, 23.0, 21.5};
const std::vector<double> pieceSecondsApart{2.5, 3.2, 4.0, 2.2};
const std::vector<double> passageSeconds = RecordSideSettings().passageSeconds;
const std::vector<double> passageSecondsApart = RecordSideSettings().pauseSeconds;
#endif

/** A record side: pieces of music-like material (notes of a few partials with their own attack
    and decay, changing chords) separated by 2 to 4 s of surface noise (hiss, rumble and crackle).
    The true starts of the pieces, in samples. */
struct RecordSide
{
    // Lays the pieces out one after another on a time line in seconds. With the full lists the
    // first piece runs from 0.4 s to 25.4 s and, after a gap of 2.5 s, the second starts at 27.9
    // s.
    RecordSide()
    {
        double at = 0.4;
        for (size_t i = 0; i < pieceSeconds.size(); ++i)
        {
            starts.push_back(static_cast<long long>(at * rate));
            ends.push_back(static_cast<long long>((at + pieceSeconds[i]) * rate));
            // The last piece has no gap in the list and is followed by 1.5 s of surface noise, so
            // the side does not end on music.
            at += pieceSeconds[i] + (i < pieceSecondsApart.size() ? pieceSecondsApart[i] : 1.5);
        }
        length = static_cast<long long>(at * rate);
    }

    // Computes one sample of one channel. The music depends on the position alone, but the noise
    // comes from a generator that advances with each call, so the result also depends on the order
    // in which samples are asked for.
    float operator()(long long i, int channel)
    {
        // Surface noise everywhere: hiss at about -50 dB and sparse crackle.
        float value = (static_cast<float>(random() % 2001) / 1000.0f - 1.0f) * 0.004f;
        // A chance of 1 in 9000 per sample gives about five clicks a second on each channel at
        // 44.1 kHz, of either polarity.
        if (random() % 9000 == 0)
            value += (random() % 2 == 0 ? 1.0f : -1.0f) * 0.03f;
        for (size_t piece = 0; piece < starts.size(); ++piece)
        {
            // The end is exclusive, and as the pieces do not overlap, at most one of them adds to
            // a sample.
            if (i < starts[piece] || i >= ends[piece])
                continue;
            const double t = static_cast<double>(i - starts[piece]) / rate;
            // Notes last 0.45 s each: at 1.0 s into a piece, note is 2 and inNote is 0.1 s.
            const int note = static_cast<int>(t / 0.45);
            const double inNote = t - note * 0.45;
            // A 10 ms attack followed by an exponential decay. The constant 0.15 keeps the level
            // above zero between notes, so that a change of note is not a silence inside the
            // piece.
            const double envelope = std::min(1.0, inNote / 0.01) * std::exp(-inNote * 2.0) * 0.6 + 0.15;
            // Moves the root in steps of five semitones per note and three per piece, wrapped
            // within an octave above 110 Hz. For note 3 of piece 1 this is (15 + 3) % 12 = 6
            // semitones, about 155.6 Hz.
            const double root = 110.0 * std::pow(2.0, ((note * 5 + static_cast<int>(piece) * 3) % 12) / 12.0);
            double sum = 0.0;
            // Six partials, each weaker in proportion to its number; the phase offset of 0.3 makes
            // the two channels differ.
            for (int partial = 1; partial <= 6; ++partial)
                sum += std::sin(2.0 * pi * root * partial * t + channel * 0.3) / partial;
            // Adds a tone a fifth above the root, so that each note sounds as a simple chord.
            sum += 0.5 * std::sin(2.0 * pi * root * 1.5 * t);
            // Fade the ends over 10 ms, as a real piece ends.
            const double edge = std::min(1.0, std::min(t, static_cast<double>(ends[piece] - i) / rate) / 0.01);
            value += static_cast<float>(0.25 * envelope * sum * edge);
        }
        return value;
    }

    // Filled in ascending order by the constructor; the detection test compares its sorted anchors
    // with starts one by one.
    std::vector<long long> starts, ends;
    long long length = 0;
    // The fixed seed gives each new record side the same noise, so the detection works on the same
    // material in each run.
    std::minstd_rand random{11};
};
} // namespace

TEST(RestorationPage, TrackDetectionFindsEachPieceOfARecordSide)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    RecordSide side;
    // Captured by reference, so that the calls advance the generator of this one record side.
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, side.length, [&side](long long i, int c) { return side(i, c); });
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));

    // Starts the detection on the wizard itself; the next test goes through the page's button and
    // the settings question instead.
    wizard.startTrackDetection(false);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto anchors = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    // Sorted by position so that anchor i can be compared with the start of piece i.
    std::sort(anchors.begin(), anchors.end(),
              [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    // The counts must agree before the loop below uses one index for both lists.
    ASSERT_EQ(anchors.size(), side.starts.size());
    // Half a second of tolerance either way, a fraction of even the shortest gap between the
    // pieces.
    for (size_t i = 0; i < anchors.size(); ++i)
        EXPECT_NEAR(static_cast<double>(anchors[i]->m_position) / rate, static_cast<double>(side.starts[i]) / rate, 0.5)
            << "track " << i + 1;

    // The page's track list shows them, in order.
    auto& page = pageOf(wizard);
    // Polled with a time limit, because the list may take up the new anchors later than the clip
    // does.
    EXPECT_TRUE(runUntil(
        [&] { return page.getTrackList().getModel()->getNumRows() == static_cast<int>(side.starts.size()); }, 5000));
}

// A transfer of a record, as the import leaves it (its file marker at 0): every pause is found
// through the page's button although crackle peaks of -20 dBFS, hiss and hum fill the pauses; each
// split lies where the music starts again; asking again changes nothing.
TEST(RestorationPage, TrackDetectionFindsEveryPauseOfACracklingRecord)
{
    struct AgreeingWizard : ScriptedWizard
    {
        // Answers the settings question with 1, which lets the detection start; the cancelling
        // test further down answers 2.
        int askTrackDetectionSettings(velmor::PropertyContainer&) override { return 1; }
    };
    TemporaryFolderScope temporary;
    AgreeingWizard wizard;
    wizard.setSize(1000, 700);
    RecordSideSettings settings;
    settings.seed = 3;
    settings.passageSeconds = passageSeconds;
    settings.pauseSeconds = passageSecondsApart;
    const RecordSideMaterial record(settings);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, record.length(),
                [&record](long long i, int c) { return record.sample(i, c); });
    // Stands for the marker an import sets: position 0 and a name of its own. The detection has to
    // keep it as the first track and must not add a second one there.
    auto file = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, 0);
    file->setProperty(velmor::Anchor::nameProperty, std::string("record"), true);
    wizard.m_clip->appendAnchor(file);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);

    using Split = std::pair<long long, std::string>;
    // Gives position and name of each split in order of position. Comparing two of these lists
    // shows a split that was moved, renamed, added or lost.
    const auto splits = [&]
    {
        std::vector<Split> found;
        for (const auto& anchor : wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit}))
            found.emplace_back(anchor->m_position, anchor->getProperty<std::string>(velmor::Anchor::nameProperty));
        std::sort(found.begin(), found.end());
        return found;
    };
    // The button handler asks for the settings, which AgreeingWizard answers at once, and the
    // detection then runs as a clip task.
    page.buttonClicked(&page.getTrackDetectionButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    const auto first = splits();
    ASSERT_EQ(first.size(), record.starts().size());
    // The first split is still the import's marker, with its position and its name.
    EXPECT_EQ(first[0], (Split{0, "record"}));
    // Begins at 1 because the first split lies at 0 and not where the music starts. Names count
    // from one, so index 1 is expected to be "Track2".
    for (size_t k = 1; k < first.size(); ++k)
    {
        // 0.05 s is 2205 samples, a tenth of the tolerance in the test above.
        EXPECT_NEAR(static_cast<double>(first[k].first - record.starts()[k]) / rate, 0.0, 0.05) << "track " << k + 1;
        EXPECT_EQ(first[k].second, "Track" + std::to_string(k + 1));
    }

    // The splits of the first run are in the clip now; the second run must neither double nor
    // shift them.
    page.buttonClicked(&page.getTrackDetectionButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(splits(), first);
    EXPECT_TRUE(
        runUntil([&] { return page.getTrackList().getModel()->getNumRows() == static_cast<int>(first.size()); }, 5000));
}

// Sends real key presses to the wizard and checks their effect in the page's clip editor, so the
// whole way from key mapping to command is covered.
TEST(RestorationPage, KeyboardCommandsReachThePageThroughTheWizard)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    const long long length = static_cast<long long>(rate * 10);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, length, noisyTone);
    // Keyboard focus needs a component that is showing, so the wizard is put on screen before it
    // grabs the focus.
    OnScreen shown(wizard);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    auto& editor = page.getClipEditor();
    // The step below is worked out from the editor's view, which is of use once the editor has
    // taken up the clip's length.
    ASSERT_TRUE(runUntil([&] { return editor.getLength() == length; }, 5000));

    juce::ApplicationCommandManager commands;
    // The commands are registered for the page, but the search for a target begins at the wizard.
    // The keys therefore work if the wizard passes commands on to its current page.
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
    // The number of samples one pixel covers, and at least 1. A view of 441000 samples across 900
    // pixels, for instance, would give 490.
    const long long step = std::max<long long>(1, (view.end - view.start) / editor.getViewRectangle().getWidth());
    // With a step of 1 the view's scale could not be told from the lower limit, and the cursor
    // checks would say little.
    ASSERT_GT(step, 1);
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    using juce::KeyPress;
    struct Case
    {
        KeyPress key;
        long long cursor;       // after the key; -1: unchanged
        long long selectionEnd; // -1: not checked
    };
    // The cases build on each other, so their order matters. After Home the cursor is at 0; Right
    // moves it one step and Right with the command key another 20, which gives 21. Left takes one
    // off, and Left with the command key the remaining 20. The last two then select from 0, first
    // up to one step and then up to the end.
    const Case cases[] = {
        {KeyPress(KeyPress::endKey), length, -1},           {KeyPress(KeyPress::homeKey), 0, -1},
        {KeyPress(KeyPress::rightKey), step, -1},           {KeyPress(KeyPress::rightKey, cmd, 0), 21 * step, -1},
        {KeyPress(KeyPress::leftKey), 20 * step, -1},       {KeyPress(KeyPress::leftKey, cmd, 0), 0, -1},
        {KeyPress(KeyPress::rightKey, shift, 0), -1, step}, {KeyPress(KeyPress::endKey, shift, 0), -1, length},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(pressKey(c.key)) << c.key.getTextDescription();
        // A value of -1 skips the check, as each case looks at either the cursor or the selection.
        if (c.cursor >= 0)
        {
            EXPECT_EQ(editor.getCursorPosition(), c.cursor) << c.key.getTextDescription();
        }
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
    // The edit may finish after the key press returns, so the clip's length is polled; undo and
    // redo below are awaited in the same way.
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == 0; }, 5000));
    EXPECT_TRUE(page.getUndoButton().isEnabled());
    EXPECT_TRUE(pressKey(KeyPress('z', cmd, 0)));
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == length; }, 5000));
    // Redo becomes available through the undo just made, and Ctrl+Y or its equivalent must then
    // empty the clip again.
    EXPECT_TRUE(page.getRedoButton().isEnabled());
    EXPECT_TRUE(pressKey(KeyPress('y', cmd, 0)));
    EXPECT_TRUE(runUntil([&] { return wizard.m_clip->getLength() == 0; }, 5000));
    // The command manager is declared after the wizard and is destroyed first, so its key mappings
    // must not remain registered as a listener.
    wizard.removeKeyListener(commands.getKeyMappings());
}

namespace
{
/** The engine on a stepped test device: cycle() runs one prefetch pass and one device block. */
struct SteppedEngine
{
    // The device type has to be added before it can be selected by name. With manual threads the
    // engine does no work of its own accord, and each step is taken by cycle().
    SteppedEngine()
    {
        manager.addAudioDeviceType(std::make_unique<TestAudioDeviceType>(TestDeviceConfig{}));
        manager.setCurrentAudioDeviceType("Test", false);
        io = std::make_unique<AudioIO>(manager, AudioIO::Threads::manual);
    }
    void cycle()
    {
        // The prefetch comes first so that the device block has data to take, and the writer step
        // follows it. Everything runs on the calling thread, which makes the runs repeatable.
        io->runPrefetchStep();
        device().step(0);
        io->runWriterStep();
    }
    // Looked up on each call, so a device that was reopened is found too; a test device must be
    // open.
    TestAudioDevice& device() { return *dynamic_cast<TestAudioDevice*>(manager.getCurrentAudioDevice()); }
    // A copy of what the first channel has received since the capture began, or an empty list
    // before there is any. The const_cast is needed because device() is not const.
    std::vector<float> heard() const
    {
        const auto& capture = const_cast<SteppedEngine*>(this)->device().getCapture();
        return capture.empty() ? std::vector<float>() : capture[0];
    }

    // Declared before io, which is built on it and must be destroyed first.
    velmor::audio::EngineDeviceManager manager;
    std::unique_ptr<AudioIO> io;
};

/** What the device receives of a tone over 50 Hz hum played through the page (the hum with
    harmonics, as the de-hum takes a lone 50 Hz tone for programme), with a restoration
    switch turned to on after switchAfter cycles (never for -1); heardAtSwitch is what the device
    had received by then. */
std::vector<float> playWithSwitch(juce::ToggleButton& (CleaningWizardRestorationPage::*which)(), int switchAfter,
                                  size_t& heardAtSwitch, int cycles = 160)
{
    // Each call builds its own engine and wizard, so two runs start from the same state. The
    // engine comes first because the wizard holds a pointer to its io.
    SteppedEngine engine;
    ScriptedWizard wizard({nullptr, nullptr, nullptr, engine.io.get(), nullptr, "Zelvane"});
    wizard.setSize(1000, 700);
    // The signal is a function of the position alone, without random hiss, so two runs can be
    // compared sample by sample. It holds a 1 kHz tone at 0.5 and hum from 50 to 250 Hz, whose
    // parts fall off from 0.3 to 0.06.
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate * 6),
                [](long long i, int)
                {
                    const double t = static_cast<double>(i) / rate;
                    double v = 0.5 * std::sin(2.0 * pi * 1000.0 * t);
                    for (int k = 1; k <= 5; ++k)
                        v += 0.3 / k * std::sin(2.0 * pi * 50.0 * k * t);
                    return static_cast<float>(v);
                });
    enterRestoration(wizard);
    finishClipTasks(wizard);
    auto& page = pageOf(wizard);
    page.play();
    // The capture starts before the first cycle below, so indices in the result count from the
    // first block driven here.
    engine.device().startCapture();
    for (int i = 0; i < cycles; ++i)
    {
        // The counter never equals -1, so such a run serves as the reference and leaves
        // heardAtSwitch as it was.
        if (i == switchAfter)
        {
            // Taken before the switch turns and before the next cycle, so this is the index of the
            // first sample delivered after the switch.
            heardAtSwitch = engine.heard().size();
            (page.*which)().setToggleState(true, juce::sendNotificationSync);
        }
        engine.cycle();
    }
    engine.io->stopPlayback();
    return engine.heard();
}

// The largest difference between neighbouring samples in the range, with the end exclusive and
// limited to what is there. The first sample has no predecessor, so the loop starts at 1 at the
// earliest; an empty range gives 0.
float largestStep(const std::vector<float>& samples, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}
} // namespace

// Plays the same signal twice for each switch, once untouched and once switched on midway, and
// looks for the first sample that differs.
TEST(RestorationPage, ARestorationSwitchActsOnWhatIsPlayingAtOnceWithoutAClick)
{
    TemporaryFolderScope temporary;
    // The amount the engine reads ahead in one go at this rate for blocks of 512 samples; the
    // limits below are multiples of it.
    const int prefetchBlock = AudioIO::computePrefetchBlockSize(rate, 512);
    struct Case
    {
        const char* name;
        // A pointer to the getter rather than a switch, since each run creates its own page and no
        // switch exists yet.
        juce::ToggleButton& (CleaningWizardRestorationPage::*which)();
        velmor::audio::BaseAudioProcessor& (*processor)(CleaningWizard&);
    };
    // This wizard plays nothing; it is asked for the delays of its processors.
    ScriptedWizard probe;
    for (const auto& c : {Case{"DuVirur", &CleaningWizardRestorationPage::getDuvirurSwitch,
                               [](CleaningWizard& w) -> velmor::audio::BaseAudioProcessor& { return *w.m_duvirurr; }},
                          Case{"DuRure", &CleaningWizardRestorationPage::getDurureSwitch,
                               [](CleaningWizard& w) -> velmor::audio::BaseAudioProcessor& { return *w.m_durureper; }},
                          Case{"VuZid", &CleaningWizardRestorationPage::getVuzidSwitch,
                               [](CleaningWizard& w) -> velmor::audio::BaseAudioProcessor& { return *w.m_dehummer; }}})
    {
        // A spectral processor's output already under way when the switch turns leaves it as it
        // was: its delay, and the frame being built, come on top of the block.
        const auto info = c.processor(probe).getProcessingInfo();
        // Both kinds of delay count: together they tell how far the output of the processor lags
        // behind its input.
        const auto delay = static_cast<size_t>(info.processingDelay + info.latency);
        size_t unused = 0, heardAtSwitch = 0;
        // Both runs take 400 cycles. The second is switched before cycle 300, so 100 cycles remain
        // in which the change can be heard.
        const auto reference = playWithSwitch(c.which, -1, unused, 400);
        const auto switched = playWithSwitch(c.which, 300, heardAtSwitch, 400);
        // Makes sure that enough was captured after the switch for the comparisons below.
        ASSERT_GT(reference.size(), heardAtSwitch + 3 * static_cast<size_t>(prefetchBlock)) << c.name;
        // Advances while both runs agree to within 1e-5, so rounding does not count as a change.
        // If they never differ, it ends at the length of the shorter run.
        size_t firstChange = 0;
        while (firstChange < std::min(reference.size(), switched.size()) &&
               std::abs(reference[firstChange] - switched[firstChange]) < 1e-5f)
            ++firstChange;
        // What the engine had queued plays out; the next block the chain processes is changed.
        EXPECT_GT(firstChange, heardAtSwitch) << c.name;
        // Upper limit for the change: three prefetch blocks for what was queued, and twice the
        // delay of the processor for output already being built.
        EXPECT_LE(firstChange, heardAtSwitch + 3 * static_cast<size_t>(prefetchBlock) + 2 * delay) << c.name;
        // No click: no sample step larger than the signal's own.
        const auto ownStep = largestStep(reference, heardAtSwitch, heardAtSwitch + 4 * prefetchBlock);
        // The unswitched run gives the measure over the same stretch; a quarter more is allowed
        // because the restoration alters the signal itself.
        EXPECT_LE(largestStep(switched, heardAtSwitch, heardAtSwitch + 4 * prefetchBlock), ownStep * 1.25f) << c.name;
    }
}

// Fills the page with a clip, three tracks and a processor, checks that the controls reflect them,
// and writes the picture for the gallery.
TEST(RestorationPage, GalleryWithAClipTracksAndTheChain)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1200, 800);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate * 40), noisyTone);
    for (const double at : {0.0, 12.5, 27.0})
    {
        auto anchor =
            std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, static_cast<long long>(at * rate));
        // The three anchors, one of them at 0, are the three rows expected in the track list
        // below.
        wizard.m_clip->addAnchor(anchor, true);
    }
    wizard.m_userChain->addProcessor(0, std::make_shared<velmor::audio::InvertProcessor>());
    OnScreen shown(wizard);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    // The processor was put straight into the user chain, past the editor, so the editor is told
    // to rebuild its elements before they are counted.
    page.getChainEditor().updateElements();
    page.getDuvirurSwitch().setToggleState(true, juce::sendNotificationSync);
    page.getVuzidSwitch().setToggleState(true, juce::sendNotificationSync);
    page.getClipEditor().updateVisualization();
    // The waveform is rendered after the request, so the snapshot has to wait for at least one
    // finished rendering.
    ASSERT_TRUE(runUntil([&] { return page.getClipEditor().getRenderCount() > 0; }, 10000));
    // The condition is never met, so this just keeps the message loop running for the given time
    // and lets pending repaints finish.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(page.getTrackList().getModel()->getNumRows(), 3);
    EXPECT_EQ(page.getChainEditor().getElements().size(), 1u);
    // A slider can be used while its switch is on: DuVirur was switched on above, Vizivod was not.
    EXPECT_TRUE(page.getDuvirurSlider().isEnabled());
    EXPECT_FALSE(page.getVizivodSlider().isEnabled());

    const auto image = snapshot(wizard);
    // The editor's bounds are relative to the page, so the page's position is added to get
    // coordinates in the wizard's picture.
    const auto editorArea = page.getClipEditor().getBounds() + page.getPosition();
    // A pixel just inside the lower left corner is taken as the background colour.
    const auto background = image.getPixelAt(editorArea.getX() + 2, editorArea.getBottom() - 2);
    int differing = 0;
    // Looks at each second pixel in both directions, a quarter of the area, and counts those that
    // differ from the background.
    for (int y = editorArea.getY(); y < editorArea.getBottom(); y += 2)
        for (int x = editorArea.getX(); x < editorArea.getRight(); x += 2)
            differing += image.getPixelAt(x, y) != background ? 1 : 0;
    EXPECT_GT(differing, 500); // the waveform is drawn

    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile("wizard-restoration-page.png");
    // The stream would otherwise be appended to the picture of an earlier run.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

// Checks both directions: what the controls show after the wizard is built, and which chain
// parameters they change when moved.
TEST(RestorationPage, ControlsStartFromTheChainAndWriteItsParameters)
{
    ScriptedWizard wizard;
    // The page is not entered here, so the values below are those the controls have once the
    // wizard is built.
    auto& page = pageOf(wizard);
    // As the wizard builds the chain: everything off, 50 Hz hum, -6 dB clip threshold, 0 dB.
    EXPECT_FALSE(page.getVizivodSwitch().getToggleState());
    EXPECT_FALSE(page.getVizivodSlider().isEnabled());
    EXPECT_FALSE(page.getDurureSwitch().getToggleState());
    EXPECT_FALSE(page.getDurureSlider().isEnabled());
    EXPECT_FALSE(page.getVuzidSwitch().getToggleState());
    EXPECT_FALSE(page.getHum50Button().isEnabled());
    EXPECT_TRUE(page.getHum50Button().getToggleState());
    EXPECT_FALSE(page.getHum60Button().getToggleState());
    // The middle of the slider stands for the -6 dB threshold, as the cases below put 0 at 0 dB
    // and 100 at -12 dB.
    EXPECT_DOUBLE_EQ(page.getDurureSlider().getValue(), 50.0);
    // The middle stands for 0 dB here, with -6 dB and 6 dB at the two ends.
    EXPECT_DOUBLE_EQ(page.getDuvirurSlider().getValue(), 50.0);

    struct Case
    {
        juce::Slider& slider;
        double value;
        // A function, so that the parameter is read after the slider has been moved and not when
        // the table is built.
        std::function<float()> parameter;
        float expected;
    };
    // The DuRure points lie on a line of -0.12 dB per slider unit, so 25 gives -3 dB. The cases
    // check parameter 0 or parameter 1, as that slider sets both. The order matters: the DuRure
    // slider is left at 25, which is checked again further down.
    const Case cases[] = {
        {page.getDurureSlider(), 0.0, [&] { return wizard.m_durureper->getParameterValue(1); }, 0.0f},
        {page.getDurureSlider(), 100.0, [&] { return wizard.m_durureper->getParameterValue(0); }, -12.0f},
        {page.getDurureSlider(), 25.0, [&] { return wizard.m_durureper->getParameterValue(1); }, -3.0f},
        {page.getDuvirurSlider(), 0.0, [&] { return wizard.m_duvirurr->getParameterValue(0); }, -6.0f},
        {page.getDuvirurSlider(), 100.0, [&] { return wizard.m_duvirurr->getParameterValue(0); }, 6.0f},
        {page.getVizivodSlider(), 30.0, [&] { return wizard.m_vizivoder->getParameterValue(3); }, 30.0f},
        {page.getDecrackleSlider(), 70.0, [&] { return wizard.m_vizivoder->getParameterValue(1); }, 70.0f},
    };
    for (const auto& c : cases)
    {
        // The synchronous notification runs the page's handler before setValue() returns, so the
        // parameter can be read right away.
        c.slider.setValue(c.value, juce::sendNotificationSync);
        EXPECT_NEAR(c.parameter(), c.expected, 1e-5f) << c.value;
    }

    // Switches set and clear the bypass bits; the parameters stay.
    page.getDurureSwitch().setToggleState(true, juce::sendNotificationSync);
    // A switch that is on means a bypass that is off.
    EXPECT_FALSE(wizard.m_restorationChain->getBypass(CleaningWizard::durureperIndex));
    EXPECT_TRUE(page.getDurureSlider().isEnabled());
    page.getDurureSwitch().setToggleState(false, juce::sendNotificationSync);
    EXPECT_TRUE(wizard.m_restorationChain->getBypass(CleaningWizard::durureperIndex));
    // Still the -3 dB from the slider's last position, so switching off bypasses the processor
    // without resetting it.
    EXPECT_NEAR(wizard.m_durureper->getParameterValue(0), -3.0f, 1e-5f);
    page.getVizivodSwitch().setToggleState(true, juce::sendNotificationSync);
    // The Vizivod switch also shows in a parameter of its processor, not just in the chain's
    // bypass.
    EXPECT_EQ(wizard.m_vizivoder->getParameterValue(2), 1.0f);
    // The hum buttons are disabled while this switch is off, as checked above, so it is turned on
    // before 60 Hz is chosen.
    page.getVuzidSwitch().setToggleState(true, juce::sendNotificationSync);
    page.buttonClicked(&page.getHum60Button());
    EXPECT_EQ(wizard.m_dehummer->getParameterValue(0), 60.0f);
    EXPECT_TRUE(page.getHum60Button().getToggleState());
    EXPECT_FALSE(page.getHum50Button().getToggleState());
    EXPECT_FALSE(page.getPasteButton().isEnabled());
    // Moving sliders and switches changes chain parameters but does not make undo available.
    EXPECT_FALSE(page.getUndoButton().isEnabled());
}

TEST(RestorationPage, TrackNavigationAndWinding)
{
    TemporaryFolderScope temporary;
    ScriptedWizard wizard;
    wizard.setSize(1000, 700);
    const long long length = static_cast<long long>(rate * 30);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, length, noisyTone);
    for (const double at : {10.0, 20.0})
        wizard.m_clip->addAnchor(
            std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, static_cast<long long>(at * rate)), true);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    auto& editor = page.getClipEditor();
    // Cursor positions and the end of the clip are checked below, so the editor must have taken up
    // the full length first.
    ASSERT_TRUE(runUntil([&] { return editor.getLength() == length; }, 5000));
    // Converts seconds to samples in the same way as the anchors were placed, so that equal times
    // give equal positions.
    const auto s = [](double seconds) { return static_cast<long long>(seconds * rate); };
    struct Case
    {
        long long from;
        IconButton& (CleaningWizardRestorationPage::*button)();
        long long to;
    };
    // The two anchors lie at 10 s and 20 s. Before the first and after the last of them, the start
    // and the end of the clip serve as targets. Rewind goes back by 0.2 s, from 44100 to 35280,
    // and stops at 0; Forward stops at the end of the clip.
    const Case cases[] = {
        {s(15), &CleaningWizardRestorationPage::getPreviousTrackButton, s(10)},
        {s(15), &CleaningWizardRestorationPage::getNextTrackButton, s(20)},
        {s(10), &CleaningWizardRestorationPage::getPreviousTrackButton, 0}, // the anchor at the cursor is skipped
        {s(10), &CleaningWizardRestorationPage::getNextTrackButton, s(20)},
        {s(5), &CleaningWizardRestorationPage::getPreviousTrackButton, 0},
        {s(25), &CleaningWizardRestorationPage::getNextTrackButton, length},
        {s(0.1), &CleaningWizardRestorationPage::getRewindButton, 0},
        {s(1), &CleaningWizardRestorationPage::getRewindButton, s(1) - s(0.2)},
        {length - 10, &CleaningWizardRestorationPage::getForwardButton, length},
    };
    for (const auto& c : cases)
    {
        // Each case sets its own starting point, so these cases do not depend on their order.
        editor.setCursorPosition(c.from, false);
        page.buttonClicked(&(page.*c.button)());
        EXPECT_EQ(editor.getCursorPosition(), c.to) << c.from;
    }

    // The zoom bar moves the editor's view, and follows it.
    page.getZoomBar().setCurrentRange(static_cast<double>(s(2)), static_cast<double>(s(4)), juce::sendNotificationSync);
    // The bar takes a start and a size, not an end: start 2 s and size 4 s give the view from 2 s
    // to 6 s.
    EXPECT_EQ(editor.getViewRange().start, s(2));
    EXPECT_EQ(editor.getViewRange().end, s(6));
    editor.setViewRange({s(8), s(9)});
    // The other direction: a view set on the editor has to show up in the bar.
    EXPECT_EQ(page.getZoomBar().getCurrentRangeStart(), static_cast<double>(s(8)));

    // The split buttons add an anchor at the cursor and remove the selected rows.
    editor.setCursorPosition(s(5), false);
    page.buttonClicked(&page.getAddSplitButton());
    // Waits for the row of the new anchor at 5 s, as the next step selects by row number.
    ASSERT_TRUE(runUntil([&] { return page.getTrackList().getModel()->getNumRows() == 3; }, 5000));
    // The list is in order of position, so row 0 is the anchor just added, ahead of those at 10 s
    // and 20 s.
    page.getTrackList().selectRow(0);
    page.buttonClicked(&page.getRemoveSplitButton());
    const auto anchors = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    ASSERT_EQ(anchors.size(), 2u);
    // Two anchors are left and neither is at 5 s, so the selected one was removed and not another.
    for (const auto& anchor : anchors)
        EXPECT_NE(anchor->m_position, s(5));
}

TEST(RestorationPage, CancellingTheTrackDetectionSettingsStartsNothing)
{
    struct AskingWizard : ScriptedWizard
    {
        // Notes the three values the question offers and returns the prepared answer without
        // showing anything.
        int askTrackDetectionSettings(velmor::PropertyContainer& settings) override
        {
            asked.push_back(
                {settings.getProperty<float>(0), settings.getProperty<float>(1), settings.getProperty<float>(2)});
            return answer;
        }
        // The answer that stands for cancelling; 1 lets the detection run, as in the test of the
        // crackling record.
        int answer = 2;
        std::vector<std::array<float, 3>> asked;
    };
    TemporaryFolderScope temporary;
    AskingWizard wizard;
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate), noisyTone);
    auto& page = pageOf(wizard);
    page.buttonClicked(&page.getTrackDetectionButton());
    // Waits for tasks before looking, so that a detection started in spite of the answer would
    // have had time to leave its anchors.
    ASSERT_TRUE(finishClipTasks(wizard));
    ASSERT_EQ(wizard.asked.size(), 1u);
    // The values are whole numbers that a float holds exactly, so the arrays can be compared
    // without a tolerance.
    EXPECT_EQ(wizard.asked[0], (std::array<float, 3>{2.0f, 20.0f, -30.0f}));
    EXPECT_TRUE(wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit}).empty());
}

TEST(RestorationPage, PlaysFromTheCursorToTheSelectionEndAndStopsQuietlyWhenLeft)
{
    TemporaryFolderScope temporary;
    // Declared before the wizard, which keeps a pointer to the engine's io and has to be destroyed
    // first.
    SteppedEngine engine;
    ScriptedWizard wizard({nullptr, nullptr, nullptr, engine.io.get(), nullptr, "Zelvane"});
    wizard.setSize(1000, 700);
    const long long length = static_cast<long long>(rate * 12);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, length, noisyTone);
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    auto& editor = page.getClipEditor();
    ASSERT_TRUE(runUntil([&] { return editor.getLength() == length; }, 5000));

    velmor::Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {static_cast<long long>(rate * 5), static_cast<long long>(rate * 10)};
    editor.setSelection(selection);
    // The cursor lies inside the selection from 5 s to 10 s, so playback is expected to begin at 7
    // s and not at the start of the selection.
    editor.setCursorPosition(static_cast<long long>(rate * 7), false);

    // Space plays through the command, and stops the page's own playback.
    const auto space = [&]
    {
        // The command is carried out on the page directly, so neither a key mapping nor keyboard
        // focus is needed.
        juce::ApplicationCommandTarget::InvocationInfo info(CleaningWizardRestorationPage::playOrStop);
        EXPECT_TRUE(page.perform(info));
    };
    space();
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);
    EXPECT_EQ(editor.playRange.start, static_cast<long long>(rate * 7));
    // The range ends with the selection at sample 441000, although the clip goes on to 12 s.
    EXPECT_EQ(editor.playRange.end, static_cast<long long>(rate * 10));
    EXPECT_TRUE(editor.isOwnPlaybackRunning());
    // Lets a few blocks pass so that the same command meets a playback under way and has to stop
    // it.
    for (int i = 0; i < 4; ++i)
        engine.cycle();
    space();
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
    space();
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);
    // The button may follow the engine's state with some delay, so it is polled.
    EXPECT_TRUE(runUntil([&] { return page.getPlayButton().getToggleState(); }, 2000));

    // A processor window's preview plays the chain from the cursor; its stop stops.
    page.stopPreviewProcessor(nullptr, nullptr, false);
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
    page.previewProcessor(nullptr, nullptr, false);
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);

    // Leaving the page stops playback and releases the source.
    ASSERT_TRUE(wizard.showPage(wizard.findPage(exportChoice)));
    // The engine has no threads of its own here, so a few cycles are driven before its state is
    // checked.
    for (int i = 0; i < 4; ++i)
        engine.cycle();
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_FALSE(editor.isOwnPlaybackRunning());
}
// The exports and playback never read the restoration chain at once: an export started while the
// page plays, with Play pressed again while it runs, writes what an export alone writes, to the bit.
TEST(RestorationPage, ExportWhilePlayingWritesWhatExportAloneWrites)
{
    TemporaryFolderScope temporary;
    ScratchFolder scratch;
    SteppedEngine engine;
    // The wizard gets the application's formats in addition to the engine, since this test writes
    // real files.
    ScriptedWizard wizard({&applicationFormats(), nullptr, nullptr, engine.io.get(), nullptr, "Zelvane"});
    wizard.setSize(1000, 700);
    appendAudio(*wizard.m_clip, wizard.m_audioFormat, static_cast<long long>(rate * 8), noisyTone);
    // Two tracks of 4 s each in the clip of 8 s; their names become the file names One.wav and
    // Two.wav checked at the end.
    for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{{"One", 0.0}, {"Two", 4.0}})
    {
        auto anchor =
            std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, static_cast<long long>(rate * seconds));
        anchor->setProperty(velmor::Anchor::nameProperty, name, true);
        wizard.m_clip->appendAnchor(anchor);
    }
    enterRestoration(wizard);
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = pageOf(wizard);
    // With these three processors switched on, the export runs through processors that playback
    // uses as well, so any mixing of the two would show in the files.
    for (auto* toggle : {&page.getVizivodSwitch(), &page.getDurureSwitch(), &page.getDuvirurSwitch()})
        toggle->setToggleState(true, juce::sendNotificationSync);
    // Picks a format that can save and whose first extension is wav; if several matched, the last
    // would be used.
    for (const auto& format : applicationFormats().getFormats())
        if (format->canSave() && format->getFileFilter().getExtensions().front() == "wav")
            wizard.m_exportFormat = format;
    wizard.m_albumName = "Live";
    auto& progressPage = *wizard.findPage(progress);

    // The same album in two folders: the files carry the album's name.
    const auto exportAs = [&](const char* folder, bool playing)
    {
        // Each run gets its own folder, as both write files of the same names.
        wizard.m_destinationFolder = juce::File(scratch.child(folder));
        if (playing)
        {
            // Plays through the chain for a while before the export, so that the processors
            // already hold the state of a playback when it begins.
            page.play();
            for (int i = 0; i < 60; ++i)
                engine.cycle();
            ASSERT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);
        }
        // Activating the progress page starts the export; the page is called directly, without
        // walking there through the wizard.
        progressPage.activated();
        EXPECT_TRUE(wizard.isExporting());
        if (playing)
        {
            // Pressing Play during the export must have no effect, and connecting the playback
            // must be refused for as long as the export runs.
            page.play();
            EXPECT_NE(engine.io->getPlaybackState(), PlaybackState::Playing);
            EXPECT_FALSE(wizard.connectPlayback());
            // The device keeps asking for blocks while the export works, as a real one would.
            for (int i = 0; i < 60; ++i)
                engine.cycle();
        }
        ASSERT_TRUE(finishClipTasks(wizard));
        // The export ends with its tasks, which is what allows the playback at the end of the
        // test.
        EXPECT_FALSE(wizard.isExporting());
    };
    // The export without playback runs first and gives the files the other run is measured
    // against. Both use the same clip, because its random hiss would differ if it were generated
    // again.
    exportAs("Alone", false);
    exportAs("Playing", true);
    for (const char* name : {"One.wav", "Two.wav"})
    {
        const auto alone = bytesOf(juce::File(scratch.child("Alone/Live")).getChildFile(name));
        // More than 176400 bytes are expected for each track. Files that could not be read would
        // give two empty blocks, which compare equal and would hide a failed export.
        EXPECT_GT(alone.getSize(), 4 * 44100u) << name;
        EXPECT_TRUE(alone == bytesOf(juce::File(scratch.child("Playing/Live")).getChildFile(name))) << name;
    }
    // Afterwards the page plays again.
    page.play();
    // Shows that the block on playback was lifted when the export ended.
    EXPECT_EQ(engine.io->getPlaybackState(), PlaybackState::Playing);
}
} // namespace restorationPageTest
