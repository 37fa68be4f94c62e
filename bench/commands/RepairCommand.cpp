// Material, repair and scoring for the click, clipping and hum repair's side-by-side comparison
// with other programs (bench/restoration/repair-vs-peers.sh). Raw files are mono 48 kHz
// 32-bit float.
//   zelvane_repair make KIND CLEAN DAMAGED MARKS
//       KIND clicks|pops|crackle|clean|clipped|hum|humless (pops: smooth one-signed pulses of
//       0.1-2 ms, half a sine or flat), on the multitone stand-in for music, or
//       with a suffix on other material: -music (held chords over a bass line), -piano (decaying
//       notes after a silent second), -band (dense chords with vibrato over bass, drums and
//       noise), -speech (sentences of espeak-ng speech, silence after them),
//       clipped-piano-quiet (its first 2 s 30 dB down); clicks-loud, clicks-loud-music,
//       ...: the clicks four times as strong; clicks-soft, crackle-soft-speech, ...: a quarter as strong;
//       clicks-dense, clicks-dense-piano, ...: 50 clicks a second in place of 5;
//       hum-drift, hum-music, hum-piano carry hum whose fundamental drifts by 0.2 Hz either side of 50.3 Hz (at 0.1 Hz)
//       under pink noise, music or piano. -bass: music whose bass holds notes from 41 to 62 Hz (49 Hz among them) over
//       drums; hum-bass a steady hum under it, humless-bass the music alone; -wide (hum-wide, hum-wide-bass, ...): the
//       hum drifts by 0.5 Hz either side. MARKS gets one "start length" line per click (clicks, crackle). 20 s of
//       seeded material; ZELVANE_BENCH_SEED=N (default 0) moves every seed by 1000 N, for material not seen before (the
//       speech's words stay, its clicks move).
//   zelvane_repair run PROCESSOR IN OUT CHANNELS [ID=VALUE ...]
//       PROCESSOR declick|dehum|declip|dialogue at their defaults (dehum set to 50.3 Hz and
//       20 harmonics; dehum-wizard as the cleaning wizard sets it, dehum-default at the
//       defaults) but for the parameters given; OUT is aligned with IN. Prints seconds of
//       processing time. With the suffix "-class" (declick-class, ...) the program's processor
//       class of that repair is run instead, through the many-input form that chains call.
//       With ZELVANE_BENCH_PLAN_FIRST=1 the transforms are planned patiently before processing
//       and kept in the wisdom file, so that later runs are timed without planning.
//   zelvane_repair score KIND CLEAN ESTIMATE DAMAGED MARKS
//       clicks, crackle: hits (clicks whose error over the click and 1 ms around it fell by
//       6 dB or more), clicks, false alarms per minute (10 ms segments more than 5 ms from any
//       click whose error rose above -30 dB of the segment), SNR improvement (dB), then the
//       median change of the error per click (dB) for clicks up to 0.5 ms, to 1 ms and to 2 ms.
//       clean: false alarms per minute, SNR of the output (dB).
//       clipped: SDR over the clipped samples of the input and of the estimate (dB).
//       hum, humless: hum harmonic power removed (dB), SNR improvement (dB); humless: SNR of
//       the output against the hum-free input (broadband damage).
//   zelvane_repair reference-hum CLEAN DAMAGED OUT CUTOFF
//       The hum material's best case for a re-synthesis whose harmonics are measured through a
//       one-pole low-pass of CUTOFF Hz: the hum (DAMAGED - CLEAN) known exactly, so that only the
//       noise each measurement picks up, mixed down at the harmonic and low-passed as the
//       measurement would, is taken off with it. Scored by "score hum" as any output.
//   Each score line ends with the SI-SDR of DAMAGED and of ESTIMATE against CLEAN (dB) from the
//   second second on, then the lag by which ESTIMATE trailed DAMAGED (searched within 0.1 s;
//   programs that do not compensate their delay are scored aligned).

#include "bench/commands/RawAudio.h"
#include "dsp/blocks/FftPlanner.h"
#include "dsp/restoration/declick/DialogueVizivoder.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"
#include "tests/dsp/restoration/TonalMaterial.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace material = zelvane::test::material;
namespace metrics = zelvane::test::metrics;
using zelvane::bench::readRaw;
using zelvane::bench::writeRaw;

