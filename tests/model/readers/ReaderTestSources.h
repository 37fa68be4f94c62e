#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "tests/model/content/ContentTestSupport.h"

#include <atomic>
#include <functional>

namespace zelvane::test
{
/** A seekable source whose sample i of channel c is f(i, c); silence before 0 and past its
    length. Counts its reads; a hook runs inside each read, at the position it reads from. */
class FunctionReader : public velmor::audio::BaseAudioReader
{
public:
    FunctionReader(int channels, double rate, long long length, std::function<float(long long, int)> f)
        : m_f(std::move(f))
    {
        m_format = makeFormat(channels, rate);
        m_length = length;
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int read(velmor::audio::Signal32& block) override
    {
        ++reads;
        if (onRead)
            onRead(m_position);
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.getWritePointer(c)[i] = at(m_position + i, c);
        m_position += block.getNumSamples();
        return block.getNumSamples();
    }
    float at(long long index, int channel) const { return index >= 0 && index < m_length ? m_f(index, channel) : 0.0f; }
    /** The source gets longer, as a recording does while it is made. */
    void grow(long long length) { m_length = length; }

    std::atomic<int> reads{0};
    std::function<void(int64_t)> onRead;

private:
    std::function<float(long long, int)> m_f;
    int64_t m_position = 0;
};

/** Every sample distinct: its index plus a channel offset. */
class IndexReader : public FunctionReader
{
public:
    IndexReader(int channels, double rate, long long length)
        : FunctionReader(channels, rate, length,
                         [](long long i, int c) { return static_cast<float>(i % 1000000) + 0.25f * c; })
    {
    }
};
} // namespace zelvane::test
