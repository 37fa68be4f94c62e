#include "model/tasks/BaseAnalysisTask.h"
#include "model/tasks/NoiseAnalysisTask.h"
#include "model/tasks/TrackSplitAnalysisTask.h"

#include "core/tasks/ThreadPool.h"
#include "dsp/blocks/IirCoefficients.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/support/TaskEventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <random>

namespace analysisTaskTest
{
using velmor::Anchor;
using velmor::AnchorType;
using velmor::Selection;
using velmor::editing::BaseAnalysisTask;
using velmor::editing::NoiseAnalysisTask;
using velmor::editing::TrackSplitAnalysisTask;
using zelvane::test::makeClip;
using zelvane::test::TaskEventLog;

namespace
{
Selection rangeOf(long long start, long long end)
{
    Selection s;
    s.m_hasTimeRange = true;
    s.m_timeRange = {start, end};
    return s;
}

/** Records where each block starts (the clip is a ramp: sample i holds i) and what it holds. */
class BlockLog : public BaseAnalysisTask
{
public:
    BlockLog(std::shared_ptr<velmor::audio::AudioClip> clip, const Selection& selection, int blockSize, int blockCount,
             bool centred)
        : BaseAnalysisTask("Looking", std::move(clip), selection, nullptr), m_size(blockSize), m_count(blockCount),
          m_centre(centred)
    {
    }
    void beginAnalysis(const velmor::audio::AudioFormat&) override
    {
        ++begun;
        if (m_size > 0)
            m_blockSize = m_hopSize = m_size;
        m_blockCount = m_count;
        m_centred = m_centre;
    }
    void analyze(const velmor::audio::Signal32& block) override
    {
        blocks.push_back(std::vector<float>(block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples()));
        if (onBlock)
            onBlock();
    }
    void endAnalysis() override { ++ended; }

    int begun = 0, ended = 0;
    std::vector<std::vector<float>> blocks;
    std::function<void()> onBlock;

private:
    int m_size, m_count;
    bool m_centre;
};

std::shared_ptr<velmor::audio::AudioClip> rampClip(long long length, double rate = 44100.0)
{
    return makeClip(1, rate, length, [](long long i, int) { return static_cast<float>(i); });
}

std::vector<std::string> withoutStatus(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.rfind("status:", 0) != 0)
            out.push_back(e);
    return out;
}
} // namespace

TEST(BaseAnalysisTask, BlockSizeIsThePowerOfTwoAtOrAboveTheRate)
{
    for (const auto& [rate, size] :
         std::vector<std::pair<double, int>>{{44100, 65536}, {48000, 65536}, {96000, 131072}})
    {
        BlockLog task(rampClip(10, rate), rangeOf(0, 10), 0, 0, false);
        EXPECT_EQ(task.m_blockSize, size);
        EXPECT_EQ(task.m_hopSize, size);
    }
}

TEST(BaseAnalysisTask, AnEmptyRangeReadsNothingButBeginsAndEnds)
{
    BlockLog task(rampClip(1000), rangeOf(500, 500), 0, 0, false);
    TaskEventLog log;
    task.BaseTask::addListener(&log);
    task.run();
    EXPECT_TRUE(task.blocks.empty());
    EXPECT_EQ(task.begun, 1);
    EXPECT_EQ(task.ended, 1);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"started:Looking", "completed"}));
}

