// Material, de-noising and scoring for the de-noiser's side-by-side comparison with other
// programs (bench/restoration/denoise-vs-peers.sh). Raw files are interleaved 32-bit float.
//   zelvane_denoise make KIND NOISE SNR LEADIN CLEAN NOISY
//       KIND speech|multitone|music|piano|bass|dense (held chords over a bass line; decaying
//       notes after a silent second; a bass under 60 Hz with held chords and drums; sawtooth
//       chords with vibrato, a plucked bass, breath, drums and a room), NOISE white|pink, SNR in
//       dB over the material, LEADIN seconds of noise alone in front; 48 kHz mono, seeded.
//       ZELVANE_BENCH_SEED=N (default 0) moves every seed by 1000 N, for material not seen
//       before (the speech's words stay, its noise moves).
//   zelvane_denoise run IN OUT RATE CHANNELS LEARN
//       LEARN > 0: learns a profile from the first LEARN seconds, then applies it ("Static");
//       LEARN = 0: "Adaptive". OUT is aligned with IN. Prints seconds of processing time.
//   zelvane_denoise run IN OUT RATE CHANNELS LEARN processor
//       The same through the de-noise processor as the program makes it (its factory), with a
//       learned profile saved to a profile file and loaded back before it is applied.
//   zelvane_denoise plan RATE CHANNELS
//       Makes the de-noiser's transform plans for that format as a program's first use does and
//       waits until the measured ones are in the wisdom file, so that timed runs plan nothing.
//   zelvane_denoise floor CLEAN NOISY FROM
//       How far the adaptive floor (the thresholds handed to the gain rule) stands from the noise:
//       per second and per band, the mean over bins and frames of 20 log10 of the thresholds over
//       the mean magnitude that a learner finds in the noise alone (NOISY - CLEAN), and the mean
//       over the seconds from FROM on; mono 48 kHz.
//   zelvane_denoise where CLEAN ESTIMATE FROM
//       Where ESTIMATE (aligned) differs from CLEAN: per second and band the energy of the
//       difference in short-time spectra, in dB relative to the clean energy of the whole span from
//       FROM on, and how much of it is the magnitudes' (the rest is the phases'); mono 48 kHz.
//       With ZELVANE_WHERE_CYCLE=N the rows are the eighths of a cycle of N samples (a beat)
//       in which the frames' middles fall, rather than seconds.
//   zelvane_denoise ideal CLEAN NOISY OUT SIZE HOP WINDOW GAIN
//       The ceiling of a per-bin gain: NOISY through short-time spectra of SIZE samples every HOP,
//       each bin scaled by the gain that knows CLEAN and the noise (NOISY - CLEAN), written aligned.
//       WINDOW skewed: the analysis window leans to the frame's end and the synthesis window
//       covers its last two hops, as the de-noiser's (the same latency at any SIZE); hann: the
//       square root of a Hann window both ways (a latency of SIZE). GAIN wiener: |S|^2 / (|S|^2 +
//       |N|^2); phase: the part of X along S, Re(S X*) / |X|^2 within 0..1, which also knows the
//       clean phase. Beyond a gain, to tell magnitude from phase: magnitude, the clean magnitudes
//       with the noisy phases; wienerclean, the Wiener gain's magnitudes with the clean phases.
//       Score OUT with "score"; mono 48 kHz.
//   zelvane_denoise score CLEAN ESTIMATE NOISY FROM
//       SNR improvement, SI-SDR of ESTIMATE, SI-SDR of NOISY (dB) from second FROM on, and the
//       lag by which ESTIMATE trailed NOISY (found by cross-correlation within 0.1 s over the
//       material's loudest second; programs that do not compensate their delay are scored
//       aligned), mono 48 kHz.

#include "bench/commands/RawAudio.h"
#include "chain/factory/ProcessorFactory.h"
#include "core/files/File.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using velmor::audio::Signal32;
using velmor::audio::Zuvazero;
using zelvane::bench::readBlock;
using zelvane::bench::readRaw;
using zelvane::bench::writeRaw;

