#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Affine map per position and channel: x scale[k][c] + offset[k][c], the same for every frame. */
class FixationLayer : public BaseLayer
{
public:
    /** Both hold width x channels values. */
    FixationLayer(Tensor<float> scale, Tensor<float> offset);
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    Tensor<float> m_scale;
    Tensor<float> m_offset;
    Tensor<float> m_output;
};
} // namespace velmor::neural
