// The export-files and progress pages: names that stay inside the album folder, files that
// appear only when complete, the run's counters and what is logged when nothing can be exported.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "dsp/signal/Signal32.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "model/content/Anchor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardImportSupport.h"
#include "wizard/export/ExportFileNames.h"
#include "wizard/pages/CleaningWizardExportFilesPage.h"
#include "wizard/pages/CleaningWizardProgressPage.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

using velmor::app::ApplicationSession;

using velmor::wizard::WizardPage;

using namespace velmor::wizard;

namespace wizardExportTest
{
using namespace zelvane::test;
using namespace wizardpages;

namespace
{
void makeTone(const juce::File& file, double seconds)
{
    const auto line = "sox -n -r 44100 -c 2 -b 16 '" + file.getFullPathName().toStdString() + "' synth " +
                      std::to_string(seconds) + " sine 440 gain -12 2>/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0);
}

/** The file's length in samples, as sox reads it. */
long long samplesOf(const juce::File& file)
{
    juce::ChildProcess soxi;
    if (!soxi.start(juce::StringArray{"soxi", "-s", file.getFullPathName()}))
        return -1;
    return soxi.readAllProcessOutput().trim().getLargeIntValue();
}

juce::StringArray filesIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        names.add(file.getFileName());
    names.sort(false);
    return names;
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

juce::StringArray messagesOf(const CleaningWizard& wizard)
{
    juce::StringArray lines;
    for (const auto& entry : wizard.getLogEntries())
        lines.add(juce::String(entry.type) + " " + entry.text + " | " + entry.detail);
    return lines;
}

int indexOfFormat(const char* extension)
{
    int index = 0;
    for (const auto& format : applicationFormats().getFormats())
        if (format->canSave())
        {
            if (format->getFileFilter().getExtensions().front() == extension)
                return index;
            ++index;
        }
    return -1;
}

/** A wizard with the given files imported as tracks, set to export as WAV into an album
    folder of a scratch folder. */
struct ExportFixture
{
    explicit ExportFixture(std::vector<std::pair<std::string, double>> tracks)
    {
        for (const auto& [name, seconds] : tracks)
        {
            const auto file = sources.getChildFile(name + ".wav");
            makeTone(file, seconds);
            wizard.importFile(file);
        }
        EXPECT_TRUE(finishClipTasks(wizard));
        wizard.m_destinationFolder = juce::File(scratch.child("out"));
        wizard.m_albumName = "Live";
        wizard.m_fileFilterIndex = indexOfFormat("wav");
        for (const auto& format : applicationFormats().getFormats())
            if (format->canSave() && format->getFileFilter().getExtensions().front() == "wav")
                wizard.m_exportFormat = format;
    }
    CleaningWizardProgressPage& page() { return dynamic_cast<CleaningWizardProgressPage&>(*wizard.findPage(progress)); }
    juce::File album() const { return juce::File(scratch.child("out/Live")); }

