#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Mixes along frequency, separately per channel: y[h][c] = sum over k of x[k][c] w[h][k][c]. */
class DenseLayer : public BaseLayer
{
public:
    /** weights [H, H, C]; the two stored bytes take no part in the arithmetic. */
    DenseLayer(int firstStoredByte, int secondStoredByte, Tensor<float> weights);
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    [[maybe_unused]] int m_firstStoredByte;
    [[maybe_unused]] int m_secondStoredByte;
    Tensor<float> m_weights;
    Tensor<float> m_output;
};
} // namespace velmor::neural
