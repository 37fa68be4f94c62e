#include "core/text/TimeString.h"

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

bool isUsableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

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
    std::string digits = std::to_string(negative ? -static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value));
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
    case 3: return SmpteRate{24, false, true};
    case 4: return SmpteRate{24, false, false};
    case 5: return SmpteRate{25, false, false};
    case 6: return SmpteRate{30, false, true};
    case 7: return SmpteRate{30, true, true};
    case 8: return SmpteRate{30, false, false};
    default: return std::nullopt;
    }
}

// The pulled-down rates are kept exact (48000 * 1001 / 1000 is 48048, not 48047.99...), so that
// a frame starting on a whole sample is not counted as the frame before it.
long double frameClockRate(double sampleRate, bool pulledDown)
{
    return pulledDown ? static_cast<long double>(sampleRate) * 1001.0L / 1000.0L
                      : static_cast<long double>(sampleRate);
}

int droppedPerMinute(int framesPerSecond) { return framesPerSecond >= 60 ? 4 : 2; }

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
    return label - drops * ((label - drops) / (framesPerSecond * 60))
         + drops * ((label - drops) / (framesPerSecond * 600));
}

juce::String smpteText(int64 samples, long double clockRate, int framesPerSecond, bool dropFrame)
{
    if (!std::isfinite(clockRate) || clockRate <= 0 || framesPerSecond <= 0)
        return {};
    const long double exact = std::trunc(static_cast<long double>(samples) * framesPerSecond / clockRate);
    if (!std::isfinite(exact) || std::fabs(exact) > maximumMagnitude)
        return {};
    const int64 frames = static_cast<int64>(exact);
    const int64 sign = frames < 0 ? -1 : 1;
    int64 magnitude = frames * sign;
    if (dropFrame)
        magnitude = dropFrameLabel(magnitude, framesPerSecond);

    const int64 fps = framesPerSecond;
    return padded(sign * (magnitude / (fps * 3600)), 2) + ":"
         + padded(sign * ((magnitude / (fps * 60)) % 60), 2) + ":"
         + padded(sign * ((magnitude / fps) % 60), 2) + (dropFrame ? ";" : ":")
         + padded(sign * (magnitude % fps), 2);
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
struct Split
{
    juce::StringArray parts;
    bool fromTokens = false;    // the separators gave exactly one token per field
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

bool store(std::optional<int64> value, int64& samples)
{
    if (!value)
        return false;
    samples = *value;
    return true;
}

bool parseFrames(const juce::String& text, long double clockRate, int framesPerSecond, bool dropFrame,
                 int64& samples)
{
    if (!std::isfinite(clockRate) || clockRate <= 0 || framesPerSecond <= 0)
        return false;
    const auto fields = readFields(text, {2, 2, 2, 2});
    if (!fields)
        return false;
    const auto& f = *fields;
    const long double fps = framesPerSecond;
    const long double nominal = ((static_cast<long double>(f[0]) * 60 + f[1]) * 60 + f[2]) * fps + f[3];
    if (std::fabs(nominal) > maximumMagnitude)
        return false;
    const int64 sign = nominal < 0 ? -1 : 1;
    int64 frames = static_cast<int64>(nominal) * sign;
    if (dropFrame)
        frames = dropFrameCount(frames, framesPerSecond);
    // The first sample of the frame: rounding could land just before it, in the frame before.
    const long double first = std::ceil(static_cast<long double>(frames) * clockRate / fps);
    return store(roundedHalfAway(first * sign), samples);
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
        return padded(*ms / 3600000, 2) + ":" + padded((*ms / 60000) % 60, 2) + ":" + padded(seconds, 2)
             + (formatId == 0 ? ":" : ",") + padded(millis, 3);
    }
    if (formatId == 2)
    {
        if (!isUsableRate(settings.tempo) || settings.beatsPerBar < 1)
            return {};
        const auto mb = roundedHalfAway(static_cast<long double>(samples) * (settings.tempo / 60.0) * 1000.0L
                                        / sampleRate);
        if (!mb)
            return {};
        const int64 perBar = static_cast<int64>(settings.beatsPerBar);
        return juce::String(*mb / (perBar * 1000) + 1) + ":" + juce::String((*mb / 1000) % perBar + 1) + ":"
             + padded(*mb % 1000, 3);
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
    return smpteText(samples, sampleRate, framesPerSecond, dropFrame);
}

bool TimeString::parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                       int64& samples)
{
    if (!isUsableRate(sampleRate))
        return false;
    const int formatId = settings.format;
    if (formatId == 0 || formatId == 10)
    {
        const auto f = readFields(text, {-1, 2, 2, 3});
        if (!f)
            return false;
        const long double ms = ((static_cast<long double>((*f)[0]) * 3600 + (*f)[1] * 60 + (*f)[2]) * 1000) + (*f)[3];
        return store(roundedHalfAway(ms * sampleRate / 1000.0L), samples);
    }
    if (formatId == 1)
    {
        // "5m 03s:250": the letters separate the fields as the colon does.
        const auto f = readFields(text.replace("s:", ":").replace("m", ":"), {-1, 2, 3}, "s");
        if (!f)
            return false;
        const long double ms = (static_cast<long double>((*f)[0]) * 60 + (*f)[1]) * 1000 + (*f)[2];
        return store(roundedHalfAway(ms * sampleRate / 1000.0L), samples);
    }
    if (formatId == 2)
    {
        if (!isUsableRate(settings.tempo) || settings.beatsPerBar < 1)
            return false;
        const auto f = readFields(text, {-1, 1, 3});
        if (!f)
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
    return parseFrames(text, sampleRate, framesPerSecond, dropFrame, samples);
}

void TimeString::splitString(const juce::String& text, const std::vector<int>& widths, juce::StringArray& parts)
{
    parts.addArray(split(text, widths).parts);
}
} // namespace velmor
