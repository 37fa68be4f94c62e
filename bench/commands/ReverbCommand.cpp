// The room reverb and reverb processors, as the program's factory makes them, over a raw file as
// a whole process, for timing against sox's reverb from outside (bench/processors/reverb-vs-sox.sh):
//   zelvane_reverb roomcast|reverb IN.raw [OUT.raw]
// IN.raw holds interleaved stereo 32-bit floats at 48 kHz; the result is discarded unless
// OUT.raw is given. Prints the frames processed.
//
// And the cost of the tail as it decays into silence (denormals would make it rise):
//   zelvane_reverb tail roomcast|reverb SECONDS [ftz|noftz] [REVERB-TIME [INDEX=VALUE...]]
// feeds 50 ms of noise, then silence, in 512-sample blocks, and prints the calling thread's CPU
// time per second of audio for each second, with the level of that second. With noftz the
// calling thread keeps denormals (the program's processing threads switch them off).

#include "bench/commands/RawAudio.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <time.h>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
using namespace velmor::audio;

constexpr int rate = 48000;

std::unique_ptr<RoomcastProcessor> create(const std::string& kind)
{
    std::unique_ptr<RoomcastProcessor> p;
    if (kind == "roomcast")
        p = std::make_unique<RoomcastProcessor>();
    else if (kind == "reverb")
        p = std::make_unique<ReverbProcessor>();
    return p;
}

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    return format;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

int tail(RoomcastProcessor& p, double seconds, bool flushToZero)
{
#if defined(__SSE__)
    if (flushToZero)
        velmor::vo::enableFlushToZero();
    else
        _mm_setcsr(_mm_getcsr() & ~0x8040u);
#else
    if (flushToZero)
        velmor::vo::enableFlushToZero();
#endif
    constexpr int block = 512;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const int total = static_cast<int>(seconds * rate);
    double cpu = 0.0;
    double energy = 0.0;
    int inSecond = 0;
    int second = 0;
    std::printf("second  cpu-ms-per-s  level-dBFS\n");
    for (int offset = 0; offset < total; offset += block)
    {
        Signal32 in(2, block, 0.0f);
        if (offset < rate / 20)
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < block; ++t)
                    in.getWritePointer(c)[t] = noise(random);
        const double start = threadCpuMs();
        const Signal32 out = p.process(in, false);
        cpu += threadCpuMs() - start;
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int t = 0; t < out.getNumSamples(); ++t)
                energy += static_cast<double>(out.getReadPointer(c)[t]) * out.getReadPointer(c)[t];
        inSecond += block;
        if (inSecond >= rate)
        {
            const double level = energy > 0.0 ? 10.0 * std::log10(energy / (2.0 * inSecond)) : -999.0;
            std::printf("%6d  %12.2f  %10.1f\n", second, cpu * rate / inSecond, level);
            cpu = 0.0;
            energy = 0.0;
            inSecond = 0;
            ++second;
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "tail" && argc >= 4)
    {
        auto p = create(argv[2]);
        if (p == nullptr)
            return 2;
        if (argc >= 6)
            p->setParameterValue(Reverberation::reverbTime, static_cast<float>(std::atof(argv[5])), nullptr, false);
        // Further parameters as INDEX=VALUE.
        for (int a = 6; a < argc; ++a)
        {
            const std::string setting = argv[a];
            const auto equals = setting.find('=');
            if (equals == std::string::npos)
                return 2;
            p->setParameterValue(std::atoi(setting.substr(0, equals).c_str()),
                                 static_cast<float>(std::atof(setting.substr(equals + 1).c_str())), nullptr, false);
        }
        if (!p->setFormat(stereo(), stereo()))
            return 1;
        return tail(*p, std::atof(argv[3]), argc < 5 || std::string(argv[4]) != "noftz");
    }
    auto p = create(first);
    if (p == nullptr || (argc != 3 && argc != 4))
    {
        std::fprintf(stderr,
                     "usage: zelvane_reverb roomcast|reverb IN.raw [OUT.raw]\n"
                     "       zelvane_reverb tail roomcast|reverb SECONDS [ftz|noftz] [REVERB-TIME [INDEX=VALUE...]]\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    // Warm plans are measured: sizes the wisdom lacks are planned patiently before processing
    // (in the first run), not run on estimates meanwhile.
    FftPlanner::setFirstUse(FftPlanner::FirstUse::wait);
    if (!p->setFormat(stereo(), stereo()))
        return 1;
    if (argc == 3)
    {
        // Read and parted as the other commands' files are, into one kept block.
        const long long frames = zelvane::bench::processAndDiscard(*p, argv[2], 2);
        if (frames < 0)
        {
            std::perror(argv[2]);
            return 1;
        }
        std::printf("%lld frames\n", frames);
        return 0;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr)
    {
        std::perror(argv[2]);
        return 1;
    }
    std::FILE* out = argc == 4 ? std::fopen(argv[3], "wb") : nullptr;
    if (argc == 4 && out == nullptr)
    {
        std::perror(argv[3]);
        std::fclose(in);
        return 1;
    }
    constexpr int blockSize = 1024;
    std::vector<float> interleaved(2 * blockSize);
    long long frames = 0;
    for (;;)
    {
        const int n = static_cast<int>(std::fread(interleaved.data(), 2 * sizeof(float), blockSize, in));
        if (n == 0)
            break;
        Signal32 input(2, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                input.getWritePointer(c)[i] = interleaved[static_cast<size_t>(2 * i + c)];
        const Signal32 output = p->process(input, false);
        frames += output.getNumSamples();
        if (out != nullptr)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    interleaved[static_cast<size_t>(2 * i + c)] = output.getReadPointer(c)[i];
            std::fwrite(interleaved.data(), 2 * sizeof(float), static_cast<size_t>(output.getNumSamples()), out);
        }
    }
    std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0)
    {
        std::perror(argv[3]);
        return 1;
    }
    std::printf("%lld frames\n", frames);
    return 0;
}
