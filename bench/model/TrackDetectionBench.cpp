// Track detection with the wizard's settings (2 s, 20 s, -30 dB) over 20 generated record sides:
// 3 to 6 passages of 22 to 62 s with pauses of 2.6 to 5.6 s, each side with its own levels of
// music, quiet stretches, hiss, drifting 50 or 60 Hz hum and crackle (peaks up to -19 dBFS, 20
// to 300 clicks a second), with or without drums and a bass line under 60 Hz. Prints, per side
// and in all, the splits found within 50 ms of where a passage starts, the passages missed and
// the splits that match no passage (the split at 0 belongs to the first passage).
//
//   build/bench/zelvane_bench --benchmark_filter=TrackDetection

#include "model/clip/AudioClip.h"
#include "model/content/Anchor.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/tasks/TrackSplitAnalysisTask.h"
#include "tests/support/RecordSideMaterial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace trackDetectionBench
{
using velmor::audio::AudioClip;
using zelvane::test::RecordSideMaterial;
using zelvane::test::RecordSideSettings;

constexpr double rate = 44100.0;

// The same seed gives the same side on every run. All values come from one generator in a fixed
// order, so adding, removing or moving a draw changes every setting after it.
RecordSideSettings randomSide(uint32_t seed)
{
    std::mt19937 random(seed * 7919u + 17u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    RecordSideSettings settings;
    settings.seed = seed;
    // The remainder is 0 to 3, which gives 3 to 6 passages.
    const int passages = 3 + static_cast<int>(random() % 4);
    settings.passageSeconds.clear();
    settings.pauseSeconds.clear();
    for (int i = 0; i < passages; ++i)
    {
        settings.passageSeconds.push_back(22.0 + 40.0 * u(random));
        // Pauses lie only between passages, so there is one fewer than there are passages: 4
        // passages get 3 pauses.
        if (i + 1 < passages)
            settings.pauseSeconds.push_back(2.6 + 3.0 * u(random));
    }
    settings.leadInSeconds = 0.3 + 1.5 * u(random);
    settings.musicPeakDb = -12.0 + 8.0 * u(random);
    // Relative to the music peak, as the sum in the printed line shows: a peak of -8 dB with -13
    // dB here means quiet stretches at -21 dB. Over both ranges the sum stays between -28 and -14
    // dB, above the -30 dB threshold set for the task.
    settings.quietStretchDb = -16.0 + 6.0 * u(random);
    settings.hissDb = -46.0 + 10.0 * u(random);
    settings.humDb = -44.0 + 10.0 * u(random);
    settings.humHertz = u(random) < 0.5 ? 50.0 : 60.0;
    settings.humDriftHertz = 0.8 * u(random);
    settings.crackleDb = -26.0 + 7.0 * u(random);
    settings.cracklePerSecond = 20.0 + 280.0 * u(random);
    settings.drums = u(random) < 0.7;
    settings.bass = u(random) < 0.7;
    return settings;
}

// Writes the generated side into a temporary region and places its channels in a new clip. Returns
// null when the region cannot be created, which the benchmark reports as an error.
std::shared_ptr<AudioClip> clipOf(const RecordSideMaterial& side)
{
    velmor::audio::AudioFormat format;
    format.createDefaultChannelMapping(2);
    format.setSampleRate(rate);
    auto clip = std::make_shared<AudioClip>();
    auto region = clip->create(velmor::audio::NumberFormat::float32);
    if (region == nullptr)
        return nullptr;
    region->setFormat(format);
    {
        auto writer = region->createAudioWriter();
        velmor::audio::Signal32 block(2, 8192);
        for (long long done = 0; done < side.length(); done += 8192)
        {
            // The last block is cut to what remains, so the region gets exactly the side's length:
            // 20000 samples go out as 8192, 8192 and 3616.
            const int n = static_cast<int>(std::min<long long>(8192, side.length() - done));
            block.ensureDimensions(2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    block.getWritePointer(c)[i] = side.sample(done + i, c);
            writer->write(block);
        }
    }
    clip->setFormat(format);
    for (const auto& segment : clip->getTemporaryManager()->commit(region))
        clip->insertSegment(clip->getSingleChannelSelection(segment.m_sourceChannel), 0, segment, false);
    return clip;
}

void TrackDetection(benchmark::State& state)
{
    int found = 0, missed = 0, falseSplits = 0;
    double worst = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        found = missed = falseSplits = 0;
        for (uint32_t seed = 1; seed <= 20; ++seed)
        {
            const auto settings = randomSide(seed);
            // Generating the side and writing it to temporary storage stay out of the measured
            // time.
            state.PauseTiming();
            const RecordSideMaterial side(settings);
            const auto clip = clipOf(side);
            state.ResumeTiming();
            if (clip == nullptr)
            {
                state.SkipWithError("no temporary storage");
                return;
            }
            seconds += static_cast<double>(side.length()) / rate;
            using Task = velmor::editing::TrackSplitAnalysisTask;
            auto task = std::make_shared<Task>(clip, nullptr);
            task->setProperty(Task::minimumPauseDuration, 2.0f, false);
            task->setProperty(Task::minimumTrackDuration, 20.0f, false);
            task->setProperty(Task::silenceThreshold, -30.0f, false);
            // The task runs directly on this thread; its results are then read back from the clip
            // as track split anchors.
            task->run();

            const auto& starts = side.starts();
            // One flag per passage. Entry 0 is never set or counted, since both loops over the
            // starts begin at 1.
            std::vector<bool> hit(starts.size(), false);
            int sideFalse = 0;
            for (const auto& anchor : clip->getAnchorList({velmor::AnchorType::trackSplit}))
            {
                if (anchor->m_position == 0)
                    continue;
                bool matched = false;
                for (size_t k = 1; k < starts.size(); ++k)
                {
                    const double error = std::abs(static_cast<double>(anchor->m_position - starts[k])) / rate;
                    // The distance in seconds, early or late alike. The limit of 0.05 s is 2205
                    // samples at 44100 Hz, so a split 1000 samples off (22.7 ms) matches and one
                    // 3000 samples off (68 ms) does not.
                    if (error <= 0.05)
                    {
                        // A flag instead of a count: two splits close to the same start make one
                        // passage found, and neither is a false split. Only matched splits enter
                        // the worst error, so it cannot exceed 50 ms.
                        matched = hit[k] = true;
                        worst = std::max(worst, error);
                    }
                }
                sideFalse += matched ? 0 : 1;
            }
            int sideFound = 0;
            for (size_t k = 1; k < starts.size(); ++k)
                sideFound += hit[k] ? 1 : 0;
            // The first passage is left out of the expected number: with 5 passages, 4 splits are
            // expected, and 3 found means 1 missed.
            const int sideMissed = static_cast<int>(starts.size()) - 1 - sideFound;
            std::printf(
                "side %2u: %zu passages, music %5.1f dB (quiet %5.1f), hiss %5.1f dB, hum %5.1f dB at %2.0f Hz, "
                "crackle %5.1f dB %3.0f/s%s%s: found %d, missed %d, false %d\n",
                seed, starts.size(), settings.musicPeakDb, settings.musicPeakDb + settings.quietStretchDb,
                settings.hissDb, settings.humDb, settings.humHertz, settings.crackleDb, settings.cracklePerSecond,
                settings.drums ? ", drums" : "", settings.bass ? ", bass" : "", sideFound, sideMissed, sideFalse);
            found += sideFound;
            missed += sideMissed;
            falseSplits += sideFalse;
        }
    }
    std::printf("found %d, missed %d, false %d; farthest split %.1f ms from its passage\n", found, missed, falseSplits,
                worst * 1000.0);
    state.counters["found"] = found;
    state.counters["missed"] = missed;
    state.counters["false"] = falseSplits;
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["audio_s"] = seconds;
}
// A single iteration already covers all 20 sides, and fixing the count keeps the library from
// repeating the pass and its printed lines.
BENCHMARK(TrackDetection)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace trackDetectionBench