TEST(BaseAnalysisTask, PlacesBlocksAsTheirModeSays)
{
    // Hop mode: the last block is padded with zeros from the range end.
    {
        BlockLog task(rampClip(100000), rangeOf(0, 100), 0, 0, false);
        task.run();
        ASSERT_EQ(task.blocks.size(), 1u);
        EXPECT_EQ(task.blocks[0][99], 99.0f);
        for (size_t i = 100; i < task.blocks[0].size(); ++i)
            ASSERT_EQ(task.blocks[0][i], 0.0f);
    }
    // Centred: half a block earlier, and half a block plus one later.
    {
        BlockLog task(rampClip(100000), rangeOf(10000, 10100), 256, 0, true);
        TaskEventLog log;
        task.BaseTask::addListener(&log);
        task.run();
        EXPECT_EQ(task.m_analysisStart, 10000 - 128);
        ASSERT_EQ(task.blocks.size(), 2u); // 357 samples in blocks of 256
        EXPECT_EQ(task.blocks[0][0], 10000.0f - 128);
        EXPECT_EQ(task.blocks[1][0], 10000.0f - 128 + 256);
        EXPECT_EQ(task.blocks[1][100], 10000.0f - 128 + 356); // last sample of the widened range
        EXPECT_EQ(task.blocks[1][101], 0.0f);
        // Progress: each block's own position, never 100.
        const auto events = log.events();
        EXPECT_EQ(events[1], "status:Looking:0");
        EXPECT_EQ(events[2], "status:Looking:71");
    }
    // A block count: that many blocks centred on evenly spread positions, ends included.
    {
        BlockLog task(rampClip(100000), rangeOf(10000, 11000), 64, 3, false);
        task.run();
        ASSERT_EQ(task.blocks.size(), 3u);
        EXPECT_EQ(task.blocks[0][32], 10000.0f);
        EXPECT_EQ(task.blocks[1][32], 10500.0f);
        EXPECT_EQ(task.blocks[2][32], 11000.0f);
    }
    // One block: at the range start.
    {
        BlockLog task(rampClip(100000), rangeOf(10000, 11000), 64, 1, false);
        task.run();
        ASSERT_EQ(task.blocks.size(), 1u);
        EXPECT_EQ(task.blocks[0][32], 10000.0f);
    }
}

TEST(BaseAnalysisTask, ACancelStopsAfterTheBlockWithoutEnding)
{
    BlockLog task(rampClip(100000), rangeOf(0, 100000), 1024, 0, false);
    task.onBlock = [&]
    {
        if (task.blocks.size() == 3)
            task.cancel();
    };
    TaskEventLog log;
    task.BaseTask::addListener(&log);
    task.run();
    EXPECT_EQ(task.blocks.size(), 3u);
    EXPECT_EQ(task.ended, 0);
    EXPECT_EQ(log.events().back(), "failed:");
}

//==============================================================================
TEST(NoiseAnalysisTask, FramesAreAQuarterOverlappedTwentyFifthOfASecond)
{
    for (const auto& [rate, size] :
         std::vector<std::pair<double, int>>{{44100, 2048}, {48000, 2048}, {32000, 1024}, {96000, 4096}})
        EXPECT_EQ(NoiseAnalysisTask::frameSizeFor(rate), size) << rate;

    auto clip = makeClip(1, 44100, 100000, [](long long i, int) { return 0.1f * float(std::sin(0.05 * double(i))); });
    NoiseAnalysisTask task(clip, rangeOf(5000, 6000), nullptr, false);
    task.run();
    EXPECT_EQ(task.m_blockSize, 2048);
    EXPECT_EQ(task.m_hopSize, 512);
    EXPECT_EQ(task.m_estimator.frameCount, 2); // at 5000 and 5512, both padded
    EXPECT_EQ(task.m_estimator.analysisMode, velmor::audio::NoiseEstimator::Learning);
    const auto result = task.getResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->m_result.getNumChannels(), 1);
    EXPECT_EQ(result->m_result.getNumSamples(), 1025);
}

TEST(NoiseAnalysisTask, StereoIsAnalysedAsMidAndSide)
{
    std::mt19937 random(1);
    std::vector<float> noise(44100);
    std::normal_distribution<float> gaussian(0.0f, 0.05f);
    for (auto& v : noise)
        v = gaussian(random);
    auto clip = makeClip(2, 44100, 44100, [&](long long i, int) { return noise[size_t(i)]; });
    NoiseAnalysisTask task(clip, rangeOf(0, 44100), nullptr, true);
    task.run();
    EXPECT_EQ(task.m_estimator.analysisMode, velmor::audio::NoiseEstimator::NoiseFloor);
    const auto& means = task.m_estimator.meanMagnitudes;
    ASSERT_EQ(means.getNumChannels(), 2);
    double mid = 0, side = 0;
    for (int k = 0; k < means.getNumSamples(); ++k)
    {
        mid += means.getReadPointer(0)[k];
        side += std::abs(means.getReadPointer(1)[k]);
    }
    EXPECT_GT(mid, 0.0);
    EXPECT_EQ(side, 0.0);
}

