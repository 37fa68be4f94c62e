// The vector kernels against JUCE's FloatVectorOperations on rows of 4096 samples.
#include "dsp/signal/VectorOperations.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <random>

namespace vo = velmor::vo;
using juce::FloatVectorOperations;

namespace
{
constexpr int rowLength = 4096;

struct AlignedRow
{
    // The deleter has to be freeAligned, the counterpart of allocateAligned; the default delete
    // would not match how the memory was obtained.
    AlignedRow() : data(static_cast<float*>(vo::allocateAligned(rowLength * sizeof(float))), vo::freeAligned)
    {
        // Static, so successive rows continue one sequence and hold different values; the fixed
        // seed repeats that sequence in each run of the program.
        static std::mt19937 random(1);
        // Inputs stay positive and clear of zero and denormals, whose arithmetic can run at a
        // different speed.
        std::uniform_real_distribution<float> values(0.1f, 1.0f);
        for (int i = 0; i < rowLength; ++i)
            data.get()[i] = values(random);
    }
    float* get() const { return data.get(); }
    std::unique_ptr<float, void (*)(void*)> data;
};

struct Rows
{
    // Built in this order, each drawing the next stretch of the random sequence. dst needs real
    // values too, for the kernel that adds into it.
    AlignedRow a, b, dst;
};

// Each benchmark passes its own lambda type and so gets its own instantiation, where the kernel
// call can be inlined. The rows are built before the timed loop.
template <typename Kernel> void runKernel(benchmark::State& state, Kernel kernel)
{
    Rows rows;
    for (auto _ : state)
    {
        kernel(rows);
        // Exposing dst's address and then clobbering memory makes the compiler treat the writes of
        // each pass as observed, so it cannot drop or merge passes.
        benchmark::DoNotOptimize(rows.dst.get());
        benchmark::ClobberMemory();
    }
    // Items are samples: 1000 iterations count as 4,096,000.
    state.SetItemsProcessed(state.iterations() * rowLength);
}

// One name gives two registered benchmarks: add becomes BM_vo_add and BM_juce_add. The expressions
// land in lambdas without captures, so they reach only r and namespace-scope names, and their
// commas must sit inside parentheses or the preprocessor would split them.
#define VELMOR_KERNEL_PAIR(name, ours, juces)                                                                          \
    void BM_vo_##name(benchmark::State& state)                                                                         \
    {                                                                                                                  \
        runKernel(state, [](Rows& r) { ours; });                                                                       \
    }                                                                                                                  \
    void BM_juce_##name(benchmark::State& state)                                                                       \
    {                                                                                                                  \
        runKernel(state, [](Rows& r) { juces; });                                                                      \
    }                                                                                                                  \
    BENCHMARK(BM_vo_##name);                                                                                           \
    BENCHMARK(BM_juce_##name);

// Takes the results of calcMax and calcMin, which return a number instead of filling dst.
float sink = 0.0f;

// JUCE takes dst first, the vo kernels after the source; subtract also swaps a and b between the
// two. JUCE's addWithMultiply accumulates into dst on each pass: with 1e-9 the product stays below
// half the float spacing near 0.1 (about 3.7e-9), so it rounds away and dst does not drift. The
// clip limits 0.2 and 0.8 lie inside the input range, so both take effect.
VELMOR_KERNEL_PAIR(add, vo::add(r.a.get(), r.b.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::add(r.dst.get(), r.a.get(), r.b.get(), rowLength))
VELMOR_KERNEL_PAIR(subtract, vo::subtract(r.b.get(), r.a.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::subtract(r.dst.get(), r.a.get(), r.b.get(), rowLength))
VELMOR_KERNEL_PAIR(multiply, vo::multiply(r.a.get(), r.b.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::multiply(r.dst.get(), r.a.get(), r.b.get(), rowLength))
VELMOR_KERNEL_PAIR(min, vo::min(r.a.get(), r.b.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::min(r.dst.get(), r.a.get(), r.b.get(), rowLength))
VELMOR_KERNEL_PAIR(max, vo::max(r.a.get(), r.b.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::max(r.dst.get(), r.a.get(), r.b.get(), rowLength))
VELMOR_KERNEL_PAIR(constantAdd, vo::constantAdd(r.a.get(), 0.5f, r.dst.get(), rowLength),
                   FloatVectorOperations::add(r.dst.get(), r.a.get(), 0.5f, rowLength))
VELMOR_KERNEL_PAIR(constantMultiply, vo::constantMultiply(r.a.get(), 0.5f, r.dst.get(), rowLength),
                   FloatVectorOperations::multiply(r.dst.get(), r.a.get(), 0.5f, rowLength))
VELMOR_KERNEL_PAIR(constantMultiplyAndAdd, vo::constantMultiplyAndAdd(r.a.get(), 1e-9f, r.dst.get(), rowLength),
                   FloatVectorOperations::addWithMultiply(r.dst.get(), r.a.get(), 1e-9f, rowLength))
VELMOR_KERNEL_PAIR(abs, vo::abs(r.a.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::abs(r.dst.get(), r.a.get(), rowLength))
VELMOR_KERNEL_PAIR(bound, vo::bound(r.a.get(), r.dst.get(), 0.2f, 0.8f, rowLength),
                   FloatVectorOperations::clip(r.dst.get(), r.a.get(), 0.2f, 0.8f, rowLength))
VELMOR_KERNEL_PAIR(setToValue, vo::setToValue(0.25f, r.dst.get(), rowLength),
                   FloatVectorOperations::fill(r.dst.get(), 0.25f, rowLength))
VELMOR_KERNEL_PAIR(copy, vo::copy(r.a.get(), r.dst.get(), rowLength),
                   FloatVectorOperations::copy(r.dst.get(), r.a.get(), rowLength))
VELMOR_KERNEL_PAIR(calcMax, sink += vo::calcMax(r.a.get(), rowLength),
                   sink += FloatVectorOperations::findMaximum(r.a.get(), rowLength))
VELMOR_KERNEL_PAIR(calcMin, sink += vo::calcMin(r.a.get(), rowLength),
                   sink += FloatVectorOperations::findMinimum(r.a.get(), rowLength))
} // namespace
