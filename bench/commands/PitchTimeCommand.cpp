// Runs the pitch shifter or the time stretcher over a raw file as a whole process, for timing
// from outside against rubberband and sox (bench/filters/pitch-time-vs-peers.sh):
//   zelvane_pitch_time pitch SEMITONES IN.raw OUT.raw
//   zelvane_pitch_time stretch FACTOR IN.raw OUT.raw
// IN.raw holds interleaved stereo 32-bit floats at 44.1 kHz. The pitch shifter runs one voice
// without keeping the timbre, as the peers do; FACTOR is the duration ratio (2 doubles it).
// Silence for the processing delay follows the input so that the tail comes out. Prints the
// frames written.

#include "bench/commands/RawAudio.h"
#include "dsp/filters/PitchScaleModification.h"
#include "dsp/filters/TimeScaleModification.h"
#include "dsp/signal/VectorOperations.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace velmor::audio;
    const std::string kind = argc > 1 ? argv[1] : "";
    if (argc != 5 || (kind != "pitch" && kind != "stretch"))
    {
        std::fprintf(stderr, "usage: zelvane_pitch_time pitch SEMITONES | stretch FACTOR IN.raw OUT.raw\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    const float amount = std::stof(argv[2]);
    AudioFormat format;
    format.setSampleRate(44100.0);
    format.createDefaultChannelMapping(2);
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == "pitch")
    {
        processor = std::make_unique<PitchScaleModification>();
        processor->setParameterValue(PitchScaleModification::maintainTimbre, 0.0f, nullptr, false);
        processor->setParameterValue(PitchScaleModification::transposeInterval, std::fabs(amount), nullptr, false);
        processor->setParameterValue(PitchScaleModification::transposeDirection,
                                     amount < 0 ? PitchScaleModification::down : PitchScaleModification::up, nullptr,
                                     false);
    }
    else
    {
        processor = std::make_unique<TimeScaleModification>();
        processor->setParameterValue(TimeScaleModification::timeScaleFactor, 100.0f * amount, nullptr, false);
    }
    if (!processor->setFormat(format, format))
        return 1;
    std::ifstream in(argv[3], std::ios::binary);
    std::ofstream out(argv[4], std::ios::binary);
    if (!in || !out)
    {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[3], argv[4]);
        return 1;
    }
    std::vector<float> buffer;
    std::vector<float> outBuffer;
    Signal32 block;
    long long frames = 0;
    while (zelvane::bench::readBlock(in, 2, 4096, buffer, block))
    {
        const Signal32 result = processor->process(block, false);
        zelvane::bench::writeBlock(out, result, outBuffer);
        frames += result.getNumSamples();
    }
    const Signal32 tail = processor->process(Signal32(2, processor->getProcessingInfo().processingDelay, 0.0f), false);
    zelvane::bench::writeBlock(out, tail, outBuffer);
    frames += tail.getNumSamples();
    std::printf("%lld frames\n", frames);
    return 0;
}
