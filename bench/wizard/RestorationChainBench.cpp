// The cleaning wizard's live restoration while playing: de-click, de-hum and de-noise on, with an
// equalizer in the user chain, read through the engine at 48 kHz stereo on a stepped test device
// of 512-frame callbacks. cpu_share_pct is the prefetch pass's time (where the chain runs) per
// second of audio played, as a share of one core; worst_callback_us is the slowest device
// callback and worst_block_ms the slowest prefetch pass.
// Run by hand: build with -DZELVANE_BUILD_BENCH=ON, then
//   zelvane_bench --benchmark_filter=WizardRestorationChain --benchmark_repetitions=5

#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "model/readers/AudioProcessingReader.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "tests/support/EngineTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

using namespace zelvane::test;

namespace
{
/** A worn record: a few partials changing every half second, 50 Hz hum, hiss and clicks. */
class WornRecordReader : public velmor::audio::BaseAudioReader
{
public:
    WornRecordReader()
    {
        m_format = formatOf(2, 48000.0);
        m_length = int64_t(1) << 40;
    }
    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override
    {
        m_position = position;
        return true;
    }
    int64_t getPosition() const override { return m_position; }
    int read(velmor::audio::Signal32& block) override
    {
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double t = static_cast<double>(m_position + i) / 48000.0;
            const double root = 110.0 * std::pow(2.0, (static_cast<int>(t / 0.5) * 5 % 12) / 12.0);
            double music = 0.0;
            for (int partial = 1; partial <= 5; ++partial)
                music += std::sin(twoPi * root * partial * t) / partial;
            const double hum = 0.02 * std::sin(twoPi * 50.0 * t);
            const float click = m_random() % 6000 == 0 ? 0.4f : 0.0f;
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.getWritePointer(c)[i] = static_cast<float>(0.2 * music + hum) + click +
                                              (static_cast<float>(m_random() % 2001) / 1000.0f - 1.0f) * 0.01f;
        }
        m_position += block.getNumSamples();
        return block.getNumSamples();
    }

private:
    int64_t m_position = 0;
    std::minstd_rand m_random{3};
};

/** The wizard's restoration chain with the three repairs on and an equalizer in the user chain. */
std::shared_ptr<velmor::audio::CompositeAudioProcessor> liveChain()
{
    using namespace velmor::audio;
    const auto format = formatOf(2, 48000.0);
    auto chain = std::make_shared<CompositeAudioProcessor>();
    auto user = std::make_shared<CompositeAudioProcessor>();
    auto durureper = std::make_shared<Durureper>();
    auto vizivoder = std::make_shared<Vizivoder>();
    auto dehummer = std::make_shared<Dehummer>();
    auto denoiser = std::make_shared<Zuvazero>();
    auto equalizer = std::make_shared<EqualizeProcessor>();
    dehummer->setParameterValue(Dehummer::harmonics, 20.0f, nullptr, false);
    vizivoder->setParameterValue(Vizivoder::enableVizivod, 1.0f, nullptr, false);
    vizivoder->setParameterValue(Vizivoder::enableDecrackle, 0.0f, nullptr, false);
    equalizer->setParameterValue(FirEqualizer::gainId, 3.0f, nullptr, false);
    user->addProcessor(0, equalizer);
    chain->addProcessor(0, durureper);
    chain->addProcessor(1, vizivoder);
    chain->addProcessor(2, dehummer);
    chain->addProcessor(3, denoiser);
    chain->addProcessor(4, user);
    chain->setFormat(format, format);
    chain->setBypass(0, true); // de-clip stays off, as the wizard starts it
    return chain;
}

void WizardRestorationChain(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto reader =
        std::make_shared<velmor::audio::AudioProcessingReader>(std::make_shared<WornRecordReader>(), liveChain());
    // Argument 0 reads past the chain: the engine's own share, for comparison.
    reader->setBypass(state.range(0) == 0);
    TestEngine engine(deviceAt48k(512));
    if (!engine.io->connectSource(reader))
    {
        state.SkipWithError(engine.io->getLastError().toRawUTF8());
        return;
    }
    // The device opens for the source.
    auto& device = engine.device();
    std::chrono::steady_clock::time_point entered;
    double callback = 0.0;
    device.setCallbackHook(
        [&](bool entering)
        {
            if (entering)
                entered = std::chrono::steady_clock::now();
            else
                callback = std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count();
        });
    engine.io->play(0, {}, false);
    // Warm up: the processors' first blocks fill their delay lines.
    for (int i = 0; i < 200; ++i)
        engine.cycle(512);
    double prefetch = 0.0, worstBlock = 0.0, worstCallback = 0.0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        engine.io->runPrefetchStep();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        prefetch += took;
        worstBlock = std::max(worstBlock, took);
        callback = 0.0;
        device.step(512);
        worstCallback = std::max(worstCallback, callback);
        engine.io->runWriterStep();
        frames += 512;
        state.SetIterationTime(took + callback);
    }
    const double seconds = static_cast<double>(frames) / 48000.0;
    state.counters["cpu_share_pct"] = seconds > 0.0 ? 100.0 * prefetch / seconds : 0.0;
    state.counters["worst_callback_us"] = worstCallback * 1e6;
    state.counters["worst_block_ms"] = worstBlock * 1e3;
    device.setCallbackHook(nullptr);
    engine.io->stopPlayback();
}
BENCHMARK(WizardRestorationChain)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(9375); // 100 s
} // namespace
