#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "tests/model/content/ContentTestSupport.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace zelvane::test
{
/** A seekable source whose every sample is distinct (its index plus a channel offset); silence
    before 0 and past its length. Counts reads; a hook runs inside each read. */
class IndexReader : public velmor::audio::BaseAudioReader
{
public:
    IndexReader(int channels, double rate, long long length)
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
                block.getWritePointer(c)[i] = value(m_position + i, c);
        m_position += block.getNumSamples();
        return block.getNumSamples();
    }
    static float value(long long index, int channel) { return static_cast<float>(index % 1000000) + 0.25f * channel; }
    float at(long long index, int channel) const
    {
        return index >= 0 && index < m_length ? value(index, channel) : 0.0f;
    }
    void grow(long long length) { m_length = length; }

    std::atomic<int> reads{0};
    std::function<void(int64_t)> onRead;
    int64_t m_position = 0;
};

/** A steady function of time: sample i of channel c is f(i, c). */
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
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const long long index = m_position + i;
                block.getWritePointer(c)[i] = index >= 0 && index < m_length ? m_f(index, c) : 0.0f;
            }
        m_position += block.getNumSamples();
        return block.getNumSamples();
    }

private:
    std::function<float(long long, int)> m_f;
    int64_t m_position = 0;
};
} // namespace zelvane::test
