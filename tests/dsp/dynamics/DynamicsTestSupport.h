#pragma once

#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/ComplexSignal32.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace zelvane::test
{
/** Keeps every block it is given, channel by channel. */
class CollectingWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const velmor::audio::Signal32& block) override
    {
        channels.resize(static_cast<size_t>(block.getNumChannels()));
        for (int c = 0; c < block.getNumChannels(); ++c)
            channels[static_cast<size_t>(c)].insert(channels[static_cast<size_t>(c)].end(), block.getReadPointer(c),
                                                    block.getReadPointer(c) + block.getNumSamples());
        return block.getNumSamples();
    }
    std::vector<std::vector<float>> channels;
};

/** Notes the floating-point mode of the thread that hands it a block. */
class ModeWriter : public velmor::audio::BaseAudioWriter
{
public:
    int write(const velmor::audio::Signal32& block) override
    {
        mode = _mm_getcsr();
        return block.getNumSamples();
    }
    unsigned int mode = 0;
};

constexpr unsigned int flushToZeroBits = 0x8040u;

/** Runs one block through the processor on a new thread with flush-to-zero and
    denormals-are-zero off; returns that thread's mode afterwards. */
inline unsigned int processOnThreadWithoutFlushToZero(velmor::audio::BaseAudioProcessor& processor,
                                                      const velmor::audio::Signal32& block)
{
    unsigned int after = 0;
    std::thread thread(
        [&]
        {
            _mm_setcsr(_mm_getcsr() & ~flushToZeroBits);
            processor.process(block, false);
            after = _mm_getcsr();
        });
    thread.join();
    return after;
}

/** One row of a parameter table as the processor describes it. */
struct ParameterRow
{
    int index;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
};

inline void expectParameterRows(const velmor::audio::BaseAudioProcessor& processor,
                                std::initializer_list<ParameterRow> rows)
{
    for (const ParameterRow& r : rows)
    {
        const auto description = processor.getParameterDescription(r.index);
        EXPECT_EQ(description.name, r.name);
        EXPECT_EQ(description.minimum, r.minimum) << r.name;
        EXPECT_EQ(description.maximum, r.maximum) << r.name;
        EXPECT_EQ(description.defaultValue, r.defaultValue) << r.name;
    }
}

/** A saved state with each of the stored values replaced by bad (each value must be found). */
inline std::vector<uint8_t> withStoredValuesReplaced(std::vector<uint8_t> state, std::initializer_list<float> stored,
                                                     float bad)
{
    for (float wanted : stored)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&wanted);
        const auto at = std::search(state.begin(), state.end(), bytes, bytes + sizeof(float));
        EXPECT_NE(at, state.end()) << wanted << " is not in the state";
        if (at != state.end())
            std::memcpy(&*at, &bad, sizeof(float));
    }
    return state;
}

/** The whole signal through the processor in blocks of varying length (seeded), every returned
    block checked to be as long as the one given. */
inline velmor::audio::Signal32 processInBlocks(velmor::audio::BaseAudioProcessor& processor,
                                               const velmor::audio::Signal32& signal, bool bypass = false,
                                               unsigned seed = 1, const velmor::audio::Signal32* sideChain = nullptr)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lengths(1, 700);
    velmor::audio::Signal32 out(signal.getNumChannels(), signal.getNumSamples(), 0.0f);
    for (int start = 0; start < signal.getNumSamples();)
    {
        const int n = std::min(lengths(random), signal.getNumSamples() - start);
        std::vector<velmor::audio::Signal32> inputs{signal.extractSection(start, n)};
        if (sideChain != nullptr)
            inputs.push_back(sideChain->extractSection(start, n));
        std::vector<velmor::audio::Signal32> outputs;
        processor.process(inputs, outputs, bypass);
        EXPECT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].getNumSamples(), n) << "a block comes back with its length";
        if (outputs.size() != 1 || outputs[0].getNumSamples() != n)
            return out;
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy(outputs[0].getReadPointer(c), outputs[0].getReadPointer(c) + n, out.getWritePointer(c) + start);
        start += n;
    }
    return out;
}

