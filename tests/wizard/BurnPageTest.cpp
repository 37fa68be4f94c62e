// The burn page and its CD burning panel (BurnCDComponent, CleaningWizardBurnPage), with a
// gallery of both: the page lays the clip's tracks out for a CD, keeps Burn disabled with the
// reason shown while the layout or the recorders do not allow a burn, burns the restored tracks
// into an image file, and never lets a burn that does not stop hold up its teardown. No real
// drive is touched: the recorders are test drives and libburn's file pseudo-drives.
#include "dsp/processor/CompositeAudioProcessor.h"
#include "files/cd/AudioCdLayout.h"
#include "gui/widgets/ProgressStatusBar.h"
#include "model/content/Anchor.h"
#include "tests/files/cd/CueBinDiscWriter.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/wizard/WizardTestSupport.h"
#include "wizard/WizardPageIds.h"
#include "wizard/burn/BurnCDComponent.h"
#include "wizard/pages/CleaningWizardBurnPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace velmor::wizard;

using namespace zelvane::test;

namespace burnPageTest
{
namespace
{
constexpr long long cdSecond = 44100;

/** A burning panel whose failure alerts are noted instead of shown. */
class NotingBurnPanel : public BurnCDComponent
{
public:
    using BurnCDComponent::BurnCDComponent;
    std::vector<std::string> alerts;

protected:
    void showFailure(const juce::String& title, const juce::String& message) override
    {
        alerts.push_back((title + " | " + message).toStdString());
    }
};

struct BurnListener : BurnCDComponent::Listener
{
    int completed = 0, failed = 0;
    void burnCompleted() override { ++completed; }
    void burnFailed() override { ++failed; }
};

/** A drive that never finishes and ignores every cancel. */
struct StuckWriter : velmor::cd::DiscWriter
{
    explicit StuckWriter(std::atomic<bool>& started) : m_started(started) {}
    bool open(std::string&) override { return true; }
    bool start(const velmor::cd::DiscBurn&, std::string&) override
    {
        m_started = true;
        return true;
    }
    velmor::cd::DiscStatus getStatus() override { return {}; }
    void abort() override {}
    void close(bool) override {}
    std::atomic<bool>& m_started;
};

float tone(long long i, int c)
{
    return 0.5f * static_cast<float>(std::sin(2.0 * pi * 440.0 * double(i) / double(cdSecond) + c));
}

/** The wizard's clip with tracks of the given lengths, each marked by a named track anchor, and
    the restoration chain passing the audio through unchanged. */
void makeTracks(ScriptedWizard& wizard, const std::vector<long long>& lengths)
{
    long long at = 0;
    for (size_t i = 0; i < lengths.size(); ++i)
    {
        appendAudio(*wizard.m_clip, wizard.m_audioFormat, lengths[i],
                    [at](long long n, int c) { return tone(at + n, c); });
        auto anchor = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, at);
        anchor->setProperty(velmor::Anchor::nameProperty, "Track " + std::to_string(i + 1), false);
        wizard.m_clip->addAnchor(anchor, true);
        at += lengths[i];
    }
    for (int element = 0; element <= CleaningWizard::userChainIndex; ++element)
        wizard.m_restorationChain->setBypass(element, true);
}

CleaningWizardBurnPage& burnPage(ScriptedWizard& wizard)
{
    auto* page = dynamic_cast<CleaningWizardBurnPage*>(wizard.findPage(wizardpages::burn));
    EXPECT_NE(page, nullptr);
    return *page;
}

void useDrives(BurnCDComponent& panel, std::vector<std::string> drives)
{
    panel.setDeviceScanner([drives] { return drives; });
}

/** Shows the page and waits for its scan for recorders, which runs on a thread, to end. */
void activate(CleaningWizardBurnPage& page)
{
    page.activated();
    EXPECT_TRUE(pumpUntil([&] { return !page.getBurnComponent().isScanning(); }, 5000));
}

/** A scan that ends only when released, or after a few seconds. */
struct HeldScan
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> ended{false};

    BurnCDComponent::DeviceScanner scanner()
    {
        return [this]
        {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(3), [this] { return release; });
            ended = true;
            return std::vector<std::string>{"test-drive"};
        };
    }
    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
    }
};
} // namespace

