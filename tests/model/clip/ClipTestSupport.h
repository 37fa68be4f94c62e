/*
 * Builds clips from sample functions, reads them back and reduces their state to comparable
 * values, so that tests can check an edit sample by sample and segment by segment. Samples pass
 * from makeClip through appendAudio into a temporary region, which is committed and inserted at
 * the clip's end. stateOf joins the segment, anchor and property keys with the format, for
 * comparison before and after an undo. RecordingListener collects callbacks under one mutex and
 * wakes a waiting test, and TimingProcessor is a gain whose queue holds back or shifts its output.
 */
#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/SignalQueue.h"
#include "model/clip/AudioClip.h"
#include "model/content/Anchor.h"
#include "model/content/Selection.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "tests/model/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace zelvane::test
{
using velmor::audio::AudioClip;
using velmor::audio::Signal32;

inline constexpr double pi = 3.14159265358979323846;

/** Appends length samples of f(index, channel) to the clip as one committed region. */
inline void appendAudio(AudioClip& clip, const velmor::audio::AudioFormat& format, long long length,
                        const std::function<float(long long, int)>& f)
{
    // The ASSERT macros return from this function alone, and need it to be void; after a failure
    // makeClip still hands back its clip, without the new audio.
    auto region = clip.create(velmor::audio::NumberFormat::float32);
    ASSERT_NE(region, nullptr);
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    const int channels = format.getNumChannels();
    for (long long done = 0; done < length; done += 8192)
    {
        // The last block takes what is left: 20000 samples are written as 8192, 8192 and 3616.
        const int n = static_cast<int>(std::min<long long>(8192, length - done));
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.getWritePointer(c)[i] = f(done + i, c);
        ASSERT_EQ(writer->write(block), n);
    }
    // The writer is let go before the commit, so the region is handed over with no writer still
    // held here.
    writer.reset();
    const auto segments = clip.getTemporaryManager()->commit(region);
    // Read once, before the loop: all segments go in at the same position, so the channels line
    // up. Asked again after the first insert, the length could already include it.
    const long long at = clip.getLength();
    // A clip without channels takes over the format first, because the loop below selects channels
    // by number. A clip that has channels keeps its own format.
    if (clip.getNumOfChannels() == 0)
        clip.setFormat(format);
    for (const auto& segment : segments)
        clip.insertSegment(clip.getSingleChannelSelection(segment.m_sourceChannel), at, segment, false);
}

inline std::shared_ptr<AudioClip> makeClip(int channels, double rate, long long length,
                                           const std::function<float(long long, int)>& f)
{
    auto clip = std::make_shared<AudioClip>();
    appendAudio(*clip, makeFormat(channels, rate), length, f);
    return clip;
}

/** A distinct value per sample: the ramp index / 2^20 plus a channel offset. */
inline float rampValue(long long index, int channel)
{
    // The divisor is a power of two, so short ramps are exact in float. Channel 1 starts at 0.5,
    // which channel 0 reaches at index 524288; up to that length no value occurs in two channels.
    return static_cast<float>(index) / 1048576.0f + 0.5f * static_cast<float>(channel);
}

inline std::function<float(long long, int)> sine(double frequency, double rate, double amplitude = 0.5)
{
    // The channel number is added to the phase in radians, so channels carry different samples and
    // a mix-up shows. Capturing by value lets the function outlive this call.
    return [=](long long i, int c)
    { return static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(i) / rate + c)); };
}

inline Signal32 readClip(const velmor::editing::BaseMediaSource& source, long long start, int length, int channels)
{
    Signal32 block(channels, length);
    auto reader = source.createAudioReader(0);
    reader->setPosition(start);
    reader->read(block);
    return block;
}

/** Segment lists as comparable tuples: source object, start, end, source channel. */
using SegmentKey = std::tuple<const void*, long long, long long, int>;
// Sources are compared by address, so equal samples in two source objects give different keys. The
// pointer does not own its source: compare keys only while the sources live.
inline std::vector<std::vector<SegmentKey>> segmentKeys(const velmor::audio::SegmentedAudio& content)
{
    std::vector<std::vector<SegmentKey>> keys;
    for (int c = 0; c < content.getNumOfChannels(); ++c)
    {
        // Added before the segments are walked, so a channel without segments still has its empty
        // list and the index stays the channel number.
        keys.emplace_back();
        for (const auto& s : content.getSegmentList(c))
            keys.back().emplace_back(s.m_source.get(), s.m_sourceRange.start, s.m_sourceRange.end, s.m_sourceChannel);
    }
    return keys;
}

using AnchorKey = std::tuple<int, long long, long long, std::string>;
// Keys follow list order, so the same anchors in another order compare unequal. An anchor without
// a name equals one with an empty name, and the locked flag is not part of the key.
inline std::vector<AnchorKey> anchorKeys(const velmor::AnchorSupport& anchors)
{
    std::vector<AnchorKey> keys;
    for (const auto& a : anchors.getAnchorList())
        keys.emplace_back(static_cast<int>(a->m_type), a->m_position, a->m_length,
                          a->getProperty<std::string>(velmor::Anchor::nameProperty, std::string()));
    return keys;
}

/** Property ids with their text forms (empty for values that have none). */
using PropertyKey = std::pair<int, std::string>;
inline std::vector<PropertyKey> propertyKeys(const velmor::PropertyContainer& properties)
{
    std::vector<PropertyKey> keys;
    for (const int id : properties.getPropertyIds())
        keys.emplace_back(id, properties.getVariant(id).toString());
    return keys;
}

