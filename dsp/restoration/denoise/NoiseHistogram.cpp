/*
 * Keeps noise level counts per channel and bin, turns magnitudes into one-decibel slots, and reads
 * and writes profiles in a tagged binary form. One slot rule serves both ways of finding a slot:
 * the direct logarithm, and lookup tables that are built by asking that same rule. Reading goes
 * from the tag to the sizes, then to the payload, and checks each stage before storage for the
 * result is made; a failed check leaves by exception. The writers emit the fields in the order the
 * reader takes them, so the two sides must change together.
 */
#include "dsp/restoration/denoise/NoiseHistogram.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "core/streams/OutputStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmor::audio
{
using localization::translate;

namespace
{
// A stored run is one length byte and a four-byte count.
constexpr int runBytes = 5;

// Both parts are translated here, so callers pass the reason untranslated.
[[noreturn]] void refuse(const std::string& reason)
{
    throw NoiseProfileError(translate("The noise profile is damaged") + ": " + translate(reason));
}

/** Reads exactly count bytes or refuses the profile. */
void readExactly(files::InputStream& stream, void* buffer, int count)
{
    if (stream.read(buffer, count) != count)
        refuse("it ends early");
}

// Takes the value's bytes as they lie in memory, so a stored field has the width of T and the byte
// order of the machine; writeValue mirrors this.
template <typename T> T readValue(files::InputStream& stream)
{
    T value;
    readExactly(stream, &value, sizeof(T));
    return value;
}

template <typename T> void writeValue(files::OutputStream& stream, T value)
{
    stream.write(&value, sizeof(T));
}

/** Bytes left after the position, or -1 when the stream cannot tell. */
long long bytesLeft(files::InputStream& stream)
{
    // The -1 makes checkFits pass; an early end is then found by readExactly instead.
    if (!stream.canSeek())
        return -1;
    const long long length = stream.getLength();
    const long long position = stream.getPosition();
    return length >= position && position >= 0 ? length - position : -1;
}

void checkSizes(int64_t channels, int64_t bins)
{
    if (channels < 1 || channels > NoiseHistogram::maxChannels)
        refuse("its channel count is impossible");
    if (bins < 1 || bins > NoiseHistogram::maxBins)
        refuse("its bin count is impossible");
}

void checkFits(files::InputStream& stream, int64_t minimumBytes)
{
    const long long left = bytesLeft(stream);
    if (left >= 0 && left < minimumBytes)
        refuse("it is shorter than its sizes say");
}
} // namespace

// Sizes that are not positive are kept as given but leave counts empty, so countAt must not be
// used on such a histogram. The product is formed in size_t because int could overflow for large
// sizes.
NoiseHistogram::NoiseHistogram(int channelCount, int binCount, int levelCount, double rate)
    : channels(channelCount), bins(binCount), levels(levelCount), sampleRate(rate)
{
    if (channels > 0 && bins > 0 && levels > 0)
        counts.assign(static_cast<size_t>(channels) * static_cast<size_t>(bins) * static_cast<size_t>(levels), 0);
}

NoiseHistogram::NoiseHistogram(const Signal32& magnitudes, double rate)
    : NoiseHistogram(magnitudes.getNumChannels(), magnitudes.getNumSamples(), standardLevels, rate)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* m = magnitudes.getReadPointer(c);
        // Each bin gets a single count, so getMeanMagnitudes later gives the magnitude rounded to
        // a whole decibel: 0.5 goes to slot 138 and comes back as about 0.501.
        for (int b = 0; b < bins; ++b)
            countAt(c, b, slotOf(m[b], levels)) = 1;
    }
}

NoiseHistogram::NoiseHistogram(files::InputStream* stream)
{
    if (stream == nullptr)
        refuse("there is nothing to read");
    const auto c = readValue<int32_t>(*stream);
    const auto b = readValue<int32_t>(*stream);
    const auto l = readValue<int32_t>(*stream);
    const auto rate = readValue<double>(*stream);
    checkSizes(c, b);
    if (l != standardLevels)
        refuse("its level count is not 144");
    // Written as a negated range test so that a NaN rate, which fails both comparisons, is refused
    // too.
    if (!(rate >= lowestRate && rate <= highestRate))
        refuse("its sample rate is impossible");
    const int64_t binCount = static_cast<int64_t>(c) * b;
    // Every bin needs at least one run, since a single length byte can cover all 144 levels; fewer
    // than five bytes per bin therefore cannot be a whole profile.
    checkFits(*stream, binCount * runBytes);

    // Runs are collected first: the count array is allocated only for a profile that is whole.
    struct Run
    {
        // Filled field by field, because padding makes the struct larger than the five bytes in
        // the stream.
        uint8_t length;
        int32_t count;
    };
    std::vector<Run> runs;
    runs.reserve(static_cast<size_t>(binCount));
    for (int64_t bin = 0; bin < binCount; ++bin)
    {
        int covered = 0;
        while (covered < standardLevels)
        {
            Run run;
            run.length = readValue<uint8_t>(*stream);
            run.count = readValue<int32_t>(*stream);
            if (run.count < 0)
                refuse("it holds negative counts");
            covered += run.length;
            if (covered > standardLevels)
                refuse("its runs do not add up to 144 levels");
            runs.push_back(run);
        }
    }

    *this = NoiseHistogram(c, b, l, rate);
    // The runs lie in the order of countAt's layout, levels within bins within channels, and each
    // bin's runs add up to exactly 144, so one running index fills counts to its end.
    size_t slot = 0;
    for (const auto& run : runs)
        for (int i = 0; i < run.length; ++i)
            counts[slot++] = run.count;
}

