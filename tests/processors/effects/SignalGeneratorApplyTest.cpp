// The signal generator applied to a clip: the task inserts exactly the length that the
// generator asks for, whatever the block size, and the audio after it is the clip's own.
#include "model/tasks/ApplyProcessorTask.h"
#include "processors/effects/SignalGeneratorProcessor.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::audio::SignalGeneratorProcessor;
using velmor::editing::ApplyProcessorTask;

namespace signalGeneratorApplyTest
{
TEST(SignalGeneratorApply, TheInsertedAudioEndsExactlyAfterTheDuration)
{
    struct Case
    {
        float duration;
        int blockSize;
        long long length;
    };
    // 0.1 s and 0.37 s at 44.1 kHz: neither a multiple of the blocks.
    for (const Case c : {Case{0.1f, 2048, 4410}, Case{0.37f, 1000, 16317}, Case{0.01f, 4096, 441}})
    {
        SCOPED_TRACE(c.duration);
        TemporaryFolderScope folder;
        auto clip = makeClip(2, 44100.0, 20000, rampValue);
        RecordingListener listener;
        clip->addListener(&listener);
        auto generator = std::make_shared<SignalGeneratorProcessor>();
        generator->setParameterValue(SignalGeneratorProcessor::durationIndex, c.duration, nullptr, false);
        generator->setParameterValue(SignalGeneratorProcessor::levelIndex, 0.0f, nullptr, false);
        auto task = std::make_shared<ApplyProcessorTask>("Generate", clip, timeSelection(1000, 1000), generator,
                                                         c.blockSize, 1.0f, 1.0f);
        clip->startTask(task);
        ASSERT_TRUE(listener.waitForEnds(1));
        clip->removeListener(&listener);
        EXPECT_EQ(clip->getLength(), 20000 + c.length);
        const Signal32 inserted = readClip(*clip, 1000, static_cast<int>(c.length), 2);
        // The clip smooths each splice over its last samples before it; the rest is the sine.
        const long long smoothed = 1024;
        for (int ch = 0; ch < 2; ++ch)
            for (long long n = 0; n < c.length - smoothed; ++n)
                ASSERT_NEAR(inserted.getReadPointer(ch)[n], std::sin(2.0 * pi * 1000.0 * n / 44100.0), 2e-6)
                    << ch << " " << n;
        // What follows is the clip from the insertion point on, sample for sample (each ramp
        // value is distinct), beyond the smoothing after the splice.
        const Signal32 after = readClip(*clip, 1000 + c.length + smoothed, 2, 2);
        EXPECT_EQ(after.getReadPointer(0)[0], rampValue(1000 + smoothed, 0));
        EXPECT_EQ(after.getReadPointer(1)[1], rampValue(1001 + smoothed, 1));
    }
}
} // namespace signalGeneratorApplyTest
