// What the plug-in processor costs beside the plug-in's own processBlock, on one VST3 plug-in:
// stereo at 48 kHz, in blocks of 512 and of 2048 samples. Five interleaved pairs, each of BLOCKS
// blocks straight into processBlock and as many through the processor's single-block form as a
// chain calls it (the previous output let go by the assignment of the next). Every block is
// timed on its own and each side of a pair gives its median block, so that another program taking
// the core now and then does not count; the line per size shows each pair's ratio (processor /
// direct) and their median. A second line per size reads each input block (untimed) just before
// the processor gets it, so that both sides start with the block in cache: the direct side's block
// was just written into the host's buffer, and the first line charges the processor for fetching
// its input from memory, which a host filling its own buffer pays too.
// The direct side has a play head like the processor's (the same fields, the position moving on
// by each block), as a host gives one: without it the plug-in skips its reading of the position,
// which is the plug-in's own work in any host.
//   zelvane_plugin_overhead [BUNDLE] [BLOCKS]
// BUNDLE defaults to the tests' gain plug-in (target ZelvaneTestGain_VST3, built with the tests),
// whose own work is one gain, so that the processor's share shows. BLOCKS defaults to 4000.
// ZELVANE_BENCH_GAIN sets the plug-in's first parameter (0 to 1, default 0.5).

#include "dsp/signal/AudioFormat.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int pairs = 5;
constexpr int channels = 2;
constexpr double sampleRate = 48000.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

double microseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

/** Some seconds of material cut into blocks: a held chord with a slow tremolo over quiet noise,
    a drum-like burst every half second. The gain plug-in's cost does not depend on it; another
    plug-in's may. */
std::vector<velmor::audio::Signal32> materialBlocks(int blockSize)
{
    constexpr int seconds = 4;
    const int count = static_cast<int>(seconds * sampleRate) / blockSize;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<velmor::audio::Signal32> blocks(static_cast<size_t>(count));
    long long n = 0;
    for (auto& block : blocks)
    {
        block = velmor::audio::Signal32(channels, blockSize);
        for (int i = 0; i < blockSize; ++i, ++n)
        {
            const double t = static_cast<double>(n) / sampleRate;
            const double tremolo = 0.8 + 0.2 * std::sin(twoPi * 0.7 * t);
            const double chord =
                0.2 * (std::sin(twoPi * 110.0 * t) + std::sin(twoPi * 138.6 * t) + std::sin(twoPi * 164.8 * t));
            const double sinceHit = std::fmod(t, 0.5);
            const double hit = 0.5 * std::exp(-sinceHit * 40.0) * std::sin(twoPi * 60.0 * sinceHit);
            for (int c = 0; c < channels; ++c)
                block.getWritePointer(c)[i] = static_cast<float>(tremolo * chord + hit) + noise(random);
        }
    }
    return blocks;
}

/** The position a host tells the plug-in: the fields the processor's play head sets. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / sampleRate);
        info.setPpqPosition(0.0);
        info.setPpqPositionOfLastBarStart(0.0);
        info.setEditOriginTime(0.0);
        info.setIsPlaying(true);
        info.setIsRecording(false);
        info.setIsLooping(false);
        return info;
    }

    long long position = 0;
};

double directMedian(juce::AudioPluginInstance& plugin, HostPlayHead& playHead,
                    const std::vector<velmor::audio::Signal32>& material, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> times(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b)
    {
        // The host's own buffer holds the block already: filling it is not the plug-in's cost.
        const auto& block = material[static_cast<size_t>(b) % material.size()];
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, block.getReadPointer(c), blockSize);
        const auto start = Clock::now();
        plugin.processBlock(buffer, midi);
        times[static_cast<size_t>(b)] = microseconds(start, Clock::now());
        playHead.position += blockSize;
        midi.clear();
    }
    return median(times);
}

/** Reads every sample of the block, so that it is in cache before the timed call. */
void touch(const velmor::audio::Signal32& block)
{
    float sum = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* samples = block.getReadPointer(c);
        for (int i = 0; i < block.getNumSamples(); ++i)
            sum += samples[i];
    }
    volatile float kept = sum;
    (void)kept;
}

