#include "neural/layers/OutputLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
bool OutputLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_results.push_back(frames);
    return true;
}

Tensor<float> OutputLayer::getResults()
{
    if (m_results.empty())
        return {};
    int frames = 0;
    for (const auto& result : m_results)
        frames += result.getExtent(0);
    const auto& first = m_results.front();
    Tensor<float> joined({frames, first.getExtent(1), first.getExtent(2)});
    const int capacity = joined.getNumElements();
    int offset = 0;
    for (const auto& result : m_results)
    {
        const int count = std::min(result.getNumElements(), capacity - offset);
        if (count > 0)
            vo::copy(result.getData(), joined.getData() + offset, count);
        offset += std::max(0, count);
    }
    m_results.clear();
    return joined;
}
} // namespace velmor::neural
