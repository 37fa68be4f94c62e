#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** Base of the element-wise layers: the output has the input's shape. */
class ActivationLayer : public BaseLayer
{
public:
    using BaseLayer::BaseLayer;
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void prepare(int width, int channels, BaseLayer* sender) override;

protected:
    /** Writes n outputs for n inputs. */
    virtual void compute(const float* x, float* y, int n) = 0;

    Tensor<float> m_output;
    Tensor<float> m_scratch;
};

/** max(x, 0). */
class ReLULayer : public ActivationLayer
{
public:
    ReLULayer() : ActivationLayer(LayerType::relu) {}

protected:
    void compute(const float* x, float* y, int n) override;
};

/** max(x, 0) + slope min(x, 0). */
class LeakyReLULayer : public ActivationLayer
{
public:
    explicit LeakyReLULayer(float slope) : ActivationLayer(LayerType::leakyRelu), m_slope(slope) {}

protected:
    void compute(const float* x, float* y, int n) override;

private:
    float m_slope;
};

/** max(x, 0) + exp(min(x, 0)) - 1. */
class ELULayer : public ActivationLayer
{
public:
    ELULayer() : ActivationLayer(LayerType::elu) {}

protected:
    void compute(const float* x, float* y, int n) override;
};

/** The logistic function of x clamped to [-10, 10]. */
class SigmoidLayer : public ActivationLayer
{
public:
    SigmoidLayer() : ActivationLayer(LayerType::sigmoid) {}

protected:
    void compute(const float* x, float* y, int n) override;
};

/** ln(max(x, 0.001)). */
class LogLayer : public ActivationLayer
{
public:
    LogLayer() : ActivationLayer(LayerType::log) {}

protected:
    void compute(const float* x, float* y, int n) override;
};
} // namespace velmor::neural