//==============================================================================
namespace
{
constexpr double rate = 44100.0;

/** A record side: tones (1 kHz, well inside the level's band) separated by silent pauses; each
    pair is (music seconds, following pause in samples). */
std::shared_ptr<velmor::audio::AudioClip> recordSide(const std::vector<std::pair<double, long long>>& parts,
                                                     long long leadingSilence = 0, long long extra = 0,
                                                     std::vector<long long>* onsets = nullptr)
{
    std::vector<std::pair<long long, long long>> loud;
    long long at = leadingSilence;
    for (const auto& [seconds, pause] : parts)
    {
        const long long length = static_cast<long long>(seconds * rate);
        loud.emplace_back(at, at + length);
        if (onsets)
            onsets->push_back(at);
        at += length + pause;
    }
    const auto f = [loud](long long i, int)
    {
        for (const auto& [s, e] : loud)
            if (i >= s && i < e)
                return 0.3f * float(std::sin(2 * 3.14159265358979 * 1000.0 * double(i - s) / rate));
        // Rumble and hiss in the pauses, outside the level's band.
        return 0.05f * float(std::sin(2 * 3.14159265358979 * 50.0 * double(i) / rate)) +
               0.02f * float(std::sin(2 * 3.14159265358979 * 15000.0 * double(i) / rate));
    };
    return makeClip(2, rate, at + extra, f);
}

struct Split
{
    std::vector<std::string> events;
    std::vector<std::pair<long long, std::string>> anchors;
    size_t undoSteps = 0;
};

Split split(const std::shared_ptr<velmor::audio::AudioClip>& clip, float pause = 2.0f, float track = 20.0f,
            float threshold = -30.0f, bool setAll = true)
{
    auto task = std::make_shared<TrackSplitAnalysisTask>(clip, nullptr);
    task->setProperty(TrackSplitAnalysisTask::minimumPauseDuration, pause, true);
    task->setProperty(TrackSplitAnalysisTask::minimumTrackDuration, track, true);
    if (setAll)
        task->setProperty(TrackSplitAnalysisTask::silenceThreshold, threshold, true);
    TaskEventLog log;
    task->BaseTask::addListener(&log);
    velmor::ThreadPool pool(1); // run as the clip's pool does: an escaping error is reported
    pool.addTask(task);
    EXPECT_TRUE(log.waitForEvents(2));
    pool.stop();
    Split result;
    result.events = withoutStatus(log.events());
    for (const auto& anchor : clip->getAnchorList({AnchorType::trackSplit}))
        result.anchors.emplace_back(anchor->m_position, anchor->getProperty<std::string>(Anchor::nameProperty));
    result.undoSteps = clip->getUndoNames().size();
    return result;
}
} // namespace

TEST(TrackSplitAnalysisTask, SplitsARecordSideAtItsPauses)
{
    std::vector<long long> onsets;
    const auto clip =
        recordSide({{25, 3 * 44100}, {22, 5 * 44100}, {30, 2 * 44100 + 4410}, {21, 44100}}, 3 * 44100, 0, &onsets);
    const auto result = split(clip);
    EXPECT_EQ(result.events.back(), "completed");
    ASSERT_EQ(result.anchors.size(), 4u);
    EXPECT_EQ(result.anchors[0], (std::pair<long long, std::string>{0, "Track1"})); // leading silence is track 1's
    for (size_t k = 1; k < 4; ++k)
    {
        EXPECT_NEAR(result.anchors[k].first, onsets[k], 10) << k;
        EXPECT_EQ(result.anchors[k].second, "Track" + std::to_string(k + 1));
    }
    EXPECT_EQ(result.undoSteps, 1u);
    EXPECT_EQ(clip->getUndoNames().front(), "Automatic track splitting");
}

