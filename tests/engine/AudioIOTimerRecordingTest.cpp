/*
 * Drives recordings through a simulated device and compares what reaches the writer with the
 * generated input, sample by sample. A test arms the engine with a format and a writer, attaches
 * an input generator, sets the timer and calls timerRecord(), or record() for an immediate take.
 * It then calls cycle() until the device's frame counter has passed the expected end. Since input
 * samples depend only on the frame number, the expected take can be computed afterwards for a
 * range of frames. The failure tests check the error text, the recording state and the listener
 * calls instead.
 */
#include "dsp/blocks/SampleRateConversion.h"
#include "tests/engine/ChannelSignals.h"
#include "tests/engine/RecordedDesktop.h"
#include "tests/engine/TimerScenes.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::RecordingState;

using namespace zelvane::test;

namespace
{
// One second in device frames, at the 48000 Hz to which the test devices are set.
constexpr int64_t second = framesPerSecond;

// Reports zero samples written for every block, which the engine has to treat as a failed write.
class FailingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const velmor::audio::Signal32&) override { return 0; }
};
/** The first `channels` channels of the take are the scene from the pre-roll before its trigger
    to the end of the silence that stopped it, and the engine counted as many samples. */
void expectLevelTimerTake(const LevelScene& scene, CapturingWriter& writer, AudioIO& io, int channels)
{
    const int64_t from = scene.takeStart(levelTimerPreRoll);
    const int64_t to = scene.takeEnd(levelTimerSilence);
    // The range excludes its end, so the length is to - from. A fatal failure here leaves only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(static_cast<int64_t>(writer.channel(0).size()), to - from);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ(writer.channel(c), samplesOf(scene, from, to, c)) << c;
    EXPECT_EQ(io.m_recordedSamples.load(), to - from);
}
} // namespace

TEST(AudioIOTimerRecording, LevelStartWithPreRollAndSilenceStopWriteExactlyTheTake)
{
    const LevelScene scene;
    TestEngine engine(deviceAt48k(512));
    auto writer = std::make_shared<CapturingWriter>();
    RecordingListener listener;
    engine.io->addListener(&listener);
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    // Attached after arm(), which opens the input, and before the first cycle, so that device
    // frames and scene frames count from the same zero.
    engine.device().setInputGenerator(sceneInput(scene));
    engine.io->m_timerRecordSettings = levelTimer();
    ASSERT_TRUE(engine.io->timerRecord());
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Armed);
    // Runs well past the last loud frame so that the silence can last long enough to stop the
    // take, and so that anything written after the stop would show.
    while (engine.device().getFrame() < scene.lastLoud + 6 * second)
        engine.cycle();

    ASSERT_NO_FATAL_FAILURE(expectLevelTimerTake(scene, *writer, *engine.io, 2));
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Idle);
    // Armed is reported by timerRecord(), not by arm(): a take begun with record() reports only
    // Recording and Idle.
    EXPECT_EQ(listener.m_recordingStates,
              (std::vector<RecordingState>{RecordingState::Armed, RecordingState::Recording, RecordingState::Idle}));
    // The listener is declared after the engine and so is destroyed before it; it has to be
    // removed while both still exist.
    engine.io->removeListener(&listener);
}

TEST(AudioIOTimerRecording, DelayStartAndDurationStopAreExactToTheSample)
{
    struct Case
    {
        AudioIO::TimerStartMode start;
        double delay;
        double duration;
        int block;
        int64_t from;
        int64_t length;
    };
    // Starts and lengths are seconds times 48000: 0.3 s gives frame 14400 and 1.25 s gives 60000
    // frames. With blocks of 128, frame 14400 lies 112.5 blocks in, so the start has to be cut
    // inside a block. In the last case the delay of 10 s must be ignored, because the take starts
    // immediately at frame 0.
    const Case cases[] = {
        {AudioIO::TimerStartMode::AfterDelay, 1.0, 0.5, 512, second, second / 2},
        {AudioIO::TimerStartMode::AfterDelay, 0.3, 1.25, 128, 14400, 60000},
        {AudioIO::TimerStartMode::Immediately, 10.0, 2.0, 1024, 0, 2 * second},
    };
    for (const auto& c : cases)
    {
        TestEngine engine(deviceAt48k(c.block));
        auto writer = std::make_shared<CapturingWriter>();
        ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
        engine.device().setInputGenerator(rampInput);
        auto& settings = engine.io->m_timerRecordSettings;
        settings.startMode = c.start;
        settings.startDelay = c.delay;
        settings.stopMode = AudioIO::TimerStopMode::AfterDuration;
        settings.stopDuration = c.duration;
        ASSERT_TRUE(engine.io->timerRecord());
        // One second more than the take needs, so a late stop would make the recording too long.
        while (engine.device().getFrame() < c.from + c.length + second)
            engine.cycle();
        EXPECT_EQ(writer->channel(0), samplesOf(rampSample, c.from, c.from + c.length, 0)) << c.delay;
        EXPECT_EQ(writer->channel(1), samplesOf(rampSample, c.from, c.from + c.length, 1)) << c.delay;
        EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Idle);
    }
}

