/*
 * Checks the simple layers on tiny frames whose results can be worked out by hand. Tensors are
 * laid out as frames, width, channels, with channels varying fastest, and the helper through()
 * pushes one into a layer and reads the answer from an OutputLayer behind it. The result of push
 * matters as much as the values: it is true once a frame has reached an output, and false when
 * there is no successor or a join still waits.
 */
#include "neural/layers/ActivationLayers.h"
#include "neural/layers/ConcatLayer.h"
#include "neural/layers/ControlLayer.h"
#include "neural/layers/DenseLayer.h"
#include "neural/layers/NormLayer.h"
#include "neural/layers/OutputLayer.h"
#include "neural/layers/PreNormLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace velmor::neural;

namespace
{
// Fills from the front without a bound of its own, so there must be no more values than the shape
// holds.
Tensor<float> frame(std::vector<int> shape, const std::vector<float>& values)
{
    Tensor<float> t(shape);
    for (size_t i = 0; i < values.size(); ++i)
        t.getData()[i] = values[i];
    return t;
}

std::vector<float> valuesOf(const Tensor<float>& t)
{
    return std::vector<float>(t.getData(), t.getData() + t.getNumElements());
}

/** Pushes one frame through a layer into an output layer and returns what arrived. */
std::vector<float> through(BaseLayer& layer, const Tensor<float>& input)
{
    OutputLayer output;
    // The layer keeps plain pointers to its successors, and the output of an earlier call is gone
    // by now.
    layer.getSuccessors().clear();
    layer.addSuccessor(&output);
    EXPECT_TRUE(layer.push(input, nullptr));
    return valuesOf(output.getResults());
}
} // namespace

TEST(Layers, ActivationsMapTheirEdgeValues)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<BaseLayer>()> make;
        std::vector<float> in;
        std::vector<float> out;
    };
    // The inputs sit on the limits: sigmoid treats 20 like 10, and log raises zero, negatives and
    // 0.0005 to 0.001 before taking the logarithm.
    const Case cases[] = {
        {"sigmoid",
         [] { return std::make_unique<SigmoidLayer>(); },
         {20.0f, 10.0f, -20.0f, 0.0f},
         {std::exp(10.0f) / (std::exp(10.0f) + 1.0f), std::exp(10.0f) / (std::exp(10.0f) + 1.0f), 4.539787e-5f, 0.5f}},
        {"log",
         [] { return std::make_unique<LogLayer>(); },
         {0.0f, -3.0f, 0.0005f, 1.0f},
         {std::log(0.001f), std::log(0.001f), std::log(0.001f), 0.0f}},
        {"elu",
         [] { return std::make_unique<ELULayer>(); },
         {-1.0f, 2.0f, 0.0f, -30.0f},
         {std::exp(-1.0f) - 1.0f, 2.0f, 0.0f, -1.0f}},
        {"leaky relu",
         [] { return std::make_unique<LeakyReLULayer>(0.2f); },
         {-5.0f, 5.0f, 0.0f, -1.0f},
         {-1.0f, 5.0f, 0.0f, -0.2f}},
        {"relu", [] { return std::make_unique<ReLULayer>(); }, {-5.0f, 5.0f, 0.0f, -0.0f}, {0.0f, 5.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto layer = c.make();
        const auto out = through(*layer, frame({1, 2, 2}, c.in));
        ASSERT_EQ(out.size(), c.out.size());
        // The tolerance is absolute up to a magnitude of 1 and relative above it, so log(0.001),
        // about -6.9, may be off by 6.9e-6.
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-6f * std::max(1.0f, std::fabs(c.out[i]))) << i;
    }
}

TEST(Layers, ALayerWithoutSuccessorsComputesAndReturnsFalse)
{
    ReLULayer layer;
    EXPECT_FALSE(layer.push(frame({1, 1, 1}, {1.0f}), nullptr));
}

