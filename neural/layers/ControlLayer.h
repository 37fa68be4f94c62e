#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Steered by its owner between pushes: y = (negate ? -x : x) + offset + control[k]. */
class ControlLayer : public BaseLayer
{
public:
    explicit ControlLayer(bool negate = false) : BaseLayer(LayerType::control), m_negate(negate) {}
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

    bool m_negate;
    float m_offset = 0.0f;
    /** One value per frequency position, or empty for none. */
    Tensor<float> m_control;

private:
    Tensor<float> m_output;
};
} // namespace velmor::neural
