// Feeds arbitrary bytes to the plug-in processor's state reader, with no plug-in installed. A
// load either throws std::length_error and keeps the record held before, or keeps exactly the
// bytes it read and saves them back unchanged.
#include "core/streams/MemoryStream.h"
#include "processors/external/JuceProcessorWrapper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using namespace velmor::audio;

std::string saved(JuceProcessorWrapper& wrapper)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    wrapper.saveState(stream);
    std::string bytes(size_t(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), int(bytes.size()));
    return bytes;
}

std::shared_ptr<velmor::files::MemoryStream> streamOf(const uint8_t* data, size_t size)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    stream->write(data, int(size));
    stream->setPosition(0);
    return stream;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    JuceProcessorWrapper wrapper(nullptr, juce::String());
    // A first record that is kept, so that a refused one can be seen to change nothing.
    const uint8_t first[] = {1, 0, 0, 0, 'x', 1, 0, 0, 0, 'y'};
    if (!wrapper.loadState(streamOf(first, sizeof(first))))
        std::abort();
    const auto before = saved(wrapper);

    auto stream = streamOf(data, size);
    try
    {
        if (!wrapper.loadState(stream))
            std::abort();
    }
    catch (const std::length_error&)
    {
        if (saved(wrapper) != before)
            std::abort();
        return 0;
    }
    const auto read = size_t(stream->getPosition());
    if (read > size || saved(wrapper) != std::string(reinterpret_cast<const char*>(data), read))
        std::abort();
    if (wrapper.getPluginInstance() != nullptr || wrapper.getNumOfParameters() != 0)
        std::abort();
    return 0;
}
