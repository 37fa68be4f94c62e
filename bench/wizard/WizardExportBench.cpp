// Export of a 20-minute record side the way the wizard's progress page does it: the audio read
// through the wizard's restoration chain with de-click, de-hum and de-noise on and an equalizer
// in the user chain (the wizard's de-click is the vizivoder's click switch, "ViZivod"; the
// de-clipper, "DuRure", stays bypassed as the wizard starts it), encoded as FLAC into a
// temporary folder. Reported: the real-time factor (audio seconds per second of wall time) of the one thread that runs
// the export; the goal is at least 20. Shorter cases with one algorithm each show where the time goes; a bypassed
// element of the chain still analyses its input (to keep its state), so "none" is not free. Pin it to one core to
// measure it on one: taskset -c 2 build/bench/zelvane_bench
// --benchmark_filter=WizardExport.
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "model/readers/AudioProcessingReader.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "wizard/export/FileExportTask.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace velmor::wizard;

namespace
{
using namespace velmor::audio;

/** A record side: two tones and 50 Hz hum over hiss with a click every half second; one second
    made up front and repeated, so that the source costs next to nothing. */
class SideReader : public BaseAudioReader
{
public:
    SideReader(const AudioFormat& format, int64_t length) : m_second(2, 44100)
    {
        m_format = format;
        m_length = length;
        uint32_t noise = 0x9e3779b9u;
        for (int c = 0; c < 2; ++c)
        {
            float* out = m_second.getWritePointer(c);
            for (int i = 0; i < 44100; ++i)
            {
                const double t = i / 44100.0;
                noise = noise * 1664525u + 1013904223u;
                const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.01f;
                const float click = i % 22050 == 0 ? 0.8f : 0.0f;
                out[i] =
                    static_cast<float>(0.2 * std::sin(2.0 * M_PI * 220.0 * t) + 0.1 * std::sin(2.0 * M_PI * 50.0 * t) +
                                       0.1 * std::sin(2.0 * M_PI * (1000.0 + c) * t)) +
                    hiss + click;
            }
        }
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int64_t getNumOfSourceSamples() const override { return m_length; }
    int read(Signal32& block) override
    {
        const int n = block.getNumSamples();
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* in = m_second.getReadPointer(c % 2);
            float* out = block.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = in[(m_position + i) % 44100];
        }
        m_position += n;
        return n;
    }

private:
    Signal32 m_second;
    int64_t m_position = 0;
};

void WizardExportTwentyMinuteSide(benchmark::State& state)
{
    AudioFormat format;
    format.createDefaultChannelMapping(2);
    format.setSampleRate(44100.0);
    format.updateSpeakerDescriptions();
    const int64_t length = static_cast<int64_t>(state.range(0)) * 60 * 44100;
    // Which of de-click, de-hum, de-noise, equalizer and de-clip are on (bits 0 to 4).
    const auto on = state.range(1);

    velmor::files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    std::shared_ptr<velmor::files::BaseMediaFileFormat> flac;
    for (const auto& f : formats.getFormats())
        if (f->canSave() && f->getFileFilter().getExtensions().front() == "flac")
            flac = f;
    if (flac == nullptr)
    {
        state.SkipWithError("no FLAC format");
        return;
    }
    std::string folder = std::filesystem::temp_directory_path() / "zelvane-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }

    // The wizard's chain: durureper, vizivoder (crackle off), dehummer, duvirurr, then the user chain.
    auto chain = std::make_shared<CompositeAudioProcessor>();
    auto user = std::make_shared<CompositeAudioProcessor>();
    auto equalizer = std::make_shared<EqualizeProcessor>();
    equalizer->setParameterValue(FirEqualizer::gainId, 3.0f, nullptr, false);
    equalizer->setParameterValue(FirEqualizer::gainId + 5, -4.0f, nullptr, false);
    if ((on & 8) != 0)
        user->addProcessor(0, equalizer);
    auto vizivoder = std::make_shared<Vizivoder>();
    vizivoder->setParameterValue(Vizivoder::enableVizivod, (on & 1) != 0 ? 1.0f : 0.0f, nullptr, false);
    vizivoder->setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
    auto dehummer = std::make_shared<Dehummer>();
    dehummer->setParameterValue(Dehummer::harmonics, 20.0f, nullptr, false);
    chain->addProcessor(0, std::make_shared<Durureper>());
    chain->addProcessor(1, vizivoder);
    chain->addProcessor(2, dehummer);
    chain->addProcessor(3, std::make_shared<Zuvazero>());
    chain->addProcessor(4, user);
    chain->setFormat(format, format);
    chain->setBypass(0, (on & 16) == 0);
    chain->setBypass(2, (on & 2) == 0);
    chain->setBypass(3, (on & 4) == 0);

    double seconds = 0.0;
    int run = 0;
    for (auto _ : state)
    {
        const auto target = folder + "/side" + std::to_string(run++) + ".flac";
        auto reader = std::make_shared<AudioProcessingReader>(std::make_shared<SideReader>(format, length), chain);
        FileExportTask task(target, flac->createAudioEncoder(), reader, 0, length, format, {"exists", "cannot create"});
        const auto begin = std::chrono::steady_clock::now();
        task.run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!std::filesystem::exists(target))
            state.SkipWithError("the export failed");
        std::filesystem::remove(target);
    }
    std::filesystem::remove_all(folder);
    const double audio = static_cast<double>(length) / 44100.0 * static_cast<double>(run);
    state.counters["realtime_factor"] = audio / seconds;
    state.counters["audio_seconds"] = static_cast<double>(length) / 44100.0;
}
// The 20-minute side with all four, then two minutes with none and with each alone, and the
// de-clipper alone.
BENCHMARK(WizardExportTwentyMinuteSide)
    ->Args({20, 15})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({2, 4})
    ->Args({2, 8})
    ->Args({2, 16})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace
