// The import through the import-files page: a folder the Debian tools fill at test time with
// every kind of file the registry reads (and one it cannot), picked in the page's browser and
// imported in one go. Each file becomes one track of the clip, in list order, holding the file's
// audio converted to 44.1 kHz stereo; sox's conversion of the same audio is the reference.
#include "files/codec/BaseAudioDecoder.h"
#include "model/content/Anchor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/pages/CleaningWizardImportFilesPage.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace velmor::wizard;

namespace wizardImportTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
struct SourceFile
{
    const char* name;
    // Runs in the folder; writes the file named by $OUT (sources may be made first).
    const char* command;
    // sox reads the file itself; else the registry's decoding goes to sox as float WAV, so that
    // only the conversion is compared (lossy decoders differ in their last bits).
    bool soxReads;
    int channels;
};

const SourceFile folderFiles[] = {
    {"1-side a.wav", "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1.5 sine 440 sine 550 gain -6", true, 2},
    {"2-flac at 48k.flac", "sox -n -r 48000 -c 2 -b 24 \"$OUT\" synth 1.2 sine 660 sine 770 gain -6", true, 2},
    {"3-lame.mp3", "sox -n -r 44100 -c 2 -b 16 t.wav synth 1 sine 330 sine 880 gain -6 && lame --quiet t.wav \"$OUT\"",
     false, 2},
    // Vorbis's noise reaches the band edge, where two resamplers may differ: no rate change.
    {"5-vorbis mono.ogg", "sox -n -r 44100 -c 1 -b 16 t.wav synth 1.3 sine 500 gain -6 && oggenc -Q t.wav -o \"$OUT\"",
     false, 1},
    {"6-opus.opus",
     "sox -n -r 48000 -c 2 -b 16 t.wav synth 1.1 sine 600 sine 700 gain -6 && opusenc --quiet t.wav \"$OUT\"", false,
     2},
    {"7-aiff.22k.aiff", "sox -n -r 22050 -c 1 -b 24 \"$OUT\" synth 0.9 sine 1000 gain -6", true, 1},
};
// Listed by the browser for its extension, refused by every decoder.
const char* const brokenName = "4-broken.wav";

void run(const juce::File& folder, const std::string& command, const juce::File& out)
{
    const auto line = "cd '" + folder.getFullPathName().toStdString() + "' && OUT='" +
                      out.getFullPathName().toStdString() + "' && " + command + " 2>/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

/** Interleaved 32-bit floats, as sox writes them raw. */
juce::AudioBuffer<float> readRaw(const juce::File& file, int channels)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return {};
    const auto frames = static_cast<int>(data.getSize() / sizeof(float) / static_cast<size_t>(channels));
    juce::AudioBuffer<float> buffer(channels, frames);
    const auto* samples = static_cast<const float*>(data.getData());
    for (int s = 0; s < frames; ++s)
        for (int c = 0; c < channels; ++c)
            buffer.setSample(c, s, samples[s * channels + c]);
    return buffer;
}

/** The registry's decoding of the file, whole, as raw interleaved floats; its sox options. */
std::string decodeToRaw(const juce::File& file, const juce::File& out)
{
    std::string error;
    const auto decoder = applicationFormats().createAudioDecoderFromFile(
        velmor::files::File(file.getFullPathName().toStdString()), error, nullptr);
    EXPECT_NE(decoder, nullptr) << error;
    if (decoder == nullptr)
        return {};
    const int channels = decoder->getFormat().getNumChannels();
    out.deleteFile();
    juce::FileOutputStream stream(out);
    velmor::audio::Signal32 block;
    for (long long at = 0, total = decoder->getNumOfSourceSamples(); at < total;)
    {
        const int n = static_cast<int>(std::min<long long>(4096, total - at));
        block.ensureDimensions(channels, n);
        EXPECT_EQ(decoder->read(block), n);
        for (int s = 0; s < n; ++s)
            for (int c = 0; c < channels; ++c)
                stream.writeFloat(block.getReadPointer(c)[s]);
        at += n;
    }
    return "-t f32 -r " + std::to_string(static_cast<int>(decoder->getFormat().getSampleRate())) + " -c " +
           std::to_string(channels) + " ";
}

/** sox's conversion of the file to 44.1 kHz stereo float, the mono speaker on both sides. */
juce::AudioBuffer<float> soxReference(const juce::File& folder, const juce::File& file, const SourceFile& source)
{
    std::string input = "'" + file.getFullPathName().toStdString() + "'";
    if (!source.soxReads)
    {
        const auto decoded = folder.getChildFile("decoded.raw");
        input = decodeToRaw(file, decoded) + "decoded.raw";
    }
    const auto reference = folder.getChildFile("reference.raw");
    const std::string remix = source.channels == 1 ? " remix 1 1" : "";
    run(folder, "sox " + input + " -t f32 \"$OUT\" rate -v 44100" + remix, reference);
    return readRaw(reference, 2);
}

juce::AudioBuffer<float> readClip(velmor::audio::AudioClip& clip, long long start, long long length)
{
    auto reader = clip.createAudioReader(0);
    reader->setPosition(start);
    velmor::audio::Signal32 block(2, static_cast<int>(length));
    reader->read(block);
    juce::AudioBuffer<float> out(2, static_cast<int>(length));
    for (int c = 0; c < 2; ++c)
        out.copyFrom(c, 0, block.getReadPointer(c), static_cast<int>(length));
    return out;
}

struct Track
{
    std::string name;
    long long start;
    long long length;
};

std::vector<Track> tracksOf(velmor::audio::AudioClip& clip)
{
    auto anchors = clip.getAnchorList({velmor::AnchorType::trackSplit});
    std::sort(anchors.begin(), anchors.end(), [](auto& a, auto& b) { return a->m_position < b->m_position; });
    std::vector<Track> tracks;
    for (size_t i = 0; i < anchors.size(); ++i)
    {
        const long long end = i + 1 < anchors.size() ? anchors[i + 1]->m_position : clip.getLength();
        tracks.push_back({anchors[i]->getProperty<std::string>(velmor::Anchor::nameProperty, ""),
                          anchors[i]->m_position, end - anchors[i]->m_position});
    }
    return tracks;
}

/** Shows the folder in the page's browser and waits until its scan has listed count entries. */
void showFolder(CleaningWizardImportFilesPage& page, const juce::File& folder, int count)
{
    page.getBrowser().showFolder(folder);
    ASSERT_TRUE(runUntil(
        [&] { return !page.getBrowser().getContents().isStillLoading() && page.getBrowser().getNumRows() == count; },
        10000))
        << page.getBrowser().getNumRows();
    page.getBrowser().getList().updateContent();
}
} // namespace

TEST(WizardImport, MixedFolderBecomesOneTrackPerFileInOrder)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.child("side"));
    ASSERT_TRUE(folder.createDirectory());
    const juce::File work(scratch.child("work"));
    ASSERT_TRUE(work.createDirectory());
    for (const auto& source : folderFiles)
        run(work, source.command, folder.getChildFile(source.name));
    ASSERT_TRUE(folder.getChildFile(brokenName).replaceWithText(juce::String::repeatedString("not audio ", 500)));
    // A subfolder is listed and selected too, and left out.
    ASSERT_TRUE(folder.getChildFile("covers").createDirectory());

    ImportWizard wizard;
    wizard.setSize(800, 600);
    auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
    ASSERT_TRUE(wizard.showPage(&page));
    showFolder(page, folder, static_cast<int>(std::size(folderFiles)) + 2);
    page.getBrowser().getList().selectRangeOfRows(0, page.getBrowser().getNumRows() - 1);

    ASSERT_TRUE(page.onNextPage());
    // The file no decoder reads is listed with its reason, in one alert; the others import.
    ASSERT_EQ(wizard.importAlerts.size(), 1u);
    EXPECT_NE(wizard.importAlerts[0].find(brokenName), std::string::npos) << wizard.importAlerts[0];
    EXPECT_GT(wizard.importAlerts[0].size(), wizard.importAlerts[0].find(brokenName) + std::strlen(brokenName) + 4)
        << "no reason: " << wizard.importAlerts[0];
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_TRUE(wizard.alerts.empty()) << wizard.alerts[0];

    EXPECT_EQ(wizard.m_clip->getAudioFormat().getSampleRate(), 44100.0);
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getNumChannels(), 2);
    // Only the imports after the first had audio before them to undo to.
    EXPECT_EQ(wizard.m_clip->getUndoNames().size(), std::size(folderFiles) - 1);

    const auto tracks = tracksOf(*wizard.m_clip);
    ASSERT_EQ(tracks.size(), std::size(folderFiles));
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& source = folderFiles[i];
        SCOPED_TRACE(source.name);
        EXPECT_EQ(tracks[i].name, juce::File(source.name).getFileNameWithoutExtension().toStdString());
        const auto reference = soxReference(work, folder.getChildFile(source.name), source);
        ASSERT_EQ(reference.getNumChannels(), 2);
        EXPECT_LE(std::abs(tracks[i].length - reference.getNumSamples()), 1)
            << tracks[i].length << " vs " << reference.getNumSamples();
        const auto audio = readClip(*wizard.m_clip, tracks[i].start, tracks[i].length);
        // The resampler keeps its error below -110 dB (sox's is far smaller). The tones start and stop abruptly, which
        // puts energy at the band edge where the two filters differ, so their first and last moments are left out.
        const int edge = 512;
        const int length = std::min(audio.getNumSamples(), reference.getNumSamples());
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int s = edge; s < length - edge; ++s)
                worst = std::max(worst, std::abs(audio.getSample(c, s) - reference.getSample(c, s)));
        EXPECT_LT(worst, std::pow(10.0f, -110.0f / 20.0f)) << "largest difference " << worst;
        std::printf("%s: %lld samples, largest difference %g\n", source.name, tracks[i].length, worst);
    }
}

