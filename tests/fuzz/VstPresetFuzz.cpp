// Gives the input as a ".vstpreset" file to a hosted VST3 instance. A refused file must leave the
// instance's state as it was; an accepted one must have given it the file's component state.
#include "gui/panels/PluginPresetFile.h"
#include "tests/support/FakeVst3Instance.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using velmor::audio::PluginPresetFile;
    zelvane::test::FakeVst3Instance instance;
    const juce::MemoryBlock file(data, size);
    const auto result = PluginPresetFile::loadVstPreset(instance, file);
    if (!result.ok)
    {
        if (instance.component != "before" || instance.controller != "ok" || result.reason.isEmpty())
            std::abort();
        return 0;
    }
    // Accepted: the whole file was checked, so its class is the instance's and its one component
    // chunk lies inside it.
    if (PluginPresetFile::vstPresetClassId(data, size) != zelvane::test::FakeVst3Instance::classId ||
        !PluginPresetFile::checkVstPreset(data, size, zelvane::test::FakeVst3Instance::classId).isEmpty())
        std::abort();
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto list = juce::int64(juce::ByteOrder::littleEndianInt64(bytes + 40));
    const auto count = int(juce::ByteOrder::littleEndianInt(bytes + list + 4));
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = bytes + list + 8 + 20 * i;
        if (std::memcmp(entry, "Comp", 4) != 0)
            continue;
        const auto offset = juce::ByteOrder::littleEndianInt64(entry + 4);
        const auto length = juce::ByteOrder::littleEndianInt64(entry + 12);
        if (instance.component != std::string(bytes + offset, size_t(length)))
            std::abort();
    }
    return 0;
}