double processorMedian(velmor::audio::JuceProcessorWrapper& wrapper,
                       const std::vector<velmor::audio::Signal32>& material, int blocks, bool inputInCache)
{
    std::vector<double> times(static_cast<size_t>(blocks));
    velmor::audio::Signal32 output;
    for (int b = 0; b < blocks; ++b)
    {
        const auto& block = material[static_cast<size_t>(b) % material.size()];
        if (inputInCache)
            touch(block);
        const auto start = Clock::now();
        output = wrapper.process(block, false);
        times[static_cast<size_t>(b)] = microseconds(start, Clock::now());
    }
    return median(times);
}

void measure(juce::KnownPluginList& known, juce::AudioPluginFormatManager& formats, const juce::String& identifier,
             int blockSize, int blocks, float gain)
{
    auto factory = std::make_shared<velmor::audio::JuceProcessorFactory>(&known, &formats);
    auto plugin = factory->createInstance(identifier, sampleRate, blockSize);
    if (plugin == nullptr)
    {
        std::printf("the plug-in could not be made\n");
        return;
    }
    plugin->setPlayConfigDetails(channels, channels, sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    HostPlayHead playHead;
    plugin->setPlayHead(&playHead);
    if (!plugin->getParameters().isEmpty())
        plugin->getParameters()[0]->setValue(gain);

    velmor::audio::JuceProcessorWrapper wrapper(factory, identifier);
    velmor::audio::AudioFormat format;
    format.setSampleRate(sampleRate);
    format.createDefaultChannelMapping(channels);
    wrapper.setEstimatedBlockSize(blockSize);
    wrapper.setFormat(format, format);
    if (wrapper.getNumOfParameters() > 0)
        wrapper.setParameterValue(0, gain, nullptr, false);

    const auto material = materialBlocks(blockSize);
    // Warm both, so that the first pair pays no first-use cost.
    directMedian(*plugin, playHead, material, blockSize, blocks / 4);
    processorMedian(wrapper, material, blocks / 4, false);

    for (bool inputInCache : {false, true})
    {
        std::vector<double> ratios;
        double direct = 0.0, through = 0.0;
        std::printf("blocks of %4d%s:", blockSize, inputInCache ? ", input in cache" : "");
        for (int pair = 0; pair < pairs; ++pair)
        {
            // The order alternates, so that neither side always runs first.
            if (pair % 2 == 0)
            {
                direct = directMedian(*plugin, playHead, material, blockSize, blocks);
                through = processorMedian(wrapper, material, blocks, inputInCache);
            }
            else
            {
                through = processorMedian(wrapper, material, blocks, inputInCache);
                direct = directMedian(*plugin, playHead, material, blockSize, blocks);
            }
            ratios.push_back(through / direct);
            std::printf("  %.3f/%.3f us = %.3f", through, direct, through / direct);
        }
        std::printf("  median %.3f\n", median(ratios));
    }
    plugin->releaseResources();
    plugin->setPlayHead(nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    const juce::String bundle = argc > 1 ? juce::String(argv[1]) : juce::String(ZELVANE_TEST_PLUGIN);
    const int blocks = argc > 2 ? std::max(100, std::atoi(argv[2])) : 4000;
    const char* gainText = std::getenv("ZELVANE_BENCH_GAIN");
    const float gain = gainText != nullptr ? static_cast<float>(std::atof(gainText)) : 0.5f;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat().findAllTypesForFile(types, bundle);
    if (types.isEmpty())
    {
        std::printf("no VST3 plug-in in %s\n", bundle.toRawUTF8());
        return 1;
    }
    juce::KnownPluginList known;
    known.addType(*types[0]);
    const juce::String identifier = types[0]->createIdentifierString();
    std::printf("%s, gain parameter %.2f, %d blocks a side, median block time in microseconds "
                "(processor/direct)\n",
                types[0]->name.toRawUTF8(), static_cast<double>(gain), blocks);
    for (int blockSize : {512, 2048})
        measure(known, formats, identifier, blockSize, blocks, gain);
    return 0;
}
