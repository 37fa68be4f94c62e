/*
 * Walks the graph depth first: the default prepare and push hand each successor this layer as
 * sender, so that a layer with several inputs can tell them apart.
 */
#include "neural/layers/BaseLayer.h"

namespace velmor::neural
{
void BaseLayer::triggerForward()
{
    for (auto* successor : m_successors)
        successor->triggerForward();
}

void BaseLayer::prepare(int width, int channels, BaseLayer*)
{
    prepareSuccessors(width, channels);
}

void BaseLayer::prepareSuccessors(int width, int channels)
{
    for (auto* successor : m_successors)
        successor->prepare(width, channels, this);
}

void BaseLayer::prepareFrame(Tensor<float>& frame, int width, int channels)
{
    frame.ensureShape({1, width, channels});
    frame.ensureUnique();
}

bool BaseLayer::pushToSuccessors(const Tensor<float>& frames)
{
    bool reached = false;
    // push stands left of the ||, so an earlier true does not skip later successors.
    for (auto* successor : m_successors)
        reached = successor->push(frames, this) || reached;
    return reached;
}
} // namespace velmor::neural
