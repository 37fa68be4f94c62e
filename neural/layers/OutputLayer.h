#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** The graph's exit: collects the frames that reach it until the owner takes them. Their
    values are copied into storage the layer keeps, so that collecting allocates only when more
    arrives at once than ever before. */
class OutputLayer : public BaseLayer
{
public:
    OutputLayer() : BaseLayer(LayerType::output) {}

    /** Keeps a copy of the values and returns true. */
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override { clearResults(); }
    /** Room for a few frames of this shape. */
    void prepare(int width, int channels, BaseLayer* sender) override;

    /** Every collected frame in order as one tensor [frames, width, channels], width and
        channels those of the first; a tensor with no shape when nothing was collected. Its own
        storage: the results are then cleared. */
    Tensor<float> getResults();
    /** The same joined frames in the layer's storage, valid until the next push or clear. */
    const Tensor<float>& joinResults();
    /** Forgets the collected frames, keeping the storage. */
    void clearResults() noexcept;

private:
    /** The values pushed since the last clear, one after another. */
    Tensor<float> m_collected;
    Tensor<float> m_none;
    /** Whether anything, even a frame of no shape, arrived since the last clear. */
    bool m_any = false;
    long m_used = 0;
    int m_frames = 0;
    int m_width = 0;
    int m_channels = 0;
};
} // namespace velmor::neural
