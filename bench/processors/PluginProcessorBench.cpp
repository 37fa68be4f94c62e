// The plug-in processor's cost per block beside the plug-in's own processBlock called directly,
// on the same VST3 plug-in: ZELVANE_BENCH_PLUGIN names its bundle (the tests' gain plug-in,
// build/tests/plugin/ZelvaneTestGain_artefacts/.../Zelvane Test Gain.vst3, keeps the plug-in's
// own work small so that the wrapper's share shows). Stereo, 48 kHz, blocks of 2048 samples.
//   ZELVANE_BENCH_PLUGIN=... taskset -c 0 build/bench/zelvane_bench --benchmark_filter=BM_Plugin
#include "dsp/signal/AudioFormat.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
constexpr int blockSize = 2048;
/** The gain plug-in's first parameter: ZELVANE_BENCH_GAIN (0 to 1, default 0.5); at 1 the gain
    plug-in does nothing at all, which shows the wrapper's whole cost. */
const float gain =
    std::getenv("ZELVANE_BENCH_GAIN") != nullptr ? float(std::atof(std::getenv("ZELVANE_BENCH_GAIN"))) : 0.5f;

struct PluginHost
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    juce::String identifier;

    PluginHost()
    {
        formats.addFormat(new juce::VST3PluginFormat());
        const char* bundle = std::getenv("ZELVANE_BENCH_PLUGIN");
        juce::OwnedArray<juce::PluginDescription> types;
        if (bundle != nullptr)
            juce::VST3PluginFormat().findAllTypesForFile(types, bundle);
        if (types.isEmpty())
            return;
        known.addType(*types[0]);
        identifier = types[0]->createIdentifierString();
    }
};

PluginHost& pluginHost()
{
    static PluginHost host;
    return host;
}

void BM_PluginDirect(benchmark::State& state)
{
    auto& host = pluginHost();
    if (host.identifier.isEmpty())
        return state.SkipWithError("ZELVANE_BENCH_PLUGIN names no VST3 plug-in");
    velmor::audio::JuceProcessorFactory factory(&host.known, &host.formats);
    auto plugin = factory.createInstance(host.identifier, 48000.0, blockSize);
    plugin->prepareToPlay(48000.0, blockSize);
    plugin->getParameters()[0]->setValue(gain);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(c, i, 0.001f * float(i % 100));
    for (auto _ : state)
    {
        plugin->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    plugin->releaseResources();
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_PluginDirect);

void BM_PluginThroughProcessor(benchmark::State& state)
{
    auto& host = pluginHost();
    if (host.identifier.isEmpty())
        return state.SkipWithError("ZELVANE_BENCH_PLUGIN names no VST3 plug-in");
    velmor::audio::JuceProcessorWrapper wrapper(
        std::make_shared<velmor::audio::JuceProcessorFactory>(&host.known, &host.formats), host.identifier);
    velmor::audio::AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    wrapper.setEstimatedBlockSize(blockSize);
    wrapper.setFormat(format, format);
    wrapper.setParameterValue(0, gain, nullptr, false);
    velmor::audio::Signal32 input(2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.getWritePointer(c)[i] = 0.001f * float(i % 100);
    for (auto _ : state)
    {
        auto output = wrapper.process(input, false);
        benchmark::DoNotOptimize(output.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK(BM_PluginThroughProcessor);
} // namespace
