/*
 * Applies a function to each value of a frame and passes the result on in the same shape. push
 * sizes m_output and calls the subclass's compute, which may use m_scratch for intermediate
 * values.
 */
#include "neural/layers/ActivationLayers.h"

#include "dsp/signal/VectorOperations.h"

namespace velmor::neural
{

void ActivationLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    // Only some layers use the scratch: sized for all, it is a frame's worth of floats.
    m_scratch.ensureShape({width * channels});
    m_scratch.ensureUnique();
    prepareSuccessors(width, channels);
}

bool ActivationLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    const int n = frames.getNumElements();
    // An empty tensor skips compute but is still passed on.
    if (n > 0)
        compute(frames.getData(), m_output.getData(), n);
    return pushToSuccessors(m_output);
}

void ReLULayer::compute(const float* x, float* y, int n)
{
    vo::lowerBound(x, y, 0.0f, n);
}

// Adds max(x, 0) and slope * min(x, 0). As x is read again after y is written, the two must not
// overlap.
void LeakyReLULayer::compute(const float* x, float* y, int n)
{
    m_scratch.ensureShape({n});
    m_scratch.ensureUnique();
    vo::lowerBound(x, y, 0.0f, n);
    vo::upperBound(x, m_scratch.getData(), 0.0f, n);
    vo::constantMultiplyAndAdd(m_scratch.getData(), m_slope, y, n);
}

// Computes exp(min(x, 0)) - 1 + max(x, 0): 2 gives 0 + 2, and -1 gives about -0.632.
void ELULayer::compute(const float* x, float* y, int n)
{
    m_scratch.ensureShape({n});
    m_scratch.ensureUnique();
    float* s = m_scratch.getData();
    vo::upperBound(x, y, 0.0f, n);
    vo::exp(y, s, n);
    vo::constantAdd(s, -1.0f, y, n);
    vo::lowerBound(x, s, 0.0f, n);
    vo::add(s, y, y, n);
}

void SigmoidLayer::compute(const float* x, float* y, int n)
{
    m_scratch.ensureShape({n});
    m_scratch.ensureUnique();
    float* s = m_scratch.getData();
    // Inputs beyond 10 either way give the same result as the bound, which keeps the exponential
    // finite.
    vo::bound(x, y, -10.0f, 10.0f, n);
    vo::exp(y, s, n);
    vo::constantAdd(s, 1.0f, y, n);
    vo::divide(y, s, y, n);
}

void LogLayer::compute(const float* x, float* y, int n)
{
    // The floor keeps zero and negative input out of the logarithm; they give ln(0.001), about
    // -6.91.
    vo::lowerBound(x, y, 0.001f, n);
    vo::ln(y, y, n);
}
} // namespace velmor::neural
