#include "files/cd/AudioCDRecorder.h"
#include "files/cd/AudioCdLayout.h"

#include "tests/model/readers/ReaderTestSources.h"

#include <gtest/gtest.h>

using velmor::cd::RecordingTask;
using velmor::editing::AudioCdLayout;
using velmor::editing::AudioCdTrack;
using zelvane::test::FunctionReader;

namespace
{
constexpr long long blockFrames = 588;
constexpr long long discBlocks = 80LL * 60 * 75;

/** A 44.1 kHz stereo track of whole CD blocks with the pre-gap in seconds. */
std::shared_ptr<AudioCdTrack> trackOfBlocks(long long blocks, double preGapSeconds)
{
    auto track = std::make_shared<AudioCdTrack>();
    track->m_reader =
        std::make_shared<FunctionReader>(2, 44100.0, blocks * blockFrames, [](long long, int) { return 0.0f; });
    track->m_preGapSeconds = preGapSeconds;
    return track;
}

const std::string tooLong = "The tracks last 81 minutes with their pauses: more than the 80 minutes a CD holds.";
} // namespace

// Every track's pre-gap takes room on the disc, not the first one's only: layouts one block
// over fit only when a later pre-gap is left out.
TEST(AudioCdCapacity, EveryTracksPreGapIsCounted)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<long long, double>> tracks; // blocks, pre-gap seconds
        std::string message;
    };
    const long long third = discBlocks / 3;
    const Case cases[] = {
        {"three tracks with 2 s pre-gaps, exactly full",
         {{third - 150, 2.0}, {third - 150, 2.0}, {third - 150, 2.0}},
         ""},
        {"three tracks with 2 s pre-gaps, one block over",
         {{third - 150, 2.0}, {third - 150, 2.0}, {third - 149, 2.0}},
         tooLong},
        {"a long pre-gap on the last track, one block over",
         {{third, 0.0}, {third, 0.0}, {third - 150 - 750 + 1, 10.0}},
         tooLong},
        {"the same without the first track's least pre-gap, exactly full",
         {{third, 0.0}, {third, 0.0}, {third - 150 - 750, 10.0}},
         ""},
        {"a 3.5 s pre-gap on the second track, one block over",
         {{third - 150, 2.0}, {third - 262, 3.5}, {third + 1, 0.0}},
         tooLong},
    };
    for (const auto& c : cases)
    {
        AudioCdLayout layout;
        for (const auto& [blocks, preGap] : c.tracks)
            layout.m_tracks.push_back(trackOfBlocks(blocks, preGap));
        EXPECT_EQ(RecordingTask::checkLayout(layout), c.message) << c.name;
    }
}
