// The FFT wrapper against raw measured FFTW plans, and the short-time framework against bare FFTW
// transform pairs on the same frames. Whole-process figures: bench/commands/DspSpeed.cpp.
#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <complex>
#include <random>
#include <vector>

using velmor::audio::AudioFormat;
using velmor::audio::BaseSpectralProcessor;
using velmor::audio::ComplexSignal32;
using velmor::audio::FourierTransform;
using velmor::audio::Signal32;

namespace
{
// The fixed seed gives the wrapper and the bare FFTW benchmark identical noise for the same
// dimensions.
Signal32 noise(int channels, int samples)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}

void BM_FourierTransformPair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 x = noise(1, n);
    // A real signal of n samples has n / 2 + 1 independent bins, from 0 Hz to half the rate: 33
    // for n = 64.
    ComplexSignal32 X(1, n / 2 + 1);
    Signal32 y(1, n);
    FourierTransform fft;
    // Set up before the loop, so that only the transforms are timed, as with the FFTW plans in
    // BM_FftwPair.
    fft.allocate(n);
    for (auto _ : state)
    {
        fft.forwardReal(x, X);
        fft.inverseReal(X, y);
        benchmark::DoNotOptimize(y.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FftwPair(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    float* x = fftwf_alloc_real(static_cast<size_t>(n));
    float* y = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* X = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    const Signal32 source = noise(1, n);
    std::copy(source.getReadPointer(0), source.getReadPointer(0) + n, x);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, x, X, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, X, y, FFTW_MEASURE);
    for (auto _ : state)
    {
        fftwf_execute(forward);
        // The complex-to-real transform may overwrite X, which does no harm because the next
        // forward transform refills it. FFTW does not normalise, so y comes out scaled by n; x is
        // left alone, so values do not grow from one iteration to the next.
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(x);
    fftwf_free(y);
    fftwf_free(X);
}

// Six sizes, each four times the last: 64, 256, 1024, 4096, 16384 and 65536. Both benchmarks need
// the same range to be compared size by size.
BENCHMARK(BM_FourierTransformPair)->RangeMultiplier(4)->Range(64, 65536);
BENCHMARK(BM_FftwPair)->RangeMultiplier(4)->Range(64, 65536);

// Hands each spectrum back unchanged, so the time measured is that of the framework around it:
// framing, transforms and reassembly. The using declaration is needed because the override below
// would otherwise hide the base overload that takes a block of samples, which
// BM_StftIdentityStereo calls.
class IdentitySpectral : public BaseSpectralProcessor
{
public:
    using BaseSpectralProcessor::process;

    IdentitySpectral(int channels, int frameSize, int hopSize)
    {
        AudioFormat format;
        format.setSampleRate(48000.0);
        format.createDefaultChannelMapping(channels);
        // Held across both calls, so that no other thread taking this mutex sees the new format
        // with the old frame setup.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The qualified name calls this version directly, without virtual dispatch to a more
        // derived override. Input and output share one format.
        BaseAudioProcessor::setFormat(format, format);
        configureFrames(frameSize, hopSize);
    }

    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        return {spectrum};
    }
};

// A hop of 1024 is a quarter of the frame, so successive frames overlap by 75 %. Each block is
// half a hop, so a new hop is complete at every second block.
constexpr int stftFrame = 4096;
constexpr int stftHop = 1024;
constexpr int stftBlock = 512;
constexpr int stftSamples = 48000 * 10;

void BM_StftIdentityStereo(benchmark::State& state)
{
    const Signal32 x = noise(2, stftSamples);
    std::vector<Signal32> blocks;
    // Cuts 937 full blocks ahead of the timing; the 256 samples left after them are not fed.
    for (int start = 0; start + stftBlock <= stftSamples; start += stftBlock)
        blocks.push_back(x.extractSection(start, stftBlock));
    // One processor serves all iterations, so its stream runs on from one pass to the next.
    IdentitySpectral processor(2, stftFrame, stftHop);
    for (auto _ : state)
        for (const auto& block : blocks)
            benchmark::DoNotOptimize(processor.process(block, false));
    state.SetItemsProcessed(state.iterations() * stftSamples);
}

// The transforms alone: per hop and channel one forward and one inverse FFT of the frame.
void BM_StftBareFftwStereo(benchmark::State& state)
{
    // The extra frame keeps the last read in range: the last of the 468 hops starts at 478,208 and
    // reads up to 482,304, beyond stftSamples.
    const Signal32 x = noise(2, stftSamples + stftFrame);
    float* frame = fftwf_alloc_real(stftFrame);
    float* out = fftwf_alloc_real(stftFrame);
    fftwf_complex* spectrum = fftwf_alloc_complex(stftFrame / 2 + 1);
    // Planning with FFTW_MEASURE overwrites its arrays, so the frame is filled only afterwards, in
    // the loop.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(stftFrame, frame, spectrum, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(stftFrame, spectrum, out, FFTW_MEASURE);
    for (auto _ : state)
    {
        for (int start = 0; start + stftHop <= stftSamples; start += stftHop)
            for (int c = 0; c < 2; ++c)
            {
                // Measured plans need the alignment they were made with.
                std::copy(x.getReadPointer(c) + start, x.getReadPointer(c) + start + stftFrame, frame);
                fftwf_execute_dft_r2c(forward, frame, spectrum);
                fftwf_execute_dft_c2r(inverse, spectrum, out);
                benchmark::DoNotOptimize(out);
            }
    }
    state.SetItemsProcessed(state.iterations() * stftSamples);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(frame);
    fftwf_free(out);
    fftwf_free(spectrum);
}

BENCHMARK(BM_StftIdentityStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StftBareFftwStereo)->Unit(benchmark::kMillisecond);
} // namespace
