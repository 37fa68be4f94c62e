#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Divides each frame by the mean RMS of the last L frames (frames not yet seen count as 0).
    The history lives as long as the model: reset keeps it. */
class PreNormLayer : public BaseLayer
{
public:
    /** historyLength > 0. */
    explicit PreNormLayer(int historyLength);
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    Tensor<float> m_history;
    Tensor<float> m_output;
    int m_position = 0;
    int m_historyLength;
};
} // namespace velmor::neural