/** Everything undo and redo must restore. */
struct State
{
    std::vector<std::vector<SegmentKey>> segments;
    std::vector<AnchorKey> anchors;
    std::vector<PropertyKey> properties;
    velmor::audio::AudioFormat format;
    bool operator==(const State& other) const
    {
        return segments == other.segments && anchors == other.anchors && properties == other.properties &&
               format == other.format;
    }
};

inline State stateOf(const velmor::audio::SegmentedAudio& content)
{
    // The values fill State in the order its fields are declared; reorder both together.
    return {segmentKeys(content), anchorKeys(content), propertyKeys(content), content.getAudioFormat()};
}

inline velmor::Selection timeSelection(long long start, long long end)
{
    velmor::Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = velmor::types::Range<long long>(start, end);
    return selection;
}

/** Records what a clip tells its listeners and lets a test wait for a task's end. */
class RecordingListener : public AudioClip::Listener
{
public:
    // kind names the callback, and percent is set for "status" alone. The shared pointer keeps the
    // task alive as long as the event is stored.
    struct Event
    {
        std::string kind;
        std::string text;
        float percent = 0.0f;
        std::shared_ptr<velmor::BaseTask> task;
    };

    void contentChanged(AudioClip*) override { record({"changed", "", 0.0f, nullptr}); }
    void requestNewSelection(AudioClip*, const velmor::Selection& selection, bool afterPaste) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        selections.emplace_back(selection, afterPaste);
    }
    void taskStarted(AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string& message) override
    {
        record({"started", message, 0.0f, task});
    }
    void taskCompleted(AudioClip*, std::shared_ptr<velmor::BaseTask> task) override
    {
        // The event is stored before the end is counted, so a test that waitForEnds wakes already
        // finds it in the list.
        record({"completed", "", 0.0f, task});
        endOne();
    }
    void taskFailed(AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string& message) override
    {
        record({"failed", message, 0.0f, task});
        // A failure counts as an end too; a test that needs success has to look for "failed"
        // events after waiting.
        endOne();
    }
    void taskStatusUpdate(AudioClip*, std::shared_ptr<velmor::BaseTask> task, const std::string& status,
                          float percent) override
    {
        record({"status", status, percent, task});
    }

    /** Waits until count tasks have ended; false after 60 seconds. */
    bool waitForEnds(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count runs from the listener's construction, so ends that came before this call
        // count as well: waiting for a second task takes a count of 2.
        return m_ended.wait_for(lock, std::chrono::seconds(60), [&] { return m_endCount >= count; });
    }

    std::vector<Event> eventsOf(const std::string& kind) const
    {
        // The matches are copied under the lock, so the caller can walk them while callbacks go
        // on.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> result;
        for (const auto& e : events)
            if (e.kind == kind)
                result.push_back(e);
        return result;
    }

    // Direct access takes no lock; use it once no more callbacks can arrive.
    std::vector<Event> events;
    std::vector<std::pair<velmor::Selection, bool>> selections;

private:
    void record(Event event)
    {
        // The mutex is not recursive, so callers must not hold it here or in endOne.
        std::lock_guard<std::mutex> lock(m_mutex);
        events.push_back(std::move(event));
    }
    void endOne()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_endCount;
        m_ended.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_endCount = 0;
};

/** Multiplies by a gain; optionally holds back `delay` samples (reported as processing delay,
    output aligned) or shifts the output by `latency` samples (reported as latency). */
class TimingProcessor : public velmor::audio::BaseAudioProcessor
{
public:
    TimingProcessor(float gain, int delay, int latency) : m_gain(gain), m_delay(delay), m_latency(latency) { reset(); }

    velmor::audio::ProcessingInfo getProcessingInfo() const override
    {
        velmor::audio::ProcessingInfo info;
        info.processingDelay = m_delay;
        info.latency = m_latency;
        return info;
    }
    void reset() override
    {
        m_queue.clear();
        // The next process call puts the latency zeros in front again. processCalls is left alone
        // and counts across resets.
        m_primed = false;
    }
    void flush() override { reset(); }
    // With a delay of 100, blocks of 60 return 0, 20, then 60 samples each, and 100 stay queued.
    // With a latency of 64 and no delay, a first block of 512 returns 576 samples, 64 zeros in
    // front.
    Signal32 process(const Signal32& input, bool bypass) override
    {
        ++processCalls;
        const int channels = input.getNumChannels();
        if (!m_primed)
        {
            // The shifted stream starts with latency zeros.
            if (m_latency > 0)
                m_queue.add(Signal32(channels, m_latency, 0.0f));
            // Priming waits for the first block because the zeros need its channel count.
            m_primed = true;
        }
        // Bypass leaves out the gain but not the queue, so the timing is the same either way.
        Signal32 scaled = bypass ? input : Signal32(input * m_gain);
        m_queue.add(scaled);
        // Everything but the held-back samples leaves (all of a shifted stream's queue).
        const long long available = m_queue.getNumSamples() - m_delay;
        if (available <= 0)
            return Signal32(channels, 0);
        return m_queue.get(static_cast<int>(available));
    }

    int processCalls = 0;

private:
    float m_gain;
    int m_delay;
    int m_latency;
    bool m_primed = false;
    velmor::audio::SignalQueue<Signal32> m_queue;
};
} // namespace zelvane::test