    ScratchFolder scratch;
    juce::File sources{juce::File(scratch.child("src"))};
    bool made = sources.createDirectory();
    ImportWizard wizard;
};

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

TEST(WizardExportNames, EveryNameStaysOneComponentOfItsFolder)
{
    struct Case
    {
        const char* title;
        const char* file;
    };
    const Case cases[] = {
        {"Side A", "Side A.flac"}, {"../x", "_x.flac"},
        {"a/b\\c", "a_b_c.flac"},  {"", "Track 03.flac"},
        {"..", "Track 03.flac"},   {" .hidden ", "hidden.flac"},
        {"/", "_.flac"},           {"tab\there", "tab_here.flac"},
        {"   ", "Track 03.flac"},
    };
    const juce::File folder("/music/Live");
    for (const auto& c : cases)
    {
        const auto file = exportnames::trackFile(folder, juce::String::fromUTF8(c.title), 3, "flac");
        EXPECT_EQ(file.getParentDirectory(), folder) << c.title;
        EXPECT_EQ(file.getFileName(), c.file) << c.title;
    }
    const auto longName = exportnames::sanitise(juce::String::repeatedString(juce::String::fromUTF8("ä"), 300), "x");
    EXPECT_LE(longName.getNumBytesAsUTF8(), 200u);
    EXPECT_EQ(longName.length(), 100);
    for (const auto* album : {"", "/", "..", "../.."})
        EXPECT_EQ(exportnames::albumFolder(folder, album).getParentDirectory(), folder) << album;
}

// Two saving formats chosen through the combo, the typed folder and album taken when leaving.
TEST(WizardExportFiles, ComboListsSavingFormatsAndLeavingStoresTypedValues)
{
    ImportWizard wizard;
    auto& page = dynamic_cast<CleaningWizardExportFilesPage&>(*wizard.findPage(exportFiles));
    int saving = 0;
    for (const auto& format : applicationFormats().getFormats())
        saving += format->canSave() ? 1 : 0;
    ASSERT_GT(saving, 1);
    EXPECT_EQ(page.getFileTypeCombo().getNumItems(), saving);
    EXPECT_EQ(page.getNextPageId(), progress);
    EXPECT_EQ(page.getBackPageId(), exportChoice);
    EXPECT_EQ(page.getIdsOfAvailablePages(), (std::set<int>{start, restoration, exportChoice, progress}));
    EXPECT_EQ(page.getNextButtonStyle(), WizardPage::nextStyleProcess);

    const int mp3 = indexOfFormat("mp3");
    ASSERT_GE(mp3, 0);
    page.getFileTypeCombo().setSelectedId(mp3 + 1, juce::sendNotificationSync);
    EXPECT_EQ(wizard.m_fileFilterIndex, mp3);
    ASSERT_NE(wizard.m_exportFormat, nullptr);
    EXPECT_EQ(wizard.m_exportFormat->getFileFilter().getExtensions().front(), "mp3");
    page.getFileTypeCombo().setSelectedId(0, juce::sendNotificationSync);
    EXPECT_EQ(wizard.m_fileFilterIndex, -1);
    EXPECT_EQ(wizard.m_exportFormat, nullptr);
    // Without a format the options button does nothing.
    page.buttonClicked(&page.getOptionsButton());

    page.getTargetFolderEditor().setText("/srv/records", false);
    page.getAlbumNameEditor().setText("Blue Train", false);
    page.deactivated();
    EXPECT_EQ(wizard.m_destinationFolder.getFullPathName(), "/srv/records");
    EXPECT_EQ(wizard.m_albumName, "Blue Train");
}

// A and B as two tracks: A.wav and B.wav in out/Live with their lengths, nothing in the album
// folder while the exports wait their turn, and the summary once both are complete.
TEST(WizardExportProgress, OneFilePerTrackAppearingOnlyWhenComplete)
{
    ExportFixture fixture({{"A", 0.5}, {"B", 1.0}});
    auto& wizard = fixture.wizard;
    auto blocker = std::make_shared<BlockingTask>();
    wizard.startClipTask(blocker);
    ASSERT_TRUE(runUntil([&] { return blocker->running.load(); }, 5000));

    fixture.page().activated();
    EXPECT_EQ(wizard.m_exportTaskCount, 2);
    EXPECT_TRUE(fixture.album().isDirectory());
    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "");

    blocker->released = true;
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "A.wav,B.wav");
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("A.wav")), 22050);
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("B.wav")), 44100);
    EXPECT_EQ(wizard.m_finishedExportCount, 2);
    EXPECT_DOUBLE_EQ(wizard.m_totalExportProgress, 0.99999);
    EXPECT_TRUE(wizard.m_exported);
    const auto log = messagesOf(wizard);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log[log.size() - 1], "2 All | Completed (0 errors and 0 warnings).") << log.joinIntoString("\n");

    // A second run for the same album writes both tracks again under names of their own and
    // leaves the first run's files as they are.
    const auto firstA = bytesOf(fixture.album().getChildFile("A.wav"));
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_exportTaskCount, 2);
    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "A (2).wav,A.wav,B (2).wav,B.wav");
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("B (2).wav")), 44100);
    EXPECT_TRUE(bytesOf(fixture.album().getChildFile("A.wav")) == firstA);
    EXPECT_EQ(messagesOf(wizard)[messagesOf(wizard).size() - 1], "2 All | Completed (0 errors and 0 warnings).");
}

