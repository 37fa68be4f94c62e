#pragma once

#include "dsp/signal/NumberFormat.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor::audio
{
class Signal32;

/** Converts one channel of interleaved stored samples to floats and back.

    stride is the distance between consecutive samples of the channel in stored samples (the
    channel count for interleaved data); the caller advances the buffer by channel * bytes per
    sample. Integer formats are clamped and rounded to nearest (ties to even) on writing; the
    float formats pass every value through.
*/
class NumberFormatConversion
{
public:
    using Reader = void (*)(const void* source, float* destination, int count, int stride);
    using Writer = void (*)(const float* source, void* destination, int count, int stride);

    NumberFormatConversion() = default;

    /** Installs the converters; a value outside the enumeration leaves them and sets the bytes
        per sample to 0. */
    void setFormat(NumberFormat format, bool bigEndian);

    NumberFormat getFormat() const noexcept { return m_format; }
    bool isBigEndian() const noexcept { return m_bigEndian; }
    int getBytesPerSample() const noexcept { return m_bytesPerSample; }

    /** destination[i] = the stored sample at index i * stride; throws std::logic_error before
        setFormat. */
    void read(const void* source, float* destination, int count, int stride) const;
    /** Stores source[i] at index i * stride of destination. */
    void write(const float* source, void* destination, int count, int stride) const;
    /** Stores every channel of block interleaved: sample i of channel c at index
        i * channels + c of destination, exactly as write does it channel by channel. */
    void writeInterleaved(const Signal32& block, void* destination) const;
    /** The same for count samples of each channel from start on. */
    void writeInterleaved(const Signal32& block, int start, int count, void* destination) const;
    /** Reads count interleaved frames of the block's channel count from source into the first
        count samples of each channel, exactly as read does it channel by channel. */
    void readInterleaved(const void* source, Signal32& block, int count) const;

    /** The formats offered to the user, with their translated labels; never signed 8-bit. */
    static std::vector<std::pair<NumberFormat, std::string>> getNumberFormatChoices();

private:
    NumberFormat m_format = NumberFormat::signed16;
    bool m_bigEndian = false;
    int m_bytesPerSample = 0;
    Reader m_reader = nullptr;
    Writer m_writer = nullptr;
};
} // namespace velmor::audio