namespace
{
constexpr double rate48k = 48000.0;

/** A material seed moved by ZELVANE_BENCH_SEED. */
uint32_t seed(uint32_t base)
{
    const char* shift = std::getenv("ZELVANE_BENCH_SEED");
    return base + 1000u * static_cast<uint32_t>(shift != nullptr ? std::atoi(shift) : 0);
}

int make(char** argv)
{
    const std::string kind = argv[2];
    const std::string noiseKind = argv[3];
    const double snr = std::atof(argv[4]);
    const auto leadIn = static_cast<size_t>(std::atof(argv[5]) * rate48k);
    const auto seconds = static_cast<size_t>(8 * rate48k);
    material::Samples signal;
    if (kind == "speech")
        signal = material::speech("The quick brown fox jumps over the lazy dog. A restoration "
                                  "test reads this sentence twice, slowly and clearly.",
                                  rate48k);
    else if (kind == "music")
        signal = material::sustainedMusic(seed(8), rate48k, seconds);
    else if (kind == "piano")
        signal = material::decayingPiano(seed(9), rate48k, seconds, 1.0);
    else if (kind == "bass")
        signal = material::bassMusic(seed(10), rate48k, seconds);
    else if (kind == "dense")
        signal = material::denseMusic(seed(11), rate48k, seconds);
    else
        signal = material::multitone(seed(7), rate48k, seconds);
    if (signal.empty())
    {
        std::fprintf(stderr, "no speech: espeak-ng or sox missing\n");
        return 1;
    }
    const auto clean = material::withLeadIn(signal, leadIn);
    const auto raw = noiseKind == "pink" ? material::pinkNoise(seed(17), clean.size())
                                         : material::whiteNoise(seed(17), clean.size());
    writeRaw(argv[6], clean);
    writeRaw(argv[7], material::add(clean, material::scaledToSnr(clean, raw, snr, leadIn)));
    return 0;
}

int run(char** argv, bool throughProcessor)
{
    const double rate = std::atof(argv[4]);
    const int channels = std::atoi(argv[5]);
    const double learn = std::atof(argv[6]);
    constexpr int blockSize = 4096;
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    velmor::audio::ProcessorFactory factory(nullptr, nullptr);
    std::shared_ptr<Zuvazero> owned;
    if (throughProcessor)
        owned = std::dynamic_pointer_cast<Zuvazero>(factory.createProcessor(velmor::audio::DuVirurProcessor::m_uuid));
    else
        owned = std::make_shared<Zuvazero>();
    if (!owned)
        return 1;
    Zuvazero& z = *owned;
    z.setFormat(format, format);
    std::vector<float> buffer;
    Signal32 block;
    const auto start = std::chrono::steady_clock::now();
    if (learn > 0.0)
    {
        z.setParameterValue(Zuvazero::noiseProfileMode, 2.0f, nullptr, false);
        std::ifstream lead(argv[2], std::ios::binary);
        for (auto left = static_cast<long>(learn * rate);
             left > 0 && readBlock(lead, channels, static_cast<int>(std::min<long>(left, blockSize)), buffer, block);
             left -= block.getNumSamples())
            z.process(block, false);
        z.setParameterValue(Zuvazero::noiseProfileMode, 1.0f, nullptr, false);
        z.reset();
        if (auto* denoiser = dynamic_cast<velmor::audio::DuVirurProcessor*>(&z))
        {
            // The profile goes the way a user's does: into a profile file and back.
            const std::string path = std::string(argv[3]) + ".profile";
            std::string error;
            if (!denoiser->saveProfileFile(velmor::files::File(path), error) ||
                !denoiser->loadProfileFile(velmor::files::File(path), error))
            {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            std::remove(path.c_str());
        }
    }
    zelvane::bench::streamAligned(z, argv[2], argv[3], channels, blockSize);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
}

int plan(char** argv)
{
    velmor::audio::FftPlanner::setFirstUse(velmor::audio::FftPlanner::FirstUse::wait);
    velmor::audio::AudioFormat format;
    format.setSampleRate(std::atof(argv[2]));
    format.createDefaultChannelMapping(std::atoi(argv[3]));
    Zuvazero z;
    if (!z.setFormat(format, format))
        return 1;
    velmor::audio::FftPlanner::waitForPatientPlans();
    return 0;
}

int floorBias(char** argv)
{
    const auto clean = readRaw(argv[2]);
    const auto noisy = readRaw(argv[3]);
    const double from = std::atof(argv[4]);
    std::vector<float> noise(std::min(clean.size(), noisy.size()));
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = noisy[i] - clean[i];
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate48k);
    format.createDefaultChannelMapping(1);
    const auto learnMode = static_cast<float>(static_cast<int>(Zuvazero::NoiseProfileMode::Learn));
    Zuvazero learner;
    if (!learner.setFormat(format, format))
        return 1;
    learner.setParameterValue(Zuvazero::noiseProfileMode, learnMode, nullptr, false);
    // Hop-sized blocks, so that the thresholds are read after every frame.
    constexpr int hop = 512;
    Signal32 block(1, hop);
    for (size_t start = 0; start + hop <= noise.size(); start += hop)
    {
        std::copy_n(noise.begin() + static_cast<long>(start), hop, block.getWritePointer(0));
        learner.process(block, false);
    }
    const Signal32 mean = learner.withEstimator([](const auto& e) { return e.meanMagnitudes; });
    const int bins = mean.getNumSamples();
    if (bins < 2)
        return 1;
    const double binHz = rate48k / (2.0 * (bins - 1));
    constexpr double edges[] = {50.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 24000.0};
    constexpr int bands = 8;
    std::printf("second");
    for (int b = 0; b < bands; ++b)
        std::printf(" %6.0f", edges[b]);
    std::printf("    all (Hz up; dB over the noise)\n");
    const auto secondSamples = static_cast<size_t>(rate48k);
    double total[bands + 1] = {};
    int seconds = 0;
    Zuvazero z;
    if (!z.setFormat(format, format))
        return 1;
    for (size_t second = 0; second * secondSamples < noisy.size(); ++second)
    {
        double sum[bands + 1] = {};
        int count[bands + 1] = {};
        for (size_t start = second * secondSamples; start < (second + 1) * secondSamples && start + hop <= noisy.size();
             start += hop)
        {
            std::copy_n(noisy.begin() + static_cast<long>(start), hop, block.getWritePointer(0));
            z.process(block, false);
            const Signal32 t = z.getCurrentNoiseThresholds();
            if (t.getNumSamples() != bins)
                continue;
            for (int j = 1; j < bins; ++j)
            {
                const double hz = j * binHz;
                const float level = t.getReadPointer(0)[j];
                const float noiseLevel = mean.getReadPointer(0)[j];
                if (hz < edges[0] || !(level > 0.0f) || !(noiseLevel > 0.0f))
                    continue;
                int b = 0;
                while (b + 1 < bands && hz >= edges[b + 1])
                    ++b;
                const double db = 20.0 * std::log10(level / noiseLevel);
                sum[b] += db;
                ++count[b];
                sum[bands] += db;
                ++count[bands];
            }
        }
        std::printf("%6zu", second);
        for (int b = 0; b <= bands; ++b)
            std::printf(count[b] > 0 ? " %6.2f" : "      -", count[b] > 0 ? sum[b] / count[b] : 0.0);
        std::printf("\n");
        if (static_cast<double>(second) >= from)
        {
            for (int b = 0; b <= bands; ++b)
                total[b] += count[b] > 0 ? sum[b] / count[b] : 0.0;
            ++seconds;
        }
    }
    std::printf("  mean");
    for (int b = 0; b <= bands; ++b)
        std::printf(" %6.2f", seconds > 0 ? total[b] / seconds : 0.0);
    std::printf("\n");
    return 0;
}

/** In-place radix-2 transform of a power-of-two length. */
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * 3.141592653589793 / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k, w *= step)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