int NoiseHistogram::slotOf(float magnitude, int levels)
{
    const float decibels = 20.0f * std::log10(magnitude);
    // A negative magnitude has a NaN logarithm and ends here as well.
    if (std::isnan(decibels))
        return 0;
    // For 144 levels, 0.5 is -6.02 dB, giving 137.98 and slot 138. Zero gives minus infinity,
    // which the next test sends to slot 0; 1.0 gives 144 and is clamped to 143.
    const double slot = std::nearbyint(static_cast<double>(levels) + static_cast<double>(decibels));
    if (!(slot > 0.0))
        return 0;
    return slot >= levels - 1 ? levels - 1 : static_cast<int>(slot);
}

// At most 256 levels, so that every slot number fits the bytes of m_rangeSlots.
LevelSlots::LevelSlots(int levels) : m_levels(std::clamp(levels, 1, 256))
{
    // Padding with NaN, which no comparison passes, keeps the top slot the top.
    m_edges.assign(static_cast<size_t>(m_levels) + 1, std::numeric_limits<float>::quiet_NaN());
    // One more, repeating the top level, for the slot of an empty bin.
    m_magnitudes.resize(static_cast<size_t>(m_levels) + 1);
    for (int k = 0; k < m_levels; ++k)
        m_magnitudes[static_cast<size_t>(k)] = std::pow(10.0f, static_cast<float>(k - m_levels) / 20.0f);
    m_magnitudes.back() = m_magnitudes[static_cast<size_t>(m_levels) - 1];
    // The rule rises with the magnitude, and positive floats order as their bit patterns, so each
    // edge is found by bisection over the patterns with the rule itself.
    const auto bitsOf = [](float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    };
    const auto floatOf = [](uint32_t u)
    {
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    };
    // Throughout the search the pattern at high belongs to slot k or above, and every pattern
    // below low to a lower slot. Infinity is a valid start for high because it falls in the top
    // slot. For 144 levels the edge of slot 143 comes out near 0.841, which is -1.5 dB.
    for (int k = 1; k < m_levels; ++k)
    {
        uint32_t low = 0;
        uint32_t high = bitsOf(std::numeric_limits<float>::infinity());
        while (low < high)
        {
            const uint32_t middle = low + (high - low) / 2;
            if (NoiseHistogram::slotOf(floatOf(middle), m_levels) >= k)
                high = middle;
            else
                low = middle + 1;
        }
        m_edges[static_cast<size_t>(k)] = floatOf(low);
    }
    // Shifting a range number back up gives the lowest bit pattern in that range. Range 0x3f00,
    // for example, starts at 0.5 and is entered as slot 138; Tables::slotOf then needs only one
    // comparison with the next edge.
    m_rangeSlots.resize(infinityRange);
    for (uint32_t range = 0; range < infinityRange; ++range)
        m_rangeSlots[range] = static_cast<uint8_t>(NoiseHistogram::slotOf(floatOf(range << rangeShift), m_levels));
}

// The mean is taken over linear magnitudes, not decibels, so loud slots weigh more: three counts
// at slot 100 and one at slot 120 give about 0.0205, near -34 dB, where averaging the decibels
// would give -39 dB.
Signal32 NoiseHistogram::getMeanMagnitudes() const
{
    if (channels < 1 || bins < 1)
        return Signal32();
    Signal32 result(channels, bins, 0.0f);
    if (levels < 1)
        return result;
    std::vector<float> slotMagnitudes(static_cast<size_t>(levels));
    for (int k = 0; k < levels; ++k)
        slotMagnitudes[static_cast<size_t>(k)] = std::pow(10.0f, static_cast<float>(k - levels) / 20.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* out = result.getWritePointer(c);
        for (int b = 0; b < bins; ++b)
        {
            float sum = 0.0f;
            float total = 0.0f;
            for (int k = 0; k < levels; ++k)
            {
                const auto n = static_cast<float>(countAt(c, b, k));
                sum += n * slotMagnitudes[static_cast<size_t>(k)];
                total += n;
            }
            out[b] = total > 0.0f ? sum / total : 0.0f;
        }
    }
    return result;
}