// Two tracks of one name: the second is refused although the first file does not exist yet.
// Every track is read through the one restoration chain, which the previous track left holding
// the end of its stream: each file must still hold exactly its range of the clip, sample for sample.
TEST(WizardExportProgress, EveryFileHoldsExactlyItsRangeOfTheClip)
{
    ExportFixture fixture({{"A", 1.0}, {"B", 1.5}});
    auto& wizard = fixture.wizard;
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(wizard));
    ASSERT_EQ(filesIn(fixture.album()).joinIntoString(","), "A.wav,B.wav");

    auto tracks = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    ASSERT_EQ(tracks.size(), 2u);
    const char* names[] = {"A.wav", "B.wav"};
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        SCOPED_TRACE(names[t]);
        const long long begin = tracks[t]->m_position;
        const long long end = t + 1 < tracks.size() ? tracks[t + 1]->m_position : wizard.m_clip->getLength();
        const int length = static_cast<int>(end - begin);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> file(
            wav.createReaderFor(new juce::FileInputStream(fixture.album().getChildFile(names[t])), true));
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->lengthInSamples, length);
        ASSERT_EQ(file->numChannels, 2u);
        juce::AudioBuffer<float> exported(2, length);
        ASSERT_TRUE(file->read(&exported, 0, length, 0, true, true));

        auto clip = wizard.m_clip->createAudioReader(0);
        clip->setPosition(begin);
        velmor::audio::Signal32 expected(2, length);
        ASSERT_EQ(clip->read(expected), length);

        // 16-bit rounding and the chain's transforms stay far below this; a shift by even one
        // sample of a 440 Hz tone at -12 dB does not.
        int firstWrong = -1;
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const float error = std::abs(exported.getSample(c, i) - expected.getReadPointer(c)[i]);
                worst = std::max(worst, error);
                if (error > 1.0e-3f && (firstWrong < 0 || i < firstWrong))
                    firstWrong = i;
            }
        EXPECT_EQ(firstWrong, -1) << "worst error " << worst;
    }
}

// Two tracks of one name get a file each, although the first file does not exist yet when the
// second name is chosen.
TEST(WizardExportProgress, SameNameTwiceInOneRunGetsTwoFiles)
{
    ExportFixture fixture({{"Same", 0.2}});
    fixture.wizard.importFile(fixture.sources.getChildFile("Same.wav"));
    ASSERT_TRUE(finishClipTasks(fixture.wizard));
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(fixture.wizard));
    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "Same (2).wav,Same.wav");
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("Same.wav")), 8820);
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("Same (2).wav")), 8820);
    EXPECT_EQ(messagesOf(fixture.wizard)[messagesOf(fixture.wizard).size() - 1],
              "2 All | Completed (0 errors and 0 warnings).");
}

// A file that someone else writes at a target after the run began: that track is skipped, the
// others are written, the run still ends with its summary and the list of what was not written,
// and closing asks, since not every track was exported.
TEST(WizardExportProgress, AFailingTrackIsSkippedAndTheOthersWritten)
{
    ExportFixture fixture({{"A", 0.5}, {"B", 0.5}, {"C", 0.5}});
    auto& wizard = fixture.wizard;
    auto blocker = std::make_shared<BlockingTask>();
    wizard.startClipTask(blocker);
    ASSERT_TRUE(runUntil([&] { return blocker->running.load(); }, 5000));
    fixture.page().activated();
    const auto foreign = fixture.album().getChildFile("B.wav");
    ASSERT_TRUE(foreign.replaceWithText("someone else's"));
    blocker->released = true;
    ASSERT_TRUE(finishClipTasks(wizard));

    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "A.wav,B.wav,C.wav");
    EXPECT_EQ(foreign.loadFileAsString(), "someone else's");
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("C.wav")), 22050);
    const auto log = messagesOf(wizard);
    EXPECT_TRUE(log.contains("0 " + foreign.getFullPathName() + " | File already exists.")) << log.joinIntoString("\n");
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], "2 All | Completed (1 errors and 0 warnings).");
    EXPECT_EQ(log[log.size() - 1], "0 All | Not written: B.wav");
    EXPECT_EQ(wizard.m_finishedExportCount, 3);
    EXPECT_DOUBLE_EQ(wizard.m_totalExportProgress, 0.99999);
    EXPECT_TRUE(wizard.m_exported);

    wizard.answerYes = false;
    EXPECT_FALSE(wizard.queryClose());
    ASSERT_EQ(wizard.questions.size(), 1u);
    EXPECT_EQ(wizard.questions[0],
              "You might lose some changes! | Not every track was exported, are you sure you want to close Zelvane?");

    // A run that writes every track again puts the question away.
    wizard.m_albumName = "Again";
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_TRUE(wizard.queryClose());
    EXPECT_EQ(wizard.questions.size(), 1u);
}

