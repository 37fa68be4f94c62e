#pragma once

#include "dsp/blocks/FirFilter.h"
#include "dsp/signal/Signal32.h"

#include <memory>
#include <vector>

namespace velmor::audio
{
/** A FIR filter whose response can be replaced while processing without allocating: a stage
    built off the processing thread is offered, hears the stream beside the running filter until
    it has heard a response length, and then takes over with a crossfade over one block. From
    then on its output is what the new response gives on the whole stream. */
class FilterTakeOver
{
public:
    /** A filter with its working storage. */
    struct Stage
    {
        explicit Stage(const Signal32& response);

        FirFilter filter;
        std::vector<Signal32> outputs;
        int length;
    };

    FilterTakeOver();
    ~FilterTakeOver();

    /** A stage that has run over a silent block of blockSize, so that processing blocks of that
        size through it allocates and plans nothing. For the thread that rebuilds. */
    static std::unique_ptr<Stage> prepare(const Signal32& response, int blockSize);

    /** The running filter, for callers that redesign it in place (and may allocate). */
    FirFilter& getFilter() { return m_current->filter; }
    /** Hands in a prepared stage without allocating; one offered before and not in use yet
        comes back in stage. */
    void offer(std::unique_ptr<Stage>& stage);
    /** The stage the last take-over replaced, for release off the processing thread. */
    std::unique_ptr<Stage> takeRetired();
    bool isTakingOver() const { return m_incoming != nullptr; }
    /** Silences the running filter and an offered one. */
    void reset();
    /** The block through the running filter (and an offered one beside it); the outputs stay
        valid until the next call. */
    const std::vector<Signal32>& process(const Signal32& block, bool crossfade = true);

private:
    std::unique_ptr<Stage> m_current;
    std::unique_ptr<Stage> m_incoming;
    std::unique_ptr<Stage> m_retired;
    int m_heard = 0;
};
} // namespace velmor::audio