/** A steady cosine of the given peak amplitude in every channel. */
inline velmor::audio::Signal32 cosine(int channels, int samples, float amplitude, double frequency, double rate)
{
    velmor::audio::Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = amplitude * static_cast<float>(std::cos(2.0 * M_PI * frequency * i / rate));
    return s;
}

/** The largest magnitude of a channel from a sample on. */
inline float peakFrom(const velmor::audio::Signal32& s, int channel, int from)
{
    float peak = 0.0f;
    for (int i = from; i < s.getNumSamples(); ++i)
        peak = std::max(peak, std::fabs(s.getReadPointer(channel)[i]));
    return peak;
}

/** The index of the largest magnitude of a channel. */
inline int peakIndex(const velmor::audio::Signal32& s, int channel)
{
    const float* p = s.getReadPointer(channel);
    return static_cast<int>(
        std::max_element(p, p + s.getNumSamples(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - p);
}

/** A sine whose amplitude swings between 2 - 2 swing and 2 (6 dB over full scale) at a tremolo
    rate, both on exact bins of a 2^18-point transform at 48 kHz, in both channels; the analysis
    takes the last 2^18 samples. */
struct TremoloSine
{
    static constexpr int analysisLength = 1 << 18;
    static constexpr int settling = 1 << 17; // 2.7 s
    int carrierBin = 5461;                   // 999.9 Hz
    int tremoloBin = 22;                     // 4.03 Hz
    int excludedOrders = 40;
    double swing = 1.0;

    velmor::audio::Signal32 make() const
    {
        const int length = settling + analysisLength;
        velmor::audio::Signal32 s(2, length);
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < length; ++i)
        {
            const double envelope = 2.0 - swing + swing * std::cos(twoPi * tremoloBin * i / analysisLength);
            const auto v = static_cast<float>(envelope * std::sin(twoPi * carrierBin * i / analysisLength));
            s.getWritePointer(0)[i] = v;
            s.getWritePointer(1)[i] = v;
        }
        return s;
    }

    /** The largest spectral line of channel 0 outside the carrier and its tremolo sidebands
        (carrier +- k tremolo, |k| <= 40), in dB under the carrier. Hann-windowed; each excluded line
        takes its two neighbour bins along. */
    double sidebandsDb(const velmor::audio::Signal32& out) const
    {
        velmor::audio::Signal32 x(1, analysisLength);
        const float* p = out.getReadPointer(0) + (out.getNumSamples() - analysisLength);
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < analysisLength; ++i)
            x.getWritePointer(0)[i] = static_cast<float>(p[i] * (0.5 - 0.5 * std::cos(twoPi * i / analysisLength)));
        velmor::audio::FourierTransform transform;
        transform.allocate(analysisLength);
        velmor::audio::ComplexSignal32 spectrum(1, analysisLength / 2 + 1);
        transform.forwardReal(x, spectrum);
        const auto* bins = spectrum.getReadPointer(0);
        const int count = std::min(spectrum.getNumSamples(), analysisLength / 2);
        std::vector<bool> excluded(static_cast<size_t>(count), false);
        for (int k = -excludedOrders; k <= excludedOrders; ++k)
            for (int b = -2; b <= 2; ++b)
            {
                const int at = carrierBin + k * tremoloBin + b;
                if (at >= 0 && at < count)
                    excluded[static_cast<size_t>(at)] = true;
            }
        const double carrier = std::abs(bins[carrierBin]);
        double worst = 0.0;
        for (int i = 1; i < count; ++i)
            if (!excluded[static_cast<size_t>(i)])
                worst = std::max(worst, static_cast<double>(std::abs(bins[i])));
        return 20.0 * std::log10(std::max(worst, 1e-30) / carrier);
    }
};
} // namespace zelvane::test