int where(char** argv)
{
    const auto clean = readRaw(argv[2]);
    const auto estimate = readRaw(argv[3]);
    const auto from = static_cast<size_t>(std::atof(argv[4]) * rate48k);
    constexpr size_t size = 2048;
    constexpr size_t hop = 512;
    constexpr double edges[] = {0.0, 30.0, 60.0, 120.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 24001.0};
    constexpr int bands = 10;
    std::vector<double> window(size);
    for (size_t i = 0; i < size; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * (static_cast<double>(i) + 0.5) / size);
    const size_t n = std::min(clean.size(), estimate.size());
    std::vector<std::array<double, bands>> error;
    std::vector<std::array<double, bands>> magnitude;
    std::vector<std::array<double, bands>> energy;
    double total = 0.0;
    std::vector<std::complex<double>> a(size);
    std::vector<std::complex<double>> b(size);
    const char* cycleText = std::getenv("ZELVANE_WHERE_CYCLE");
    const size_t cycle = cycleText != nullptr ? static_cast<size_t>(std::atol(cycleText)) : 0;
    for (size_t start = from; start + size <= n; start += hop)
    {
        for (size_t i = 0; i < size; ++i)
        {
            a[i] = clean[start + i] * window[i];
            b[i] = estimate[start + i] * window[i];
        }
        fft(a);
        fft(b);
        const size_t second =
            cycle > 0 ? ((start + size / 2) % cycle) * 8 / cycle : (start - from) / static_cast<size_t>(rate48k);
        if (error.size() <= second)
        {
            error.resize(second + 1, std::array<double, bands>{});
            magnitude.resize(second + 1, std::array<double, bands>{});
            energy.resize(second + 1, std::array<double, bands>{});
        }
        for (size_t j = 0; j <= size / 2; ++j)
        {
            const double hz = static_cast<double>(j) * rate48k / size;
            int band = 0;
            while (band + 1 < bands && hz >= edges[band + 1])
                ++band;
            const double e = std::norm(b[j] - a[j]);
            const double m = std::abs(b[j]) - std::abs(a[j]);
            error[second][static_cast<size_t>(band)] += e;
            magnitude[second][static_cast<size_t>(band)] += m * m;
            energy[second][static_cast<size_t>(band)] += std::norm(a[j]);
            total += std::norm(a[j]);
        }
    }
    const auto db = [total](double e) { return e > 0.0 ? 10.0 * std::log10(e / total) : -999.0; };
    std::printf("second");
    for (int band = 0; band < bands; ++band)
        std::printf(" %7.0f", edges[band]);
    std::printf("     all (error dB of the clean energy; magnitude share %%; clean band dB)\n");
    std::array<double, bands> sum{};
    std::array<double, bands> sumMagnitude{};
    std::array<double, bands> sumEnergy{};
    for (size_t s = 0; s < error.size(); ++s)
    {
        double all = 0.0;
        std::printf("%6zu", s);
        for (size_t band = 0; band < bands; ++band)
        {
            std::printf(" %7.1f", db(error[s][band]));
            all += error[s][band];
            sum[band] += error[s][band];
            sumMagnitude[band] += magnitude[s][band];
            sumEnergy[band] += energy[s][band];
        }
        std::printf(" %7.1f\n", db(all));
    }
    double all = 0.0;
    std::printf(" error");
    for (size_t band = 0; band < bands; ++band)
    {
        std::printf(" %7.1f", db(sum[band]));
        all += sum[band];
    }
    std::printf(" %7.1f\n  mag%%", db(all));
    for (size_t band = 0; band < bands; ++band)
        std::printf(" %7.0f", sum[band] > 0.0 ? 100.0 * sumMagnitude[band] / sum[band] : 0.0);
    std::printf("\n clean");
    for (size_t band = 0; band < bands; ++band)
        std::printf(" %7.1f", db(sumEnergy[band]));
    std::printf("\n");
    return 0;
}

