// Feeds arbitrary bytes to the stored state of every processor type the program creates (the
// first byte picks the type by its registry index, so a type whose class arrives later is fuzzed
// without a change here). A load either fails and changes nothing, or succeeds and then saves a
// state that loads back into a fresh processor, which after one round saves byte for byte the
// same.
//
// With ZELVANE_FUZZ_WRITE_SEEDS=<folder> set, the first input also writes the seed corpus there:
// each type's default state and its state with every parameter moved
// (make_factory_processor_state_seeds.sh).
#include "chain/factory/ProcessorFactory.h"
#include "chain/factory/ProcessorTypes.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "tests/fuzz/ProcessorStateRoundTrip.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using namespace velmor::audio;

// The settings managers create preset folders, and processors may read FFT wisdom: both in a
// folder of this run's own, never the user's configuration and caches.
struct ScratchHome
{
    ScratchHome()
    {
        folder = juce::File::createTempFile("zelvane-fuzz-home");
        folder.createDirectory();
        setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CACHE_HOME", folder.getChildFile("cache").getFullPathName().toRawUTF8(), 1);
        setenv("ZELVANE_FFT_PLANNING", "estimate", 0);
    }
    ~ScratchHome() { folder.deleteRecursively(); }
    juce::File folder;
};

ProcessorFactory& factory()
{
    static ScratchHome home;
    // No plug-in formats and no plug-ins: a plug-in processor's state names one that is missing.
    static juce::AudioPluginFormatManager formats;
    static juce::KnownPluginList plugins;
    static ProcessorFactory instance(&formats, &plugins);
    return instance;
}

// A processor as the program makes it: a chain creates its children through the factory.
std::shared_ptr<BaseAudioProcessor> create(const velmor::UUID& type)
{
    auto processor = factory().createProcessor(type);
    if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(processor.get()))
        chain->setProcessorFactory(&factory());
    return processor;
}

void writeSeed(const juce::File& folder, size_t index, const std::string& name, const zelvane::fuzz::StateBytes& state)
{
    juce::MemoryBlock bytes;
    const auto first = static_cast<uint8_t>(index);
    bytes.append(&first, 1);
    bytes.append(state.data(), state.size());
    folder.getChildFile(juce::String(index).paddedLeft('0', 2) + "-" + name)
        .replaceWithData(bytes.getData(), bytes.getSize());
}

void writeSeedsOnce()
{
    static bool written = false;
    const char* target = std::getenv("ZELVANE_FUZZ_WRITE_SEEDS");
    if (written || target == nullptr)
        return;
    written = true;
    const juce::File folder(juce::String::fromUTF8(target));
    folder.createDirectory();
    const auto& types = getProcessorTypes();
    for (size_t i = 0; i < types.size(); ++i)
    {
        auto processor = create(types[i].type);
        if (processor == nullptr)
            continue;
        const std::string name = juce::String(types[i].className).toLowerCase().toStdString();
        writeSeed(folder, i, name + "-default", zelvane::fuzz::saveState(*processor));
        for (int p = 0; p < processor->getNumOfParameters(); ++p)
        {
            if (!processor->hasParameter(p))
                continue;
            const auto description = processor->getParameterDescription(p);
            // A third of the way from the far end: inside the range, away from the default.
            const bool low =
                description.defaultValue - description.minimum < description.maximum - description.defaultValue;
            const float far = low ? description.maximum : description.minimum;
            processor->setParameterValue(p, far + (description.defaultValue - far) / 3.0f, nullptr, false);
        }
        writeSeed(folder, i, name + "-moved", zelvane::fuzz::saveState(*processor));
        // A chain holding every type before it, at their defaults.
        if (auto* chain = dynamic_cast<CompositeAudioProcessor*>(processor.get()))
        {
            for (size_t other = 0; other < i; ++other)
                if (auto child = create(types[other].type))
                    chain->addProcessor(-1, child);
            writeSeed(folder, i, name + "-holding-every-type", zelvane::fuzz::saveState(*processor));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeSeedsOnce();
    if (size < 1 || size > (1u << 16))
        return 0;
    const auto& types = getProcessorTypes();
    const velmor::UUID type = types[data[0] % types.size()].type;
    if (!factory().canCreate(type))
        return 0;
    ++data;
    --size;
    zelvane::fuzz::checkStateRoundTrip([type] { return create(type); }, data, size);
    return 0;
}