TEST(BurnPage, WithoutARecorderThePageSaysSo)
{
    ScriptedWizard wizard;
    makeTracks(wizard, {5 * cdSecond});
    auto& page = burnPage(wizard);
    auto& panel = page.getBurnComponent();
    useDrives(panel, {});
    activate(page);
    EXPECT_EQ(panel.m_deviceCombo.getNumItems(), 0);
    EXPECT_EQ(panel.m_speedCombo.getNumItems(), 0);
    EXPECT_FALSE(panel.m_burnButton.isEnabled());
    EXPECT_EQ(panel.getDisabledReason(), "No CD recorder was found.");
    EXPECT_TRUE(panel.m_reasonLabel.isVisible());
    EXPECT_FALSE(panel.m_reasonLabel.getBounds().isEmpty());
}

// Showing the page does not wait for the scan for recorders: Burn stays disabled, saying why,
// until the scan ends, and then offers what it found.
TEST(BurnPage, ShowingThePageDoesNotWaitForTheScan)
{
    ScriptedWizard wizard;
    makeTracks(wizard, {5 * cdSecond});
    auto& page = burnPage(wizard);
    auto& panel = page.getBurnComponent();
    HeldScan scan;
    panel.setDeviceScanner(scan.scanner());
    page.activated();
    EXPECT_FALSE(scan.ended.load()) << "the page waited for the scan";
    EXPECT_FALSE(panel.m_burnButton.isEnabled());
    EXPECT_EQ(panel.m_deviceCombo.getNumItems(), 0);
    scan.letGo();
    ASSERT_TRUE(pumpUntil([&] { return panel.m_deviceCombo.getNumItems() == 1; }, 5000));
    EXPECT_TRUE(panel.m_burnButton.isEnabled()) << panel.getDisabledReason();
    EXPECT_EQ(panel.getDisabledReason(), "");
}

// A page closed while its scan runs neither waits for the scan (the message thread would hang on
// a drive that takes long to answer) nor is reached by the scan's result.
TEST(BurnPage, ClosingWhileTheScanRunsIsSafe)
{
    HeldScan scan;
    {
        ScriptedWizard wizard;
        makeTracks(wizard, {5 * cdSecond});
        auto& page = burnPage(wizard);
        page.getBurnComponent().setDeviceScanner(scan.scanner());
        page.activated();
    }
    EXPECT_FALSE(scan.ended.load()) << "closing waited for the scan";
    scan.letGo();
    EXPECT_TRUE(pumpUntil([&] { return scan.ended.load(); }, 5000));
    pump(20);
}

// Burn is enabled only for a layout an audio CD can hold, and says why not otherwise.
TEST(BurnPage, BurnIsEnabledOnlyForALayoutACdHolds)
{
    struct Case
    {
        std::vector<long long> lengths;
        const char* reason; // empty: Burn is enabled
    };
    const Case cases[] = {
        {{}, "There are no tracks to burn."},
        {{2 * cdSecond}, "Track 1 is shorter than 4 seconds, the shortest track an audio CD allows."},
        {{5 * cdSecond, 4 * cdSecond - 588},
         "Track 2 is shorter than 4 seconds, the shortest track an audio CD allows."},
        {{4 * cdSecond}, ""},
        {{5 * cdSecond, 6 * cdSecond}, ""},
    };
    for (const auto& c : cases)
    {
        ScriptedWizard wizard;
        makeTracks(wizard, c.lengths);
        auto& page = burnPage(wizard);
        auto& panel = page.getBurnComponent();
        useDrives(panel, {"test-drive"});
        activate(page);
        SCOPED_TRACE(c.lengths.size());
        EXPECT_EQ(wizard.m_cdLayout->m_tracks.size(), c.lengths.size());
        EXPECT_EQ(panel.getDisabledReason(), c.reason);
        EXPECT_EQ(panel.m_burnButton.isEnabled(), std::string(c.reason).empty());
        EXPECT_EQ(panel.m_reasonLabel.isVisible(), !std::string(c.reason).empty());
    }
}

// The layout is rebuilt on every showing: two anchors give two named tracks, each after a
// two-second pause, and showing the page again duplicates nothing.
TEST(BurnPage, ActivationLaysTheTracksOutAfresh)
{
    ScriptedWizard wizard;
    makeTracks(wizard, {cdSecond, cdSecond});
    auto& page = burnPage(wizard);
    useDrives(page.getBurnComponent(), {});
    for (int showing = 0; showing < 2; ++showing)
    {
        activate(page);
        const auto& tracks = wizard.m_cdLayout->m_tracks;
        ASSERT_EQ(tracks.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(tracks[i]->m_title, "Track " + std::to_string(i + 1));
            EXPECT_EQ(tracks[i]->m_preGapSeconds, 2.0);
            EXPECT_EQ(tracks[i]->m_reader->getNumOfSourceSamples(), cdSecond);
        }
    }
    const auto& panel = page.getBurnComponent();
    EXPECT_EQ(page.getHeader().getWidth(), panel.getWidth());
    EXPECT_EQ(page.getHeader().getBottom(), panel.getY());
}