// Splits a few samples apart, as a marker drawn on top of another leaves them, make no file of
// their own: their audio goes to the track before.
TEST(WizardExportProgress, StrayShortTracksAreNotWrittenAsFiles)
{
    ExportFixture fixture({{"A", 1.0}, {"B", 1.0}});
    auto& wizard = fixture.wizard;
    for (const auto& [name, position] :
         std::vector<std::pair<std::string, long long>>{{"Stray", 44100 - 15}, {"Tail", 88200 - 100}})
    {
        auto anchor = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, position);
        anchor->setProperty(velmor::Anchor::nameProperty, name, true);
        wizard.m_clip->appendAnchor(anchor);
    }
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(filesIn(fixture.album()).joinIntoString(","), "A.wav,B.wav");
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("A.wav")), 44100);
    EXPECT_EQ(samplesOf(fixture.album().getChildFile("B.wav")), 44100);
    const auto log = messagesOf(wizard);
    EXPECT_TRUE(log.contains("1 Stray.wav | Shorter than a tenth of a second: not written as a file of its own."))
        << log.joinIntoString("\n");
    EXPECT_TRUE(log.contains("1 Tail.wav | Shorter than a tenth of a second: not written as a file of its own."));
    EXPECT_EQ(log[log.size() - 1], "2 All | Completed (0 errors and 2 warnings).");
    EXPECT_FALSE(wizard.m_exportIncomplete);
}

// Exports still running from an earlier run neither count in nor end the new one.
TEST(WizardExportProgress, EarlierRunsDoNotCountInTheNewOne)
{
    ExportFixture fixture({{"A", 0.3}, {"B", 0.3}});
    auto& wizard = fixture.wizard;
    auto blocker = std::make_shared<BlockingTask>();
    wizard.startClipTask(blocker);
    ASSERT_TRUE(runUntil([&] { return blocker->running.load(); }, 5000));
    fixture.page().activated();
    wizard.m_albumName = "Again";
    fixture.page().activated();
    EXPECT_EQ(wizard.m_exportTaskCount, 2);
    blocker->released = true;
    ASSERT_TRUE(finishClipTasks(wizard));
    EXPECT_EQ(wizard.m_finishedExportCount, 2);
    const auto log = messagesOf(wizard);
    EXPECT_EQ(log.size() > 0 ? log[log.size() - 1] : juce::String(), "2 All | Completed (0 errors and 0 warnings).")
        << log.joinIntoString("\n");
    int summaries = 0;
    for (const auto& line : log)
        summaries += line.contains("Completed (") ? 1 : 0;
    EXPECT_EQ(summaries, 1);
}

// Nothing to export is said, not silently skipped; without a file type nothing is touched.
TEST(WizardExportProgress, NoTracksAndNoFormatAreLogged)
{
    ExportFixture fixture({});
    fixture.page().activated();
    EXPECT_EQ(messagesOf(fixture.wizard).joinIntoString("\n"),
              "1 All | There are no tracks to export.\n2 All | Completed (0 errors and 1 warnings).");
    EXPECT_FALSE(fixture.wizard.m_exported);

    ExportFixture noFormat({{"A", 0.1}});
    noFormat.wizard.m_exportFormat = nullptr;
    noFormat.page().activated();
    ASSERT_TRUE(finishClipTasks(noFormat.wizard));
    EXPECT_EQ(messagesOf(noFormat.wizard).joinIntoString("\n"),
              "0 All | Choose a file type to save the tracks in.\n2 All | Completed (1 errors and 0 warnings).");
    EXPECT_FALSE(noFormat.album().exists());
    EXPECT_EQ(noFormat.wizard.m_exportTaskCount, 0);
}

// An album folder that cannot be made is reported with its path, and nothing is exported.
TEST(WizardExportProgress, FolderThatCannotBeMadeIsLogged)
{
    ExportFixture fixture({{"A", 0.1}});
    const juce::File blocker(fixture.scratch.child("out"));
    ASSERT_TRUE(blocker.replaceWithText("a file where the folder should be"));
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(fixture.wizard));
    EXPECT_EQ(messagesOf(fixture.wizard).joinIntoString("\n"), "0 Live | Unable to create the folder " +
                                                                   fixture.album().getFullPathName() +
                                                                   "\n2 All | Completed (1 errors and 0 warnings).");
    EXPECT_EQ(fixture.wizard.m_exportTaskCount, 0);
}

namespace
{
/** Cancels an export once it has reported its first block. */
struct CancelAfterFirstBlock : velmor::audio::AudioClip::Listener
{
    void taskStarted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>, const std::string&) override {}
    void taskCompleted(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>) override { ++completed; }
    void taskFailed(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask>, const std::string&) override
    {
        ++failed;
    }
    void taskStatusUpdate(velmor::audio::AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string&,
                          float percent) override
    {
        if (percent > 0.0f && percent < 100.0f)
            task->cancel();
    }
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
};
} // namespace

