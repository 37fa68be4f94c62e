/*
 * Parses one fuzz input afresh for a bare model, a processor and each stem of a separation. The
 * bare load is the gate: a refusal must leave an error text and an unloaded model, and ends the
 * run. The later stages may turn down the model or a format without failing the run, but the
 * blocks they put out are scanned for NaN and infinity.
 */
#include "core/streams/MemoryStream.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "neural/model/NeuralModel.h"
#include "neural/processing/NeuralProcessor.h"
#include "neural/separation/SourceSeparation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
std::shared_ptr<velmor::files::MemoryStream> streamOf(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    return stream;
}

velmor::audio::AudioFormat formatOf(int channels, double rate)
{
    velmor::audio::AudioFormat format;
    format.setSampleRate(rate);
    format.createDefaultChannelMapping(channels);
    return format;
}

// Channel c advances 0.03 * (c + 1) radians per sample, so the channels differ. Each call restarts
// at phase zero, so successive blocks meet with a jump: 1500 samples end near 45 radians, about
// 7.16 cycles.
velmor::audio::Signal32 tone(int channels, int samples)
{
    velmor::audio::Signal32 signal(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            signal.getWritePointer(c)[i] = 0.5f * static_cast<float>(std::sin(0.03 * i * (c + 1)));
    return signal;
}

/** What leaves a processor must be finite, whatever the model makes of it. */
void checkFinite(const velmor::audio::Signal32& signal)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            if (!std::isfinite(signal.getReadPointer(c)[i]))
                __builtin_trap();
}
} // namespace

// Loads the bytes as a model; whatever loads must also run: alone, in a processor, and as the
// models of a separation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    velmor::neural::NeuralModel model;
    if (!model.loadModel(streamOf(data, size)))
    {
        if (model.getLoadError().empty() || model.isLoaded())
            __builtin_trap();
        return 0;
    }
    // One value per bin of a real transform: a frame of 512 gives 512 / 2 + 1 = 257.
    velmor::audio::Signal32 spectrum(model.m_inputChannels, model.m_baseFrameSize / 2 + 1, 0.5f);
    // Several frames run first so that the reset comes after streaming state has built up.
    for (int frame = 0; frame < 3; ++frame)
        model.process(spectrum);
    model.reset();
    model.process(spectrum);

    velmor::audio::NeuralProcessor processor;
    if (processor.loadModel(streamOf(data, size)))
    {
        for (const double rate : {44100.0, 96000.0})
        {
            const auto format = formatOf(2, rate);
            if (!processor.setFormat(format, format))
                continue;
            processor.reset();
            // Blocks of 1500 drift against a power-of-two frame: with 512, the first two end 476
            // and 440 samples into one.
            for (int block = 0; block < 4; ++block)
                checkFinite(processor.process(tone(2, 1500), false));
        }
    }

    velmor::audio::SourceSeparation separation(1);
    // Loaded apart: copies of a model share its layers' streaming state.
    std::vector<velmor::neural::NeuralModel> stems(velmor::audio::SourceSeparation::stemCount);
    // Results go unchecked because the same bytes loaded above; setModels decides whether the set
    // is usable.
    for (auto& stem : stems)
        stem.loadModel(streamOf(data, size));
    if (separation.setModels(std::move(stems)))
    {
        const auto format = formatOf(1, 44100.0);
        if (separation.setFormat(format, format))
            for (int block = 0; block < 4; ++block)
                checkFinite(separation.process(tone(1, 3000), false));
    }
    return 0;
}
