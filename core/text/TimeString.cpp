#include "core/text/TimeString.h"

#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>
#include <string>

namespace velmor
{
namespace
{
using int64 = std::int64_t;

// Anything beyond this is not a position a recording can have, and it keeps every product
// below of long double arithmetic far from int64's edge.
constexpr long double maximumMagnitude = 1.0e18L;
constexpr int maximumFieldDigits = 18;

bool isUsableRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

std::optional<int64> roundedHalfAway(long double value)
{
    if (!std::isfinite(value) || std::fabs(value) > maximumMagnitude)
        return std::nullopt;
    return static_cast<int64>(value < 0 ? std::ceil(value - 0.5L) : std::floor(value + 0.5L));
}

// Zeros go after the sign, so that a negative field still reads back as a number.
juce::String padded(int64 value, int width)
{
    const bool negative = value < 0;
    std::string digits =
        std::to_string(negative ? -static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value));
    const int length = static_cast<int>(digits.size()) + (negative ? 1 : 0);
    if (length < width)
        digits.insert(0, static_cast<size_t>(width - length), '0');
    return juce::String(negative ? "-" : "") + juce::String(digits);
}

struct SmpteRate
{
    int framesPerSecond;
    bool dropFrame;
    bool pulledDown; // runs at 1000/1001 of the nominal rate
};

std::optional<SmpteRate> smpteRateOf(int format)
{
    switch (format)
    {
    case 3:
        return SmpteRate{24, false, true};
    case 4:
        return SmpteRate{24, false, false};
    case 5:
        return SmpteRate{25, false, false};
    case 6:
        return SmpteRate{30, false, true};
    case 7:
        return SmpteRate{30, true, true};
    case 8:
        return SmpteRate{30, false, false};
    default:
        return std::nullopt;
    }
}

// The frame clock as a fraction num / den samples per second when the sample rate is a whole
// number, so that frame boundaries are found exactly: 44100 * 1001 / 1000 samples per second
// put frame 500 of 29.97 time code on sample 735735, which floating point misses by a hair.
struct FrameClock
{
    long double rate = 0; // samples per second
    bool exact = false;   // num and den hold the rate
    __int128 num = 0;
    __int128 den = 1;
};

FrameClock frameClock(long double sampleRate, bool pulledDown)
{
    FrameClock clock;
    clock.rate = pulledDown ? sampleRate * 1001.0L / 1000.0L : sampleRate;
    if (std::isfinite(sampleRate) && sampleRate > 0 && sampleRate < 1.0e12L && std::floor(sampleRate) == sampleRate)
    {
        clock.exact = true;
        clock.num = static_cast<__int128>(sampleRate) * (pulledDown ? 1001 : 1);
        clock.den = pulledDown ? 1000 : 1;
    }
    return clock;
}

FrameClock frameClockRate(double sampleRate, bool pulledDown)
{
    return frameClock(static_cast<long double>(sampleRate), pulledDown);
}

// The frame a non-negative sample lies in.
std::optional<int64> frameOf(int64 magnitude, const FrameClock& clock, int framesPerSecond)
{
    if (clock.exact)
        return static_cast<int64>(static_cast<__int128>(magnitude) * framesPerSecond * clock.den / clock.num);
    const long double frames = std::trunc(static_cast<long double>(magnitude) * framesPerSecond / clock.rate);
    if (!std::isfinite(frames) || frames > maximumMagnitude)
        return std::nullopt;
    return static_cast<int64>(frames);
}

// The first sample of a non-negative frame.
std::optional<int64> firstSampleOf(int64 frames, const FrameClock& clock, int framesPerSecond)
{
    if (clock.exact)
    {
        const __int128 scaled = static_cast<__int128>(frames) * clock.num;
        const __int128 per = static_cast<__int128>(framesPerSecond) * clock.den;
        const __int128 first = (scaled + per - 1) / per;
        if (first > static_cast<__int128>(maximumMagnitude))
            return std::nullopt;
        return static_cast<int64>(first);
    }
    return roundedHalfAway(std::ceil(static_cast<long double>(frames) * clock.rate / framesPerSecond));
}

int droppedPerMinute(int framesPerSecond)
{
    return framesPerSecond >= 60 ? 4 : 2;
}

// Frame count -> the frame number its drop-frame label spells.
int64 dropFrameLabel(int64 frames, int framesPerSecond)
{
    const int64 drops = droppedPerMinute(framesPerSecond);
    const int64 perTenMinutes = framesPerSecond * 600 - drops * 9;
    const int64 perMinute = framesPerSecond * 60 - drops;
    const int64 tens = frames / perTenMinutes;
    const int64 rest = frames % perTenMinutes;
    int64 label = frames + drops * 9 * tens;
    if (rest >= drops)
        label += drops * ((rest - drops) / perMinute);
    return label;
}

// Label frame number -> frame count; the labels a minute skips read as the next frame.
int64 dropFrameCount(int64 label, int framesPerSecond)
{
    const int64 drops = droppedPerMinute(framesPerSecond);
    if (label < drops)
        return label;
    return label - drops * ((label - drops) / (framesPerSecond * 60)) +
           drops * ((label - drops) / (framesPerSecond * 600));
}

juce::String smpteText(int64 samples, const FrameClock& clock, int framesPerSecond, bool dropFrame)
{
    if (!std::isfinite(clock.rate) || clock.rate <= 0 || framesPerSecond <= 0 ||
        std::fabs(static_cast<long double>(samples)) > maximumMagnitude)
        return {};
    // Truncated towards zero, so a negative position shows the frame its magnitude lies in.
    const auto counted = frameOf(samples < 0 ? -samples : samples, clock, framesPerSecond);
    if (!counted)
        return {};
    const int64 frames = samples < 0 ? -*counted : *counted;
    const int64 sign = frames < 0 ? -1 : 1;
    int64 magnitude = frames * sign;
    if (dropFrame)
        magnitude = dropFrameLabel(magnitude, framesPerSecond);

    const int64 fps = framesPerSecond;
    return padded(sign * (magnitude / (fps * 3600)), 2) + ":" + padded(sign * ((magnitude / (fps * 60)) % 60), 2) +
           ":" + padded(sign * ((magnitude / fps) % 60), 2) + (dropFrame ? ";" : ":") +
           padded(sign * (magnitude % fps), 2);
}

juce::String groupedCount(int64 samples)
{
    const juce::String text(samples);
    juce::String result;
    for (int end = text.length(); end > 0; end -= 3)
    {
        const auto group = text.substring(juce::jmax(0, end - 3), end);
        result = result.isEmpty() ? group : group + " " + result;
    }
    return result.isEmpty() ? juce::String("0") : result;
}

//==============================================================================
// Where parse puts the reason for refusing a text; null when the caller wants none. Parsing
// runs on one thread per call, so the pointer is set for the length of one parse.
thread_local std::string* refusalReason = nullptr;

void refuse(const std::string& reason)
{
    if (refusalReason != nullptr && refusalReason->empty())
        *refusalReason = reason;
}

/** Refuses a field whose magnitude is not below its limit; fields are checked before any
    arithmetic, so no product of them can overflow. */
bool fieldBelow(int64 value, int64 limit, const char* name)
{
    if (value > -limit && value < limit)
        return true;
    refuse(juce::String(localization::translate("The #FIELD# must be from 0 to #LAST#."))
               .replace("#FIELD#", localization::translate(name))
               .replace("#LAST#", juce::String(limit - 1))
               .toStdString());
    return false;
}

struct Split
{
    juce::StringArray parts;
    bool fromTokens = false;     // the separators gave exactly one token per field
    bool digitsLeftOver = false; // more digits were typed than the fields hold
};

Split split(const juce::String& text, const std::vector<int>& widths)
{
    Split result;
    result.parts.addTokens(text, ":;,", "");
    if (result.parts.size() == static_cast<int>(widths.size()))
    {
        result.fromTokens = true;
        return result;
    }
    auto digits = text.retainCharacters("0123456789");
    for (auto width = widths.rbegin(); width != widths.rend(); ++width)
    {
        const int take = (*width < 2 || digits.length() < *width) ? digits.length() : *width;
        result.parts.insert(0, digits.getLastCharacters(take));
        digits = digits.dropLastCharacters(take);
    }
    result.digitsLeftOver = digits.isNotEmpty();
    return result;
}

std::optional<int64> readField(juce::String field)
{
    field = field.trim();
    const bool negative = field.startsWithChar('-');
    const bool hasSign = negative || field.startsWithChar('+');
    if (hasSign)
    {
        field = field.substring(1);
    }
    if (field.isEmpty())
        return hasSign ? std::nullopt : std::optional<int64>(0);
    if (!field.containsOnly("0123456789") || field.length() > maximumFieldDigits)
        return std::nullopt;
    const int64 value = field.getLargeIntValue();
    return negative ? -value : value;
}

/** The fields of a typed position, read strictly: only digits, blanks, signs, separators and
    the format's own letters; every field a whole number that fits. */
std::optional<std::vector<int64>> readFields(const juce::String& text, const std::vector<int>& widths,
                                             const char* letters = "")
{
    if (!text.containsOnly(juce::String("0123456789+-:;, \t") + letters))
        return std::nullopt;
    juce::StringArray tokens;
    tokens.addTokens(text, ":;,", "");
    if (tokens.size() > static_cast<int>(widths.size()))
    {
        refuse(localization::translate("The text has more fields than the time format."));
        return std::nullopt;
    }
    const auto fields = split(text, widths);
    std::vector<int64> values;
    if (fields.fromTokens)
    {
        for (int i = 0; i < fields.parts.size(); ++i)
        {
            const auto value = readField(fields.parts[i]);
            if (!value)
                return std::nullopt;
            values.push_back(*value);
        }
        return values;
    }

    // Typed digits: one sign at most, in front of everything.
    const auto trimmed = text.trimStart();
    const bool negative = trimmed.startsWithChar('-');
    const auto afterSign = (negative || trimmed.startsWithChar('+')) ? trimmed.substring(1) : trimmed;
    if (afterSign.containsAnyOf("+-") || fields.digitsLeftOver)
        return std::nullopt;
    for (size_t i = 0; i < widths.size(); ++i)
    {
        const auto value = readField(fields.parts[static_cast<int>(i)]);
        if (!value)
            return std::nullopt;
        values.push_back(negative ? -*value : *value);
    }
    return values;
}

/** Bars and beats count from 1 (bar 1 or more, beat 1 to the bar's beats, ticks 0 to 999); a
    position before the start, whose text carries a minus sign, shows every field at or below
    its start (bar 1 or less, beat 1 or less, ticks 0 or less). */
bool beatFieldsInRange(const std::vector<int64>& f, int beatsPerBar, bool before)
{
    const bool inRange = before ? f[0] <= 1 && f[1] <= 1 && f[1] > 1 - beatsPerBar && f[2] <= 0 && f[2] > -1000
                                : f[0] >= 1 && f[1] >= 1 && f[1] <= beatsPerBar && f[2] >= 0 && f[2] < 1000;
    if (!inRange)
        refuse(juce::String(localization::translate("The beat must be from 1 to #LAST# and the ticks from 0 to 999."))
                   .replace("#LAST#", juce::String(beatsPerBar))
                   .toStdString());
    return inRange;
}

bool store(std::optional<int64> value, int64& samples)
{
    if (!value)
        return false;
    samples = *value;
    return true;
}

bool parseFrames(const juce::String& text, const FrameClock& clock, int framesPerSecond, bool dropFrame, int64& samples)
{
    if (!std::isfinite(clock.rate) || clock.rate <= 0 || framesPerSecond <= 0)
        return false;
    const auto fields = readFields(text, {2, 2, 2, 2});
    if (!fields)
        return false;
    const auto& f = *fields;
    if (!fieldBelow(f[1], 60, "minutes") || !fieldBelow(f[2], 60, "seconds") ||
        !fieldBelow(f[3], framesPerSecond, "frames"))
        return false;
    const long double fps = framesPerSecond;
    const long double nominal = ((static_cast<long double>(f[0]) * 60 + f[1]) * 60 + f[2]) * fps + f[3];
    if (std::fabs(nominal) > maximumMagnitude)
        return false;
    const int64 sign = nominal < 0 ? -1 : 1;
    int64 frames = static_cast<int64>(nominal) * sign;
    if (dropFrame)
        frames = dropFrameCount(frames, framesPerSecond);
    // The first sample of the frame, so that the position shows the same label.
    const auto first = firstSampleOf(frames, clock, framesPerSecond);
    if (!first)
        return false;
    samples = *first * sign;
    return true;
}
} // namespace