// The stream must not be null. A histogram without counts is written as its sizes and rate alone.
void NoiseHistogram::writeStateToStream(files::OutputStream* stream) const
{
    writeValue<int32_t>(*stream, channels);
    writeValue<int32_t>(*stream, bins);
    writeValue<int32_t>(*stream, levels);
    writeValue<double>(*stream, sampleRate);
    if (channels < 1 || bins < 1 || levels < 1)
        return;
    for (int c = 0; c < channels; ++c)
        for (int b = 0; b < bins; ++b)
        {
            int start = 0;
            // The loop runs one step past the last level to flush the final run, and k == levels
            // is tested first so that countAt never reads beyond the bin. The limit of 255 keeps a
            // length within its byte. A bin with one count at slot 100 of 144 becomes three runs:
            // 100 zeros, a single 1, then 43 zeros.
            for (int k = 1; k <= levels; ++k)
                if (k == levels || countAt(c, b, k) != countAt(c, b, start) || k - start == 255)
                {
                    writeValue<uint8_t>(*stream, static_cast<uint8_t>(k - start));
                    writeValue<int32_t>(*stream, countAt(c, b, start));
                    start = k;
                }
        }
}

bool NoiseHistogram::operator==(const NoiseHistogram& other) const
{
    return channels == other.channels && bins == other.bins && levels == other.levels &&
           sampleRate == other.sampleRate && counts == other.counts;
}

NoiseProfile NoiseProfile::read(files::InputStream& stream)
{
    NoiseProfile profile;
    uint64_t tag = 0;
    // A stream too short for the tag is reported as foreign, not as damaged.
    if (stream.read(&tag, sizeof(tag)) != sizeof(tag))
        throw NoiseProfileError(translate("The file is not a noise profile"));
    if (tag == histogramTag)
    {
        profile.histogram = std::make_unique<NoiseHistogram>(&stream);
        return profile;
    }
    if (tag != magnitudeTag)
        throw NoiseProfileError(translate("The file is not a noise profile"));

    const auto version = readValue<int32_t>(stream);
    if (version != 1)
        throw NoiseProfileError(translate("The noise profile was made by a newer version"));
    const auto c = readValue<int32_t>(stream);
    const auto b = readValue<int32_t>(stream);
    checkSizes(c, b);
    checkFits(stream, static_cast<int64_t>(c) * b * static_cast<int64_t>(sizeof(float)));
    // Read per channel into a small buffer, so that an early end allocates no more than it read.
    std::vector<std::vector<float>> rows;
    for (int channel = 0; channel < c; ++channel)
    {
        std::vector<float> row(static_cast<size_t>(b));
        readExactly(stream, row.data(), b * static_cast<int>(sizeof(float)));
        // NaN and infinity are refused along with negative values, so a magnitude profile that is
        // returned holds only finite levels.
        for (float value : row)
            if (!std::isfinite(value) || value < 0.0f)
                refuse("it holds impossible magnitudes");
        rows.push_back(std::move(row));
    }
    // Reached only once every row has been read and checked.
    profile.magnitudes = Signal32(c, b);
    for (int channel = 0; channel < c; ++channel)
        std::memcpy(profile.magnitudes.getWritePointer(channel), rows[static_cast<size_t>(channel)].data(),
                    static_cast<size_t>(b) * sizeof(float));
    return profile;
}

void NoiseProfile::writeHistogram(const NoiseHistogram& histogram, files::OutputStream& stream)
{
    writeValue<uint64_t>(stream, histogramTag);
    histogram.writeStateToStream(&stream);
}

// The channel and bin counts come before the samples, which follow one whole channel after
// another, as read expects.
void NoiseProfile::writeMagnitudes(const Signal32& magnitudes, files::OutputStream& stream)
{
    writeValue<uint64_t>(stream, magnitudeTag);
    writeValue<int32_t>(stream, 1);
    writeValue<int32_t>(stream, magnitudes.getNumChannels());
    writeValue<int32_t>(stream, magnitudes.getNumSamples());
    for (int c = 0; c < magnitudes.getNumChannels(); ++c)
        stream.write(magnitudes.getReadPointer(c), magnitudes.getNumSamples() * static_cast<int>(sizeof(float)));
}
} // namespace velmor::audio
