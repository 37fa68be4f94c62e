#pragma once

// Feeding a processor a signal in blocks the way a chain does, and finding where its output lines
// up with its input: shared by the stream tests of the restoration and neural processors.

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/signal/Signal32.h"

#include <algorithm>
#include <vector>

namespace zelvane::test
{
/** The whole first-channel output of a processor fed the signal in blocks of one size, through
    the many-input form that chains call. */
inline std::vector<float> streamThrough(velmor::audio::BaseAudioProcessor& p, const velmor::audio::Signal32& signal,
                                        int blockSize)
{
    using velmor::audio::Signal32;
    std::vector<float> out;
    std::vector<Signal32> inputs(1);
    std::vector<Signal32> outputs;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, signal.getNumSamples() - start);
        Signal32 block(signal.getNumChannels(), n);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, n, block.getWritePointer(c));
        inputs[0] = block;
        p.process(inputs, outputs, false);
        if (!outputs.empty())
            out.insert(out.end(), outputs[0].getReadPointer(0),
                       outputs[0].getReadPointer(0) + outputs[0].getNumSamples());
    }
    return out;
}

/** The lag (0 … maximumLag − 1) at which the output correlates best with the input's first
    channel over samples 48000 … 80000. */
inline int bestLag(const velmor::audio::Signal32& input, const std::vector<float>& out, int maximumLag)
{
    int best = -1;
    double bestValue = -1.0;
    const float* in = input.getReadPointer(0);
    for (int lag = 0; lag < maximumLag; ++lag)
    {
        double sum = 0.0;
        for (int n = 48000; n < 80000 && n + lag < static_cast<int>(out.size()); ++n)
            sum += static_cast<double>(in[n]) * out[static_cast<size_t>(n + lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}
} // namespace zelvane::test