TEST(Layers, NormAndDenseAndControl)
{
    // The second tensor scales each channel and the first is then added: 1 * 2 + 1 = 3 and 2 * 3 -
    // 1 = 5.
    NormLayer norm(frame({2}, {1.0f, -1.0f}), frame({2}, {2.0f, 3.0f}));
    EXPECT_EQ(through(norm, frame({1, 2, 2}, {1, 2, 3, 4})), (std::vector<float>{3, 5, 7, 11}));

    // y[h][c] = sum_k x[k][c] w[h][k][c], width 2, one channel.
    DenseLayer dense(0, 0, frame({2, 2, 1}, {1, 2, 3, 4}));
    // Each output position has its own row of weights: 10 * 1 + 100 * 2 = 210 and 10 * 3 + 100 * 4
    // = 430.
    EXPECT_EQ(through(dense, frame({1, 2, 1}, {10, 100})), (std::vector<float>{210, 430}));

    ControlLayer control(true);
    control.m_offset = 0.5f;
    control.m_control = frame({2}, {1.0f, 2.0f});
    // Each value becomes offset plus control minus input, with one control per width position: 0.5
    // + 1 - 2 = -0.5 and 0.5 + 2 - 4 = -1.5.
    EXPECT_EQ(through(control, frame({1, 2, 2}, {1, 2, 3, 4})), (std::vector<float>{0.5f, -0.5f, -0.5f, -1.5f}));

    // Without the flag the layer passes its input on unchanged.
    ControlLayer plain;
    const auto input = frame({1, 2, 1}, {7, 8});
    OutputLayer output;
    plain.addSuccessor(&output);
    plain.push(input, nullptr);
    const auto result = output.getResults();
    EXPECT_EQ(valuesOf(result), valuesOf(input));
}

TEST(Layers, PreNormScalesByTheMeanRmsOfItsHistory)
{
    PreNormLayer layer(4);
    const auto out = through(layer, frame({1, 2, 1}, {3.0f, 4.0f}));
    // The mean square of 3 and 4 is 12.5. The mean runs over all four history slots, three of them
    // still empty, so it is rms / 4 and dividing by it multiplies by 4 / rms.
    const float rms = std::sqrt(12.5f);
    EXPECT_FLOAT_EQ(out[0], 3.0f * 4.0f / rms);
    EXPECT_FLOAT_EQ(out[1], 4.0f * 4.0f / rms);
    // Silence has a mean of zero and must still give exact zeros, not the NaN of 0 / 0.
    PreNormLayer silent(4);
    EXPECT_EQ(through(silent, frame({1, 2, 1}, {0.0f, 0.0f})), (std::vector<float>{0.0f, 0.0f}));
}

TEST(Layers, ConcatWaitsForEveryInputAndJoinsChannelsInInputOrder)
{
    ReLULayer a;
    ReLULayer b;
    ConcatLayer concat;
    concat.addInput(&a);
    concat.addInput(&b);
    OutputLayer output;
    concat.addSuccessor(&output);

    EXPECT_FALSE(concat.push(frame({1, 1, 2}, {9, 9}), &b));
    // Without the reset, the waiting {9, 9} would be joined to the first frame of a.
    concat.reset();
    EXPECT_FALSE(concat.push(frame({2, 1, 3}, {1, 2, 3, 4, 5, 6}), &a));
    EXPECT_TRUE(concat.push(frame({1, 1, 2}, {7, 8}), &b));
    const auto joined = output.getResults();
    EXPECT_EQ(joined.getShape(), (std::vector<int>{1, 1, 5}));
    EXPECT_EQ(valuesOf(joined), (std::vector<float>{1, 2, 3, 7, 8}));
    // The second frame of a has waited since its push and now meets its partner.
    EXPECT_TRUE(concat.push(frame({1, 1, 2}, {10, 11}), &b));
    EXPECT_EQ(valuesOf(output.getResults()), (std::vector<float>{4, 5, 6, 10, 11}));
    EXPECT_FALSE(concat.push(frame({1, 1, 2}, {0, 0}), nullptr)) << "not an input";
}

TEST(Layers, OutputJoinsItsResultsOnceAndEmpties)
{
    OutputLayer output;
    output.push(frame({1, 5, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), nullptr);
    output.push(frame({1, 5, 2}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), nullptr);
    const auto joined = output.getResults();
    EXPECT_EQ(joined.getShape(), (std::vector<int>{2, 5, 2}));
    // Frames are joined on the first axis, so element 10 is the first value of the second push.
    EXPECT_EQ(joined.getData()[10], 10.0f);
    // Reading hands the results over, so a second read finds nothing.
    EXPECT_EQ(output.getResults().getRank(), 0);
}