namespace
{
constexpr double rate48k = 48000.0;
constexpr size_t length = 20 * 48000;
constexpr double humFrequency = 50.3;
constexpr int humHarmonics = 20;
// The harmonics the cleaning wizard's hum switch removes, and the sensitivity it sets.
constexpr int wizardHumHarmonics = 20;
constexpr float wizardHumSensitivity = 50.0f;

/** A material seed moved by ZELVANE_BENCH_SEED (1000 apart, so no shifted seed meets another's base). */
uint32_t seed(uint32_t base)
{
    const char* shift = std::getenv("ZELVANE_BENCH_SEED");
    return base + 1000u * static_cast<uint32_t>(shift != nullptr ? std::atoi(shift) : 0);
}

/** Sentences of espeak-ng speech, cut or padded with silence to the length; empty without
    espeak-ng or sox. */
material::Samples speech()
{
    auto x = material::speech("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor "
                              "jugs. How vexingly quick daft zebras jump. Sphinx of black quartz, judge my vow. "
                              "A restoration test reads this sentence twice, slowly and clearly. Bright vixens "
                              "jump; dozy fowl quack. Two driven jocks help fax my big quiz.",
                              rate48k);
    if (!x.empty())
        x.resize(length, 0.0f);
    return x;
}

/** The material a kind names by its suffix: "-music", "-piano", "-band", "-speech" or none (the
    multitone). */
material::Samples music(const std::string& kind = "")
{
    const auto has = [&](const char* suffix) { return kind.find(suffix) != std::string::npos; };
    if (has("-speech"))
        return speech();
    if (has("-music"))
        return material::sustainedMusic(seed(37), rate48k, length);
    if (has("-piano"))
        return material::decayingPiano(seed(38), rate48k, length, 1.0);
    if (has("-band"))
        return material::denseMusic(seed(41), rate48k, length);
    if (has("-bass"))
        return material::bassMusic(seed(42), rate48k, length);
    return material::multitone(seed(31), rate48k, length);
}

std::string baseKind(const std::string& kind)
{
    const auto dash = kind.find('-');
    return dash == std::string::npos ? kind : kind.substr(0, dash);
}

/** Peaks at full scale: clipped at half of it, it loses 6 dB of its peaks. */
material::Samples loudMusic(const std::string& kind)
{
    auto x = music(kind);
    float peak = 0.0f;
    for (float s : x)
        peak = std::max(peak, std::abs(s));
    for (auto& s : x)
        s /= peak;
    return x;
}

int make(char** argv)
{
    const std::string name = argv[2];
    const std::string kind = baseKind(name);
    material::Samples clean;
    material::Samples damaged;
    std::vector<material::Click> clicks;
    if (kind == "clicks" || kind == "crackle" || kind == "clean")
    {
        clean = music(name);
        // "-dense": 50 clicks a second in place of 5, down to 4 ms apart.
        const bool dense = name.find("-dense") != std::string::npos;
        if (kind == "clicks")
            clicks = material::clicksAt(
                seed(32), material::clickPositions(seed(33), length, dense ? 1000 : 100, dense ? 192 : 2400), 5, 96);
        else if (kind == "crackle")
            clicks = material::crackle(seed(34), length, 200.0, rate48k);
        // "-loud": clicks four times as strong, far above the music; "-soft": a quarter as strong,
        // down in the music, as worn records' faint ticks are.
        const bool soft = name.find("-soft") != std::string::npos;
        const float amplitude = name.find("-loud") != std::string::npos ? 2.0f : 0.5f;
        damaged = material::withBursts(clean, clicks, (kind == "clicks" ? amplitude : 0.15f) * (soft ? 0.25f : 1.0f),
                                       seed(35));
    }
    else if (kind == "pops")
    {
        clean = music(name);
        clicks = material::clicksAt(seed(39), material::clickPositions(seed(40), length, 100, 2400), 5, 96);
        damaged = clean;
        for (size_t k = 0; k < clicks.size(); ++k)
        {
            const auto& c = clicks[k];
            const float sign = k % 2 == 0 ? 1.0f : -1.0f;
            for (size_t i = 0; i < c.length && c.position + i < damaged.size(); ++i)
            {
                const double shape = k % 4 < 2 ? std::sin(material::pi * (i + 0.5) / c.length) : 1.0;
                damaged[c.position + i] += static_cast<float>(0.3 * sign * shape);
            }
        }
    }
    else if (kind == "clipped")
    {
        clean = loudMusic(name);
        // "-quiet": the first two seconds 30 dB down, a soft opening before the clipped part.
        if (name.find("-quiet") != std::string::npos)
            for (size_t i = 0; i < static_cast<size_t>(2 * rate48k); ++i)
                clean[i] *= 0.03162f;
        damaged = material::hardClipped(clean, 0.5f);
    }
    else if (kind == "hum" || kind == "humless")
    {
        const bool underMusic = name.find("-music") != std::string::npos || name.find("-piano") != std::string::npos ||
                                name.find("-bass") != std::string::npos || name.find("-speech") != std::string::npos;
        if (underMusic)
            clean = music(name);
        else
        {
            auto noise = material::pinkNoise(seed(36), length);
            clean = material::scaledToSnr(material::tone(1000.0, 0.02, rate48k, length), noise, -10.0);
        }
        // "-wide": the mains' drift at its worst, 0.5 Hz either side.
        double drift = name == "hum" || name == "humless" || name == "hum-bass" || name == "humless-bass" ? 0.0 : 0.2;
        if (name.find("-wide") != std::string::npos)
            drift = 0.5;
        // Under music the hum lies 20 dB below it; under the noise as before.
        double amplitude = 0.05;
        if (underMusic && !clean.empty())
            amplitude *=
                std::sqrt(material::energy(clean) /
                          material::energy(material::hum(humFrequency, humHarmonics, 0.05, 0.0, rate48k, length))) /
                10.0;
        damaged =
            kind == "hum"
                ? material::add(clean, material::hum(humFrequency, humHarmonics, amplitude, drift, rate48k, length))
                : clean;
    }
    else
        return 2;
    if (clean.empty())
    {
        std::fprintf(stderr, "no speech: espeak-ng or sox missing\n");
        return 1;
    }
    writeRaw(argv[3], clean);
    writeRaw(argv[4], damaged);
    std::ofstream marks(argv[5]);
    for (const auto& c : clicks)
        marks << c.position << " " << c.length << "\n";
    return 0;
}

/** A processor seen only through its many-input form, as a chain runs it. */
class ManyInputForm : public velmor::audio::BaseAudioProcessor
{
public:
    explicit ManyInputForm(std::unique_ptr<velmor::audio::BaseAudioProcessor> inner) : m_inner(std::move(inner)) {}
    bool setFormat(const velmor::audio::AudioFormat& input, const velmor::audio::AudioFormat& output) override
    {
        return m_inner->setFormat(input, output);
    }
    velmor::audio::ProcessingInfo getProcessingInfo() const override { return m_inner->getProcessingInfo(); }
    void setParameterValue(int index, float value, void* sender, bool notify) override
    {
        m_inner->setParameterValue(index, value, sender, notify);
    }
    velmor::audio::Signal32 process(const velmor::audio::Signal32& input, bool bypass) override
    {
        m_inputs.assign(1, input);
        m_inner->process(m_inputs, m_outputs, bypass);
        return m_outputs.empty() ? velmor::audio::Signal32() : m_outputs.front();
    }
    std::string getName() const override { return m_inner->getName(); }

private:
    std::unique_ptr<velmor::audio::BaseAudioProcessor> m_inner;
    std::vector<velmor::audio::Signal32> m_inputs;
    std::vector<velmor::audio::Signal32> m_outputs;
};

template <typename Algorithm, typename Class> std::unique_ptr<Algorithm> makeRepair(bool asClass)
{
    if (asClass)
        return std::make_unique<Class>();
    return std::make_unique<Algorithm>();
}

std::unique_ptr<velmor::audio::BaseAudioProcessor> makeProcessor(std::string name)
{
    const std::string suffix = "-class";
    const bool asClass =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (asClass)
        name.resize(name.size() - suffix.size());
    std::unique_ptr<velmor::audio::BaseAudioProcessor> made;
    if (name == "declick")
        made = makeRepair<velmor::audio::Vizivoder, velmor::audio::ViZivodProcessor>(asClass);
    else if (name == "dehum")
    {
        auto dehummer = makeRepair<velmor::audio::Dehummer, velmor::audio::VuZidProcessor>(asClass);
        dehummer->setParameterValue(velmor::audio::Dehummer::frequency, static_cast<float>(humFrequency), nullptr,
                                    false);
        dehummer->setParameterValue(velmor::audio::Dehummer::harmonics, static_cast<float>(humHarmonics), nullptr,
                                    false);
        made = std::move(dehummer);
    }
    else if (name == "dehum-wizard" || name == "dehum-default")
    {
        // The wizard's hum switch at its 50 Hz setting, or the factory's defaults.
        auto dehummer = makeRepair<velmor::audio::Dehummer, velmor::audio::VuZidProcessor>(asClass);
        if (name == "dehum-wizard")
        {
            dehummer->setParameterValue(velmor::audio::Dehummer::harmonics, static_cast<float>(wizardHumHarmonics),
                                        nullptr, false);
            dehummer->setParameterValue(velmor::audio::Dehummer::sensitivity, wizardHumSensitivity, nullptr, false);
        }
        made = std::move(dehummer);
    }
    else if (name == "declip")
        made = makeRepair<velmor::audio::Durureper, velmor::audio::DuRureProcessor>(asClass);
    else if (name == "dialogue")
        made = makeRepair<velmor::audio::DialogueVizivoder, velmor::audio::ViZivodDialogueProcessor>(asClass);
    if (made && asClass)
        return std::make_unique<ManyInputForm>(std::move(made));
    return made;
}

int run(int argc, char** argv)
{
    const int channels = std::atoi(argv[5]);
    auto processor = makeProcessor(argv[2]);
    if (!processor)
        return 2;
    for (int i = 6; i < argc; ++i)
    {
        const std::string setting = argv[i];
        const auto equals = setting.find('=');
        if (equals == std::string::npos)
            return 2;
        processor->setParameterValue(std::stoi(setting.substr(0, equals)), std::stof(setting.substr(equals + 1)),
                                     nullptr, false);
    }
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate48k);
    format.createDefaultChannelMapping(channels);
    if (!processor->setFormat(format, format))
        return 1;
    const auto start = std::chrono::steady_clock::now();
    zelvane::bench::streamAligned(*processor, argv[3], argv[4], channels);
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

/** Writes CLEAN less what each harmonic's one-pole measurement of it would hold: the output of a
    re-synthesis that knew the hum exactly and measured through that low-pass. The low-pass
    averages evenly until its memory is reached, as the removal's does after a reset. */
int referenceHum(char** argv)
{
    const auto clean = readRaw(argv[2]);
    const auto damaged = readRaw(argv[3]);
    const double cutoff = std::atof(argv[5]);
    if (clean.empty() || clean.size() != damaged.size() || !(cutoff > 0.0))
    {
        std::fprintf(stderr, "reference-hum: CLEAN and DAMAGED must be of one length, CUTOFF above 0\n");
        return 2;
    }
    const double gain = 1.0 - std::exp(-2.0 * material::pi * cutoff / rate48k);
    std::vector<double> out(clean.begin(), clean.end());
    for (int h = 1; h <= humHarmonics; ++h)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * material::pi * h * humFrequency / rate48k);
        std::complex<double> rotor = 1.0;
        std::complex<double> measured = 0.0;
        for (size_t i = 0; i < clean.size(); ++i)
        {
            const double g = std::max(gain, 1.0 / static_cast<double>(i + 1));
            measured += g * (static_cast<double>(clean[i]) * rotor - measured);
            out[i] -= 2.0 * (measured * std::conj(rotor)).real();
            rotor *= step;
            if (i % 4096 == 0)
                rotor /= std::abs(rotor);
        }
    }
    material::Samples written(out.size());
    std::transform(out.begin(), out.end(), written.begin(), [](double x) { return static_cast<float>(x); });
    writeRaw(argv[4], written);
    return 0;
}

