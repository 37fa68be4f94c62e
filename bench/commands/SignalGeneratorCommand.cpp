// Runs the signal generator processor for its whole length (stereo, 48 kHz, blocks of 1024
// frames) as a whole process, for timing from outside against sox's synth:
//   zelvane_signal_generator sine|exp|linear|white|pink|brown SECONDS [OUT.raw]
// The result is discarded, or written to OUT.raw as interleaved 32-bit floats. Prints the frames
// produced.

#include "bench/commands/RawAudio.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/effects/SignalGeneratorProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace velmor::audio;
    const std::vector<std::string> kinds{"sine", "exp", "linear", "white", "pink", "brown"};
    int type = -1;
    for (size_t i = 0; argc >= 3 && i < kinds.size(); ++i)
        if (kinds[i] == argv[1])
            type = static_cast<int>(i);
    if (type < 0 || argc > 4)
    {
        std::fprintf(stderr, "usage: zelvane_signal_generator sine|exp|linear|white|pink|brown SECONDS [OUT.raw]\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    SignalGeneratorProcessor generator;
    generator.setParameterValue(SignalGeneratorProcessor::typeIndex, static_cast<float>(type), nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::durationIndex, std::strtof(argv[2], nullptr), nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::startFrequencyIndex, 20.0f, nullptr, false);
    generator.setParameterValue(SignalGeneratorProcessor::endFrequencyIndex, 20000.0f, nullptr, false);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    generator.setFormat(format, format);
    generator.setEstimatedBlockSize(1024);
    const long long total = generator.getProcessingInfo().length;
    std::ofstream out;
    if (argc == 4)
        out.open(argv[3], std::ios::binary);
    std::vector<float> buffer;
    const Signal32 input(2, 1024, 0.0f);
    long long done = 0;
    while (done < total)
    {
        const int n = static_cast<int>(std::min<long long>(1024, total - done));
        const Signal32 block = generator.process(n == 1024 ? input : Signal32(input.extractSection(0, n)), false);
        if (out.is_open())
            zelvane::bench::writeBlock(out, block, buffer);
        done += block.getNumSamples();
    }
    std::printf("%lld frames\n", done);
    return 0;
}
