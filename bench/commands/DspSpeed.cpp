// One measurement per process, so that every figure is a whole fresh process that no earlier case
// has warmed. Pairs of runs (ours against the yardstick) are timed from outside and interleaved.
//
//   zelvane_dsp_speed fft ours|spent|fftw N REPEATS  forward + inverse pairs of length N ("spent":
//                                                  the inverse that may overwrite the spectrum)
//   zelvane_dsp_speed stft ours|fftw SECONDS       stereo, N 4096, hop 1024, 512-sample blocks
//   zelvane_dsp_speed fir IN IR OUT [BLOCK]        raw interleaved stereo float32 files
//
// Our side plans as the product does, from the caches folder's wisdom; the bare FFTW side plans
// with FFTW_MEASURE from a wisdom file of its own beside it. Only the first run of each plans.
#include "bench/commands/RawAudio.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/FirFilter.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/processor/BaseSpectralProcessor.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace velmor::audio;

namespace
{
volatile float sink = 0.0f;

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = uniform(random);
    return v;
}

std::string bareWisdomFile()
{
    return FftPlanner::getWisdomFile() + "-measured";
}

/** Measured forward and inverse plans of length n; measuring only when the bare wisdom lacks them. */
std::pair<fftwf_plan, fftwf_plan> barePlans(int n, float* in, fftwf_complex* spectrum, float* out)
{
    fftwf_import_wisdom_from_filename(bareWisdomFile().c_str());
    const auto plan = [&](unsigned flags)
    {
        return std::make_pair(fftwf_plan_dft_r2c_1d(n, in, spectrum, flags),
                              fftwf_plan_dft_c2r_1d(n, spectrum, out, flags));
    };
    auto plans = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY);
    if (plans.first != nullptr && plans.second != nullptr)
        return plans;
    fftwf_destroy_plan(plans.first);
    fftwf_destroy_plan(plans.second);
    plans = plan(FFTW_MEASURE);
    fftwf_export_wisdom_to_filename(bareWisdomFile().c_str());
    return plans;
}

int fftOurs(int n, long repeats, bool destroying)
{
    const auto source = noise(static_cast<size_t>(n), 1);
    Signal32 x(1, n);
    std::copy(source.begin(), source.end(), x.getWritePointer(0));
    ComplexSignal32 X(1, n / 2 + 1);
    Signal32 y(1, n);
    FourierTransform fft;
    fft.allocate(n);
    for (long i = 0; i < repeats; ++i)
    {
        fft.forwardReal(x, X);
        if (destroying)
            fft.inverseRealDestroying(X, y);
        else
            fft.inverseReal(X, y);
    }
    sink = y.getReadPointer(0)[0];
    return 0;
}

int fftBare(int n, long repeats)
{
    float* x = fftwf_alloc_real(static_cast<size_t>(n));
    float* y = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* X = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    const auto [forward, inverse] = barePlans(n, x, X, y);
    const auto source = noise(static_cast<size_t>(n), 1);
    std::copy(source.begin(), source.end(), x);
    for (long i = 0; i < repeats; ++i)
    {
        fftwf_execute(forward);
        fftwf_execute(inverse);
    }
    sink = y[0];
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(x);
    fftwf_free(y);
    fftwf_free(X);
    return 0;
}

constexpr int stftFrame = 4096;
constexpr int stftHop = 1024;
constexpr int stftBlock = 512;

class IdentitySpectral : public BaseSpectralProcessor
{
public:
    using BaseSpectralProcessor::process;

    IdentitySpectral()
    {
        AudioFormat format;
        format.setSampleRate(48000.0);
        format.createDefaultChannelMapping(2);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        BaseAudioProcessor::setFormat(format, format);
        configureFrames(stftFrame, stftHop);
    }

    std::vector<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        return {spectrum};
    }
};

int stftOurs(int seconds)
{
    const int samples = seconds * 48000;
    Signal32 block(2, stftBlock);
    const auto source = noise(static_cast<size_t>(2 * stftBlock), 2);
    std::copy(source.begin(), source.begin() + stftBlock, block.getWritePointer(0));
    std::copy(source.begin() + stftBlock, source.end(), block.getWritePointer(1));
    IdentitySpectral processor;
    for (int start = 0; start + stftBlock <= samples; start += stftBlock)
    {
        sink = processor.process(block, false).getNumSamples();
    }
    return 0;
}