TEST(WizardExportProgress, CancelledHalfwayLeavesNoFile)
{
    ExportFixture fixture({{"Long", 6.0}});
    CancelAfterFirstBlock canceller;
    fixture.wizard.m_clip->addListener(&canceller);
    fixture.page().activated();
    ASSERT_TRUE(finishClipTasks(fixture.wizard));
    fixture.wizard.m_clip->removeListener(&canceller);
    EXPECT_EQ(canceller.failed.load(), 1);
    EXPECT_EQ(canceller.completed.load(), 0);
    EXPECT_TRUE(fixture.album().isDirectory());
    EXPECT_EQ(fixture.album()
                      .findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true)
                      .size() +
                  fixture.album().findChildFiles(juce::File::findFiles, true, ".*").size(),
              0);
    EXPECT_FALSE(fixture.wizard.m_exported);
}

namespace
{
void writeGalleryPng(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile("wizard-export-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(image), out));
}
} // namespace

// The pages in the PNG gallery (build/gallery/wizard-export-*.png): CleaningWizardExportFilesPage
// with the FLAC type chosen, and CleaningWizardProgressPage after a run in which a name was taken.
TEST(WizardExportGallery, FilesPageAndFinishedRun)
{
    ExportFixture fixture({{"Blue in Green", 0.2}, {"So What", 0.2}});
    auto& wizard = fixture.wizard;
    wizard.setSize(800, 600);
    fixture.album().createDirectory();
    fixture.album().getChildFile("So What.wav").replaceWithText("taken");
    auto& files = dynamic_cast<CleaningWizardExportFilesPage&>(*wizard.findPage(exportFiles));
    files.getFileTypeCombo().setSelectedId(indexOfFormat("flac") + 1, juce::sendNotificationSync);
    files.getTargetFolderEditor().setText(juce::String(fixture.scratch.child("out")), false);
    files.getAlbumNameEditor().setText("Live", false);
    for (int id : {importFiles, restoration, exportChoice, exportFiles})
        ASSERT_TRUE(wizard.showPage(wizard.findPage(id))) << id;
    auto image = snapshot(wizard);
    EXPECT_GT(countPixels(image, {0, 150, 800, 110}, juce::Colours::white, 40), 100);
    writeGalleryPng(image, "60-files");

    files.getFileTypeCombo().setSelectedId(indexOfFormat("wav") + 1, juce::sendNotificationSync);
    ASSERT_TRUE(wizard.showPage(wizard.findPage(progress)));
    ASSERT_TRUE(finishClipTasks(wizard));
    auto& page = fixture.page();
    page.refresh();
    // The progress bars follow their values by timer.
    runUntil([] { return false; }, 500);
    EXPECT_EQ(page.getLogTable().getNumRows(), 5) << messagesOf(wizard).joinIntoString("\n");
    image = snapshot(wizard);
    EXPECT_GT(countPixels(image, {16, 100, 760, 100}, juce::Colours::white, 40), 100);
    writeGalleryPng(image, "80-progress");
}

TEST(WizardExportGallery, GermanPages)
{
    setenv("ZELVANE_AUDIO_DEVICE", "none", 1);
    ScratchFolder home;
    ApplicationSession::Options options;
    options.settingsFile = juce::File(home.child("Zelvane2.xml"));
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    options.getVariable = [](const char* name) -> const char*
    { return std::string(name) == "LANGUAGE" ? "de" : nullptr; };
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    {
        ApplicationSession session(std::move(options));
        ASSERT_TRUE(session.isTranslated());
        auto& wizard = session.getMainWindow()->getContent().getDocument();
        for (int id : {importFiles, restoration, exportChoice, exportFiles})
            ASSERT_TRUE(wizard.showPage(wizard.findPage(id))) << id;
        auto& files = dynamic_cast<CleaningWizardExportFilesPage&>(*wizard.getCurrentPage());
        // The stored file type is chosen through an asynchronous change of the combo.
        ASSERT_TRUE(runUntil([&] { return wizard.m_exportFormat != nullptr; }, 2000));
        EXPECT_EQ(files.getHeader().getText(), juce::String::fromUTF8("Wo möchten Sie Ihre Dateien speichern?"));
        writeGalleryPng(snapshot(wizard), "de-60-files");
        wizard.m_destinationFolder = juce::File(home.child("music"));
        ASSERT_TRUE(wizard.showPage(wizard.findPage(progress)));
        runUntil([] { return false; }, 200);
        const auto log = wizard.getLogEntries();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].detail, "Es gibt keine Titel zum Exportieren.");
        EXPECT_EQ(log[1].detail, "Abgeschlossen (0 Fehler und 1 Warnungen).");
        EXPECT_EQ(log[0].text, "Alle");
        writeGalleryPng(snapshot(wizard), "de-80-progress");
        session.shutdown();
    }
    unsetenv("ZELVANE_AUDIO_DEVICE");
}
} // namespace wizardExportTest
