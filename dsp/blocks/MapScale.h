#pragma once

#include "dsp/signal/Signal32.h"

#include <functional>
#include <vector>

namespace velmor
{
/** Resamples vectors of bins (spectra, curves) from one scale to another with a precomputed
    table of weights: output bins that cover several input bins average them, finer ones
    interpolate linearly between the two nearest. */
class MapScale
{
public:
    /** The input bins [first, end) and their weights for one output bin. */
    struct LinearMapEntry
    {
        int first = 0;
        int end = 0;
        std::vector<float> weights;
    };

    virtual ~MapScale() = default;

    /** map takes a normalised output position in [0, 1] and returns the normalised input
        position; an empty map throws std::bad_function_call. */
    void createInterpolationMap(int inputBins, int outputBins, const std::function<double(double)>& map);

    /** Channels of the input x output bins; empty for an input without samples. An input with
        fewer bins than the map was built for throws std::invalid_argument. */
    audio::Signal32 apply(const audio::Signal32& input) const;
    /** The same into output, which keeps its storage when large enough. */
    void apply(const audio::Signal32& input, audio::Signal32& output) const;

    int getInputSize() const noexcept { return m_inputSize; }
    const std::vector<LinearMapEntry>& getEntries() const noexcept { return m_entries; }

private:
    int m_inputSize = 0;
    std::vector<LinearMapEntry> m_entries;
};
} // namespace velmor
