// Runs the echo, chorus or modulation core at its defaults over a raw file as a whole process,
// for timing from outside against ffmpeg's aecho, chorus, flanger and aphaser:
//   zelvane_delay_effects echo|chorus|flanger|phaser IN.raw [OUT.raw]
// IN.raw holds interleaved stereo 32-bit floats at 48 kHz; the result is discarded, as by
// ffmpeg's null muxer, or written to OUT.raw in the same form (to compare two builds' output).
// Prints the frames processed.

#include "bench/commands/RawAudio.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"
#include "dsp/signal/VectorOperations.h"

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    using namespace velmor::audio;
    // Warm plans are measured: sizes the wisdom lacks are planned patiently before processing
    // (in the first run), not run on estimates meanwhile.
    FftPlanner::setFirstUse(FftPlanner::FirstUse::wait);
    const std::string kind = argc == 3 || argc == 4 ? argv[1] : "";
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == "echo")
        processor = std::make_unique<Echo>();
    else if (kind == "chorus")
        processor = std::make_unique<Chorus>();
    else if (kind == "flanger" || kind == "phaser")
        processor = std::make_unique<Modulation>();
    if (!processor)
    {
        std::fprintf(stderr, "usage: zelvane_delay_effects echo|chorus|flanger|phaser IN.raw [OUT.raw]\n");
        return 2;
    }
    if (kind == "phaser")
        processor->setParameterValue(Modulation::effectModeIndex, 1.0f, nullptr, false);
    velmor::vo::enableFlushToZero();
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    if (!processor->setFormat(format, format))
        return 1;
    if (argc == 4)
    {
        zelvane::bench::streamAligned(*processor, argv[2], argv[3], 2, 1024);
        return 0;
    }
    const long long frames = zelvane::bench::processAndDiscard(*processor, argv[2], 2);
    if (frames < 0)
    {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%lld frames\n", frames);
    return 0;
}