//==============================================================================
juce::String TimeString::format(int64 samples, double sampleRate, const TimeFormatSettings& settings, bool)
{
    if (!isUsableRate(sampleRate))
        return {};
    const int formatId = settings.format;
    if (formatId == 0 || formatId == 1 || formatId == 10)
    {
        const auto ms = roundedHalfAway(static_cast<long double>(samples) * 1000.0L / sampleRate);
        if (!ms)
            return {};
        const int64 millis = *ms - (*ms / 1000) * 1000;
        const int64 seconds = (*ms / 1000) % 60;
        if (formatId == 1)
            return juce::String(*ms / 60000) + "m " + padded(seconds, 2) + "s:" + padded(millis, 3);
        return padded(*ms / 3600000, 2) + ":" + padded((*ms / 60000) % 60, 2) + ":" + padded(seconds, 2) +
               (formatId == 0 ? ":" : ",") + padded(millis, 3);
    }
    if (formatId == 2)
    {
        if (!isUsableRate(settings.tempo) || settings.beatsPerBar < 1)
            return {};
        const auto mb =
            roundedHalfAway(static_cast<long double>(samples) * (settings.tempo / 60.0) * 1000.0L / sampleRate);
        if (!mb)
            return {};
        const int64 perBar = static_cast<int64>(settings.beatsPerBar);
        // A position before the start always shows a minus sign, on the ticks when nowhere else.
        const juce::String ticks = *mb < 0 && *mb % 1000 == 0 ? juce::String("-000") : padded(*mb % 1000, 3);
        return juce::String(*mb / (perBar * 1000) + 1) + ":" + juce::String((*mb / 1000) % perBar + 1) + ":" + ticks;
    }
    if (const auto smpte = smpteRateOf(formatId))
        return smpteText(samples, frameClockRate(sampleRate, smpte->pulledDown), smpte->framesPerSecond,
                         smpte->dropFrame);
    if (formatId == 9)
        return groupedCount(samples);
    return {};
}

