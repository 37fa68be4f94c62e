#pragma once

#include "neural/layers/BaseLayer.h"
#include "neural/tensor/SlotRing.h"

#include <list>

namespace velmor::neural
{
/** Joins inputs that arrive separately along the channel axis: as soon as every input has a
    frame waiting it emits as many frames as the shortest queue holds, the inputs' channels side
    by side in input order. */
class ConcatLayer : public BaseLayer
{
public:
    struct InputQueue
    {
        /** Single frames [1, width, channels], oldest first, in slots that keep their storage. */
        SlotRing<Tensor<float>> frames;
        BaseLayer* source = nullptr;
        /** The frame shape prepare was told for this input; width -1 until then. */
        int width = -1;
        int channels = 0;
    };

    ConcatLayer() : BaseLayer(LayerType::concat) {}

    /** Appends a queue for frames from source; the model also makes this a successor of source. */
    void addInput(BaseLayer* source);
    /** Frames from a layer that is not an input are dropped. */
    bool push(const Tensor<float>& frames, BaseLayer* sender) override;
    void reset() override;
    /** Passes the joined shape on once every input has told its own. */
    void prepare(int width, int channels, BaseLayer* sender) override;

private:
    std::list<InputQueue> m_inputs;
    Tensor<float> m_output;
};
} // namespace velmor::neural
