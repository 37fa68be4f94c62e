#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <vector>

namespace velmor::audio
{
/** The dispersion all-pass of the reverberation's wet signal. A new response is crossfaded in
    over one block. Two filters take turns, so that every filter sees each block once and the
    incoming one starts from the same recent input as the outgoing one. */
class Dispersion
{
public:
    Dispersion();

    /** The unit-gain all-pass response (one channel) for a strength in percent at a rate of at
        least 50 Hz: a power of two of at least rate / 25 samples, delaying low frequencies more. */
    static Signal32 design(float percent, double rate);
    /** The same through a transform of the caller's, planned beforehand for designSize(rate), so
        that designing on the processing thread plans nothing. */
    static Signal32 design(float percent, double rate, FourierTransform& transform);
    /** The response length for a rate. */
    static int designSize(double rate);

    /** Installs a response for channels, silencing the history: used on a reset. */
    void setResponse(const Signal32& response, int channels);
    /** The block through the current response; with a new response given, the same block also
        through the new one, crossfaded from the old output to the new over the block (or the new
        output alone when crossfade is false), and the new response becomes the current one. */
    Signal32 process(const Signal32& block, const Signal32& newResponse = Signal32(), bool crossfade = true);
    /** The same on signal in place; without a new response it allocates nothing once it has seen
        a block of this size. */
    void processInPlace(Signal32& signal, const Signal32& newResponse, bool crossfade);

private:
    std::array<FirFilter, 2> m_filters;
    int m_current = 0;
    int m_channels = 0;
    int m_length = 1;
    /** The last length - 1 samples of input, to start the incoming filter from. */
    Signal32 m_recent;
    /** Working storage of processInPlace. */
    std::vector<Signal32> m_outputs;
};
} // namespace velmor::audio
