#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Per-channel affine map: x scale[c] + offset[c]. */
class NormLayer : public BaseLayer
{
public:
    /** Both vectors hold one value per channel. */
    NormLayer(Tensor<float> offset, Tensor<float> scale);
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    Tensor<float> m_offset;
    Tensor<float> m_scale;
    Tensor<float> m_output;
};
} // namespace velmor::neural
