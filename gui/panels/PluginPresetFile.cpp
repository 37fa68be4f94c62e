/*
 * Moves a running VST3 plug-in's state to and from ".vstpreset" files. Both load and save first
 * pass refuseTransfer, which also guarantees that the instance is not null. A load reads the file
 * and goes on to loadVstPreset, which takes the current state, checks the new bytes against it,
 * hands them over and restores the old state if they are refused. The checks work on bare bytes
 * and never touch the plug-in. Failures come back as a Result with a translated reason, not as
 * exceptions.
 */
#include "gui/panels/PluginPresetFile.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/HostedPlugin.h"

#include <cstring>
#include <optional>

namespace velmor::audio
{
namespace
{
// The class identifier fills bytes 8 to 39 of the header and the 8-byte offset of the chunk list
// bytes 40 to 47, which makes up the 48 bytes of vstPresetHeaderSize.
constexpr size_t classIdSize = 32;
constexpr size_t listOffsetPosition = 40;
// Four bytes of chunk id, then eight each for offset and length.
constexpr size_t listEntrySize = 20;

// The preset calls of the instance's VST3 extension, which lives only during the visit; none for
// other instances.
class Vst3Access
{
public:
    explicit Vst3Access(juce::AudioPluginInstance& instance) : m_instance(instance) {}

    std::optional<juce::MemoryBlock> getPreset() const
    {
        // Stays without a value when the instance has no VST3 extension, since the call is then
        // never made.
        std::optional<juce::MemoryBlock> preset;
        visit([&](const juce::ExtensionsVisitor::VST3Client& client) { preset = client.getPreset(); });
        return preset;
    }

    bool setPreset(const juce::MemoryBlock& data) const
    {
        auto accepted = false;
        visit([&](const juce::ExtensionsVisitor::VST3Client& client) { accepted = client.setPreset(data); });
        return accepted;
    }

private:
    juce::AudioPluginInstance& m_instance;

    template <typename Call> void visit(Call&& call) const
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            Call& call;
            explicit Visitor(Call& c) : call(c) {}
            void visitVST3Client(const VST3Client& client) override { call(client); }
        } visitor(call);
        // The visitor is called back before getExtensions returns, so the calls may capture local
        // variables by reference.
        m_instance.getExtensions(visitor);
    }
};

juce::String lowerExtension(const juce::File& file)
{
    return file.getFileExtension().toLowerCase();
}

PluginPresetFile::Result failure(const char* reason)
{
    return {false, translatedText(reason)};
}

// Only a running VST3 plug-in has preset files, and only under their own extension.
std::optional<PluginPresetFile::Result> refuseTransfer(const juce::AudioPluginInstance* instance, int formatCode,
                                                       const juce::File& file)
{
    // Type and format are tested before the instance, so a wrong file is reported as such even
    // when no plug-in runs.
    if (lowerExtension(file) != ".vstpreset" || formatCode != HostedPlugin::vst3)
        return failure("The file type does not match the plug-in.");
    if (instance == nullptr)
        return failure("The plug-in is not running.");
    return std::nullopt;
}
} // namespace

juce::String PluginPresetFile::vstPresetClassId(const void* data, size_t size)
{
    // The size test must come first: it keeps the comparison from reading past short or empty
    // data.
    if (size < size_t(vstPresetHeaderSize) || std::memcmp(data, "VST3", 4) != 0)
        return {};
    return juce::String(static_cast<const char*>(data) + 8, classIdSize);
}

