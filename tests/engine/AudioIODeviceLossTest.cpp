// A device that fails under a take on a test device: an ALSA device whose thread ended on an
// error (it calls nothing more and says nothing) and a device that reports its error. The take
// up to the fault is kept, the user is told once, and record and play refuse; a device closed on
// purpose is no failure.
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;
using velmor::audio::RecordingState;

using namespace zelvane::test;

namespace audioIODeviceLossTest
{
namespace
{
constexpr double rate = 48000.0;

/** The test device under the name of the ALSA driver, whose failures the engine has to notice. */
class StallingType : public juce::AudioIODeviceType
{
public:
    explicit StallingType(const juce::String& name) : juce::AudioIODeviceType(name) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"Test device"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override
    {
        TestDeviceConfig config;
        config.rates = {rate};
        config.input = rampInput;
        return new TestAudioDevice("Test device", config, getTypeName());
    }
};

struct Alerts
{
    std::mutex mutex;
    std::vector<juce::String> texts;
    std::vector<juce::String> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
};

bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace

TEST(AudioIODeviceLoss, AFailedDeviceEndsTheTakeOnceAndAClosedOneDoesNot)
{
    struct Case
    {
        const char* name;
        const char* driver;
        /** How the device fails; nothing: it is closed on purpose. */
        std::function<void(AudioIO&, juce::AudioDeviceManager&)> fail;
        const char* reason;
    };
    const Case cases[] = {
        {"ALSA device whose callbacks stop", "ALSA", [](AudioIO&, juce::AudioDeviceManager&) {},
         "<The audio device stopped delivering audio.>"},
        {"device that reports an error", "Test",
         [](AudioIO& io, juce::AudioDeviceManager&) { io.audioDeviceError("unplugged"); }, "unplugged"},
        {"device closed on purpose", "ALSA",
         [](AudioIO&, juce::AudioDeviceManager& manager) { manager.closeAudioDevice(); }, nullptr},
        {"quiet device of another driver", "Test", [](AudioIO&, juce::AudioDeviceManager&) {}, nullptr},
    };
    MarkedTranslation marks;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        velmor::audio::EngineDeviceManager manager;
        manager.addAudioDeviceType(std::make_unique<StallingType>(c.driver));
        manager.setCurrentAudioDeviceType(c.driver, false);
        Alerts alerts;
        AudioIO io(manager, AudioIO::Threads::running);
        io.m_showDeviceAlert = [&alerts](const juce::String& title, const juce::String& message)
        {
            std::lock_guard<std::mutex> lock(alerts.mutex);
            alerts.texts.push_back(title + ": " + message);
        };
        ASSERT_TRUE(io.connectSource(std::make_shared<RampReader>(2, rate, int64_t(60 * rate)))) << io.getLastError();
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(io.arm(formatOf(2, rate), writer)) << io.getLastError();
        ASSERT_TRUE(io.record());
        auto* device = dynamic_cast<TestAudioDevice*>(manager.getCurrentAudioDevice());
        ASSERT_NE(device, nullptr);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(device->step(480));

        // Only now: setting up may keep the device without a callback for a while.
        io.m_stallLimitMilliseconds.store(200);
        c.fail(io, manager);
        const bool told = waitFor([&] { return !alerts.all().empty(); }, c.reason != nullptr ? 5000 : 600);
        if (c.reason == nullptr)
        {
            EXPECT_FALSE(told) << alerts.all().front();
            EXPECT_FALSE(io.isDeviceLost());
            io.stopRecording();
            io.disarm();
            continue;
        }
        ASSERT_TRUE(told);
        waitFor([] { return false; }, 300);
        EXPECT_TRUE(io.isDeviceLost());
        EXPECT_EQ(io.getRecordingState(), RecordingState::Idle);
        EXPECT_EQ(io.m_recordedSamples.load(), 100 * 480);
        EXPECT_EQ(writer->channel(0).size(), 100u * 480u) << "the take up to the fault is written";
        const auto seen = alerts.all();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], juce::String("<Audio device stopped>: <The audio device stopped: %1>\n"
                                        "<The recording ended at 1.000 s of the take; everything recorded up to "
                                        "there was kept.>\n"
                                        "<Recording and playback wait until an audio device opens again.>")
                               .replace("%1", c.reason));
        EXPECT_FALSE(io.record());
        EXPECT_EQ(io.getRecordingState(), RecordingState::Idle);
        io.play(0, {0, int64_t(rate)}, false);
        EXPECT_EQ(io.getPlaybackState(), PlaybackState::Stopped);

        // Opened again, the device records.
        io.m_stallLimitMilliseconds.store(3600000);
        ASSERT_TRUE(io.reinitializeDevice()) << io.getLastError();
        EXPECT_FALSE(io.isDeviceLost());
        EXPECT_TRUE(io.record()) << io.getLastError();
        io.stopRecording();
        io.disarm();
        EXPECT_EQ(alerts.all().size(), 1u);
    }
}
} // namespace audioIODeviceLossTest