TEST(AudioIOTimerRecording, AnAllZeroInputNeverStartsOnLevel)
{
    TestEngine engine(deviceAt48k(512));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer));
    engine.io->m_timerRecordSettings.startMode = AudioIO::TimerStartMode::OnInputLevel;
    // Even with a threshold this low, digital silence must not count as a level that starts the
    // take.
    engine.io->m_timerRecordSettings.threshold = -120.0f;
    ASSERT_TRUE(engine.io->timerRecord());
    for (int i = 0; i < 200; ++i)
        engine.cycle();
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Armed);
    // Ends the wait from the Armed state; the writer must still have received nothing.
    engine.io->stopRecording();
    EXPECT_TRUE(writer->channel(0).empty());
}

TEST(AudioIOArmFailures, EveryFailureIsReportedTranslatedAndLeavesTheEngineIdle)
{
    const MarkedTranslation translation;
    struct Case
    {
        const char* name;
        TestDeviceConfig config;
        int speakers;
        std::string reason;
    };
    TestDeviceConfig noDevices;
    noDevices.noDevices = true;
    TestDeviceConfig noInputs = deviceAt48k(512);
    noInputs.inputs = 0;
    // The first two cases fail because of the device. The last has a working device but asks for
    // zero channels, so the format itself is refused.
    const Case cases[] = {
        {"no device", noDevices, 2, "<The audio input could not be opened.>"},
        {"no inputs", noInputs, 2, "<The audio device has no input channels to record from.>"},
        {"no channels", deviceAt48k(512), 0, "<The recording format has no channels or no sample rate.>"},
    };
    for (const auto& c : cases)
    {
        TestEngine engine(c.config);
        RecordingListener listener;
        engine.io->addListener(&listener);
        auto writer = std::make_shared<CapturingWriter>();
        EXPECT_FALSE(engine.io->arm(formatOf(c.speakers, 48000), writer)) << c.name;
        // Only the beginning is compared, as further detail may follow the reason. This check must
        // come before record() and timerRecord(), whose own refusal replaces the error text.
        EXPECT_TRUE(engine.io->getLastError().startsWith(c.reason)) << c.name << ": " << engine.io->getLastError();
        EXPECT_EQ(engine.io->getInputFormat().getNumChannels(), 0) << c.name;
        EXPECT_FALSE(engine.io->record()) << c.name;
        EXPECT_FALSE(engine.io->timerRecord()) << c.name;
        EXPECT_EQ(engine.io->getLastError(), "<Recording is not armed: there is no input to record.>") << c.name;
        EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Idle) << c.name;
        // A failed arm() and the refused starts after it change no state, so listeners hear
        // nothing.
        EXPECT_TRUE(listener.m_recordingStates.empty()) << c.name;
        engine.io->removeListener(&listener);
    }
}

TEST(AudioIOArmFailures, AWriterThatFailsStopsTheTakeWithAMessage)
{
    const MarkedTranslation translation;
    TestEngine engine(deviceAt48k(4096));
    RecordingListener listener;
    engine.io->addListener(&listener);
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), std::make_shared<FailingWriter>()));
    engine.device().setInputGenerator(rampInput);
    ASSERT_TRUE(engine.io->record());
    // Nothing calls stopRecording(): the engine has to notice the failed write during these cycles
    // and end the take itself.
    for (int i = 0; i < 20; ++i)
        engine.cycle();
    EXPECT_EQ(engine.io->getRecordingState(), RecordingState::Idle);
    EXPECT_EQ(engine.io->getLastError(), "<The recorded audio could not be written; recording stopped.>");
    EXPECT_EQ(listener.m_recordingStates,
              (std::vector<RecordingState>{RecordingState::Recording, RecordingState::Idle}));
    engine.io->removeListener(&listener);
}