namespace
{
/** A burn clicked on the page writes the restored tracks, with the pauses between them, and
    counts as an export. */
void burnAndReadBack(const std::vector<long long>& lengths)
{
    ScratchFolder folder;
    ScriptedWizard wizard;
    makeTracks(wizard, lengths);
    auto& page = burnPage(wizard);
    auto& panel = page.getBurnComponent();
    useDrives(panel, {"test-drive"});
    std::unique_ptr<CueBinDiscWriter> writer;
    panel.getRecorder().setWriterFactory(
        [&](const std::string&)
        {
            struct Forward : velmor::cd::DiscWriter
            {
                explicit Forward(velmor::cd::DiscWriter& to) : target(to) {}
                bool open(std::string& e) override { return target.open(e); }
                bool start(const velmor::cd::DiscBurn& b, std::string& e) override { return target.start(b, e); }
                velmor::cd::DiscStatus getStatus() override { return target.getStatus(); }
                void abort() override { target.abort(); }
                void close(bool eject) override { target.close(eject); }
                velmor::cd::DiscWriter& target;
            };
            writer = std::make_unique<CueBinDiscWriter>(folder.path());
            return std::make_unique<Forward>(*writer);
        });
    page.setSize(800, 200);
    page.addToDesktop(0);
    page.setVisible(true);
    activate(page);
    ASSERT_TRUE(panel.m_burnButton.isEnabled()) << panel.getDisabledReason();
    EXPECT_FALSE(wizard.m_exported);
    clickOn(panel.m_burnButton);
    ASSERT_TRUE(pumpUntil([&] { return wizard.m_exported; }, 20000));
    pump(10);
    EXPECT_TRUE(panel.m_burnButton.isVisible());
    EXPECT_FALSE(panel.m_statusBar->isVisible());
    page.removeFromDesktop();

    std::ifstream bin(writer->binPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    // Lengths are whole blocks here; every track after the first follows a 2 s pause of silence.
    const long long gap = 2 * 75 * 588;
    long long imageFrames = 0;
    for (size_t t = 0; t < lengths.size(); ++t)
        imageFrames += (t > 0 ? gap : 0) + lengths[t];
    ASSERT_EQ(static_cast<long long>(bytes.size()), imageFrames * 4);
    const auto sample = [&](long long frame, int c)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + frame * 4 + c * 2;
        return static_cast<int16_t>(p[0] | (p[1] << 8));
    };
    long long worst = 0, gapPeak = 0, frame = 0, source = 0;
    for (size_t t = 0; t < lengths.size(); ++t)
    {
        for (long long n = 0; t > 0 && n < gap; ++n, ++frame)
            for (int c = 0; c < 2; ++c)
                gapPeak = std::max<long long>(gapPeak, std::abs(sample(frame, c)));
        for (long long n = 0; n < lengths[t]; ++n, ++frame, ++source)
            for (int c = 0; c < 2; ++c)
                worst =
                    std::max<long long>(worst, std::abs(sample(frame, c) - std::lround(tone(source, c) * 32767.0f)));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(gapPeak, 0);
}
} // namespace

TEST(BurnPage, BurnWritesTheTrackIntoTheImage)
{
    burnAndReadBack({5 * cdSecond});
}

// The tracks share the restoration chain: the second must come out where it belongs, though
// the first left the chain holding the end of its stream.
TEST(BurnPage, BurnWritesEveryTrackIntoTheImage)
{
    burnAndReadBack({5 * cdSecond, 5 * cdSecond});
}

// libburn's file pseudo-drive takes no audio: its refusal reaches the user in the alert, the
// listeners hear of the failure and nothing counts as exported.
TEST(BurnPage, LibburnFileDriveRefusalIsShown)
{
    ScratchFolder folder;
    auto layout = std::make_shared<velmor::editing::AudioCdLayout>();
    {
        ScriptedWizard wizard;
        makeTracks(wizard, {5 * cdSecond});
        burnPage(wizard).activated();
        layout->m_tracks = wizard.m_cdLayout->m_tracks;
    }
    NotingBurnPanel panel(layout);
    BurnListener listener;
    panel.m_listeners.push_back(&listener);
    panel.m_embedded = true;
    useDrives(panel, {"stdio:" + folder.child("disc.bin")});
    panel.updateDeviceList();
    ASSERT_TRUE(panel.m_burnButton.isEnabled()) << panel.getDisabledReason();
    panel.buttonClicked(&panel.m_burnButton);
    ASSERT_TRUE(pumpUntil([&] { return listener.failed + listener.completed > 0; }, 20000));
    EXPECT_EQ(listener.completed, 0);
    ASSERT_EQ(panel.alerts.size(), 1u);
    EXPECT_EQ(panel.alerts[0].rfind("Sorry, an error occurred :( | ", 0), 0u) << panel.alerts[0];
    EXPECT_GT(panel.alerts[0].size(), std::string("Sorry, an error occurred :( | ").size());
    RecordProperty("refusal", panel.alerts[0]);
}

// Destroying the panel while a burn runs cancels it and waits only so long for the drive.
TEST(BurnPage, TeardownDoesNotWaitForAStuckBurn)
{
    auto layout = std::make_shared<velmor::editing::AudioCdLayout>();
    ScriptedWizard wizard;
    makeTracks(wizard, {5 * cdSecond});
    burnPage(wizard).activated();
    layout->m_tracks = wizard.m_cdLayout->m_tracks;

    std::atomic<bool> started{false};
    auto panel = std::make_unique<NotingBurnPanel>(layout);
    useDrives(*panel, {"test-drive"});
    panel->getRecorder().setWriterFactory([&](const std::string&) { return std::make_unique<StuckWriter>(started); });
    panel->updateDeviceList();
    panel->buttonClicked(&panel->m_burnButton);
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }, 5000));

    auto gone = std::make_shared<std::promise<void>>();
    auto done = gone->get_future();
    auto* raw = panel.release();
    std::thread(
        [raw, gone]
        {
            delete raw;
            gone->set_value();
        })
        .detach();
    // Generous against the panel's own bound: only a teardown that never ends fails here.
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(4 * velmor::cd::RecordingTask::cancelWaitMilliseconds)),
              std::future_status::ready);
}