int ideal(char** argv)
{
    const auto clean = readRaw(argv[2]);
    const auto noisy = readRaw(argv[3]);
    const auto size = static_cast<size_t>(std::atol(argv[5]));
    const auto hop = static_cast<size_t>(std::atol(argv[6]));
    const std::string window = argv[7];
    const std::string gain = argv[8];
    if (size < 4 || (size & (size - 1)) != 0 || hop < 1 || 2 * hop > size || (window != "skewed" && window != "hann") ||
        (gain != "wiener" && gain != "phase" && gain != "magnitude" && gain != "wienerclean"))
    {
        std::fprintf(
            stderr,
            "ideal: SIZE a power of two, 2 HOP <= SIZE, WINDOW skewed|hann, GAIN wiener|phase|magnitude|wienerclean\n");
        return 1;
    }
    constexpr double twoPi = 2.0 * 3.141592653589793;
    std::vector<double> analysis(size);
    std::vector<double> synthesis(size, 0.0);
    for (size_t i = 0; i < size; ++i)
    {
        const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(size);
        analysis[i] = std::sqrt(0.5 - 0.5 * std::cos(twoPi * (window == "skewed" ? x * x : x)));
        if (window == "hann")
            synthesis[i] = analysis[i];
    }
    if (window == "skewed")
        for (size_t j = 0; j < 2 * hop; ++j)
            synthesis[size - 2 * hop + j] =
                0.5 - 0.5 * std::cos(twoPi * (static_cast<double>(j) + 0.5) / static_cast<double>(2 * hop));
    // Whatever the windows, the frames add up to the input where every gain is 1.
    std::vector<double> overlap(hop, 0.0);
    for (size_t i = 0; i < size; ++i)
        overlap[i % hop] += analysis[i] * synthesis[i];
    const size_t n = std::min(clean.size(), noisy.size());
    std::vector<double> out(n, 0.0);
    std::vector<std::complex<double>> x(size);
    std::vector<std::complex<double>> s(size);
    const auto total = static_cast<long>(n);
    for (long start = -static_cast<long>(size); start < total; start += static_cast<long>(hop))
    {
        for (size_t i = 0; i < size; ++i)
        {
            const long at = start + static_cast<long>(i);
            const bool inside = at >= 0 && at < total;
            x[i] = inside ? noisy[static_cast<size_t>(at)] * analysis[i] : 0.0;
            s[i] = inside ? clean[static_cast<size_t>(at)] * analysis[i] : 0.0;
        }
        fft(x);
        fft(s);
        for (size_t k = 0; k < size; ++k)
        {
            const double signal = std::norm(s[k]);
            const double noise = std::norm(x[k] - s[k]);
            const double wiener = signal + noise > 0.0 ? signal / (signal + noise) : 0.0;
            std::complex<double> y = x[k] * wiener;
            if (gain == "phase")
                y = std::norm(x[k]) > 0.0
                        ? x[k] * std::clamp(std::real(s[k] * std::conj(x[k])) / std::norm(x[k]), 0.0, 1.0)
                        : 0.0;
            else if (gain == "magnitude")
                y = std::polar(std::abs(s[k]), std::arg(x[k]));
            else if (gain == "wienerclean")
                y = std::polar(wiener * std::abs(x[k]), std::arg(s[k]));
            // Conjugated, so that the forward transform below gives the inverse.
            x[k] = std::conj(y);
        }
        fft(x);
        for (size_t i = 0; i < size; ++i)
        {
            const long at = start + static_cast<long>(i);
            if (at >= 0 && at < total)
                out[static_cast<size_t>(at)] +=
                    x[i].real() / static_cast<double>(size) * synthesis[i] / overlap[i % hop];
        }
    }
    std::vector<float> result(out.begin(), out.end());
    writeRaw(argv[4], result);
    return 0;
}

