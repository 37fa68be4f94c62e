#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
void BaseLayer::triggerForward()
{
    for (auto* successor : m_successors)
        successor->triggerForward();
}

bool BaseLayer::pushToSuccessors(const Tensor<float>& frames)
{
    bool reached = false;
    for (auto* successor : m_successors)
        reached = successor->push(frames, this) || reached;
    return reached;
}
} // namespace velmor::neural
