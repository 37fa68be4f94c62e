#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "tests/files/support/FilesTestSupport.h"
#include "tests/support/Gate.h"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace zelvane::test
{
/** Delivers gain × noiseSample(frame, channel) at any position, for ever. It can stop at one
    read until its gate is released, or throw an internal error at one read, and it notes the
    sample storage of every block it fills. */
class NoiseReader : public velmor::audio::BaseAudioReader
{
public:
    explicit NoiseReader(int channels, float gain = 0.5f) : m_gain(gain) { m_format = makeAudioFormat(channels); }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int read(velmor::audio::Signal32& block) override
    {
        fill(block, m_position, m_gain);
        m_position += block.getNumSamples();
        storages.push_back(block.getReadPointer(0));
        const int read = ++reads;
        if (read == throwAtRead)
            throw std::invalid_argument("read past the end of the table");
        if (read == holdAtRead)
            gate.hold();
        return block.getNumSamples();
    }
    static void fill(velmor::audio::Signal32& block, int64_t start, float gain)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            for (int i = 0; i < block.getNumSamples(); ++i)
                out[i] = gain * noiseSample(start + i, c);
        }
    }

    std::atomic<int> reads{0};
    int throwAtRead = 0;
    int holdAtRead = 0;
    Gate gate;
    std::vector<const float*> storages;

private:
    float m_gain;
    int64_t m_position = 0;
};
} // namespace zelvane::test