int score(char** argv)
{
    const auto clean = readRaw(argv[2]);
    const auto estimate = readRaw(argv[3]);
    const auto noisy = readRaw(argv[4]);
    const auto from = static_cast<size_t>(std::atof(argv[5]) * rate48k);
    const int range = 4800;
    // The lag is found over the loudest second of the material: over a quiet one (piano's silent
    // second) the correlation with the noise left in it picks a lag at random.
    const auto second = static_cast<size_t>(rate48k);
    size_t start = from + static_cast<size_t>(range);
    double loudest = -1.0;
    for (size_t at = start; at + second + static_cast<size_t>(range) <= std::min(clean.size(), noisy.size());
         at += second / 2)
    {
        double energy = 0.0;
        for (size_t i = at; i < at + second; ++i)
            energy += static_cast<double>(clean[i]) * clean[i];
        if (energy > loudest)
        {
            loudest = energy;
            start = at;
        }
    }
    const size_t end = std::min(noisy.size(), start + second);
    int lag = 0;
    std::vector<float> aligned = metrics::alignedByLag(noisy, estimate, start, end, range, lag);
    aligned.resize(clean.size(), 0.0f);
    std::printf("%.2f %.2f %.2f %d\n", metrics::snrDb(clean, aligned, from) - metrics::snrDb(clean, noisy, from),
                metrics::siSdrDb(clean, aligned, from), metrics::siSdrDb(clean, noisy, from), lag);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 8)
        return make(argv);
    if (command == "run" && argc == 7)
        return run(argv, false);
    if (command == "run" && argc == 8 && std::string(argv[7]) == "processor")
        return run(argv, true);
    if (command == "plan" && argc == 4)
        return plan(argv);
    if (command == "floor" && argc == 5)
        return floorBias(argv);
    if (command == "where" && argc == 5)
        return where(argv);
    if (command == "ideal" && argc == 9)
        return ideal(argv);
    if (command == "score" && argc == 6)
        return score(argv);
    std::fprintf(stderr, "usage: see the head of bench/commands/DenoiseCommand.cpp\n");
    return 2;
}
