#pragma once

namespace velmor::neural
{
/** The stride, dilation and offset fields that both convolution records carry. */
struct ConvolutionSettings
{
    int timeStride = 1;
    int frequencyStride = 1;
    int timeDilation = 1;
    int frequencyDilation = 1;
    /** First frame count that produces an output. */
    int timeOffset = 0;
};
} // namespace velmor::neural
