// Runs the dynamics, limiter or multiband core over a raw file as a whole process, for timing
// against ffmpeg's acompressor, alimiter and mcompand from outside (see
// bench/dsp/dynamics-vs-ffmpeg.sh):
//   zelvane_dynamics dynamics|limiter FACTOR IN.raw [OUT.raw]
//   zelvane_dynamics multiband linear|mixed IN.raw [OUT.raw]
// IN.raw holds interleaved stereo 32-bit floats at 48 kHz; the result is discarded, as by
// ffmpeg's null muxer, unless OUT.raw is given (for level checks such as the true peak). Prints
// the frames processed.

#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/MultibandDynamics.h"
#include "dsp/signal/VectorOperations.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Pushes a stereo float file through one processor in blocks of up to 1024 frames and counts the
// frames that come out. The first argument picks the processor, whose parameters are set before it
// is given its format and its first block. The loop then splits interleaved frames into two
// channels, processes them and, when an output file is open, interleaves the result back into the
// buffer it read from. Exit code 2 means a wrong argument count, 1 a refused format or a file that
// could not be opened or closed.
int main(int argc, char** argv)
{
    using namespace velmor::audio;
    if (argc != 4 && argc != 5)
    {
        std::fprintf(stderr, "usage: zelvane_dynamics dynamics|limiter FACTOR IN.raw [OUT.raw]\n"
                             "       zelvane_dynamics multiband linear|mixed IN.raw [OUT.raw]\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    const std::string kind = argv[1];
    // Only the dynamics and limiter branches use this number. For a word such as linear atoi gives
    // 0, and the multiband branch compares the text itself.
    const float factor = static_cast<float>(std::atoi(argv[2]));
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == "dynamics")
    {
        processor = std::make_unique<Dynamics>();
        processor->setParameterValue(Dynamics::oversamplingIndex, factor, nullptr, false);
        processor->setParameterValue(Dynamics::thresholdIndex, -20.0f, nullptr, false);
        processor->setParameterValue(Dynamics::ratioIndex, 4.0f, nullptr, false);
    }
    else if (kind == "multiband")
    {
        processor = std::make_unique<MultibandDynamics>();
        const bool linear = std::string(argv[2]) == "linear";
        processor->setParameterValue(MultibandDynamics::phaseModeIndex,
                                     linear ? MultibandDynamics::linearPhase : MultibandDynamics::mixedPhase, nullptr,
                                     false);
    }
    else
    {
        processor = std::make_unique<Limiter>();
        processor->setParameterValue(Limiter::oversamplingIndex, factor, nullptr, false);
        processor->setParameterValue(Limiter::inputLevelIndex, 6.0f, nullptr, false);
        processor->setParameterValue(Limiter::outputLevelIndex, -1.0f, nullptr, false);
    }
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    if (!processor->setFormat(format, format))
        return 1;
    std::FILE* in = std::fopen(argv[3], "rb");
    if (in == nullptr)
    {
        std::perror(argv[3]);
        return 1;
    }
    // Stays null when no output path is given, which the loop and the final close take as a sign
    // to discard the result.
    std::FILE* out = argc == 5 ? std::fopen(argv[4], "wb") : nullptr;
    if (argc == 5 && out == nullptr)
    {
        std::perror(argv[4]);
        std::fclose(in);
        return 1;
    }
    constexpr int blockSize = 1024;
    std::vector<float> interleaved(2 * blockSize);
    Signal32 block(2, blockSize);
    long long frames = 0;
    for (;;)
    {
        // One item is a whole frame of two floats, so n counts frames: 2500 frames arrive as 1024,
        // 1024 and 452, then 0 ends the loop.
        const int n = static_cast<int>(std::fread(interleaved.data(), 2 * sizeof(float), blockSize, in));
        if (n == 0)
            break;
        // Sized to n, so a short last block carries no samples left over from the block before.
        Signal32 input(2, n);
        float* left = input.getWritePointer(0);
        float* right = input.getWritePointer(1);
        for (int i = 0; i < n; ++i)
        {
            left[i] = interleaved[static_cast<size_t>(2 * i)];
            right[i] = interleaved[static_cast<size_t>(2 * i + 1)];
        }
        const Signal32 output = processor->process(input, false);
        frames += output.getNumSamples();
        if (out != nullptr)
        {
            // The input was already copied out of this buffer, so it can be overwritten here.
            for (int i = 0; i < output.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    interleaved[static_cast<size_t>(2 * i + c)] = output.getReadPointer(c)[i];
            std::fwrite(interleaved.data(), 2 * sizeof(float), static_cast<size_t>(output.getNumSamples()), out);
        }
    }
    std::fclose(in);
    // Closing flushes what stdio still holds, so a write error such as a full disk may show only
    // here.
    if (out != nullptr && std::fclose(out) != 0)
    {
        std::perror(argv[4]);
        return 1;
    }
    std::printf("%lld frames\n", frames);
    return 0;
}
