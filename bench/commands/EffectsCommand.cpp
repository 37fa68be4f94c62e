// Runs the convolution or dither core over a raw file as a whole process, for timing from outside
// against ffmpeg's afir:
//   zelvane_effects convolve IR-FILE IN.raw
//   zelvane_effects dither IN.raw
// IN.raw holds interleaved stereo 32-bit floats at 48 kHz; the result is discarded, as by
// ffmpeg's null muxer. Prints the frames processed.

#include "bench/commands/RawAudio.h"
#include "dsp/effects/Convolution.h"
#include "dsp/effects/Dithering.h"
#include "dsp/signal/VectorOperations.h"
#include "files/codec/ImpulseResponseDecoder.h"

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    using namespace velmor::audio;
    const std::string kind = argc > 1 ? argv[1] : "";
    if (!((kind == "convolve" && argc == 4) || (kind == "dither" && argc == 3)))
    {
        std::fprintf(stderr, "usage: zelvane_effects convolve IR-FILE IN.raw | dither IN.raw\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == "convolve")
    {
        auto convolution = std::make_unique<Convolution>();
        convolution->setDecoder(velmor::files::makeImpulseResponseDecoder());
        convolution->setParameterValue(Convolution::topologyIndex, 1.0f, nullptr, false);
        if (!convolution->setFormat(format, format))
            return 1;
        std::string error;
        if (!convolution->loadFile(0, velmor::files::File(argv[2]), error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        processor = std::move(convolution);
    }
    else
    {
        processor = std::make_unique<Dithering>();
        if (!processor->setFormat(format, format))
            return 1;
    }
    const long long frames = zelvane::bench::processAndDiscard(*processor, argv[argc - 1], 2);
    if (frames < 0)
    {
        std::perror(argv[argc - 1]);
        return 1;
    }
    std::printf("%lld frames\n", frames);
    return 0;
}
