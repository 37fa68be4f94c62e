/*
 * Multiplies the input by 1 or -1 in bulk, then adds the offset, together with one control value
 * per width position when the control vector holds any.
 */
#include "neural/layers/ControlLayer.h"

#include "dsp/signal/VectorOperations.h"

#include <algorithm>

namespace velmor::neural
{
void ControlLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareFrame(m_output, width, channels);
    prepareSuccessors(width, channels);
}

bool ControlLayer::push(const Tensor<float>& frames, BaseLayer*)
{
    m_output.ensureShape(frames.getShape());
    m_output.ensureUnique();
    const int n = frames.getNumElements();
    float* y = m_output.getData();
    if (n > 0)
        vo::constantMultiply(frames.getData(), m_negate ? -1.0f : 1.0f, y, n);
    const int width = frames.getExtent(1);
    const int channels = frames.getExtent(2);
    // Control values past the frame width are ignored. With width 4, controls {1, 2} and offset
    // 0.5, the four positions get 1.5, 2.5, 0.5 and 0.5 on all their channels.
    const int controls = std::min(width, m_control.getNumElements());
    if (m_control.getNumElements() > 0 && m_control.hasStorage())
    {
        for (int f = 0; f < frames.getExtent(0); ++f)
            for (int k = 0; k < width; ++k)
            {
                // Positions beyond a short control vector get the offset alone.
                const float add = m_offset + (k < controls ? m_control.getData()[k] : 0.0f);
                float* row = y + (static_cast<long>(f) * width + k) * channels;
                for (int c = 0; c < channels; ++c)
                    row[c] += add;
            }
    }
    else if (n > 0)
    {
        // Without controls the offset is uniform, so one bulk add does.
        vo::constantAdd(y, m_offset, y, n);
    }
    return pushToSuccessors(m_output);
}
} // namespace velmor::neural