namespace
{
/** Holds the clip's task pool until it is let go. */
class BlockingTask : public velmor::BaseTask
{
public:
    void run() override
    {
        notifyTaskStarted("holding");
        running = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        notifyTaskCompleted();
    }
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
};
} // namespace

// The clip's format, the insert position and the undo step are the running import's business
// until the next import places its audio: an import asked for meanwhile changes nothing.
TEST(WizardImport, ImportQueuedBehindARunningTaskLeavesTheClipAloneUntilItsAudioIsPlaced)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    const auto file = folder.getChildFile("Side B.01.flac");
    run(folder, "sox -n -r 48000 -c 2 -b 16 \"$OUT\" synth 0.5 sine 440 gain -6", file);

    ImportWizard wizard;
    velmor::audio::AudioFormat earlier;
    earlier.createDefaultChannelMapping(1);
    earlier.setSampleRate(22050.0);
    wizard.m_clip->setFormat(earlier);
    auto blocker = std::make_shared<BlockingTask>();
    wizard.startClipTask(blocker);
    ASSERT_TRUE(runUntil([&] { return blocker->running.load(); }, 5000));

    wizard.importFile(file);
    EXPECT_TRUE(wizard.importAlerts.empty());
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getSampleRate(), 22050.0);
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getNumChannels(), 1);
    EXPECT_EQ(wizard.m_clip->getLength(), 0);

    blocker->released = true;
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_TRUE(wizard.alerts.empty());
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getSampleRate(), 44100.0);
    EXPECT_EQ(wizard.m_clip->getAudioFormat().getNumChannels(), 2);
    const auto tracks = tracksOf(*wizard.m_clip);
    ASSERT_EQ(tracks.size(), 1u);
    // Only the last dot's part is dropped from the name.
    EXPECT_EQ(tracks[0].name, "Side B.01");
    EXPECT_EQ(tracks[0].start, 0);
    EXPECT_EQ(tracks[0].length, 22050);
    // Nothing was in the clip to undo to.
    EXPECT_TRUE(wizard.m_clip->getUndoNames().empty());
}

