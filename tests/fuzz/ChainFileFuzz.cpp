// Feeds arbitrary bytes to the processing-chain file reader with the processor types the program
// builds. A file either loads nothing and says why, or loads a chain whose saved state loads back
// and, after one round, saves byte for byte the same. The chain being edited is never touched.
#include "chain/editor/ChainFile.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/fuzz/ProcessorStateRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
using namespace velmor::audio;

// The program's types without preset handling, which would make preset folders in the user's
// home; the states read are the same.
class FuzzFactory : public BaseProcessorFactory
{
public:
    std::shared_ptr<BaseAudioProcessor> createProcessor(const velmor::UUID& type) override
    {
        if (type == VolumeProcessor::m_uuid)
            return std::make_shared<VolumeProcessor>();
        if (type == InvertProcessor::m_uuid)
            return std::make_shared<InvertProcessor>();
        if (type == RemoveOffset::m_uuid)
            return std::make_shared<RemoveOffset>();
        if (type == ChannelMixerProcessor::m_uuid)
            return std::make_shared<ChannelMixerProcessor>();
        if (type == CompositeAudioProcessor::m_uuid)
            return std::make_shared<CompositeAudioProcessor>();
        if (type == JuceProcessorWrapper::m_uuid)
            return std::make_shared<JuceProcessorWrapper>(nullptr, juce::String());
        return nullptr;
    }
};

AudioFormat stereo()
{
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    return format;
}

ChainFile::LoadResult load(FuzzFactory& factory, const CompositeAudioProcessor& like,
                           const zelvane::fuzz::StateBytes& bytes)
{
    return ChainFile::loadBytes(bytes.data(), bytes.size(), factory, like);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static FuzzFactory factory;
    static auto edited = []
    {
        auto chain = std::make_shared<CompositeAudioProcessor>();
        chain->setFormat(stereo(), stereo());
        chain->addProcessor(0, std::make_shared<VolumeProcessor>());
        return chain;
    }();
    const auto before = zelvane::fuzz::saveState(*edited);
    const auto child = edited->getProcessors()[0];

    const auto loaded = ChainFile::loadBytes(data, size, factory, *edited);
    if (edited->getNumOfProcessors() != 1 || edited->getProcessors()[0] != child ||
        zelvane::fuzz::saveState(*edited) != before)
        std::abort(); // reading a file touched the edited chain
    if (loaded.chain == nullptr)
    {
        if (loaded.error.empty())
            std::abort(); // refused without a reason
        return 0;
    }

    const auto saved = zelvane::fuzz::saveState(*loaded.chain);
    const auto again = load(factory, *edited, saved);
    if (again.chain == nullptr)
        std::abort(); // a saved chain does not load
    const auto settled = zelvane::fuzz::saveState(*again.chain);
    const auto last = load(factory, *edited, settled);
    if (last.chain == nullptr || zelvane::fuzz::saveState(*last.chain) != settled)
        std::abort(); // what was loaded does not survive a round trip
    return 0;
}
