#pragma once

#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::files
{
class InputStream;
class OutputStream;
} // namespace velmor::files

namespace velmor::audio
{
/** A damaged or foreign noise profile; what() is a translated text for the user. */
class NoiseProfileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** The noise profile: per channel and frequency bin, how often the noise reached each level, in
    one-decibel slots from -144 dB (slot 0, silence included) to -1 dB (slot 143, louder
    included). */
class NoiseHistogram
{
public:
    static constexpr int standardLevels = 144;
    // Limits for profiles read from outside: 32 channels, frames up to 32768 samples.
    static constexpr int maxChannels = 32;
    // Rates a profile may have been made at: outside them bins map by non-finite factors.
    static constexpr double lowestRate = 50.0;
    static constexpr double highestRate = 768000.0;
    static constexpr int maxBins = 16385;

    NoiseHistogram() = default;
    /** All counts zero. */
    NoiseHistogram(int channels, int bins, int levels, double sampleRate);
    /** One frame: count 1 in the slot of every channel's and bin's magnitude. */
    NoiseHistogram(const Signal32& magnitudes, double sampleRate);
    /** Reads the stream layout that writeStateToStream writes. Everything is checked before the
        counts are allocated: sizes within the limits, 144 levels, a finite rate above 0, runs
        covering exactly 144 slots per bin, counts not negative, no early end. Throws
        NoiseProfileError for anything else, having changed nothing. */
    explicit NoiseHistogram(files::InputStream* stream);

    /** The slot of a magnitude for L levels: nearest to L + 20 log10(m), clamped to [0, L - 1];
        not-a-number goes to slot 0. */
    static int slotOf(float magnitude, int levels);

    /** Per channel and bin the count-weighted mean of the slot levels; 0 for an empty bin. */
    Signal32 getMeanMagnitudes() const;
    void writeStateToStream(files::OutputStream* stream) const;

    int& countAt(int channel, int bin, int slot)
    {
        return counts[(static_cast<size_t>(channel) * static_cast<size_t>(bins) + static_cast<size_t>(bin)) *
                          static_cast<size_t>(levels) +
                      static_cast<size_t>(slot)];
    }
    int countAt(int channel, int bin, int slot) const
    {
        return const_cast<NoiseHistogram*>(this)->countAt(channel, bin, slot);
    }

    bool operator==(const NoiseHistogram& other) const;

    int32_t channels = 0;
    int32_t bins = 0;
    int32_t levels = 0;
    double sampleRate = 0.0;
    std::vector<int32_t> counts;
};

/** The slot rule of NoiseHistogram::slotOf for a fixed level count, by comparison with the
    smallest magnitude of each slot instead of a logarithm, and the magnitude each slot stands
    for; both give exactly what the rule gives. */
class LevelSlots
{
public:
    explicit LevelSlots(int levels = NoiseHistogram::standardLevels);

    /** The rule's tables by plain pointers, valid while the LevelSlots lives. Loops that store
        bytes take a copy: the compiler cannot keep the tables of a referenced object in registers
        across such stores, and would fetch them again for every magnitude. */
    struct Tables
    {
        const uint8_t* rangeSlots;
        const float* edges;
        const float* magnitudes;
        int levels;

        int slotOf(float magnitude) const noexcept
        {
            uint32_t bits;
            std::memcpy(&bits, &magnitude, sizeof(bits));
            const uint32_t range = bits >> rangeShift;
            // Negative magnitudes and NaN stay in slot 0, +inf goes to the top.
            if (range >= infinityRange)
                return bits == infinityBits ? levels - 1 : 0;
            // A range spans far less than a slot, so it holds at most one slot edge.
            const int slot = rangeSlots[range];
            return slot + (magnitude >= edges[slot + 1] ? 1 : 0);
        }
        /** Also for slot L, which reads the top level. */
        float magnitudeOf(int slot) const noexcept { return magnitudes[slot]; }
    };

    int getNumLevels() const noexcept { return m_levels; }
    Tables tables() const noexcept { return {m_rangeSlots.data(), m_edges.data(), m_magnitudes.data(), m_levels}; }
    int slotOf(float magnitude) const noexcept { return tables().slotOf(magnitude); }
    /** 10^((k - L) / 20) in single precision. */
    float magnitudeOf(int slot) const noexcept { return m_magnitudes[static_cast<size_t>(slot)]; }

private:
    // Positive floats split into ranges by their exponent and top 7 mantissa bits (1/128 octave).
    static constexpr int rangeShift = 16;
    static constexpr uint32_t infinityBits = 0x7f800000u;
    static constexpr uint32_t infinityRange = infinityBits >> rangeShift;

    int m_levels = 0;
    /** m_edges[k]: the smallest magnitude of slot k, for k = 1 .. L - 1; NaN beyond. */
    std::vector<float> m_edges;
    /** The slot of the smallest magnitude of every range. */
    std::vector<uint8_t> m_rangeSlots;
    std::vector<float> m_magnitudes;
};

/** A tagged noise profile as read from a file, a preset or a chain: either a histogram or, in
    the magnitude form, one magnitude frame. */
struct NoiseProfile
{
    static constexpr uint64_t histogramTag = 0xd52517b64ac4d638ull;
    static constexpr uint64_t magnitudeTag = 0xa51c3b3581af4d80ull;

    std::unique_ptr<NoiseHistogram> histogram;
    Signal32 magnitudes;

    /** Reads and checks a whole profile from the stream's position. Throws NoiseProfileError
        with a translated reason for an unknown tag, a magnitude form of another version than 1
        and anything damaged; nothing is allocated from unchecked sizes. */
    static NoiseProfile read(files::InputStream& stream);
    /** The tag and the histogram stream, as a profile file holds them. */
    static void writeHistogram(const NoiseHistogram& histogram, files::OutputStream& stream);
    /** The tag, version 1 and the magnitudes. */
    static void writeMagnitudes(const Signal32& magnitudes, files::OutputStream& stream);
};
} // namespace velmor::audio
