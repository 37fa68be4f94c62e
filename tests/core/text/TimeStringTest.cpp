/*
 * Checks the conversion between sample positions and text in the numbered time formats, in both
 * directions. Tables of worked positions pin single results, while the frame-based formats are run
 * through every frame of an hour. Frame starts are computed there in integers, and libavutil
 * supplies reference labels for part of the runs. Text that is refused has to leave the caller's
 * position unchanged, which the tests see by presetting it to a value that no case would produce.
 */
#include "core/text/TimeString.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// libavutil is a C library, and its headers leave the linkage to the includer. Without this block
// the calls would look for C++ names and fail to link.
extern "C"
{
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include <cstdint>
#include <string>

using velmor::TimeFormatSettings;
using velmor::TimeString;

namespace
{
// With the defaults a beat lasts half a second, so at 48000 samples a second a beat is 24000
// samples and a bar 96000.
TimeFormatSettings inFormat(int format, double tempo = 120.0, int beatsPerBar = 4)
{
    return TimeFormatSettings{format, tempo, beatsPerBar};
}

std::string shown(std::int64_t samples, double rate, int format)
{
    return TimeString::format(samples, rate, inFormat(format)).toStdString();
}
} // namespace

TEST(TimeString, FormatsKnownPositions)
{
    struct Case
    {
        std::int64_t samples;
        double rate;
        int format;
        const char* text;
    };
    // 4000000 / 48000 is 83.333 s, hence 1 min 23 s 333 ms. Bars and beats count from 1: 108000 is
    // one bar of 96000 and half a beat of 24000, so 2:1:500. Each negative field that is not zero
    // has its own sign, which counts towards the padding: -61500 ms is -1 min, -1 s and -500 ms.
    // In the sample format the sign stands apart when the first group has three digits. At 29.97,
    // 48000 samples are 48000 * 30 / 48048 = 29.97 frames, cut to frame 29.
    const Case cases[] = {
        {4000000, 48000, 0, "00:01:23:333"},
        {4000000, 48000, 10, "00:01:23,333"},
        {4000000, 48000, 1, "1m 23s:333"},
        {15156000, 48000, 1, "5m 15s:750"},
        {0, 48000, 2, "1:1:000"},
        {108000, 48000, 2, "2:1:500"},
        {48000, 48000, 5, "00:00:01:00"},
        {1, 48000, 5, "00:00:00:00"}, // frames truncate
        {0, 48000, 9, "0"},
        {1234567, 48000, 9, "1 234 567"},
        {-1234, 48000, 9, "-1 234"},
        {-123456, 48000, 9, "- 123 456"},
        {-61500, 1000, 0, "00:-1:-1:-500"},
        {-5, 1000, 0, "00:00:00:-05"},
        {2 * 3600 * 48000LL, 48000, 8, "02:00:00:00"},
        {48048, 48000, 6, "00:00:01:00"}, // 29.97 runs one frame in 1001 slower
        {48047, 48000, 6, "00:00:00:29"},
        {48000, 48000, 7, "00:00:00;29"},
        {100 * 3600 * 1000LL, 1000, 0, "100:00:00:000"}, // hours are not wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.samples, c.rate, c.format), c.text) << c.samples << " in format " << c.format;
}

TEST(TimeString, UnusableFormatsRatesAndTempiGiveNoText)
{
    // 11 and -1 lie just outside the formats, which run from 0 to 10.
    EXPECT_EQ(shown(1000, 48000, 11), "");
    EXPECT_EQ(shown(1000, 48000, -1), "");
    // Format 9 shows the plain sample count, yet it too gives no text for a zero, negative, NaN or
    // infinite rate.
    for (double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL})
        for (int format = 0; format < TimeString::numFormats; ++format)
            EXPECT_EQ(shown(1000, rate, format), "") << rate << " " << format;
    EXPECT_EQ(TimeString::format(1000, 48000, inFormat(2, 0.0)), "");
    EXPECT_EQ(TimeString::format(1000, 48000, inFormat(2, 120.0, 0)), "");
    // The position would be about 9.2e21 seconds, more than 64 bits hold even in whole seconds.
    EXPECT_EQ(TimeString::format(INT64_MAX, 1e-3, inFormat(0)), ""); // beyond any position
    EXPECT_EQ(TimeString::formatSMPTE(100, 48000, 0, false), "");
}

// Every frame of one hour of 29.97 drop-frame time code, against libavutil's labels, and each
// label read back gives the first sample of the same frame.
TEST(TimeString, DropFrameLabelsMatchLibavutilForAWholeHour)
{
    AVTimecode timecode{};
    ASSERT_EQ(av_timecode_init(&timecode, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);

    const double rate = 48000.0;
    // Drop-frame skips two labels in each minute except every tenth, which is 54 * 2 = 108 in an
    // hour, so 108000 - 108 frames fill it.
    const std::int64_t framesPerHour = 107892; // 30 * 3600 less 108 dropped labels per ten minutes * 6
    int mismatches = 0;
    // The upper bound is included, so the first label of the second hour is checked too.
    for (std::int64_t frame = 0; frame <= framesPerHour; ++frame)
    {
        // The first sample of the frame at 48048 samples per 30 frames.
        const std::int64_t first = (frame * 48048 + 29) / 30;
        char expected[AV_TIMECODE_STR_SIZE];
        av_timecode_make_string(&timecode, expected, static_cast<int>(frame));

        const auto text = TimeString::format(first, rate, inFormat(7));
        // The last sample of a frame is one before the start of the next: frame 1 starts at (48048
        // + 29) / 30 = 1602, so frame 0 ends at 1601.
        const auto lastOfFrame = TimeString::format(((frame + 1) * 48048 + 29) / 30 - 1, rate, inFormat(7));
        std::int64_t parsed = -1;
        const bool read = TimeString::parse(text, rate, inFormat(7), parsed);
        if (text != expected || lastOfFrame != expected || !read || parsed != first)
        {
            // Prints the first five bad frames only, but counts them all for the check after the
            // loop.
            if (++mismatches <= 5)
                ADD_FAILURE() << "frame " << frame << ": " << text << " / " << lastOfFrame << " expected " << expected
                              << ", read back " << parsed << " expected " << first;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Frame 19780 starts exactly on a sample, and this is the one after it. Ten minutes hold 17982
    // frames; the other 1798 are 59 * 30 + 28, which gives 10:59;28, as minute ten skips no
    // labels.
    EXPECT_EQ(shown(19780 * 48048 / 30 + 1, rate, 7), "00:10:59;28");
}

namespace
{
// Ties a format number to its nominal frames per second, to whether the real rate is 1000/1001 of
// that, and to whether labels are skipped to keep up with the clock.
struct SmpteCase
{
    int format;
    int framesPerSecond;
    bool pulledDown;
    bool dropFrame;
};
const SmpteCase smpteCases[] = {{3, 24, true, false}, {4, 24, false, false}, {5, 25, false, false},
                                {6, 30, true, false}, {7, 30, true, true},   {8, 30, false, false}};

// The first sample of a frame, exactly: the frame clock runs at rate * 1001 / 1000 when pulled
// down.
std::int64_t firstSample(std::int64_t frame, std::int64_t rate, const SmpteCase& c)
{
    // Adding den - 1 rounds the division up for frames from 0 on, because a frame that begins
    // between two samples first shows on the later one. At 44100, frame 1 of format 7 begins at
    // 1471.47, so its first sample is 1472.
    const __int128 num = static_cast<__int128>(frame) * rate * (c.pulledDown ? 1001 : 1);
    const __int128 den = static_cast<__int128>(c.framesPerSecond) * (c.pulledDown ? 1000 : 1);
    return static_cast<std::int64_t>((num + den - 1) / den);
}

/** Checks every frame starting within an hour at the rate: its first and last sample show the
    label, the label reads back to its first sample; with labels from libavutil when asked. */
int hourMismatches(std::int64_t rate, const SmpteCase& c, bool againstLibavutil)
{
    AVTimecode timecode{};
    if (againstLibavutil)
    {
        // The rate is passed as an exact fraction: 24 pulled down becomes 24000/1001, while 25
        // stays 25/1.
        const AVRational frameRate =
            c.pulledDown ? AVRational{c.framesPerSecond * 1000, 1001} : AVRational{c.framesPerSecond, 1};
        // The -1 returned on failure cannot pass for a count of mismatches, so a caller that
        // expects 0 fails.
        if (av_timecode_init(&timecode, frameRate, c.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr) != 0)
            return -1;
    }
    const auto settings = inFormat(c.format);
    int mismatches = 0;
    for (std::int64_t frame = 0;; ++frame)
    {
        const std::int64_t first = firstSample(frame, rate, c);
        // The end depends on where a frame starts, since the number of frames differs by format:
        // 90000 at 25, but 107893 at 30 pulled down.
        if (first >= rate * 3600)
            break;
        const std::int64_t last = firstSample(frame + 1, rate, c) - 1;
        const auto text = TimeString::format(first, static_cast<double>(rate), settings);
        std::int64_t parsed = -1;
        // If the last sample shows another label, parse() is not called, and the message below
        // reports parsed as -1.
        bool good = TimeString::format(last, static_cast<double>(rate), settings) == text &&
                    TimeString::parse(text, static_cast<double>(rate), settings, parsed) && parsed == first;
        // Stays empty in the message when libavutil is not asked.
        std::string expected;
        if (againstLibavutil)
        {
            char label[AV_TIMECODE_STR_SIZE];
            av_timecode_make_string(&timecode, label, static_cast<int>(frame));
            expected = label;
            good = good && text.toStdString() == expected;
        }
        // The increment is part of the condition, so every bad frame is counted and the first
        // three are printed.
        if (!good && ++mismatches <= 3)
            ADD_FAILURE() << "rate " << rate << " format " << c.format << " frame " << frame << ": " << text
                          << " expected " << expected << ", read back " << parsed << " expected " << first;
    }
    return mismatches;
}
} // namespace

// Every frame of an hour in every SMPTE format at 44.1 and 48 kHz against libavutil's labels:
// the 44.1 kHz family puts frame starts on whole samples that floating point misses.
TEST(TimeString, SmpteLabelsMatchLibavutilAt441And48Kilohertz)
{
    for (const std::int64_t rate : {44100, 48000})
        for (const auto& c : smpteCases)
            EXPECT_EQ(hourMismatches(rate, c, true), 0) << rate << " format " << c.format;
    // 500 * 1471.47 is exactly 735735, and 500 = 16 * 30 + 20. A frame start computed slightly too
    // late would still show frame 499 here.
    EXPECT_EQ(shown(735735, 44100.0, 7), "00:00:16;20"); // frame 500 starts on this sample
    EXPECT_EQ(shown(735734, 44100.0, 7), "00:00:16;19");
}

// Every frame of an hour in the pulled-down formats at every standard rate (and in the others at
// the 44.1 kHz family) shows one label from
// its first to its last sample and reads back to its first sample.
TEST(TimeString, SmpteRoundTripsEveryFrameOfAnHourAtEveryStandardRate)
{
    // Formats that are not pulled down run only at multiples of 11025, which are six of these
    // rates, from 11025 to 352800.
    for (const std::int64_t rate :
         {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000})
        for (const auto& c : smpteCases)
            if (c.pulledDown || rate % 11025 == 0)
            {
                EXPECT_EQ(hourMismatches(rate, c, false), 0) << rate << " format " << c.format;
            }
}

// Text shown in any format reads back to a position that shows the same text, and to the
// position itself within the format's resolution.
TEST(TimeString, EveryFormatRoundTrips)
{
    // The values sit on both sides of boundaries: at 44100 a frame of format 8 is 1470 samples,
    // and 44100 is a full second. They also cover negative positions, 30 hours at 44100 and a
    // count too large for 32 bits.
    const std::int64_t positions[] = {-24000,
                                      -72000,
                                      -96000,
                                      0,
                                      1,
                                      47,
                                      1469,
                                      1470,
                                      44099,
                                      44100,
                                      4000000,
                                      19780000,
                                      158760000,
                                      -1,
                                      -61500,
                                      -4000000,
                                      -44100 * 3601LL,
                                      44100LL * 3600 * 30,
                                      123456789012LL};
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int format = 0; format < TimeString::numFormats; ++format)
            for (auto position : positions)
            {
                // At tempo 97 a beat is 44100 * 60 / 97 = 27278.35 samples, so beats do not fall
                // on whole samples and the rounding is put to the test.
                const auto settings = inFormat(format, format == 2 ? 97.0 : 120.0, format == 2 ? 3 : 4);
                const auto text = TimeString::format(position, rate, settings);
                ASSERT_TRUE(text.isNotEmpty());
                std::int64_t parsed = 0;
                ASSERT_TRUE(TimeString::parse(text, rate, settings, parsed)) << text << " in format " << format;
                // Compares the texts, not the positions, since many neighbouring samples share one
                // text and parse() can give back only one of them.
                EXPECT_EQ(TimeString::format(parsed, rate, settings), text)
                    << position << " -> " << text << " -> " << parsed << " in format " << format;
                // One display unit: a millisecond, a thousandth of a beat, a frame, a sample.
                const double unit = format == 9                    ? 0.0
                                    : format == 2                  ? rate * 60.0 / 97.0 / 1000.0
                                    : (format >= 3 && format <= 8) ? rate * 1.001 / 24.0
                                                                   : rate / 1000.0;
                // The half sample allows for rounding to a whole position. Format 9 has a unit of
                // 0, so its positions must come back exactly. All frame formats share the longest
                // frame as their bound, 24 pulled down: 44100 * 1.001 / 24 is about 1839 samples.
                EXPECT_LE(std::abs(static_cast<double>(parsed - position)), unit + 0.5)
                    << text << " in format " << format;
            }
}

TEST(TimeString, ParsesTypedText)
{
    struct Case
    {
        const char* text;
        double rate;
        int format;
        std::int64_t samples;
    };
    // At 1000 samples a second the result is in milliseconds: 1:02:03:004 is 3600000 + 120000 +
    // 3000 + 4 = 3723004. Bare digits such as 1234 read as 1 s 234 ms, and a leading minus applies
    // to the whole. Empty and blank text mean position 0. In drop-frame, 00:01:00;00 has no frame
    // of its own and reads as frame 1800, at 1800 * 48048 / 30 = 2882880.
    const Case cases[] = {
        {"1:02:03:004", 1000, 0, 3723004},
        {"1:02:03,004", 1000, 10, 3723004},
        {"1234", 1000, 0, 1234}, // digits fill the fields from the right
        {"", 48000, 0, 0},
        {"  ", 48000, 5, 0},
        {"5m 03s:250", 1000, 1, 303250},
        {"5:03:250", 1000, 1, 303250},
        {"2:1:500", 48000, 2, 108000},
        {"00:00:01;00", 48000, 7, 48048},
        {"00:01:00;00", 48000, 7, (1800 * 48048 + 29) / 30}, // a skipped label reads as the next frame
        {"00:00:01:00", 48000, 5, 48000},
        {"1 234 567", 48000, 9, 1234567},
        {"- 123 456", 48000, 9, -123456},
        {"00:-1:-1:-500", 1000, 0, -61500},
        {"-1234", 1000, 0, -1234},
    };
    for (const auto& c : cases)
    {
        // Preset to a value no case expects, so that the empty texts, which give 0, show that the
        // result was really written.
        std::int64_t samples = 77;
        EXPECT_TRUE(TimeString::parse(c.text, c.rate, inFormat(c.format), samples)) << c.text;
        EXPECT_EQ(samples, c.samples) << c.text << " in format " << c.format;
    }
}

TEST(TimeString, RefusesTextThatIsNotAPositionAndKeepsTheOldValue)
{
    struct Case
    {
        const char* text;
        int format;
        // The defaults are usable values, so a row that gives only a text and a format is refused
        // for one of those two.
        double rate = 48000;
        double tempo = 120;
        int beatsPerBar = 4;
    };
    // 99999999999999 hours fit in 64 bits as a number, but times 3600 * 48000 they are about
    // 1.7e22 samples, above the limit of about 9.2e18.
    const Case cases[] = {
        {"abc", 0},
        {"1:2x:3:4", 0},
        {"12:--3:00:000", 0},
        {"1:+:00:000", 0},
        {"1:2-3:00:000", 0},
        {"12-34", 0},                  // a sign inside typed digits
        {"99999999999999999999", 9},   // beyond int64
        {"9999999999999999999999", 0}, // beyond int64 once converted
        {"1:999999999999999999:00:000", 0},
        {"99999999999999:00:00:00", 8},
        {"1234567890", 5}, // more digits than the four fields hold
        {"1m 2s:3x", 1},
        {"1:1:000", 2, 48000, 0.0}, // tempo 0
        {"1:1:000", 2, 48000, std::nan("")},
        {"1:1:000", 2, 48000, 120, 0}, // no beats in a bar
        {"00:00:01:000", 0, 0.0},
        {"00:00:01:000", 0, std::nan("")},
        {"00:00:01:000", 11},
        {"1 2x", 9},
        {"1e5", 9},
    };
    // Fields out of their range are refused with a reason before any arithmetic on them.
    const struct
    {
        const char* text;
        int format;
        // Compared as a whole, so a change of wording in the parser has to be made here too.
        const char* reason;
    } outOfRange[] = {
        {"00:00:00:45", 8, "The frames must be from 0 to 29."},
        {"00:00:00;30", 7, "The frames must be from 0 to 29."},
        {"00:00:00:25", 5, "The frames must be from 0 to 24."},
        {"00:60:00:00", 4, "The minutes must be from 0 to 59."},
        {"0:75:00:000", 0, "The minutes must be from 0 to 59."},
        {"0:00:61:000", 10, "The seconds must be from 0 to 59."},
        {"0:00:01:1000", 0, "The milliseconds must be from 0 to 999."},
        {"1:999999999999999999:00:000", 0, "The minutes must be from 0 to 59."},
        {"1:2:3:4:5", 0, "The text has more fields than the time format."},
        {"1:2:3:4", 1, "The text has more fields than the time format."},
        {"5mm 03s:250", 1, "The text has more fields than the time format."},
        {"5m 75s:250", 1, "The seconds must be from 0 to 59."},
        {"1:0:000", 2, "The beat must be from 1 to 4 and the ticks from 0 to 999."},
        {"1:5:000", 2, "The beat must be from 1 to 4 and the ticks from 0 to 999."},
        {"0:1:000", 2, "The beat must be from 1 to 4 and the ticks from 0 to 999."},
        {"abc", 0, "The text is not a position in the time format."},
    };
    // The highest frame follows the nominal count, 29 also for the pulled-down format 7. In format
    // 2, bar 0, beat 0 and beat 5 of 4 share one message.
    for (const auto& c : outOfRange)
    {
        std::int64_t samples = 4242;
        std::string reason;
        EXPECT_FALSE(TimeString::parse(c.text, 48000, inFormat(c.format), samples, reason))
            << c.text << " in format " << c.format;
        EXPECT_EQ(samples, 4242) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text << " in format " << c.format;
    }
    for (const auto& c : cases)
    {
        std::int64_t samples = 4242;
        // The overload without a reason has to refuse and keep the old position just the same.
        EXPECT_FALSE(TimeString::parse(c.text, c.rate, inFormat(c.format, c.tempo, c.beatsPerBar), samples))
            << c.text << " in format " << c.format;
        EXPECT_EQ(samples, 4242) << c.text;
    }
    std::int64_t samples = 4242;
    // With 0 frames per second a frame has no length, so the direct SMPTE call has to refuse it as
    // well.
    EXPECT_FALSE(TimeString::parseSMPTE("00:00:01:00", 48000, samples, 0, false));
    EXPECT_EQ(samples, 4242);
}

TEST(TimeString, SplitStringPutsDigitGroupsBeforeTheTokens)
{
    juce::StringArray parts;
    // Widths are served from the right: 3 digits give 234, the next 2 get only the 1 that is left,
    // and the other two groups stay empty. The single token 1234 follows the four groups.
    TimeString::splitString("1234", {-1, 2, 2, 3}, parts);
    EXPECT_EQ(parts, juce::StringArray({"", "", "1", "234", "1234"}));

    parts.clear();
    // Four tokens for four widths: here the tokens come out alone, without digit groups.
    TimeString::splitString("1:2:3:4", {-1, 2, 2, 3}, parts);
    EXPECT_EQ(parts, juce::StringArray({"1", "2", "3", "4"}));

    parts.clear();
    TimeString::splitString("", {2, 2}, parts);
    EXPECT_EQ(parts, juce::StringArray({"", ""}));

    parts.clear();
    // Two tokens for three widths: the digits 503250 are split from the right into 250 and 03, the
    // width -1 takes the remaining 5, and then the two tokens follow, cut at the colon.
    TimeString::splitString("5m 03s:250", {-1, 2, 3}, parts);
    EXPECT_EQ(parts, juce::StringArray({"5", "03", "250", "5m 03s", "250"}));
}