// A pause shorter than the minimum does not split, a longer one does. The band filters ring for a
// few milliseconds after the music stops, so the pauses are 10 ms either side of the minimum.
TEST(TrackSplitAnalysisTask, PausesAtTheMinimumSplitOnlyWhenLonger)
{
    for (const auto& [pause, splits] : std::vector<std::pair<long long, size_t>>{{88200 - 441, 1}, {88200 + 441, 2}})
    {
        const auto result = split(recordSide({{25, pause}, {25, 44100}}));
        EXPECT_EQ(result.anchors.size(), splits) << pause;
    }
    // Inside a 3 s pause, clicks do not end it (a lone full-scale one, or a burst of -20 dB ones
    // every 10 ms), while 100 ms of tone does: 1.5 s and 1.5 s are both too short.
    struct Case
    {
        const char* name;
        std::function<float(long long)> inPause;
        size_t anchors;
    };
    const auto tone = [](long long i)
    { return 0.3f * float(std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / rate)); };
    const long long middle = 26 * 44100 + 22050;
    const Case cases[] = {
        {"one full-scale sample", [](long long i) { return i == middle ? 1.0f : 0.0f; }, 2},
        {"a second of -20 dB clicks",
         [](long long i) { return i >= middle - 22050 && i < middle + 22050 && i % 441 == 0 ? 0.1f : 0.0f; }, 2},
        {"100 ms of tone", [tone](long long i) { return i >= middle && i < middle + 4410 ? tone(i) : 0.0f; }, 1},
    };
    for (const auto& c : cases)
    {
        const auto clip = makeClip(1, rate, 60 * 44100,
                                   [&](long long i, int)
                                   {
                                       const bool music = i < 25 * 44100 || i >= 28 * 44100;
                                       return music ? tone(i) : c.inPause(i);
                                   });
        const auto result = split(clip);
        ASSERT_EQ(result.anchors.size(), c.anchors) << c.name;
        if (c.anchors == 2)
        {
            EXPECT_NEAR(result.anchors[1].first, 28 * 44100, 10) << c.name;
        }
    }
}

// A recording that ends in music, with no quiet after it, keeps its last split. Music whose level
// never dips below the threshold: a quarter-rate tone whose samples, after the band filters, sit
// 45 degrees away from its zero crossings.
TEST(TrackSplitAnalysisTask, ARecordingEndingInMusicKeepsItsLastTrack)
{
    const auto highPass = velmor::audio::IirCoefficients::createHighPass(150.0, rate, 0.7071067811865);
    const auto lowPass = velmor::audio::IirCoefficients::createLowPass(3000.0, rate, 0.7071067811865);
    const auto at = [](const velmor::audio::IirCoefficients& f, std::complex<double> z)
    {
        std::complex<double> b, a;
        for (size_t k = 0; k < f.b.size(); ++k)
            b += f.b[k] * std::pow(z, -static_cast<int>(k));
        for (size_t k = 0; k < f.a.size(); ++k)
            a += f.a[k] * std::pow(z, -static_cast<int>(k));
        return b / a;
    };
    const auto response = at(highPass, {0.0, 1.0}) * at(lowPass, {0.0, 1.0});
    const double phase = 3.14159265358979 / 4 - std::arg(response);
    const double amplitude = 0.3 / std::abs(response); // 0.3 after the filters, 0.21 at its lowest sample

    // 25 s of tone, 3 s of silence, then the quarter-rate tone up to the end of a whole number of
    // blocks, so that no padding adds quiet at the end.
    const long long end = 40 * 65536;
    const auto clip = makeClip(1, rate, end,
                               [&](long long i, int)
                               {
                                   if (i < 25 * 44100)
                                       return 0.3f * float(std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / rate));
                                   if (i < 28 * 44100)
                                       return 0.0f;
                                   return float(amplitude * std::sin(3.14159265358979 / 2 * double(i) + phase));
                               });
    const auto result = split(clip);
    ASSERT_EQ(result.anchors.size(), 2u);
    EXPECT_NEAR(result.anchors[1].first, 28 * 44100, 10);
}

