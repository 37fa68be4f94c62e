/*
 * Swaps one convolution for another in mid-stream by running both on the same blocks until the
 * newcomer's history is full. A stage moves from prepare through offer into the incoming slot,
 * becomes current inside process, and leaves through takeRetired. Nothing here locks, so callers
 * must keep these calls on one object from overlapping.
 */
#include "dsp/reverb/FilterTakeOver.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
FilterTakeOver::Stage::Stage(const Signal32& response) : filter(response), length(response.getNumSamples()) {}

// A single unit sample passes input through unchanged, so there is a current stage from the start.
FilterTakeOver::FilterTakeOver() : m_current(std::make_unique<Stage>(Signal32(1, 1, 1.0f))) {}

FilterTakeOver::~FilterTakeOver() = default;

std::unique_ptr<FilterTakeOver::Stage> FilterTakeOver::prepare(const Signal32& response, int blockSize)
{
    auto stage = std::make_unique<Stage>(response);
    if (blockSize > stage->filter.getMaximumBlockSize())
        stage->filter.setMaximumBlockSize(blockSize);
    if (blockSize > 0)
    {
        stage->filter.processMultiple(Signal32(std::max(response.getNumChannels(), 1), blockSize, 0.0f),
                                      stage->outputs);
        stage->filter.reset();
    }
    return stage;
}

void FilterTakeOver::offer(std::unique_ptr<Stage>& stage)
{
    // Offering null withdraws a pending stage.
    std::swap(m_incoming, stage);
    m_heard = 0;
}

std::unique_ptr<FilterTakeOver::Stage> FilterTakeOver::takeRetired()
{
    return std::move(m_retired);
}

void FilterTakeOver::reset()
{
    m_current->filter.reset();
    if (m_incoming != nullptr)
        m_incoming->filter.reset();
    m_heard = 0;
}

const std::vector<Signal32>& FilterTakeOver::process(const Signal32& block, bool crossfade)
{
    const int n = block.getNumSamples();
    // A stage that has heard a response length gives the whole output of this block.
    const bool takeOver = m_incoming != nullptr && m_heard >= m_incoming->length - 1 && m_retired == nullptr;
    m_current->filter.processMultiple(block, m_current->outputs);
    if (m_incoming == nullptr)
        return m_current->outputs;
    m_incoming->filter.processMultiple(block, m_incoming->outputs);
    m_heard = std::min(m_heard + n, m_incoming->length);
    if (!takeOver)
        return m_current->outputs;
    for (size_t r = 0; r < std::min(m_incoming->outputs.size(), m_current->outputs.size()); ++r)
    {
        Signal32& in = m_incoming->outputs[r];
        const Signal32& out = m_current->outputs[r];
        for (int c = 0; c < std::min(in.getNumChannels(), out.getNumChannels()); ++c)
        {
            float* x = in.getWritePointer(c);
            const float* z = out.getReadPointer(c);
            for (int t = 0; t < n; ++t)
            {
                const float up =
                    crossfade ? 0.5f - 0.5f * std::cos(static_cast<float>(M_PI) * static_cast<float>(t) / n) : 1.0f;
                // Mixing into the incoming stage's own outputs keeps the result with the stage
                // that becomes current below. For n = 4, up is 0, 0.15, 0.5, 0.85.
                x[t] = up * x[t] + (1.0f - up) * z[t];
            }
        }
    }
    m_retired = std::move(m_current);
    m_current = std::move(m_incoming);
    m_heard = 0;
    return m_current->outputs;
}
} // namespace velmor::audio
