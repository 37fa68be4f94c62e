// The whole program, in process, under Xvfb with a fresh HOME and the paced test device: the
// start page, three files imported through the media browser, noise analysis and track detection,
// de-click and de-noise switched on, the tracks exported as FLAC and as MP3 with album tags; the
// files checked with ffprobe and against the sources passed through the same chain offline, and
// the MP3s, decoded by ffmpeg, against the FLACs.
#include "app/ApplicationSession.h"
#include "app/window/MainWindow.h"
#include "core/editing/EditingProperties.h"
#include "core/tasks/BaseTask.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "gui/properties/PropertyEditor.h"
#include "model/content/Anchor.h"
#include "model/readers/AudioProcessingReader.h"
#include "tests/app/AppDialogDriving.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestFolders.h"
#include "wizard/CleaningWizard.h"
#include "wizard/pages/CleaningWizardExportFilesPage.h"
#include "wizard/pages/CleaningWizardExportPage.h"
#include "wizard/pages/CleaningWizardImportFilesPage.h"
#include "wizard/pages/CleaningWizardRestorationPage.h"
#include "wizard/pages/CleaningWizardStartPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using velmor::app::ApplicationSession;

using velmor::ui::PropertyEditor;
using velmor::wizard::Wizard;
using velmor::wizard::WizardPage;

using namespace velmor::wizard;

using zelvane::test::ScratchFolder;
using namespace wizardpages;

