// The transpose, harmonize and time stretch processors over a raw file as a whole process, for
// timing and quality from outside against rubberband and sox (bench/processors/pitch-processors-vs-peers.sh):
//   zelvane_pitch_processors transpose SEMITONES TIMBRE IN.raw OUT.raw
//   zelvane_pitch_processors harmonize SEMITONES TIMBRE IN.raw OUT.raw
//   zelvane_pitch_processors stretch FACTOR IN.raw OUT.raw
//   zelvane_pitch_processors frequency IN.raw         (first channel, from zero crossings)
//   zelvane_pitch_processors centroid IN.raw          (spectral centroid of the first channel, Hz)
//   zelvane_pitch_processors tone IN.raw HZ           (dominant frequency, and the margin in dB of
//                                                      the tone at HZ over its neighbourhood)
// Raw files hold interleaved stereo 32-bit floats at 44.1 kHz. TIMBRE is 1 to keep the formants.
// FACTOR is the duration ratio (2 doubles it). Silence for the processing delay follows the input
// so that the tail comes out. Prints the frames written.

#include "bench/commands/RawAudio.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/VectorOperations.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"

#include <algorithm>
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
int tone(const std::vector<float>& raw, double expected)
{
    // One Hann-windowed 2^16 frame of the first channel from the second second on. The tone is
    // the strongest bin within a quarter tone of HZ; its neighbourhood the octave either side
    // of HZ but a semitone around it. The dominant frequency is the strongest bin from 20 Hz to
    // 20 kHz, refined by a parabola through the log magnitudes.
    using namespace velmor::audio;
    const int n = 1 << 16;
    const size_t frames = raw.size() / 2;
    if (frames < 44100 + static_cast<size_t>(n))
    {
        std::fprintf(stderr, "too short\n");
        return 1;
    }
    Signal32 frame(1, n);
    for (int i = 0; i < n; ++i)
        frame.getWritePointer(0)[i] = raw[2 * (44100 + static_cast<size_t>(i))] *
                                      static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n));
    ComplexSignal32 spectrum(1, n / 2 + 1);
    FourierTransform fft;
    fft.allocateForward(n);
    fft.forwardReal(frame, spectrum);
    std::vector<double> m(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        m[static_cast<size_t>(k)] = std::abs(spectrum.getReadPointer(0)[k]) + 1e-30;
    const auto bin = [&](double hz) { return std::clamp(static_cast<int>(std::lround(hz * n / rate)), 1, n / 2 - 1); };
    int peak = bin(20.0);
    for (int k = bin(20.0); k <= bin(20000.0); ++k)
        if (m[static_cast<size_t>(k)] > m[static_cast<size_t>(peak)])
            peak = k;
    const double a = std::log(m[static_cast<size_t>(peak - 1)]);
    const double b = std::log(m[static_cast<size_t>(peak)]);
    const double c = std::log(m[static_cast<size_t>(peak + 1)]);
    const double dominant = (peak + 0.5 * (a - c) / (a - 2.0 * b + c)) * rate / n;
    const double quarter = std::pow(2.0, 1.0 / 24.0);
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    double level = 0.0;
    for (int k = bin(expected / quarter); k <= bin(expected * quarter); ++k)
        level = std::max(level, m[static_cast<size_t>(k)]);
    double neighbour = 1e-30;
    for (int k = bin(expected / 2.0); k <= bin(expected * 2.0); ++k)
        if (k < bin(expected / semitone) || k > bin(expected * semitone))
            neighbour = std::max(neighbour, m[static_cast<size_t>(k)]);
    std::printf("%.2f %.1f\n", dominant, 20.0 * std::log10(level / neighbour));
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
    if (kind == "tone" && argc == 4)
        return tone(zelvane::bench::readRaw(argv[2]), std::stod(argv[3]));
    const bool pitch = kind == "transpose" || kind == "harmonize";
    if (!(pitch && argc == 6) && !(kind == "stretch" && argc == 5))
    {
        std::fprintf(stderr, "usage: zelvane_pitch_processors transpose|harmonize SEMITONES TIMBRE IN.raw OUT.raw\n"
                             "       zelvane_pitch_processors stretch FACTOR IN.raw OUT.raw\n"
                             "       zelvane_pitch_processors frequency|centroid IN.raw\n"
                             "       zelvane_pitch_processors tone IN.raw HZ\n");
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
