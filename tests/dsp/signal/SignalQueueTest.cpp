/*
 * Feeds a queue blocks whose samples encode channel and position, then takes them out in other
 * sizes to check that the stream keeps its order. One helper builds a block in which channel c is
 * offset by c * 1000, the other builds the plain run of numbers one channel should yield, so a
 * lost, repeated or misrouted sample shows up as a wrong value. Beyond plain reads, the tests fix
 * what skipping, peeking, clearing, asking for too much and changing the channel count do to the
 * read position and the counts.
 */
#include "dsp/signal/SignalQueue.h"
#include "dsp/signal/Signal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace signalQueueTest
{
using zelvane::test::row;

using velmor::audio::Signal;
using velmor::audio::Signal32;
using velmor::audio::SignalQueue;

namespace
{
// Channel c, sample i holds c * 1000 + start + i.
Signal32 block(int channels, int samples, int start)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(c * 1000 + start + i);
    return s;
}

// Channel c of a block with a given start equals counting(c * 1000 + start, samples).
std::vector<float> counting(int start, int count)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back(static_cast<float>(start + i));
    return values;
}
} // namespace

TEST(SignalQueue, NewQueueAndEmptyBlocks)
{
    SignalQueue<Signal32> queue;
    EXPECT_EQ(queue.getNumSamples(), 0);
    // -1 means that no channel count is set yet. Signal32(2, 0) has two channels but no samples,
    // so adding it must leave the -1 in place.
    EXPECT_EQ(queue.getNumChannels(), -1);
    queue.add(Signal32::empty);
    queue.add(Signal32(2, 0));
    EXPECT_EQ(queue.getNumChannels(), -1);
    EXPECT_EQ(queue.getNumSamples(), 0);
    EXPECT_FALSE(queue.get(4).hasStorage());
    EXPECT_FALSE(queue.peek(4).hasStorage());
}

TEST(SignalQueue, GetAcrossBlocks)
{
    SignalQueue<Signal32> queue;
    queue.add(block(2, 10, 0));
    queue.add(block(2, 20, 100));
    // Takes all 10 samples of the first block and 5 of the second, which leaves 15 of 30.
    const Signal32 first = queue.get(15);
    EXPECT_EQ(first.getNumChannels(), 2);
    std::vector<float> expected = counting(0, 10);
    for (float v : counting(100, 5))
        expected.push_back(v);
    EXPECT_EQ(row(first, 0), expected);
    EXPECT_EQ(queue.getNumSamples(), 15);
    // The read offset is now 5 in the second block.
    EXPECT_EQ(row(queue.get(15), 1), counting(1105, 15));
    EXPECT_EQ(queue.getNumSamples(), 0);
}

TEST(SignalQueue, GetEndingAtABlockBoundaryRemovesTheBlock)
{
    SignalQueue<Signal32> queue;
    queue.add(block(1, 10, 0));
    EXPECT_EQ(row(queue.get(10), 0), counting(0, 10));
    EXPECT_EQ(queue.getNumSamples(), 0);
    // A read offset left over from the drained block would make this one start late, or appear
    // empty.
    queue.add(block(1, 3, 50));
    EXPECT_EQ(row(queue.get(3), 0), counting(50, 3));
}

TEST(SignalQueue, AnotherChannelCountDiscardsWhatWasQueued)
{
    SignalQueue<Signal32> queue;
    queue.add(block(2, 10, 0));
    // The ten two-channel samples are dropped, so 4 samples remain and not 14.
    queue.add(block(1, 4, 70));
    EXPECT_EQ(queue.getNumChannels(), 1);
    EXPECT_EQ(queue.getNumSamples(), 4);
    const Signal32 out = queue.get(4);
    EXPECT_EQ(out.getNumChannels(), 1);
    EXPECT_EQ(row(out, 0), counting(70, 4));
}