// The transforms alone: per hop and channel one forward and one inverse FFT of the frame.
int stftBare(int seconds)
{
    const int samples = seconds * 48000;
    float* frame = fftwf_alloc_real(stftFrame);
    float* out = fftwf_alloc_real(stftFrame);
    fftwf_complex* spectrum = fftwf_alloc_complex(stftFrame / 2 + 1);
    const auto [forward, inverse] = barePlans(stftFrame, frame, spectrum, out);
    const auto source = noise(static_cast<size_t>(stftFrame), 2);
    std::copy(source.begin(), source.end(), frame);
    for (int start = 0; start + stftHop <= samples; start += stftHop)
        for (int c = 0; c < 2; ++c)
        {
            frame[0] = static_cast<float>(start + c);
            fftwf_execute(forward);
            fftwf_execute(inverse);
            sink = out[0];
        }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(frame);
    fftwf_free(out);
    fftwf_free(spectrum);
    return 0;
}

/** A raw interleaved stereo file's two channels, read in pieces: no copy of the whole file. */
Signal32 readStereo(const char* path)
{
    constexpr int channels = 2;
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::fseek(in, 0, SEEK_END);
    const long bytes = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    const int frames = static_cast<int>(bytes / static_cast<long>(sizeof(float) * channels));
    Signal32 s(channels, frames);
    std::vector<float> piece(static_cast<size_t>(4096) * channels);
    for (int start = 0; start < frames;)
    {
        const int length = static_cast<int>(std::fread(piece.data(), sizeof(float) * channels,
                                                       static_cast<size_t>(std::min(4096, frames - start)), in));
        if (length == 0)
            break;
        zelvane::bench::partStereo(piece.data(), s.getWritePointer(0) + start, s.getWritePointer(1) + start, length);
        start += length;
    }
    std::fclose(in);
    return s;
}

// Streams the input as a player would: read a block, filter it, write it.
int fir(const char* inputPath, const char* responsePath, const char* outputPath, int blockSize)
{
    constexpr int channels = 2;
    FirFilter filter(readStereo(responsePath), blockSize);
    std::FILE* in = std::fopen(inputPath, "rb");
    std::FILE* out = std::fopen(outputPath, "wb");
    if (in == nullptr || out == nullptr)
        return 1;
    // Whole-file streams go through buffers of 64 KiB, as a player's reader would, not a system
    // call per block: larger ones save no time, each of their pages costs a fault. The buffers
    // must be ours: given none, glibc ignores the size and buffers a page.
    std::vector<char> inputBuffer(1 << 16), outputBuffer(1 << 16);
    std::setvbuf(in, inputBuffer.data(), _IOFBF, inputBuffer.size());
    std::setvbuf(out, outputBuffer.data(), _IOFBF, outputBuffer.size());
    Signal32 block(channels, blockSize);
    std::vector<float> interleaved(static_cast<size_t>(blockSize) * channels);
    std::vector<Signal32> outputs;
    for (;;)
    {
        const int length = static_cast<int>(
            std::fread(interleaved.data(), sizeof(float) * channels, static_cast<size_t>(blockSize), in));
        if (length == 0)
            break;
        if (length != block.getNumSamples())
            block = Signal32(channels, length);
        zelvane::bench::partStereo(interleaved.data(), block.getWritePointer(0), block.getWritePointer(1), length);
        filter.processMultiple(block, outputs);
        zelvane::bench::interleaveStereo(outputs.front().getReadPointer(0), outputs.front().getReadPointer(1),
                                         interleaved.data(), length);
        std::fwrite(interleaved.data(), sizeof(float), static_cast<size_t>(length) * channels, out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}

int usage()
{
    std::cerr
        << "usage: zelvane_dsp_speed fft ours|spent|fftw N REPEATS | stft ours|fftw SECONDS | fir IN IR OUT [BLOCK]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string side = argc > 2 ? argv[2] : "";
    // Warm plans are measured: a size the wisdom lacks is planned patiently before processing
    // starts (the first run of each case), not run on estimates meanwhile.
    FftPlanner::setFirstUse(FftPlanner::FirstUse::wait);
    if (mode == "fft" && argc == 5)
        return side == "fftw" ? fftBare(std::atoi(argv[3]), std::atol(argv[4]))
                              : fftOurs(std::atoi(argv[3]), std::atol(argv[4]), side == "spent");
    if (mode == "stft" && argc == 4)
        return side == "ours" ? stftOurs(std::atoi(argv[3])) : stftBare(std::atoi(argv[3]));
    if (mode == "fir" && (argc == 5 || argc == 6))
        return fir(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 512);
    return usage();
}