juce::String PluginPresetFile::checkVstPreset(const void* data, size_t size, const juce::String& classId)
{
    const auto* bytes = static_cast<const char*>(data);
    if (size < size_t(vstPresetHeaderSize) || std::memcmp(bytes, "VST3", 4) != 0)
        return translatedText("The file is not a VST3 preset.");
    const auto damaged = translatedText("The file is damaged.");
    // Read as a signed number, so that a huge offset turns negative and fails the next test. The
    // sum with 8 can then not overflow. In a file of 100 bytes, 92 is the last offset accepted.
    const auto listOffset = juce::int64(juce::ByteOrder::littleEndianInt64(bytes + listOffsetPosition));
    // The list header (id and count) must fit between the header and the end.
    if (listOffset < vstPresetHeaderSize || juce::uint64(listOffset) + 8 > size)
        return damaged;
    const auto* list = bytes + listOffset;
    if (std::memcmp(list, "List", 4) != 0)
        return damaged;
    // A count of 2^31 or more turns negative here and is refused with zero.
    const auto count = int(juce::ByteOrder::littleEndianInt(list + 4));
    // With the list at 1000 and two entries, the file needs at least 1000 + 8 + 40 = 1048 bytes.
    if (count <= 0 || count > vstPresetMaximumChunks ||
        juce::uint64(listOffset) + 8 + juce::uint64(count) * listEntrySize > size)
        return damaged;
    auto components = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = list + 8 + size_t(i) * listEntrySize;
        const auto offset = juce::int64(juce::ByteOrder::littleEndianInt64(entry + 4));
        const auto length = juce::int64(juce::ByteOrder::littleEndianInt64(entry + 12));
        // Chunks lie between the header and the list.
        if (offset < vstPresetHeaderSize || length < 0 || length > listOffset - offset)
            return damaged;
        if (std::memcmp(entry, "Comp", 4) == 0)
            ++components;
    }
    // Exactly one component chunk is required: none and two both count as damage.
    if (components != 1)
        return damaged;
    if (classId.isNotEmpty() && vstPresetClassId(data, size) != classId)
        return translatedText("The preset belongs to another plug-in.");
    return {};
}

PluginPresetFile::Result PluginPresetFile::load(juce::AudioPluginInstance* instance, int formatCode,
                                                const juce::File& file)
{
    if (auto refused = refuseTransfer(instance, formatCode, file))
        return *refused;
    // The size is looked at before reading, so that an oversized file never gets into memory.
    if (!file.existsAsFile() || file.getSize() > maximumFileSize)
        return failure("The file cannot be read.");
    juce::MemoryBlock data;
    // An empty file is not read but goes on as an empty block, which the check then reports as not
    // being a VST3 preset.
    if (file.getSize() > 0 && !file.loadFileAsData(data))
        return failure("The file cannot be read.");
    return loadVstPreset(*instance, data);
}

PluginPresetFile::Result PluginPresetFile::loadVstPreset(juce::AudioPluginInstance& instance,
                                                         const juce::MemoryBlock& data)
{
    const Vst3Access access(instance);
    // The current state serves twice: its header tells which class the file must belong to, and it
    // is the backup. Without it nothing is loaded, as a refusal could not be undone.
    const auto before = access.getPreset();
    if (!before || before->isEmpty())
        return failure("The plug-in does not give its state.");
    const auto reason =
        checkVstPreset(data.getData(), data.getSize(), vstPresetClassId(before->getData(), before->getSize()));
    if (reason.isNotEmpty())
        return {false, reason};
    if (access.setPreset(data))
        return {true, {}};
    // The plug-in may have taken the component state before refusing the rest.
    access.setPreset(*before);
    return failure("The plug-in refused the preset.");
}

PluginPresetFile::Result PluginPresetFile::save(juce::AudioPluginInstance* instance, int formatCode,
                                                const juce::File& file)
{
    if (auto refused = refuseTransfer(instance, formatCode, file))
        return *refused;
    const Vst3Access access(*instance);
    const auto preset = access.getPreset();
    // The empty case must stop here, because JUCE's replaceWithData deletes the target file when
    // it is given no bytes.
    if (!preset || preset->isEmpty())
        return failure("The plug-in does not give its state.");
    if (!file.replaceWithData(preset->getData(), preset->getSize()))
        return failure("The file cannot be written.");
    return {true, {}};
}
} // namespace velmor::audio
