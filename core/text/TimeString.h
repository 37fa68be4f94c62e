#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace juce
{
class String;
class StringArray;
} // namespace juce

namespace velmor
{
/** How a time position is shown: one of TimeString's formats, and the tempo and metre that
    the bars-and-beats format counts in. */
struct TimeFormatSettings
{
    int format = 0;
    double tempo = 120.0;
    int beatsPerBar = 4;
};

/** Sample positions as display text and back, in clock time, bars and beats, SMPTE time code or
    plain sample counts.

    Formats: 0 HH:MM:SS:mmm, 1 Mm SSs:mmm, 2 B:b:ttt, 3 SMPTE 23.976, 4 SMPTE 24, 5 SMPTE 25,
    6 SMPTE 29.97 non-drop, 7 SMPTE 29.97 drop-frame (HH:MM:SS;FF), 8 SMPTE 30, 9 grouped sample
    count, 10 HH:MM:SS,mmm. */
class TimeString
{
public:
    static constexpr int numFormats = 11;

    /** The text of a position; empty for an unknown format, a sample rate that is not a finite
        positive number, a tempo or metre that cannot count beats, or a position too far out to
        be shown. The flag is kept for callers and has no effect. */
    static juce::String format(std::int64_t samples, double sampleRate, const TimeFormatSettings& settings,
                               bool unused = false);

    /** SMPTE time code: frames are counted by truncation, so a position shows the frame it lies
        in. Drop-frame labels skip frames 0 and 1 of every minute except each tenth one. */
    static juce::String formatSMPTE(std::int64_t samples, double sampleRate, int framesPerSecond, bool dropFrame);

    /** Reads a position typed in a format. Digits typed without separators fill the fields from
        the right ("1234" is 1.234 s in clock time); empty text is position 0. Text that is not a
        position of the format, numbers out of range, and unusable rates or tempi return false
        and leave samples as it was. */
    static bool parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                      std::int64_t& samples);
    /** parse, with the translated reason for a refusal (a field out of its range, too many
        fields, text that is no position) in reason; empty when the text is read. Fields are
        range-checked before they are combined: minutes and seconds below 60, milliseconds
        below 1000, frames below the frame rate, beats within the bar. */
    static bool parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                      std::int64_t& samples, std::string& reason);

    /** Reads SMPTE time code; a time code gives the first sample of its frame, so that the
        position formats back to the same text. */
    static bool parseSMPTE(const juce::String& text, double sampleRate, std::int64_t& samples, int framesPerSecond,
                           bool dropFrame);

    /** The tokenizer the parsers share: the fields separated by ":", ";" or ",", or, when their
        number differs from the number of widths, the digits cut from the right into fields of
        the given widths (a width below 2 takes every digit left), put before those tokens. */
    static void splitString(const juce::String& text, const std::vector<int>& widths, juce::StringArray& parts);
};
} // namespace velmor
