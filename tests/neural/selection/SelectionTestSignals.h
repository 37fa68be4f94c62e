/*
 * Builds formats, signals and selections for tests, and measures what a processor makes of them. A
 * sum of sinusoids is streamed through a processor in uneven blocks, and the amplitude of one
 * component is then read back from the joined output by projection. The helpers keep no state
 * between calls, so whatever history there is lives in the processor that is passed in.
 */
#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "neural/selection/TimeFrequencyGeometry.h"
#include "tests/support/TestSignals.h"

#include <cmath>
#include <random>
#include <vector>

namespace zelvane::test
{
inline velmor::audio::AudioFormat makeFormat(int channels, double sampleRate)
{
    velmor::audio::AudioFormat format;
    format.createDefaultChannelMapping(channels);
    format.setSampleRate(sampleRate);
    return format;
}

/** Sum of sinusoids (frequency Hz, amplitude) per channel, channel c shifted in phase by c. */
inline velmor::audio::Signal32 sinusoids(int channels, int samples, double sampleRate,
                                         const std::vector<std::pair<double, double>>& components)
{
    velmor::audio::Signal32 s(channels, samples, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            for (const auto& [f, a] : components)
                v += a * std::sin(2.0 * M_PI * f * i / sampleRate + c);
            s.getWritePointer(c)[i] = static_cast<float>(v);
        }
    return s;
}

/** Streams the input through in blocks of varying size and concatenates what comes out. */
inline velmor::audio::Signal32 stream(velmor::audio::BaseAudioProcessor& processor,
                                      const velmor::audio::Signal32& input)
{
    // The uneven lengths, a single sample among them, put the block borders at irregular places.
    // An input of 1100 samples goes through as 1000, 37 and 63.
    const int sizes[] = {1000, 37, 4096, 512, 1, 2500};
    std::vector<std::vector<float>> out(static_cast<size_t>(input.getNumChannels()));
    int position = 0;
    for (int b = 0; position < input.getNumSamples(); ++b)
    {
        const int n = std::min(sizes[b % 6], input.getNumSamples() - position);
        const auto block = processor.process(input.extractSection(position, n), false);
        position += n;
        for (int c = 0; c < block.getNumChannels() && c < input.getNumChannels(); ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), block.getReadPointer(c),
                                               block.getReadPointer(c) + block.getNumSamples());
    }
    // The length comes from the output, so a processor that holds samples back gives a result
    // shorter than the input. The input needs at least one channel, because out[0] is read.
    velmor::audio::Signal32 result(input.getNumChannels(), static_cast<int>(out[0].size()));
    for (int c = 0; c < input.getNumChannels(); ++c)
        std::copy(out[static_cast<size_t>(c)].begin(), out[static_cast<size_t>(c)].end(), result.getWritePointer(c));
    return result;
}

/** Amplitude of the sinusoid at frequency f in channel c over [first, end), by projection. */
inline double amplitudeAt(const velmor::audio::Signal32& s, int c, double f, double sampleRate, int first, int end)
{
    double re = 0.0, im = 0.0;
    for (int i = first; i < end; ++i)
    {
        re += s.getReadPointer(c)[i] * std::cos(2.0 * M_PI * f * i / sampleRate);
        im += s.getReadPointer(c)[i] * std::sin(2.0 * M_PI * f * i / sampleRate);
    }
    // For f between 0 and half the rate, a sinusoid of amplitude A over N samples gives the pair
    // (re, im) the length A * N / 2 whatever its phase, hence the factor 2 / N. That is exact when
    // the range holds whole periods; otherwise some leakage remains.
    return 2.0 * std::sqrt(re * re + im * im) / (end - first);
}

inline velmor::audio::TimeFrequencyGeometry selectionRectangle(long long t0, float f0, long long t1, float f1)
{
    velmor::audio::TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.closePath();
    return g;
}
} // namespace zelvane::test