juce::String TimeString::formatSMPTE(int64 samples, double sampleRate, int framesPerSecond, bool dropFrame)
{
    return smpteText(samples, frameClockRate(sampleRate, false), framesPerSecond, dropFrame);
}

bool TimeString::parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings, int64& samples,
                       std::string& reason)
{
    reason.clear();
    std::string* const outer = refusalReason;
    refusalReason = &reason;
    const bool read = parse(text, sampleRate, settings, samples);
    refusalReason = outer;
    if (!read && reason.empty())
        reason = localization::translate("The text is not a position in the time format.");
    return read;
}

bool TimeString::parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings, int64& samples)
{
    if (!isUsableRate(sampleRate))
        return false;
    const int formatId = settings.format;
    if (formatId == 0 || formatId == 10)
    {
        const auto f = readFields(text, {-1, 2, 2, 3});
        if (!f || !fieldBelow((*f)[1], 60, "minutes") || !fieldBelow((*f)[2], 60, "seconds") ||
            !fieldBelow((*f)[3], 1000, "milliseconds"))
            return false;
        const long double ms =
            ((static_cast<long double>((*f)[0]) * 3600 + static_cast<long double>((*f)[1]) * 60 + (*f)[2]) * 1000) +
            (*f)[3];
        return store(roundedHalfAway(ms * sampleRate / 1000.0L), samples);
    }
    if (formatId == 1)
    {
        // "5m 03s:250": the letters separate the fields as the colon does, once each.
        if (text.indexOfChar('m') != text.lastIndexOfChar('m') || text.indexOfChar('s') != text.lastIndexOfChar('s'))
        {
            refuse(localization::translate("The text has more fields than the time format."));
            return false;
        }
        const auto f = readFields(text.replace("s:", ":").replace("m", ":"), {-1, 2, 3}, "s");
        if (!f || !fieldBelow((*f)[1], 60, "seconds") || !fieldBelow((*f)[2], 1000, "milliseconds"))
            return false;
        const long double ms = (static_cast<long double>((*f)[0]) * 60 + (*f)[1]) * 1000 + (*f)[2];
        return store(roundedHalfAway(ms * sampleRate / 1000.0L), samples);
    }
    if (formatId == 2)
    {
        if (!isUsableRate(settings.tempo) || settings.beatsPerBar < 1)
            return false;
        const auto f = readFields(text, {-1, 1, 3});
        if (!f || !beatFieldsInRange(*f, settings.beatsPerBar, text.containsChar('-')))
            return false;
        const long double mb =
            ((static_cast<long double>((*f)[0]) - 1) * settings.beatsPerBar + ((*f)[1] - 1)) * 1000 + (*f)[2];
        return store(roundedHalfAway(mb * sampleRate / ((settings.tempo / 60.0) * 1000.0)), samples);
    }
    if (const auto smpte = smpteRateOf(formatId))
        return parseFrames(text, frameClockRate(sampleRate, smpte->pulledDown), smpte->framesPerSecond,
                           smpte->dropFrame, samples);
    if (formatId == 9)
    {
        const auto count = text.removeCharacters(" :;");
        if (count.isEmpty())
        {
            samples = 0;
            return true;
        }
        return store(readField(count), samples);
    }
    return false;
}

bool TimeString::parseSMPTE(const juce::String& text, double sampleRate, int64& samples, int framesPerSecond,
                            bool dropFrame)
{
    return parseFrames(text, frameClockRate(sampleRate, false), framesPerSecond, dropFrame, samples);
}

void TimeString::splitString(const juce::String& text, const std::vector<int>& widths, juce::StringArray& parts)
{
    parts.addArray(split(text, widths).parts);
}
} // namespace velmor
