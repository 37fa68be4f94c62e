/*
 * Packs two texts into a preset in memory and reads them back out of one, with no audio work: the
 * processing, program and state methods are stubs. A caller reaches the state through
 * getExtensions, which hands its visitor a Client that refers back to the instance. Client's
 * getPreset builds the bytes with makeVstPreset, and its setPreset finds the chunks through the
 * list and stores them in the owner. Both sides rely on the same layout of a 48-byte header, the
 * chunk data and then the list, so a change to one needs the same change in the other.
 */
#pragma once

// A hosted VST3 instance without a plug-in behind it, for the preset-file tests and fuzz target:
// its state is two texts, the component's and the controller's. Like a real host it takes the
// component state from a preset first and may refuse the controller state afterwards, with the
// component state already changed. It trusts the preset's chunk list, within the file's bounds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <utility>
#include <vector>

namespace zelvane::test
{
/** A ".vstpreset" file: the header with the class identifier, the chunks and their list. */
inline juce::MemoryBlock makeVstPreset(const std::string& classId,
                                       const std::vector<std::pair<std::string, std::string>>& chunks)
{
    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    out.writeInt(1);
    auto id = classId;
    // Forces the identifier to 32 characters, padding a short one with zeros and cutting a long
    // one. This keeps the header at 4 + 4 + 32 + 8 = 48 bytes.
    id.resize(32, '0');
    out.write(id.data(), 32);
    const auto listPosition = out.getPosition();
    // Holds the place of the list's offset, at byte 40; the offset is known only once the chunks
    // are written.
    out.writeInt64(0);
    std::vector<std::pair<juce::int64, juce::int64>> places;
    for (const auto& chunk : chunks)
    {
        places.emplace_back(out.getPosition(), juce::int64(chunk.second.size()));
        out.write(chunk.second.data(), chunk.second.size());
    }
    // With the chunks "before" and "ok", the data starts at 48 and 54 and the list at 56. Two
    // entries of 20 bytes after the 8-byte list head make 104 bytes in all.
    const auto list = out.getPosition();
    out.write("List", 4);
    out.writeInt(int(chunks.size()));
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        // Exactly four bytes are taken, so a chunk name must have four characters.
        out.write(chunks[i].first.data(), 4);
        out.writeInt64(places[i].first);
        out.writeInt64(places[i].second);
    }
    juce::MemoryBlock data(out.getData(), out.getDataSize());
    auto* bytes = static_cast<char*>(data.getData()) + listPosition;
    // Writes the offset lowest byte first, the order in which setPreset reads it; 56 becomes 0x38
    // followed by seven zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((juce::uint64(list) >> (8 * i)) & 0xff);
    return data;
}

class FakeVst3Instance : public juce::AudioPluginInstance
{
public:
    static constexpr const char* classId = "5A454C56414E4554455354464B453031";
    /** A controller chunk with this text is refused. */
    static constexpr const char* refusedController = "refuse";

    std::string component = "before";
    std::string controller = "ok";
    // Counts calls to setPreset, including those that are refused.
    int presetsSet = 0;

    void fillInPluginDescription(juce::PluginDescription& description) const override
    {
        description.name = "Fake";
        description.pluginFormatName = "VST3";
    }
    void getExtensions(juce::ExtensionsVisitor& visitor) const override
    {
        // The method is const but setPreset has to change the instance, hence the cast. The client
        // lives only until this method returns, so a visitor must finish with it during the visit.
        Client client(const_cast<FakeVst3Instance&>(*this));
        visitor.visitVST3Client(client);
    }

    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    // Its methods are const, yet they can change the instance because m_owner is a reference.
    struct Client : juce::ExtensionsVisitor::VST3Client
    {
        explicit Client(FakeVst3Instance& owner) : m_owner(owner) {}
        Steinberg::Vst::IComponent* getIComponentPtr() const noexcept override { return nullptr; }
        juce::MemoryBlock getPreset() const override
        {
            return makeVstPreset(classId, {{"Comp", m_owner.component}, {"Cont", m_owner.controller}});
        }
        bool setPreset(const juce::MemoryBlock& data) const override
        {
            ++m_owner.presetsSet;
            const auto* bytes = static_cast<const char*>(data.getData());
            const auto size = juce::int64(data.getSize());
            if (size < 48)
                return false;
            const auto list = juce::int64(juce::ByteOrder::littleEndianInt64(bytes + 40));
            if (list < 0 || list + 8 > size)
                return false;
            const auto count = int(juce::ByteOrder::littleEndianInt(bytes + list + 4));
            std::string componentChunk, controllerChunk;
            auto hasComponent = false;
            // The count comes from the file, so each entry must also end within it. With the list
            // at 56 in 104 bytes, a count of 5 still stops after two entries, as a third would end
            // at 124. A negative count reads none.
            for (int i = 0; i < count && list + 8 + 20 * juce::int64(i + 1) <= size; ++i)
            {
                const auto* entry = bytes + list + 8 + 20 * i;
                const auto offset = juce::int64(juce::ByteOrder::littleEndianInt64(entry + 4));
                const auto length = juce::int64(juce::ByteOrder::littleEndianInt64(entry + 12));
                const auto start = juce::jlimit(juce::int64(0), size, offset);
                // The length is limited to the file size before it is added, so the sum cannot
                // overflow. In a file of 104 bytes, offset 100 with length 50 gives the 4 bytes up
                // to the end.
                const auto end = juce::jlimit(start, size, start + juce::jlimit(juce::int64(0), size, length));
                const std::string chunk(bytes + start, size_t(end - start));
                // Of several entries with the same name the last one counts, and entries with
                // other names are passed over.
                if (std::string(entry, 4) == "Comp")
                {
                    componentChunk = chunk;
                    hasComponent = true;
                }
                else if (std::string(entry, 4) == "Cont")
                    controllerChunk = chunk;
            }
            // Up to here nothing but the call count has changed, so this refusal leaves both texts
            // as they were.
            if (!hasComponent)
                return false;
            m_owner.component = componentChunk;
            // A preset without a controller chunk is not refused: the text is then empty, and the
            // controller becomes empty too.
            if (controllerChunk == refusedController)
                return false;
            m_owner.controller = controllerChunk;
            return true;
        }
        FakeVst3Instance& m_owner;
    };
};
} // namespace zelvane::test