// The gallery: the page as the wizard shows it with two tracks, the panel on its own while a
// burn runs, and the panel without a recorder; each reached by synthesised clicks.
TEST(BurnPageGallery, PageAndPanel)
{
    ScriptedWizard wizard;
    makeTracks(wizard, {5 * cdSecond, 6 * cdSecond});
    auto& page = burnPage(wizard);
    auto& embedded = page.getBurnComponent();
    useDrives(embedded, {"test-recorder", "stdio:/dev/null"});
    page.setSize(800, 240);
    page.addToDesktop(0);
    page.setVisible(true);
    activate(page);
    pump(10);
    // Pick the second recorder by clicking the combo and its menu item.
    clickOn(embedded.m_deviceCombo);
    pump(20);
    if (auto* menu = shownPopupMenu())
        if (auto* item = popupItem(*menu, "stdio:/dev/null"))
            pickPopupItem(*item);
    pump(20);
    EXPECT_EQ(embedded.getRecorder().m_deviceIndex, 1);
    clickOn(embedded.m_ejectToggle);
    EXPECT_TRUE(embedded.m_ejectToggle.getToggleState());
    writeShot(page, "wizard-burn-page");
    page.removeFromDesktop();

    auto layout = std::make_shared<velmor::editing::AudioCdLayout>();
    layout->m_tracks = wizard.m_cdLayout->m_tracks;
    std::atomic<bool> started{false};
    NotingBurnPanel panel(layout);
    useDrives(panel, {"test-drive"});
    panel.getRecorder().setWriterFactory([&](const std::string&) { return std::make_unique<StuckWriter>(started); });
    panel.addToDesktop(0);
    panel.setVisible(true);
    panel.updateDeviceList();
    writeShot(panel, "burn-panel-idle");
    clickOn(panel.m_burnButton);
    ASSERT_TRUE(pumpUntil([&] { return panel.m_statusBar->isVisible(); }, 5000));
    EXPECT_FALSE(panel.m_burnButton.isVisible());
    writeShot(panel, "burn-panel-burning");
    panel.removeFromDesktop();

    NotingBurnPanel none(layout);
    useDrives(none, {});
    none.updateDeviceList();
    writeShot(none, "burn-panel-no-recorder");
    EXPECT_FALSE(none.m_burnButton.isEnabled());
}
} // namespace burnPageTest
