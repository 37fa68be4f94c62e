/*
 * Checks that storage is kept and handed out again after a container has been emptied, first for
 * the ring of slots and then for the output layer that joins frames. Both tests keep a raw data
 * pointer, empty the container, refill it and compare pointers, so a refill has to fit the
 * capacity left by the first use.
 */
#include "neural/tensor/SlotRing.h"
#include "neural/layers/OutputLayer.h"
#include "neural/tensor/Tensor.h"

#include <gtest/gtest.h>

#include <vector>

using velmor::neural::OutputLayer;
using velmor::neural::SlotRing;
using velmor::neural::Tensor;

// Order survives wrapping and growing; a popped slot comes back with its storage.
TEST(SlotRing, KeepsOrderThroughWrapAndGrowthAndReusesSlots)
{
    SlotRing<std::vector<int>> ring;
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 40; ++round)
    {
        // Pushes outrun pops: the ring wraps and grows several times.
        for (int i = 0; i < 3; ++i)
            ring.pushBack().assign(1, next++);
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_EQ(ring.front().at(0), expected++);
            ring.popFront();
        }
    }
    // 40 rounds push 120 values and pop 80, so expected stands at 80 and the ring holds 80 to 119,
    // indexed from the front.
    EXPECT_EQ(ring.size(), 40u);
    for (size_t i = 0; i < ring.size(); ++i)
        EXPECT_EQ(ring[i].at(0), expected + static_cast<int>(i));

    SlotRing<Tensor<float>> tensors;
    tensors.reserve(2);
    tensors.pushBack().ensureShape({1, 8, 2});
    const float* storage = tensors.front().getData();
    tensors.popFront();
    // With two slots reserved, this push takes the other slot; the next one wraps round to the
    // slot just popped.
    tensors.pushBack();
    Tensor<float>& again = tensors.pushBack();
    again.ensureShape({1, 8, 2});
    EXPECT_EQ(again.getData(), storage);
}

// The joined results take the first frame's shape; a narrower later frame leaves zeros.
TEST(OutputLayer, JoinsInStorageItKeeps)
{
    OutputLayer output;
    output.prepare(4, 1, nullptr);
    Tensor<float> wide({1, 4, 1});
    Tensor<float> narrow({1, 2, 1});
    for (int i = 0; i < 4; ++i)
        wide.getData()[i] = static_cast<float>(i + 1);
    narrow.getData()[0] = 9.0f;
    narrow.getData()[1] = 8.0f;
    output.push(wide, nullptr);
    output.push(narrow, nullptr);
    const Tensor<float>& joined = output.joinResults();
    ASSERT_EQ(joined.getShape(), (std::vector<int>{2, 4, 1}));
    // The narrow frame fills only half of its row of four, so 9, 8 is followed by two zeros.
    EXPECT_EQ(std::vector<float>(joined.getData(), joined.getData() + 8), (std::vector<float>{1, 2, 3, 4, 9, 8, 0, 0}));
    EXPECT_FALSE(joined.sharesStorageWith(wide));
    const float* storage = joined.getData();
    output.clearResults();
    // Clearing leaves a result of rank 0 but does not give up the buffer, as the pointer
    // comparison below shows.
    EXPECT_EQ(output.joinResults().getRank(), 0);
    output.push(wide, nullptr);
    EXPECT_EQ(output.joinResults().getData(), storage);
}
