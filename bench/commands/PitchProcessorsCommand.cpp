// The transpose, harmonize and time stretch processors over a raw file as a whole process, for
// timing and quality from outside against rubberband and sox (bench/processors/pitch-processors-vs-peers.sh):
//   zelvane_pitch_processors transpose SEMITONES TIMBRE IN.raw OUT.raw
//   zelvane_pitch_processors harmonize SEMITONES TIMBRE IN.raw OUT.raw
//   zelvane_pitch_processors stretch FACTOR IN.raw OUT.raw
//   zelvane_pitch_processors frequency IN.raw         (first channel, from zero crossings)
//   zelvane_pitch_processors centroid IN.raw          (spectral centroid of the first channel, Hz)
// Raw files hold interleaved stereo 32-bit floats at 44.1 kHz. TIMBRE is 1 to keep the formants.
// FACTOR is the duration ratio (2 doubles it). Silence for the processing delay follows the input
// so that the tail comes out. Prints the frames written.

#include "bench/commands/RawAudio.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

int frequency(const std::vector<float>& raw)
{
    // Skip the first and last second, where the processors and the peers fade in and out.
    const size_t frames = raw.size() / 2;
    double first = -1.0;
    double last = 0.0;
    long crossings = 0;
    for (size_t n = 44101; n + 44100 < frames; ++n)
    {
        const float a = raw[2 * (n - 1)];
        const float b = raw[2 * n];
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = static_cast<double>(n - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    std::printf("%.4f\n", crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0);
    return 0;
}

int centroid(const std::vector<float>& raw)
{
    // Averaged over 4096-frame Hann-windowed frames by a plain DFT of 512 bins up to 5.5 kHz.
    const size_t frames = raw.size() / 2;
    const int size = 4096;
    const int bins = 512;
    double weighted = 0.0;
    double total = 0.0;
    for (size_t start = 0; start + size <= frames; start += 8 * size)
        for (int k = 1; k < bins; ++k)
        {
            std::complex<double> sum;
            for (int n = 0; n < size; ++n)
            {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / size);
                sum += w * raw[2 * (start + static_cast<size_t>(n))] * std::polar(1.0, -2.0 * M_PI * k * n / size);
            }
            const double power = std::norm(sum);
            weighted += power * k * rate / size;
            total += power;
        }
    std::printf("%.1f\n", total > 0.0 ? weighted / total : 0.0);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace velmor::audio;
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "frequency" && argc == 3)
        return frequency(zelvane::bench::readRaw(argv[2]));
    if (kind == "centroid" && argc == 3)
        return centroid(zelvane::bench::readRaw(argv[2]));
    const bool pitch = kind == "transpose" || kind == "harmonize";
    if (!(pitch && argc == 6) && !(kind == "stretch" && argc == 5))
    {
        std::fprintf(stderr, "usage: zelvane_pitch_processors transpose|harmonize SEMITONES TIMBRE IN.raw OUT.raw\n"
                             "       zelvane_pitch_processors stretch FACTOR IN.raw OUT.raw\n"
                             "       zelvane_pitch_processors frequency|centroid IN.raw\n");
        return 2;
    }
    velmor::vo::enableFlushToZero();
    const float amount = std::stof(argv[2]);
    AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(2);
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == "transpose")
    {
        const float timbre = std::stof(argv[3]);
        auto transpose = std::make_unique<TransposeProcessor>();
        const float whole = std::trunc(amount);
        transpose->setParameterValue(TransposeProcessor::intervalIndex, whole, nullptr, false);
        transpose->setParameterValue(TransposeProcessor::fineTuningIndex, 100.0f * (amount - whole), nullptr, false);
        transpose->setParameterValue(TransposeProcessor::maintainTimbreIndex, timbre, nullptr, false);
        processor = std::move(transpose);
    }
    else if (kind == "harmonize")
    {
        auto harmonize = std::make_unique<HarmonizeProcessor>();
        harmonize->setParameterValue(PitchScaleModification::maintainTimbre, std::stof(argv[3]), nullptr, false);
        harmonize->setParameterValue(PitchScaleModification::transposeInterval, std::fabs(amount), nullptr, false);
        harmonize->setParameterValue(PitchScaleModification::transposeDirection,
                                     amount < 0 ? PitchScaleModification::down : PitchScaleModification::up, nullptr,
                                     false);
        processor = std::move(harmonize);
    }
    else
    {
        processor = std::make_unique<TimeStretchProcessor>();
        processor->setParameterValue(TimeScaleModification::timeScaleFactor, 100.0f * amount, nullptr, false);
    }
    if (!processor->setFormat(format, format))
        return 1;
    processor->reset();
    std::ifstream in(argv[argc - 2], std::ios::binary);
    std::ofstream out(argv[argc - 1], std::ios::binary);
    if (!in || !out)
    {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[argc - 2], argv[argc - 1]);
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
