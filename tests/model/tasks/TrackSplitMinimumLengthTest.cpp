#include "model/tasks/TrackSplitAnalysisTask.h"

#include "core/tasks/ThreadPool.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TaskEventLog.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trackSplitMinimumLengthTest
{
using velmor::AnchorType;
using velmor::editing::TrackSplitAnalysisTask;
using zelvane::test::makeClip;
using zelvane::test::TaskEventLog;

namespace
{
constexpr double rate = 44100.0;

/** 1 kHz tones (inside the level's band) of the given seconds, each followed by its pause in
    seconds of digital silence. */
std::shared_ptr<velmor::audio::AudioClip> tonesAndPauses(const std::vector<std::pair<double, double>>& parts)
{
    std::vector<std::pair<long long, long long>> loud;
    long long at = 0;
    for (const auto& [seconds, pause] : parts)
    {
        const auto length = static_cast<long long>(seconds * rate);
        loud.emplace_back(at, at + length);
        at += length + static_cast<long long>(pause * rate);
    }
    return makeClip(1, rate, at,
                    [loud](long long i, int)
                    {
                        for (const auto& [s, e] : loud)
                            if (i >= s && i < e)
                                return 0.3f * float(std::sin(2 * 3.14159265358979 * 1000.0 * double(i - s) / rate));
                        return 0.0f;
                    });
}

/** Where the task puts its track splits, with a 2 s minimum pause and a 20 s minimum track. */
std::vector<long long> splitsOf(const std::shared_ptr<velmor::audio::AudioClip>& clip)
{
    auto task = std::make_shared<TrackSplitAnalysisTask>(clip, nullptr);
    task->setProperty(TrackSplitAnalysisTask::minimumPauseDuration, 2.0f, true);
    task->setProperty(TrackSplitAnalysisTask::minimumTrackDuration, 20.0f, true);
    task->setProperty(TrackSplitAnalysisTask::silenceThreshold, -30.0f, true);
    TaskEventLog log;
    task->BaseTask::addListener(&log);
    velmor::ThreadPool pool(1);
    pool.addTask(task);
    EXPECT_TRUE(log.waitForEvents(2));
    pool.stop();
    std::vector<long long> result;
    for (const auto& anchor : clip->getAnchorList({AnchorType::trackSplit}))
        result.push_back(anchor->m_position);
    return result;
}
} // namespace

// A track's length is its music: the pause after it does not make a short piece long enough.
TEST(TrackSplitMinimumLength, ThePauseAfterAPieceDoesNotCountTowardsItsLength)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> parts;
        size_t tracks;
    };
    const Case cases[] = {
        {"18 s and a 3 s pause are one track with what follows", {{18, 3}, {25, 1}}, 1},
        {"19.9 s and a 6 s pause likewise", {{19.9, 6}, {25, 1}}, 1},
        {"21 s and a 3 s pause make a track of their own", {{21, 3}, {25, 1}}, 2},
        {"18 s, then 18 s after each pause: one long track first", {{18, 3}, {18, 3}, {25, 1}}, 2},
    };
    for (const auto& c : cases)
    {
        const auto splits = splitsOf(tonesAndPauses(c.parts));
        ASSERT_EQ(splits.size(), c.tracks) << c.name;
        EXPECT_EQ(splits[0], 0) << c.name;
    }
}
} // namespace trackSplitMinimumLengthTest