// The pre-roll of a level start reaches back before timerRecord, to what was heard since arming;
// the screen saver is off from arming to disarming.
TEST(AudioIOTimerRecording, PreRollReachesBackToArming)
{
    // Declared before the engine so that it is in place when arm() switches the screen saver off
    // and still exists when the engine is destroyed.
    const DesktopScope desktop;
    LevelScene scene;
    // Frame 264123, about half a second after timerRecord() is called. The odd 123 frames keep the
    // trigger away from a block boundary.
    scene.trigger = 5 * second + second / 2 + 123;
    // Start and end coincide, which leaves the scene without a dip.
    scene.dipStart = scene.dipEnd = scene.trigger;
    scene.lastLoud = scene.trigger + second;
    TestEngine engine(deviceAt48k(512));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), writer)) << engine.io->getLastError();
    EXPECT_EQ(desktop.desktop->screenSaver(), std::vector<bool>{false});
    engine.device().setInputGenerator(sceneInput(scene));
    // Five seconds pass while armed but without a timer; the pre-roll is later taken from this
    // stretch.
    while (engine.device().getFrame() < 5 * second)
        engine.cycle();
    // The panel sets the timer after arming.
    engine.io->m_timerRecordSettings = levelTimer();
    ASSERT_TRUE(engine.io->timerRecord());
    while (engine.device().getFrame() < scene.lastLoud + 4 * second)
        engine.cycle();
    ASSERT_NO_FATAL_FAILURE(expectLevelTimerTake(scene, *writer, *engine.io, 1));
    engine.io->disarm();
    EXPECT_EQ(desktop.desktop->screenSaver(), (std::vector<bool>{false, true}));
}

// A 44.1 kHz take on a 48 kHz device: the take is cut from the converted stream where the whole
// conversion has its start and stop, sample-exact, not from the device input before conversion.
TEST(AudioIOTimerRecording, ARateConvertedTakeStartsAndStopsWhereTheWholeConversionHasThem)
{
    LevelScene scene;
    scene.dipStart = scene.dipEnd = scene.trigger;
    scene.lastLoud = scene.trigger + second;
    // No pre-roll and a fixed duration of one second, so both ends of the take follow from the
    // trigger frame alone.
    const auto settings = []
    {
        auto timer = levelTimer();
        timer.preRoll = 0.0;
        timer.stopMode = AudioIO::TimerStopMode::AfterDuration;
        timer.stopDuration = 1.0;
        return timer;
    }();
    TestEngine engine(deviceAt48k(512));
    auto writer = std::make_shared<CapturingWriter>();
    ASSERT_TRUE(engine.io->arm(formatOf(2, 44100), writer)) << engine.io->getLastError();
    const auto generate = sceneInput(scene);
    engine.device().setInputGenerator(generate);
    engine.io->m_timerRecordSettings = settings;
    ASSERT_TRUE(engine.io->timerRecord());
    while (engine.device().getFrame() < scene.trigger + 3 * second)
        engine.cycle();
    ASSERT_EQ(engine.io->getRecordingState(), RecordingState::Idle);

    // The same device input through the same conversion, whole.
    velmor::audio::SampleRateConversion converter;
    // The samples are compared for exact equality, so this converter has to use the same quality
    // and formats as the recording.
    converter.setQuality(velmor::audio::SampleRateConversion::Quality::high);
    ASSERT_TRUE(converter.setFormat(formatOf(2, 48000), formatOf(2, 44100)));
    converter.reset();
    const int64_t frames = engine.device().getFrame();
    velmor::audio::Signal32 input(2, static_cast<int>(frames));
    float* channels[2] = {input.getWritePointer(0), input.getWritePointer(1)};
    // Produces in one call, from frame 0, the input that the device delivered block by block.
    generate(channels, 2, static_cast<int>(frames), 0);
    const auto whole = converter.process(input, false);

    // The take runs from the converted frame of the trigger for one second of device frames.
    const auto convertedFrame = [](int64_t f) { return (f * 147 + 159) / 160; };
    const int64_t from = convertedFrame(scene.trigger);
    const int64_t to = convertedFrame(scene.trigger + second);
    const auto recorded = writer->channel(0);
    ASSERT_EQ(static_cast<int64_t>(recorded.size()), to - from);
    // The vector below reads up to this frame through raw pointers, so the converted signal has to
    // reach that far.
    ASSERT_GE(whole.getNumSamples(), to);
    const std::vector<float> expected(whole.getReadPointer(0) + from, whole.getReadPointer(0) + to);
    EXPECT_EQ(recorded, expected);
}
