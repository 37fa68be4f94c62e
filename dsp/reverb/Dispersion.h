#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/Signal32.h"

#include <array>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** The dispersion all-pass of the reverberation's wet signal. A new response is crossfaded in
    over one block. Two filters take turns, so that every filter sees each block once and the
    incoming one starts from the same recent input as the outgoing one. */
class Dispersion
{
public:
    /** A filter with its working storage, made ready off the processing thread. */
    struct Stage
    {
        Stage(const Signal32& response, int channels);

        FirFilter filter;
        std::vector<Signal32> outputs;
        int length;
    };

    Dispersion();
    ~Dispersion();

    /** The unit-gain all-pass response (one channel) for a strength in percent at a rate of at
        least 50 Hz: a power of two of at least rate / 25 samples, delaying low frequencies more. */
    static Signal32 design(float percent, double rate);
    /** The same through a transform of the caller's, planned beforehand for designSize(rate), so
        that designing on the processing thread plans nothing. */
    static Signal32 design(float percent, double rate, FourierTransform& transform);
    /** The response length for a rate. */
    static int designSize(double rate);

    /** Installs a response for channels, silencing the history: used on a reset. Made ready
        for blocks of blockSize samples when it is known. */
    void setResponse(const Signal32& response, int channels, int blockSize = 0);
    /** The block through the current response; with a new response given, the same block also
        through the new one, crossfaded from the old output to the new over the block (or the new
        output alone when crossfade is false), and the new response becomes the current one. */
    Signal32 process(const Signal32& block, const Signal32& newResponse = Signal32(), bool crossfade = true);
    /** The same on signal in place; without a new response it allocates nothing once it has seen
        a block of this size. A stage handed in through offer is run beside the current one and
        takes over here. */
    void processInPlace(Signal32& signal, const Signal32& newResponse, bool crossfade);

    /** A stage for response and channels that has run over a silent block of blockSize, so that
        processing blocks of that size through it allocates and plans nothing. For the thread
        that rebuilds. */
    static std::unique_ptr<Stage> prepare(const Signal32& response, int channels, int blockSize);
    /** Hands in a prepared stage without allocating: it hears the stream beside the current
        filter until it has heard a response length, and then takes over, crossfaded over one
        block. A stage handed in before and not in use yet comes back in stage. */
    void offer(std::unique_ptr<Stage>& stage);
    /** While the filter is not heard: makes the current filter ready for blocks of blockSize
        (silencing its history) when it was not, so that its first use allocates nothing.
        Allocates only when the block size is new. */
    void prepareIdle(int blockSize);
    /** The stage the last take-over replaced, for release off the processing thread. */
    std::unique_ptr<Stage> takeRetired();
    /** True while an offered stage waits to take over. */
    bool isTakingOver() const { return m_incoming != nullptr; }

private:
    FirFilter& current() { return m_stages[static_cast<size_t>(m_current)]->filter; }

    std::array<std::unique_ptr<Stage>, 2> m_stages;
    int m_current = 0;
    int m_channels = 0;
    int m_length = 1;
    /** The last length - 1 samples of input, to start the incoming filter from. */
    Signal32 m_recent;
    std::unique_ptr<Stage> m_incoming;
    /** Input samples the incoming stage has heard. */
    int m_heard = 0;
    /** The block size the current filter was made ready for. */
    int m_preparedFor = 0;
    std::unique_ptr<Stage> m_retired;
};
} // namespace velmor::audio
