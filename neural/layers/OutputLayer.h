#pragma once

#include "neural/layers/BaseLayer.h"

#include <list>

namespace velmor::neural
{
/** The graph's exit: collects the frames that reach it until the owner takes them. */
class OutputLayer : public BaseLayer
{
public:
    OutputLayer() : BaseLayer(LayerType::output) {}

    /** Keeps a copy (shared storage) and returns true. */
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override { m_results.clear(); }

    /** Every collected frame in order as one tensor [frames, width, channels], width and
        channels those of the first; a tensor with no shape when nothing was collected. */
    Tensor<float> getResults();

private:
    std::list<Tensor<float>> m_results;
};
} // namespace velmor::neural
