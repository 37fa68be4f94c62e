/*
 * Runs small tables of exact halves through the parser, from typed text to samples, and through
 * the formatter, from samples to shown milliseconds.
 */
#include "core/text/TimeString.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>

using velmor::TimeFormatSettings;
using velmor::TimeString;

// Positions exactly half way between two samples (or two milliseconds) go away from zero, both
// ways, never to the even neighbour.
TEST(TimeStringRounding, TypedTimesHalfWayBetweenSamplesRoundAwayFromZero)
{
    struct Case
    {
        const char* text;
        double rate;
        int format;
        double tempo;
        std::int64_t samples;
    };
    // Outside the beat format the exact value is milliseconds * rate / 1000: 5 * 44100 / 1000 =
    // 220.5, which gives 221 where rounding to even would give 220.
    const Case cases[] = {
        {"00:00:00:005", 44100, 0, 120, 221},   // 220.5
        {"00:00:00,005", 44100, 10, 120, 221},  // 220.5
        {"00:00:00:025", 44100, 0, 120, 1103},  // 1102.5
        {"00:00:00:-005", 44100, 0, 120, -221}, // -220.5
        {"0m 00s:005", 44100, 1, 120, 221},     // 220.5
        {"1:1:005", 44100, 2, 60, 221},         // 5 thousandths of a one-second beat: 220.5
        {"00:00:00:001", 2500, 0, 120, 3},      // 2.5
    };
    for (const auto& c : cases)
    {
        // No case expects 77, so a parse that returns true without writing a position still fails.
        std::int64_t samples = 77;
        ASSERT_TRUE(TimeString::parse(c.text, c.rate, TimeFormatSettings{c.format, c.tempo, 4}, samples)) << c.text;
        EXPECT_EQ(samples, c.samples) << c.text << " at " << c.rate;
    }
}

TEST(TimeStringRounding, ShownMillisecondsHalfWayRoundAwayFromZero)
{
    struct Case
    {
        std::int64_t samples;
        double rate;
        const char* text;
    };
    // The exact value is samples * 1000 / rate, so 5 samples at 2000 are 2.5 ms. The minus sign
    // takes up one of the three places, which makes -1 ms read -01.
    const Case cases[] = {
        {1, 2000, "00:00:00:001"},  // 0.5 ms
        {5, 2000, "00:00:00:003"},  // 2.5 ms
        {-1, 2000, "00:00:00:-01"}, // -0.5 ms
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeString::format(c.samples, c.rate, TimeFormatSettings{0, 120.0, 4}).toStdString(), c.text)
            << c.samples << " at " << c.rate;
}
