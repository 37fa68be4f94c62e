/*
 * Converts vectors of bins to another scale in two stages. createInterpolationMap evaluates the
 * mapping function once per bin edge and stores a short run of weights for each output bin; apply
 * then needs only one dot product per output bin and channel, so one map serves many inputs.
 */
#include "dsp/blocks/MapScale.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>
#include <stdexcept>

namespace velmor
{
void MapScale::createInterpolationMap(int inputBins, int outputBins, const std::function<double(double)>& map)
{
    if (!map)
        throw std::bad_function_call();

    const int n = inputBins;
    m_inputSize = n;
    m_entries.assign(static_cast<size_t>(std::max(outputBins, 0)), LinearMapEntry{});

    for (int i = 0; i < outputBins; ++i)
    {
        LinearMapEntry& entry = m_entries[static_cast<size_t>(i)];
        const double d = map(static_cast<double>(i) / outputBins) * n;
        int b = static_cast<int>(d);
        int t = static_cast<int>(map(static_cast<double>(i + 1) / outputBins) * n);

        // A bin wholly outside the input keeps its default entry, whose range is empty, so apply
        // reads no input for it.
        if (t < 0 || b >= n)
            continue;

        if (t - b > 1)
        {
            // Coarser than the input: average the covered bins (never the last one).
            b = std::max(b, 0);
            t = t < n ? t : n - 1;
            // An output bin from 10.6 to 14.2 gives b = 10 and t = 14: bins 10 to 13 get a weight
            // of 1/4 each.
            entry.first = b;
            entry.end = std::max(t, b);
            entry.weights.assign(static_cast<size_t>(entry.end - b), 1.0f / static_cast<float>(t - b));
        }
        else if (t >= n - 1)
        {
            // The last bin stands alone because interpolation also needs bin b + 1. With a rising
            // map b is at most t, so the branches below stay inside the input.
            entry.first = n - 1;
            entry.end = n;
            entry.weights = {1.0f};
        }
        else if (d <= 0.0)
        {
            entry.first = 0;
            entry.end = 1;
            entry.weights = {1.0f};
        }
        else
        {
            // The fraction of d is the share of the upper bin: d = 3.25 takes 0.75 of bin 3 and
            // 0.25 of bin 4.
            const float c = static_cast<float>(std::min(d, static_cast<double>(n)) - b);
            entry.first = b;
            entry.end = b + 2;
            entry.weights = {1.0f - c, c};
        }
    }
}

audio::Signal32 MapScale::apply(const audio::Signal32& input) const
{
    if (input.isEmpty())
        return audio::Signal32::empty;
    // The entries index input bins up to the size the map was built for.
    if (input.getNumSamples() < m_inputSize)
        throw std::invalid_argument("The input has fewer bins than the map was built for.");

    audio::Signal32 output;
    apply(input, output);
    return output;
}

void MapScale::apply(const audio::Signal32& input, audio::Signal32& output) const
{
    // An empty input throws here if the map was built for one bin or more, whereas the returning
    // form gives the empty signal.
    if (input.getNumSamples() < m_inputSize)
        throw std::invalid_argument("The input has fewer bins than the map was built for.");
    const int outputBins = static_cast<int>(m_entries.size());
    output.ensureDimensions(input.getNumChannels(), outputBins);
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* in = input.getReadPointer(c);
        float* out = output.getWritePointer(c);
        for (int k = 0; k < outputBins; ++k)
        {
            const LinearMapEntry& entry = m_entries[static_cast<size_t>(k)];
            out[k] = vo::dotProduct(entry.weights.data(), in + entry.first, entry.end - entry.first);
        }
    }
}
} // namespace velmor