namespace
{
bool runUntil(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

bool finishClipTasks(CleaningWizard& wizard)
{
    const bool ended = runUntil([&] { return wizard.m_clip->getNumOfRunningTasks() == 0; }, 60000);
    wizard.deliverTaskNotifications();
    runUntil([] { return false; }, 50);
    return ended;
}

std::string shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        while (const auto n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::string quoted(const juce::File& file)
{
    return "'" + file.getFullPathName().toStdString() + "'";
}

/** One entry of ffprobe's flat output, such as format.duration or format.tags.ALBUM (any case). */
juce::String probe(const juce::File& file, const juce::String& key)
{
    const auto lines = juce::StringArray::fromLines(
        juce::String(shell("ffprobe -v error -show_entries format=duration:format_tags -of flat " + quoted(file))));
    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf("=", false, false).equalsIgnoreCase(key))
            return line.fromFirstOccurrenceOf("=", false, false).unquoted();
    return {};
}

/** The file as interleaved stereo floats at 44100 Hz, decoded by ffmpeg (-nostdin: it would otherwise read the
    terminal the tests run in). */
std::vector<float> decode(const juce::File& file)
{
    const auto raw = shell("ffmpeg -nostdin -v error -i " + quoted(file) + " -f f32le -ac 2 -ar 44100 -");
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

/** The source read through the chain, interleaved stereo. */
std::vector<float> restoredOffline(velmor::files::MediaFileFormatManager& formats, const juce::File& source,
                                   std::shared_ptr<velmor::audio::BaseAudioProcessor> chain)
{
    std::string error;
    auto decoder =
        formats.createAudioDecoderFromFile(velmor::files::File(source.getFullPathName().toStdString()), error, nullptr);
    if (decoder == nullptr)
        return {};
    velmor::audio::AudioProcessingReader reader(decoder, std::move(chain));
    reader.setPosition(0);
    std::vector<float> out;
    velmor::audio::Signal32 block(2, 4096);
    for (long long left = decoder->getNumOfSourceSamples(); left > 0;)
    {
        const int n = static_cast<int>(std::min<long long>(left, 4096));
        block.ensureDimensions(2, n);
        if (reader.read(block) != n)
            return {};
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(block.getReadPointer(c)[i]);
        left -= n;
    }
    return out;
}

double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0)
{
    const size_t n = std::min(a.size(), b.size());
    double sum = 0.0;
    for (size_t i = from; i < n; ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return n <= from ? 1.0 : std::sqrt(sum / static_cast<double>(n - from));
}

int formatIndex(CleaningWizard& wizard, const char* extension)
{
    int index = 0;
    for (const auto& format : wizard.m_formats->getFormats())
        if (format->canSave())
        {
            if (format->getFileFilter().getExtensions().front() == extension)
                return index;
            ++index;
        }
    return -1;
}

/** Holds the clip's task thread until released, so that what an export finds when its turn
    comes can be set up after it was started. */
class HoldingTask : public velmor::BaseTask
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

/** Clicks arrive as messages. */
void clickNext(CleaningWizard& wizard)
{
    const auto* before = wizard.getCurrentPage();
    wizard.getNextButton().triggerClick();
    runUntil([&] { return wizard.getCurrentPage() != before; }, 2000);
}
} // namespace

namespace journeyTest
{
struct LossyMatch
{
    int lag = 0;              // samples by which the lossy copy runs late
    double correlation = 0.0; // of the two over the compared stretch
    double levelDb = 0.0;     // the lossy copy's RMS level relative to the reference
};

/** Compares a lossy coding with its reference (both interleaved stereo) over their first
    channel, from a quarter to three quarters of the reference: the lag within +-lagRange that
    fits best, and the correlation and level difference there. */
LossyMatch compareLossy(const std::vector<float>& reference, const std::vector<float>& lossy, int lagRange = 2048)
{
    const auto frames = static_cast<long>(reference.size() / 2);
    const long from = frames / 4;
    const long to = frames * 3 / 4;
    const auto lossyFrames = static_cast<long>(lossy.size() / 2);
    LossyMatch best;
    best.correlation = -2.0;
    for (int lag = -lagRange; lag <= lagRange; ++lag)
    {
        if (from + lag < 0 || to + lag > lossyFrames)
            continue;
        double cross = 0.0;
        double energyA = 0.0;
        double energyB = 0.0;
        for (long i = from; i < to; ++i)
        {
            const double a = reference[static_cast<size_t>(2 * i)];
            const double b = lossy[static_cast<size_t>(2 * (i + lag))];
            cross += a * b;
            energyA += a * a;
            energyB += b * b;
        }
        const double correlation = energyA > 0.0 && energyB > 0.0 ? cross / std::sqrt(energyA * energyB) : 0.0;
        if (correlation > best.correlation)
        {
            best.lag = lag;
            best.correlation = correlation;
            best.levelDb = 10.0 * std::log10(energyB / energyA);
        }
    }
    return best;
}

/** Notes the tasks the wizard tells its pages of; reachable from no other page. */
class TaskNotes : public WizardPage
{
public:
    explicit TaskNotes(Wizard* wizard) : WizardPage(wizard, 0x7e) { m_pageId = 0x7e; }
    void taskStarted(const juce::String& text) override { started.add(text); }
    juce::StringArray started;
};
} // namespace journeyTest

TEST(Journey, ImportRestoreAndExportAsFlacAndMp3)
{
    ScratchFolder scratch;
    const juce::File home(scratch.child("home"));
    const juce::File records(scratch.child("records"));
    home.createDirectory();
    records.createDirectory();
    const char* names[] = {"Autumn Leaves", "Blue Monk", "Caravan"};
    const int seconds[] = {3, 4, 5};
    const int tones[] = {330, 440, 550};
    for (int i = 0; i < 3; ++i)
    {
        // A tone over hiss with a few clicks; -R keeps the noise the same on every run.
        const auto file = records.getChildFile(juce::String(names[i]) + ".wav");
        const auto command = "cd " + quoted(records) + " && sox -R -n -r 44100 -c 2 -b 16 tone.wav synth " +
                             std::to_string(seconds[i]) + " sine " + std::to_string(tones[i]) +
                             " gain -12 && sox -R -n -r 44100 -c 2 -b 16 hiss.wav synth " + std::to_string(seconds[i]) +
                             " whitenoise gain -40 && sox -R -m tone.wav hiss.wav " + quoted(file) +
                             " && rm tone.wav hiss.wav";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("ZELVANE_AUDIO_DEVICE", "test", 1);
    namespace properties = velmor::editing::properties;
    properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder,
                                                  records.getFullPathName().toStdString(), false);
    ApplicationSession::Options options;
    options.settingsFile = home.getChildFile(".config/Zelvane2.xml");
    options.resourcesFolder = ZELVANE_SOURCE_RESOURCES_FOLDER;
    options.report = [](const juce::String& message) { ADD_FAILURE() << message; };
    options.getVariable = [](const char* name) -> const char*
    { return std::string(name) == "LANG" ? "en_GB.UTF-8" : nullptr; };
    {
        ApplicationSession session(std::move(options));
        auto& wizard = session.getMainWindow()->getContent().getDocument();
        ASSERT_EQ(wizard.getCurrentPage()->getPageId(), start);

        // Import: the start page's tile, then all three files of the browser.
        wizard.getStartPage().getImportTile().triggerClick();
        ASSERT_TRUE(runUntil([&] { return wizard.getCurrentPage()->getPageId() == importFiles; }, 2000));
        auto& importPage = dynamic_cast<CleaningWizardImportFilesPage&>(*wizard.getCurrentPage());
        auto& browser = importPage.getBrowser();
        ASSERT_TRUE(
            runUntil([&] { return browser.getNumRows() == 3 && !browser.getContents().isStillLoading(); }, 5000));
        browser.getList().updateContent();
        browser.getList().selectRangeOfRows(0, 2);
        clickNext(wizard);
        ASSERT_EQ(wizard.getCurrentPage()->getPageId(), restoration);
        ASSERT_TRUE(finishClipTasks(wizard));
        ASSERT_EQ(wizard.m_clip->getLength(), 44100LL * (3 + 4 + 5));

        // Repair: the page has learnt the noise profile on opening; track detection with its
        // default settings finds no further tracks in 12 seconds of continuous music; de-click
        // and de-noise on.
        auto& repair = dynamic_cast<CleaningWizardRestorationPage&>(*wizard.getCurrentPage());
        auto* notes = new journeyTest::TaskNotes(&wizard);
        wizard.addWizardPage(notes, false);
        {
            // The page's button asks for the settings in a dialog: its defaults are kept.
            bool asked = false;
            zelvane::test::app::WhenShown confirm(
                [] { return dynamic_cast<PropertyEditor*>(juce::Component::getCurrentlyModalComponent()); },
                [&](juce::Component& dialog)
                {
                    asked = true;
                    dynamic_cast<PropertyEditor&>(dialog).getOkButton()->triggerClick();
                });
            zelvane::test::app::ModalWatchdog watchdog;
            repair.getTrackDetectionButton().triggerClick();
            ASSERT_TRUE(
                runUntil([&] { return asked && juce::Component::getCurrentlyModalComponent() == nullptr; }, 20000));
        }
        ASSERT_TRUE(finishClipTasks(wizard));
        EXPECT_EQ(notes->started, juce::StringArray("Automatic track splitting"));
        EXPECT_EQ(wizard.m_duvirurr->getParameterValue(4), 1.0f); // the learnt, static profile
        repair.getDurureSwitch().triggerClick();
        repair.getDuvirurSwitch().triggerClick();
        runUntil([] { return false; }, 50);
        EXPECT_FALSE(wizard.m_restorationChain->getBypass(CleaningWizard::durureperIndex));
        EXPECT_FALSE(wizard.m_restorationChain->getBypass(CleaningWizard::duvirurrIndex));
        EXPECT_TRUE(wizard.m_restorationChain->getBypass(CleaningWizard::dehummerIndex));
        auto tracks = wizard.m_clip->getAnchorList({velmor::AnchorType::trackSplit});
        ASSERT_EQ(tracks.size(), 3u);

        // Export as FLAC, then as MP3 in a second album folder.
        const juce::File music(scratch.child("music"));
        for (const auto* type : {"flac", "mp3"})
        {
            if (wizard.getCurrentPage()->getPageId() == restoration)
                clickNext(wizard);
            ASSERT_EQ(wizard.getCurrentPage()->getPageId(), exportChoice);
            dynamic_cast<CleaningWizardExportPage&>(*wizard.getCurrentPage()).getSaveFilesTile().triggerClick();
            ASSERT_TRUE(runUntil([&] { return wizard.getCurrentPage()->getPageId() == exportFiles; }, 2000));
            auto& files = dynamic_cast<CleaningWizardExportFilesPage&>(*wizard.getCurrentPage());
            files.getFileTypeCombo().setSelectedId(formatIndex(wizard, type) + 1, juce::sendNotificationSync);
            files.getTargetFolderEditor().setText(music.getFullPathName(), false);
            files.getAlbumNameEditor().setText(juce::String("Night Session ") + type, false);
            clickNext(wizard);
            ASSERT_EQ(wizard.getCurrentPage()->getPageId(), progress);
            ASSERT_TRUE(finishClipTasks(wizard));
            EXPECT_TRUE(wizard.m_exported);
            EXPECT_EQ(wizard.m_finishedExportCount, 3);
            const auto log = wizard.getLogEntries();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().detail, "Completed (0 errors and 0 warnings).");
            wizard.getBackButton().triggerClick();
            runUntil([&] { return wizard.getCurrentPage()->getPageId() == exportChoice; }, 2000);
            ASSERT_EQ(wizard.getCurrentPage()->getPageId(), exportChoice);
        }

        // Two more tracks, both named "Encore", and WAV files into an album folder that holds an
        // "Autumn Leaves.wav" already; while the exports wait, someone else writes "Caravan.wav".
        // Every track gets a file of its own but Caravan, which is skipped and listed as not
        // written, and the run ends with its summary.
        for (const double second : {5.0, 9.0})
        {
            auto encore = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit,
                                                           static_cast<long long>(44100 * second));
            encore->setProperty(velmor::Anchor::nameProperty, std::string("Encore"), true);
            wizard.m_clip->appendAnchor(encore);
        }
        const auto album = music.getChildFile("Night Session wav");
        ASSERT_TRUE(album.createDirectory());
        ASSERT_TRUE(album.getChildFile("Autumn Leaves.wav").replaceWithText("kept"));
        dynamic_cast<CleaningWizardExportPage&>(*wizard.getCurrentPage()).getSaveFilesTile().triggerClick();
        ASSERT_TRUE(runUntil([&] { return wizard.getCurrentPage()->getPageId() == exportFiles; }, 2000));
        {
            auto& files = dynamic_cast<CleaningWizardExportFilesPage&>(*wizard.getCurrentPage());
            files.getFileTypeCombo().setSelectedId(formatIndex(wizard, "wav") + 1, juce::sendNotificationSync);
            files.getAlbumNameEditor().setText("Night Session wav", false);
        }
        auto holding = std::make_shared<HoldingTask>();
        wizard.startClipTask(holding);
        ASSERT_TRUE(runUntil([&] { return holding->running.load(); }, 5000));
        clickNext(wizard);
        ASSERT_EQ(wizard.getCurrentPage()->getPageId(), progress);
        ASSERT_TRUE(album.getChildFile("Caravan.wav").replaceWithText("someone else's"));
        holding->released = true;
        ASSERT_TRUE(finishClipTasks(wizard));
        struct Written
        {
            const char* file;
            const char* title;
            double seconds;
        };
        const Written written[] = {{"Autumn Leaves (2).wav", "Autumn Leaves", 3},
                                   {"Blue Monk.wav", "Blue Monk", 2},
                                   {"Encore.wav", "Encore", 2},
                                   {"Encore (2).wav", "Encore", 3}};
        for (const auto& w : written)
        {
            const auto file = album.getChildFile(w.file);
            ASSERT_TRUE(file.existsAsFile()) << w.file;
            EXPECT_NEAR(probe(file, "format.duration").getDoubleValue(), w.seconds, 0.001) << w.file;
            EXPECT_EQ(probe(file, "format.tags.title"), w.title) << w.file;
        }
        EXPECT_EQ(album.getChildFile("Autumn Leaves.wav").loadFileAsString(), "kept");
        EXPECT_EQ(album.getChildFile("Caravan.wav").loadFileAsString(), "someone else's");
        EXPECT_EQ(album.findChildFiles(juce::File::findFiles, false, "*").size(), 6);
        {
            const auto log = wizard.getLogEntries();
            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log[log.size() - 2].detail, "Completed (1 errors and 0 warnings).");
            EXPECT_EQ(log[log.size() - 1].detail, "Not written: Caravan.wav");
            EXPECT_EQ(wizard.m_finishedExportCount, 5);
            EXPECT_DOUBLE_EQ(wizard.m_totalExportProgress, 0.99999);
            EXPECT_TRUE(wizard.m_exportIncomplete);
        }

