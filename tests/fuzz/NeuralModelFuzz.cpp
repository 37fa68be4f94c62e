#include "core/streams/MemoryStream.h"
#include "dsp/signal/Signal32.h"
#include "neural/model/NeuralModel.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Loads the bytes as a model; whatever loads must also run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    velmor::neural::NeuralModel model;
    if (!model.loadModel(stream))
    {
        if (model.getLoadError().empty() || model.isLoaded())
            __builtin_trap();
        return 0;
    }
    velmor::audio::Signal32 spectrum(model.m_inputChannels, model.m_baseFrameSize / 2 + 1, 0.5f);
    for (int frame = 0; frame < 3; ++frame)
        model.process(spectrum);
    model.reset();
    model.process(spectrum);
    return 0;
}