TEST(SignalQueue, SkipAndClear)
{
    SignalQueue<Signal32> queue;
    queue.add(block(2, 5, 0));
    queue.add(block(2, 5, 5));
    queue.skip(0);
    EXPECT_EQ(queue.getNumSamples(), 10);
    queue.skip(5);
    EXPECT_EQ(queue.getNumSamples(), 5);
    // Five samples went with the first block and two more go here, so peek starts at 7.
    queue.skip(2);
    EXPECT_EQ(row(queue.peek(3), 0), counting(7, 3));
    // Skipping past the end just empties the queue. Draining keeps the channel count of 2, while
    // clear resets it to -1.
    queue.skip(100);
    EXPECT_EQ(queue.getNumSamples(), 0);
    EXPECT_EQ(queue.getNumChannels(), 2);
    queue.add(block(2, 2, 0));
    queue.clear();
    EXPECT_EQ(queue.getNumSamples(), 0);
    EXPECT_EQ(queue.getNumChannels(), -1);
}

TEST(SignalQueue, PeekLeavesTheQueueAlone)
{
    SignalQueue<Signal32> queue;
    queue.add(block(1, 3, 0));
    queue.add(block(1, 2, 3));
    Signal32 destination(1, 8, -1.0f);
    queue.peek(destination);
    EXPECT_EQ(row(destination, 0), (std::vector<float>{0, 1, 2, 3, 4, -1, -1, -1}));
    EXPECT_EQ(queue.getNumSamples(), 5);
    EXPECT_EQ(row(queue.get(5), 0), counting(0, 5));

    // The queue is empty by now, so the 7s must survive.
    Signal32 untouched(1, 2, 7.0f);
    queue.peek(untouched);
    EXPECT_EQ(row(untouched, 0), (std::vector<float>{7, 7}));
}

TEST(SignalQueue, GetIntoADestinationWithFewerChannels)
{
    SignalQueue<Signal<float>> queue;
    queue.add(block(3, 6, 0));
    // Only channel 0 is delivered, yet the read position moves on by 4 samples for all three
    // channels.
    Signal<float> one(1, 4);
    queue.get(one);
    EXPECT_EQ(row(one, 0), counting(0, 4));
    // A destination without channels receives nothing but still uses up one sample. That leaves
    // index 5, which is 2005 on channel 2.
    Signal<float> none(0, 1);
    queue.get(none);
    EXPECT_EQ(queue.getNumSamples(), 1);
    EXPECT_EQ(row(queue.get(1), 2), std::vector<float>{2005});
}

TEST(SignalQueue, QueuedSamplesDoNotFollowTheProducer)
{
    SignalQueue<Signal32> queue;
    Signal32 producer = block(1, 4, 0);
    queue.add(producer);
    producer.getWritePointer(0)[0] = -5.0f;
    EXPECT_EQ(row(queue.get(4), 0), counting(0, 4));
}

TEST(SignalQueue, RequestBeyondTheQueuedSamplesStopsAtTheEnd)
{
    SignalQueue<Signal32> queue;
    queue.add(block(1, 3, 0));
    Signal32 destination(1, 6, -1.0f);
    queue.get(destination);
    EXPECT_EQ(row(destination, 0), (std::vector<float>{0, 1, 2, -1, -1, -1}));
    EXPECT_EQ(queue.getNumSamples(), 0);
}

// Random block sizes in and random request sizes out must give back the same stream.
TEST(SignalQueue, RegroupsAStreamExactly)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> sizes(1, 97);
    SignalQueue<Signal32> queue;
    int produced = 0, consumed = 0;
    while (consumed < 20000)
    {
        const int in = sizes(random);
        queue.add(block(2, in, produced));
        produced += in;
        // Drains the block just added, so the queue is empty again before the next one arrives.
        while (queue.getNumSamples() > 0)
        {
            // Capped at what is left, so that want is the exact number of samples taken and
            // consumed stays in step with the stream.
            const int want = std::min<int>(sizes(random), static_cast<int>(queue.getNumSamples()));
            // Sizes divisible by three are skipped; the next read then shows whether skip moved by
            // exactly want.
            if (want % 3 == 0)
            {
                queue.skip(want);
            }
            else
            {
                const Signal32 out = queue.get(want);
                ASSERT_EQ(row(out, 1), counting(1000 + consumed, want));
            }
            consumed += want;
        }
    }
}
} // namespace signalQueueTest
