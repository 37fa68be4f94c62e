#pragma once

#include "neural/tensor/Tensor.h"

#include <cstdint>
#include <list>

namespace velmor::neural
{
/** Type codes of the layer records in model files; the input layer has none. */
enum class LayerType : int32_t
{
    input = 0,
    output = 1,
    conv = 2,
    transposedConv = 3,
    relu = 4,
    elu = 5,
    sigmoid = 6,
    norm = 7,
    fixation = 8,
    concat = 9,
    control = 10,
    fillMask = 11,
    leakyRelu = 12,
    log = 13,
    dense = 14,
    separableChannelConv = 15,
    preNorm = 16
};

/** One node of a model's graph. Frames ([frames, width, channels]) are pushed in, and each
    layer pushes what it makes on to its successors in the order they joined. The model's
    name map owns the layers; successor links are plain pointers. */
class BaseLayer
{
public:
    explicit BaseLayer(LayerType type) : m_type(type) {}
    virtual ~BaseLayer() = default;
    BaseLayer(const BaseLayer&) = delete;
    BaseLayer& operator=(const BaseLayer&) = delete;

    /** Processes the frames and passes results on; true when a frame reached the model's
        output during the call. sender is the pushing layer, null for the model's own push. */
    virtual bool push(const Tensor<float>& frames, BaseLayer* sender) = 0;
    /** Clears the streaming state. */
    virtual void reset() {}
    /** Sizes the buffers for single frames [1, width, channels] from sender and passes the
        output shape on, so that the first frames allocate nothing. The default passes the
        shape on unchanged. */
    virtual void prepare(int width, int channels, BaseLayer* sender);
    /** Says that a frame went through upstream without an output of its own. */
    virtual void triggerForward();

    void addSuccessor(BaseLayer* layer) { m_successors.push_back(layer); }
    std::list<BaseLayer*>& getSuccessors() noexcept { return m_successors; }
    const std::list<BaseLayer*>& getSuccessors() const noexcept { return m_successors; }
    LayerType getType() const noexcept { return m_type; }

protected:
    /** Pushes to every successor, in order; the OR of their results. */
    bool pushToSuccessors(const Tensor<float>& frames);
    void prepareSuccessors(int width, int channels);
    /** Gives frame the shape [1, width, channels] and storage of its own. */
    static void prepareFrame(Tensor<float>& frame, int width, int channels);

    std::list<BaseLayer*> m_successors;
    LayerType m_type;
};

/** The graph's entry: passes each push on unchanged. */
class InputLayer : public BaseLayer
{
public:
    InputLayer() : BaseLayer(LayerType::input) {}
    bool push(const Tensor<float>& frames, BaseLayer*) override { return pushToSuccessors(frames); }
};

/** Passes each push on unchanged. */
class FillMaskLayer : public BaseLayer
{
public:
    FillMaskLayer() : BaseLayer(LayerType::fillMask) {}
    bool push(const Tensor<float>& frames, BaseLayer*) override { return pushToSuccessors(frames); }
};
} // namespace velmor::neural
