#pragma once

#include "neural/convolution/ConvolutionSettings.h"
#include "neural/layers/BaseLayer.h"
#include "neural/tensor/SlotRing.h"

#include <cstdint>

namespace velmor::neural
{
/** The transposed convolution: each input frame spreads over time stride A output frames and
    each input position over frequency stride B output positions. Emitted frames wait in a
    queue, and one goes on per push or triggerForward that reaches the output, so that a model
    pairing it with a time-strided convolution keeps one result per input frame. The first
    time-offset output frames of a stream are never emitted.
*/
class TransposedConvLayer : public BaseLayer
{
public:
    /** weights [kt, kf, cout, cin]; bias cout values or empty. */
    TransposedConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvolutionSettings& settings);

    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override;
    void prepare(int width, int channels, BaseLayer* sender) override;
    void triggerForward() override;
    /** Passes queued frames on until one reaches the output; false when the queue ran dry first. */
    bool forwardFromQueue();

private:
    /** A zeroed accumulator of this output shape, unless it has that shape already. */
    void ensureAccumulator(int outWidth);

    ConvolutionSettings m_settings;
    int64_t m_frameCount = 0;
    Tensor<float> m_weights;
    Tensor<float> m_bias;
    Tensor<float> m_accumulator;
    Tensor<float> m_inputFrame;
    /** Emitted frames waiting to go on, in slots that keep their storage. */
    SlotRing<Tensor<float>> m_queue;
    int m_kt;
    int m_kf;
    int m_cin;
    int m_cout;
};
} // namespace velmor::neural
