#pragma once

#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
/** A time filter over the last nt frames followed by a frequency filter of nf taps, both
    shared by all channels. timeKernel[nt - 1] weights the newest frame; the first
    (nt + 1) / 2 - 1 frames of a stream produce nothing. */
class SeparableChannelConvLayer : public BaseLayer
{
public:
    /** Each kernel's first extent is its tap count (at least 1). */
    SeparableChannelConvLayer(Tensor<float> timeKernel, Tensor<float> frequencyKernel);

    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override;
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    /** A zeroed history of nt frames of this shape, unless it has that shape already. */
    void ensureHistory(int width, int channels);

    Tensor<float> m_timeKernel;
    Tensor<float> m_frequencyKernel;
    Tensor<float> m_output;
    Tensor<float> m_history;
    Tensor<float> m_filtered;
    int m_frameCount = 0;
    int m_timeTaps;
    int m_frequencyTaps;
};
} // namespace velmor::neural