// Next with nothing selected imports nothing and moves on; a double click (or Return) imports
// only the chosen file, whatever else is selected, and shows the restoration page.
TEST(WizardImport, ChosenFileAloneIsImportedAndTheRestorationPageShown)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        run(folder, "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.2 sine 440", folder.getChildFile(name));
    ImportWizard wizard;
    auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
    ASSERT_TRUE(wizard.showPage(&page));
    showFolder(page, folder, 3);
    EXPECT_TRUE(page.onNextPage());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 0);

    page.getBrowser().getList().selectRangeOfRows(0, 2);
    page.getBrowser().returnKeyPressed(1);
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), restoration);
    const auto tracks = tracksOf(*wizard.m_clip);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "b");
}
// Files that no decoder opens keep the wizard on the import page with the reason; a file that
// was imported is not imported again by a later Next, after coming back to the page.
TEST(WizardImport, NoDeadEndAfterAFailedImportAndNoSecondImportOnNext)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    ASSERT_TRUE(folder.getChildFile("empty.wav").create().wasOk());
    ASSERT_TRUE(folder.getChildFile("text.wav").replaceWithText("not audio at all"));
    run(folder, "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.2 sine 440", folder.getChildFile("good.wav"));
    ImportWizard wizard;
    wizard.setSize(800, 600);
    auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(importFiles)));
    showFolder(page, folder, 3);
    auto& list = page.getBrowser().getList();
    const auto rowOf = [&](const char* name)
    {
        for (int row = 0; row < page.getBrowser().getNumRows(); ++row)
            if (page.getBrowser().getContents().getFile(row).getFileName() == name)
                return row;
        return -1;
    };

    list.selectRow(rowOf("empty.wav"));
    list.selectRow(rowOf("text.wav"), false, false);
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), importFiles);
    ASSERT_EQ(wizard.importAlerts.size(), 1u);
    EXPECT_NE(wizard.importAlerts[0].find("empty.wav"), std::string::npos) << wizard.importAlerts[0];
    EXPECT_NE(wizard.importAlerts[0].find("text.wav"), std::string::npos) << wizard.importAlerts[0];
    EXPECT_TRUE(wizard.getMessageLabel().isVisible());
    EXPECT_EQ(wizard.getMessageLabel().getText(), "None of the chosen files could be imported.");
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 0);

    list.selectRow(rowOf("good.wav"));
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), restoration);
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 8820);

    ASSERT_TRUE(wizard.showPage(wizard.findPage(start)));
    ASSERT_TRUE(wizard.showPage(wizard.findPage(importFiles)));
    wizard.buttonClicked(&wizard.getNextButton());
    EXPECT_EQ(wizard.getCurrentPage()->getPageId(), restoration);
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 8820);
    EXPECT_EQ(tracksOf(*wizard.m_clip).size(), 1u);
}
// A file imported into a recording that has audio already is one step back: the repair page's
// Undo takes its audio and its track away together, and Redo brings both back.
TEST(WizardImport, AnImportAfterTheFirstIsUndoneAsOneStep)
{
    ScratchFolder scratch;
    const juce::File folder(scratch.path());
    run(folder, "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.2 sine 440", folder.getChildFile("a.wav"));
    run(folder, "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.3 sine 550", folder.getChildFile("b.wav"));
    ImportWizard wizard;
    wizard.setSize(800, 600);
    auto& page = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.findPage(importFiles));
    ASSERT_TRUE(wizard.showPage(&page));
    showFolder(page, folder, 2);
    ASSERT_EQ(page.getBrowser().getContents().getFile(0).getFileName(), "a.wav");
    for (const int row : {0, 1})
    {
        ASSERT_TRUE(wizard.showPage(wizard.findPage(start)));
        ASSERT_TRUE(wizard.showPage(&page));
        page.getBrowser().getList().selectRow(row);
        wizard.buttonClicked(&wizard.getNextButton());
        ASSERT_EQ(wizard.getCurrentPage()->getPageId(), restoration);
        ASSERT_TRUE(finishClipTasks(wizard));
    }
    const auto both = tracksOf(*wizard.m_clip);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(wizard.m_clip->getLength(), 8820 + 13230);
    ASSERT_EQ(wizard.m_clip->getUndoNames().size(), 1u);

    auto& repair = dynamic_cast<CleaningWizardRestorationPage&>(*wizard.getCurrentPage());
    // The page hears of the import's change through the editor, on the message loop.
    ASSERT_TRUE(runUntil([&] { return repair.getUndoButton().isEnabled(); }, 5000));
    repair.buttonClicked(&repair.getUndoButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 8820);
    const auto first = tracksOf(*wizard.m_clip);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "a");
    EXPECT_FALSE(repair.getUndoButton().isEnabled());

    repair.buttonClicked(&repair.getRedoButton());
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_clip->getLength(), 8820 + 13230);
    const auto again = tracksOf(*wizard.m_clip);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].name, "b");
    EXPECT_EQ(again[1].start, 8820);
}
} // namespace wizardImportTest