        velmor::files::MediaFileFormatManager formats;
        formats.registerDefaultFileFormats();
        for (int i = 0; i < 3; ++i)
        {
            const auto flac = music.getChildFile("Night Session flac").getChildFile(juce::String(names[i]) + ".flac");
            const auto mp3 = music.getChildFile("Night Session mp3").getChildFile(juce::String(names[i]) + ".mp3");
            for (const auto& file : {flac, mp3})
            {
                ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
                const auto tolerance = file == flac ? 0.001 : 0.08; // MP3 pads its frames
                EXPECT_NEAR(probe(file, "format.duration").getDoubleValue(), seconds[i], tolerance)
                    << file.getFileName();
                EXPECT_EQ(probe(file, "format.tags.title"), names[i]);
                EXPECT_EQ(probe(file, "format.tags.album"),
                          juce::String("Night Session ") + (file == flac ? "flac" : "mp3"));
                EXPECT_EQ(probe(file, "format.tags.track").getIntValue(), i + 1) << file.getFileName();
            }
            // The FLAC holds the source restored by the same chain, to 16-bit precision; the
            // chain did change it.
            const auto source = records.getChildFile(juce::String(names[i]) + ".wav");
            const auto exported = decode(flac);
            const auto expected = restoredOffline(formats, source, wizard.m_restorationChain);
            ASSERT_EQ(exported.size(), expected.size());
            // The chain keeps a little state across a seek, so the readings agree to well below
            // what the chain changes (2.4e-3) or a one-sample shift of the track would (8e-3);
            // measured up to 1.7e-4.
            EXPECT_LT(rmsDifference(exported, expected), 5.0e-4) << names[i];
            EXPECT_GT(rmsDifference(expected, decode(source)), 1.0e-3) << names[i];
            // The MP3 holds the same audio as the FLAC, as far as lossy coding keeps it.
            const auto match = journeyTest::compareLossy(exported, decode(mp3));
            std::printf("%s: MP3 against FLAC lag %d, correlation %.5f, level %+.3f dB\n", names[i], match.lag,
                        match.correlation, match.levelDb);
            EXPECT_GT(match.correlation, 0.99) << names[i];
            // LAME leaves these steady tones 0.45 dB quieter, as its command-line encoder does.
            EXPECT_NEAR(match.levelDb, 0.0, 1.0) << names[i];
            EXPECT_LE(std::abs(match.lag), 1152) << names[i];
        }
        EXPECT_TRUE(session.shutdown());
    }
    properties::_gPropertiesContainer.setProperty(properties::mediaBrowserFolder, std::string(), false);
}
