#pragma once

#include "neural/convolution/ConvolutionSettings.h"
#include "neural/layers/BaseLayer.h"

#include <cstdint>

namespace velmor::neural
{
/** Causal 2-D convolution over the last kt frames and kf frequency positions.

    Output frames come on frame counts offset, offset + stride, ...; other frames only send
    triggerForward on. Output width is the input width divided by the frequency stride; output
    position o is centred on input position o stride + stride - 1, and taps outside the frame
    are skipped. The weights' last tap in time meets the newest frame.
*/
class ConvLayer : public BaseLayer
{
public:
    /** weights [kt, kf, cin, cout], already dilated; bias cout values or empty. */
    ConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvolutionSettings& settings);

    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override;
    void prepare(int width, int channels, BaseLayer* sender) override;

    const Tensor<float>& getWeights() const noexcept { return m_weights; }
    const ConvolutionSettings& getSettings() const noexcept { return m_settings; }

private:
    /** A zeroed history of kt frames of this shape, unless it has that shape already. */
    void ensureHistory(int width, int channels);

    ConvolutionSettings m_settings;
    int64_t m_frameCount = 0;
    Tensor<float> m_weights;
    Tensor<float> m_bias;
    Tensor<float> m_history;
    Tensor<float> m_output;
    int m_kt;
    int m_kf;
    int m_cin;
    int m_cout;
};
} // namespace velmor::neural