TEST(TrackSplitAnalysisTask, ShortTailsAndShortClipsGetNoTrackOfTheirOwn)
{
    // 25 s, pause, 15 s: the 15 s stay part of track 1.
    EXPECT_EQ(split(recordSide({{25, 3 * 44100}, {15, 3 * 44100}})).anchors.size(), 1u);
    // No qualifying pause and more than 20 s: one track at 0.
    const auto one = split(recordSide({{30, 0}}));
    ASSERT_EQ(one.anchors.size(), 1u);
    EXPECT_EQ(one.anchors[0].first, 0);
    // Less than 20 s: none, but the undo step is there.
    const auto none = split(recordSide({{15, 44100}}));
    EXPECT_TRUE(none.anchors.empty());
    EXPECT_EQ(none.undoSteps, 1u);
    EXPECT_EQ(none.events.back(), "completed");
}

// A second run replaces the first one's splits, leaves the import's file marker and the user's
// own splits alone and adds none next to them.
TEST(TrackSplitAnalysisTask, RunningAgainReplacesItsOwnSplitsAndKeepsTheOthers)
{
    std::vector<long long> onsets;
    const auto clip = recordSide({{25, 3 * 44100}, {22, 3 * 44100}, {30, 3 * 44100}}, 0, 0, &onsets);
    auto file = std::make_shared<Anchor>(AnchorType::trackSplit, 0);
    file->setProperty(Anchor::nameProperty, std::string("record"), true);
    clip->appendAnchor(file);
    // The user's split a second before the third piece: the piece's own start is not added.
    auto own = std::make_shared<Anchor>(AnchorType::trackSplit, onsets[2] - 44100);
    own->setProperty(Anchor::nameProperty, std::string("mine"), true);
    clip->appendAnchor(own);

    const auto first = split(clip);
    const std::vector<std::pair<long long, std::string>> expected = {
        {0, "record"}, {onsets[2] - 44100, "mine"}, {first.anchors.size() > 2 ? first.anchors[2].first : -1, "Track2"}};
    ASSERT_EQ(first.anchors, expected);
    EXPECT_NEAR(first.anchors[2].first, onsets[1], 10);

    const auto second = split(clip);
    EXPECT_EQ(second.anchors, expected);
    EXPECT_EQ(second.undoSteps, 2u);
    // Undo takes the second run back to the first's anchors, which are the same.
    clip->undo(1);
    std::vector<long long> positions;
    for (const auto& anchor : clip->getAnchorList({AnchorType::trackSplit}))
        positions.push_back(anchor->m_position);
    EXPECT_EQ(positions, (std::vector<long long>{0, onsets[2] - 44100, expected[2].first}));
}

TEST(TrackSplitAnalysisTask, RefusesSettingsThatAreMissingOrOutOfRange)
{
    struct Case
    {
        float pause, track, threshold;
        bool setAll;
    };
    const Case cases[] = {{2, 20, -30, false},
                          {std::nanf(""), 20, -30, true},
                          {-1, 20, -30, true},
                          {2, 1e12f, -30, true},
                          {2, 20, std::numeric_limits<float>::infinity(), true},
                          {2, 20, 10, true}};
    for (const auto& c : cases)
    {
        const auto clip = recordSide({{25, 3 * 44100}, {25, 0}});
        const auto result = split(clip, c.pause, c.track, c.threshold, c.setAll);
        ASSERT_FALSE(result.events.empty());
        const auto& last = result.events.back();
        EXPECT_TRUE(last == "failed:A track splitting setting is missing." ||
                    last == "failed:A track splitting setting is out of range.")
            << last;
        EXPECT_TRUE(result.anchors.empty());
        EXPECT_EQ(result.undoSteps, 0u);
    }
}
} // namespace analysisTaskTest