/** The estimate shifted by the lag at which it best matches the damaged input. */
material::Samples aligned(const material::Samples& damaged, const material::Samples& estimate, int& lag)
{
    const size_t start = 2 * static_cast<size_t>(rate48k);
    return metrics::alignedByLag(damaged, estimate, start,
                                 std::min(damaged.size(), start + static_cast<size_t>(rate48k)), 4800, lag);
}

/** 10 ms segments more than 5 ms from every click, from the second second on (every program
    settles in the first). */
double falseAlarms(const material::Samples& clean, const material::Samples& damaged, const material::Samples& estimate,
                   const std::vector<material::Click>& clicks)
{
    return metrics::falseAlarmsPerMinute(clean, damaged, estimate, clicks, rate48k, 480, 240,
                                         static_cast<size_t>(rate48k));
}

int score(char** argv)
{
    const std::string kind = baseKind(argv[2]);
    const auto clean = readRaw(argv[3]);
    const auto damaged = readRaw(argv[5]);
    int lag = 0;
    const auto estimate = aligned(damaged, readRaw(argv[4]), lag);
    std::vector<material::Click> clicks;
    {
        std::ifstream marks(argv[6]);
        size_t p = 0;
        size_t n = 0;
        while (marks >> p >> n)
            clicks.push_back({p, n});
    }
    const size_t from = static_cast<size_t>(rate48k);
    const auto siSdr = [&]
    { std::printf(" %.2f %.2f", metrics::siSdrDb(clean, damaged, from), metrics::siSdrDb(clean, estimate, from)); };
    const auto finish = [&]
    {
        siSdr();
        std::printf(" %d\n", lag);
    };
    if (kind == "clicks" || kind == "pops" || kind == "crackle")
    {
        std::printf("%d %zu %.1f %.2f", metrics::clickHits(clean, damaged, estimate, clicks, 48), clicks.size(),
                    falseAlarms(clean, damaged, estimate, clicks),
                    metrics::snrDb(clean, estimate, from) - metrics::snrDb(clean, damaged, from));
        // The median change of each click's error (over it and 1 ms around it), by length.
        for (const auto& [shortest, longest] : {std::pair<size_t, size_t>{0, 24}, {25, 48}, {49, 96}})
        {
            std::vector<double> drops;
            for (const auto& c : clicks)
                if (c.length >= shortest && c.length <= longest)
                {
                    const size_t a = c.position > 48 ? c.position - 48 : 0;
                    const size_t b = c.position + c.length + 48;
                    drops.push_back(10.0 * std::log10((metrics::errorEnergy(clean, estimate, a, b) + 1e-20) /
                                                      (metrics::errorEnergy(clean, damaged, a, b) + 1e-20)));
                }
            std::sort(drops.begin(), drops.end());
            if (drops.empty())
                std::printf(" -");
            else
                std::printf(" %.1f", drops[drops.size() / 2]);
        }
        finish();
    }
    else if (kind == "clean")
    {
        std::printf("%.1f %.2f", falseAlarms(clean, damaged, estimate, {}), metrics::snrDb(clean, estimate, from));
        finish();
    }
    else if (kind == "clipped")
    {
        double signal = 0.0;
        double before = 0.0;
        double after = 0.0;
        for (size_t i = 0; i < clean.size(); ++i)
            if (damaged[i] != clean[i])
            {
                signal += static_cast<double>(clean[i]) * clean[i];
                before += (static_cast<double>(damaged[i]) - clean[i]) * (static_cast<double>(damaged[i]) - clean[i]);
                after += (static_cast<double>(estimate[i]) - clean[i]) * (static_cast<double>(estimate[i]) - clean[i]);
            }
        std::printf("%.2f %.2f", 10.0 * std::log10(signal / before), 10.0 * std::log10(signal / after));
        finish();
    }
    else if (kind == "hum" || kind == "humless")
    {
        material::Samples residualIn(clean.size());
        material::Samples residualOut(clean.size());
        for (size_t i = 0; i < clean.size(); ++i)
        {
            residualIn[i] = damaged[i] - clean[i];
            residualOut[i] = estimate[i] - clean[i];
        }
        if (kind == "hum")
            std::printf("%.2f %.2f",
                        10.0 *
                            std::log10(metrics::harmonicPower(residualIn, humFrequency, humHarmonics, rate48k, from) /
                                       metrics::harmonicPower(residualOut, humFrequency, humHarmonics, rate48k, from)),
                        metrics::snrDb(clean, estimate, from) - metrics::snrDb(clean, damaged, from));
        else
            std::printf("%.2f", metrics::snrDb(clean, estimate, from));
        finish();
    }
    else
        return 2;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 6)
        return make(argv);
    if (command == "run" && argc >= 6)
    {
        const char* planFirst = std::getenv("ZELVANE_BENCH_PLAN_FIRST");
        if (planFirst != nullptr && std::string(planFirst) == "1")
            velmor::audio::FftPlanner::setFirstUse(velmor::audio::FftPlanner::FirstUse::wait);
        return run(argc, argv);
    }
    if (command == "reference-hum" && argc == 6)
        return referenceHum(argv);
    if (command == "score" && argc == 7)
        return score(argv);
    std::fprintf(stderr, "usage: see the head of bench/commands/RepairCommand.cpp\n");
    return 2;
}
