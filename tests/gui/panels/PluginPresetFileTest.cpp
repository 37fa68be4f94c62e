#include "gui/panels/PluginPresetFile.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/ApplyProcessorComponent.h"
#include "gui/panels/TransportPanelComponent.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/ProcessorWindowTestSupport.h"
#include "tests/support/FakeVst3Instance.h"
#include "tests/support/TestFolders.h"

using velmor::audio::TransportPanelComponent;

using namespace zelvane::test;
using velmor::audio::PluginPresetFile;

using velmor::ui::ApplyProcessorComponent;

namespace
{
// Answers every file panel with the next path (none: cancelled) and keeps the requests.
class ScriptedFilePanel : public velmor::ui::FilePanel
{
public:
    // Used up from the front, one per request. An empty string cancels that request, and so does a
    // list that has run out.
    std::vector<juce::String> answers;
    std::vector<velmor::ui::FilePanelRequest> requests;

    // The destructor sets the panel to null and not to an earlier one, so two of these should not
    // live at the same time.
    ScriptedFilePanel() { velmor::ui::NativeFileChooser::setPanel(this); }
    ~ScriptedFilePanel() override { velmor::ui::NativeFileChooser::setPanel(nullptr); }

    velmor::ui::FilePanelAnswer run(const velmor::ui::FilePanelRequest& request) override
    {
        // Kept before the answer is worked out, so cancelled requests are counted as well.
        requests.push_back(request);
        velmor::ui::FilePanelAnswer answer;
        if (!answers.empty())
        {
            answer.confirmed = answers.front().isNotEmpty();
            if (answer.confirmed)
                answer.paths.add(answers.front());
            answers.erase(answers.begin());
        }
        return answer;
    }
};

// Owns a loaded plug-in through m_processor and shows it in m_panel. m_instance and m_gain only
// borrow from it and are valid until TearDown lets the processor go.
class PluginPresetFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        auto instance = loadTestPlugin(error);
        ASSERT_NE(instance, nullptr) << error.toStdString();
        instance->enableAllBuses();
        instance->prepareToPlay(44100.0, 64);
        m_instance = instance.get();
        for (auto* parameter : m_instance->getParameters())
            if (parameter->getName(100) == "Gain")
                m_gain = parameter;
        ASSERT_NE(m_gain, nullptr);
        m_processor = std::make_shared<HostedStandIn>(velmor::audio::HostedPlugin::vst3, std::move(instance));
        m_panel = std::make_unique<ApplyProcessorComponent>(m_processor, std::make_shared<StandInEditor>(300, 100));
        // Keeps a warning as "title|message" in the list, so a test can compare the exact text.
        transport().showWarning = [this](const juce::String& title, const juce::String& message)
        { warnings.push_back((title + "|" + message).toStdString()); };
    }

    // GoogleTest runs this even when SetUp failed, hence the null check. The panel goes first
    // because it works on the processor, and the resources are released while the processor still
    // owns the plug-in.
    void TearDown() override
    {
        m_panel.reset();
        if (m_instance != nullptr)
            m_instance->releaseResources();
        m_processor.reset();
    }

    TransportPanelComponent& transport() { return m_panel->getTransportPanel(); }

    /** What the plug-in does to a block of ones: its gain as the audio hears it. */
    float heardGain()
    {
        juce::AudioBuffer<float> buffer(m_instance->getTotalNumInputChannels(), 64);
        juce::MidiBuffer midi;
        // Two blocks give a changed parameter one full block to take effect before the sample is
        // read. The ones are filled in again each time because processBlock overwrites its input.
        for (int block = 0; block < 2; ++block)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, 64);
            m_instance->processBlock(buffer, midi);
        }
        // The last sample of the second block. As the input is 1.0, the output is the gain itself.
        return buffer.getSample(0, 63);
    }

    // Runs audio after the change and drops the result, so that the processing side has met the
    // new value before a test saves or compares the state.
    void setGain(float gain)
    {
        m_gain->setValueNotifyingHost(gain);
        heardGain();
    }

    /** The plug-in's whole state as its preset bytes. */
    juce::MemoryBlock presetBytes()
    {
        juce::File file(m_folder.child("state.vstpreset"));
        // EXPECT and not ASSERT, because an ASSERT can only return from a function without a
        // result.
        EXPECT_TRUE(PluginPresetFile::save(m_instance, velmor::audio::HostedPlugin::vst3, file).ok);
        juce::MemoryBlock data;
        file.loadFileAsData(data);
        file.deleteFile();
        return data;
    }

    juce::File file(const std::string& name) const { return juce::File(m_folder.child(name)); }

    std::vector<std::string> warnings;
    ScratchFolder m_folder;
    juce::AudioPluginInstance* m_instance = nullptr;
    juce::AudioProcessorParameter* m_gain = nullptr;
    std::shared_ptr<HostedStandIn> m_processor;
    std::unique_ptr<ApplyProcessorComponent> m_panel;
};

// Returns a patched copy and leaves the caller's preset alone, since the block is taken by value.
// The lowest byte comes first: 4 is written as 04 00 00 00 00 00 00 00 and -8 as f8 followed by
// seven ff. The block must hold eight bytes from the position on.
juce::MemoryBlock withLittleEndian64(juce::MemoryBlock data, size_t position, juce::int64 value)
{
    auto* bytes = static_cast<char*>(data.getData()) + position;
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((juce::uint64(value) >> (8 * i)) & 0xff);
    return data;
}

// The header of a VST3 preset is 48 bytes long: a four-byte id, a version, 32 characters of class
// id and, from byte 40, the position of the chunk list.
juce::int64 listOffsetOf(const juce::MemoryBlock& data)
{
    return juce::int64(juce::ByteOrder::littleEndianInt64(static_cast<const char*>(data.getData()) + 40));
}

/** The position of the list entry with the id, -1 when there is none. */
juce::int64 entryOf(const juce::MemoryBlock& data, const char* id)
{
    // Neither the position nor the count is checked against the size of the data, so this is meant
    // for whole presets only.
    const auto list = listOffsetOf(data);
    const auto* bytes = static_cast<const char*>(data.getData());
    const auto count = int(juce::ByteOrder::littleEndianInt(bytes + list + 4));
    // The list starts with its own id and the count, four bytes each. The entries follow, each of
    // 20 bytes: a four-byte id, then the chunk's position and its size as 64-bit numbers. The
    // second entry therefore starts at list + 28.
    for (int i = 0; i < count; ++i)
        if (std::memcmp(bytes + list + 8 + 20 * i, id, 4) == 0)
            return list + 8 + 20 * i;
    return -1;
}
} // namespace

TEST_F(PluginPresetFileTest, PresetRoundTripsThroughAVstPresetFile)
{
    ScriptedFilePanel panel;
    const auto path = file("gain.vstpreset");
    // The first answer serves the save and the second the load, both with the same file.
    panel.answers = {path.getFullPathName(), path.getFullPathName()};
    setGain(0.25f);
    ASSERT_NEAR(heardGain(), 0.25f, 1e-6f);

    transport().handlePresetMenuResult(TransportPanelComponent::savePresetItem);
    ASSERT_TRUE(path.existsAsFile());
    juce::MemoryBlock saved;
    path.loadFileAsData(saved);
    EXPECT_EQ(juce::String(static_cast<const char*>(saved.getData()), 4), "VST3");
    // The check returns the reason for a refusal as text, so empty means that the file passed.
    EXPECT_TRUE(PluginPresetFile::checkVstPreset(saved.getData(), saved.getSize(), {}).isEmpty());

    // Moves the gain away from the saved value; otherwise a load that did nothing would pass too.
    setGain(0.8f);
    ASSERT_NEAR(heardGain(), 0.8f, 1e-6f);
    transport().handlePresetMenuResult(TransportPanelComponent::loadPresetItem);
    EXPECT_NEAR(heardGain(), 0.25f, 1e-6f);
    EXPECT_EQ(warnings, std::vector<std::string>{});

    ASSERT_EQ(panel.requests.size(), 2u);
    EXPECT_EQ(panel.requests[0].title, "Save File");
    EXPECT_EQ(panel.requests[0].mode, velmor::ui::FileChooserMode::saveFile);
    EXPECT_EQ(panel.requests[1].title, "Open File");
    EXPECT_EQ(panel.requests[1].mode, velmor::ui::FileChooserMode::openFile);
    for (const auto& request : panel.requests)
    {
        ASSERT_EQ(request.typeExtensions.size(), 1u);
        EXPECT_EQ(request.typeExtensions[0], juce::StringArray("vstpreset"));
    }
}

TEST_F(PluginPresetFileTest, ExtensionInCapitalsLoadsAndACancelledPanelDoesNothing)
{
    setGain(0.4f);
    const auto preset = presetBytes();
    const auto capitals = file("GAIN.VSTPRESET");
    ASSERT_TRUE(capitals.replaceWithData(preset.getData(), preset.getSize()));
    setGain(0.9f);
    ScriptedFilePanel panel;
    // The first request is cancelled, the second gets the file with the extension in capitals.
    panel.answers = {"", capitals.getFullPathName()};
    transport().handlePresetMenuResult(TransportPanelComponent::loadPresetItem);
    // Still the gain from after the preset was taken, so the cancelled request loaded nothing.
    EXPECT_NEAR(heardGain(), 0.9f, 1e-6f);
    transport().handlePresetMenuResult(TransportPanelComponent::loadPresetItem);
    EXPECT_NEAR(heardGain(), 0.4f, 1e-6f);
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST_F(PluginPresetFileTest, DamagedOrForeignPresetIsRefusedWithTheStateIntact)
{
    setGain(0.25f);
    // Holds a gain of 0.25 while the plug-in stands at 0.8 during the cases. A file that slipped
    // through would be heard as 0.25.
    const auto good = presetBytes();
    setGain(0.8f);
    const auto before = presetBytes();
    const auto list = listOffsetOf(good);
    const auto component = entryOf(good, "Comp");
    // The chunks lie behind the header, so a position of 0 or -1 means that there is no usable
    // entry to patch.
    ASSERT_GT(component, 0);

    const auto notPreset = std::string("The file is not a VST3 preset.");
    const auto damaged = std::string("The file is damaged.");
    auto foreign = good;
    // Byte 8 is the first character of the class id. Changing one bit names another plug-in and
    // leaves the rest of the file whole.
    static_cast<char*>(foreign.getData())[8] ^= 1;
    auto wrongMagic = good;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';
    auto noList = good;
    // Spoils the id at the head of the chunk list, while the position in the header still points
    // there.
    static_cast<char*>(noList.getData())[list] = 'X';
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        std::string reason;
    };
    // Below 48 bytes there is no complete header, so 40 bytes count as no preset at all. In the
    // component's entry, +4 is the chunk's position and +12 its size. Position 4 lies inside the
    // header, and a size equal to the list's position runs past the start of the list, because the
    // chunk itself starts at 48 or later. The cut list keeps its id, its count and the first
    // entry's id, but not that entry's numbers.
    const Case cases[] = {
        {"empty.vstpreset", juce::MemoryBlock(), notPreset},
        {"header.vstpreset", juce::MemoryBlock(good.getData(), 40), notPreset},
        {"magic.vstpreset", wrongMagic, notPreset},
        {"half.vstpreset", juce::MemoryBlock(good.getData(), good.getSize() / 2), damaged},
        {"cut-list.vstpreset", juce::MemoryBlock(good.getData(), size_t(list) + 12), damaged},
        {"no-list.vstpreset", noList, damaged},
        {"list-beyond.vstpreset", withLittleEndian64(good, 40, juce::int64(good.getSize()) + 100), damaged},
        {"list-negative.vstpreset", withLittleEndian64(good, 40, -8), damaged},
        {"chunk-beyond.vstpreset", withLittleEndian64(good, size_t(component) + 12, list), damaged},
        {"chunk-before-header.vstpreset", withLittleEndian64(good, size_t(component) + 4, 4), damaged},
        {"chunk-negative.vstpreset", withLittleEndian64(good, size_t(component) + 12, -1), damaged},
        {"other-plugin.vstpreset", foreign, "The preset belongs to another plug-in."},
    };
    for (const auto& c : cases)
    {
        warnings.clear();
        const auto path = file(c.name);
        // JUCE's replaceWithData deletes the file when given no bytes, so the empty case has to be
        // created instead.
        ASSERT_TRUE(c.data.isEmpty() ? path.create().wasOk()
                                     : path.replaceWithData(c.data.getData(), c.data.getSize()));
        EXPECT_FALSE(transport().loadPresetFile(path)) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{"Sorry, an error occurred :(|Unable to load the preset file " +
                                                     std::string(c.name) + ".\n" + c.reason})
            << c.name;
        EXPECT_NEAR(heardGain(), 0.8f, 1e-6f) << c.name;
        // Compares the whole state, as the gain alone would not show a change elsewhere.
        EXPECT_EQ(presetBytes(), before) << c.name;
    }

    warnings.clear();
    EXPECT_FALSE(transport().loadPresetFile(file("missing.vstpreset")));
    EXPECT_EQ(warnings, std::vector<std::string>{"Sorry, an error occurred :(|Unable to load the preset file "
                                                 "missing.vstpreset.\nThe file cannot be read."});
}

TEST_F(PluginPresetFileTest, PresetWithoutComponentStateIsRefusedByThePlugin)
{
    // The file is whole, but the plug-in takes no state from an empty component chunk.
    setGain(0.25f);
    auto refused = presetBytes();
    const auto component = entryOf(refused, "Comp");
    ASSERT_GT(component, 0);
    // Sets the size of the component chunk to 0 and keeps its position, so the layout stays valid
    // and the refusal has to come from the plug-in and not from the file check.
    refused = withLittleEndian64(refused, size_t(component) + 12, 0);
    setGain(0.8f);
    const auto before = presetBytes();
    const auto path = file("refused.vstpreset");
    ASSERT_TRUE(path.replaceWithData(refused.getData(), refused.getSize()));

    EXPECT_FALSE(transport().loadPresetFile(path));
    EXPECT_EQ(warnings, std::vector<std::string>{"Sorry, an error occurred :(|Unable to load the preset file "
                                                 "refused.vstpreset.\nThe plug-in refused the preset."});
    EXPECT_NEAR(heardGain(), 0.8f, 1e-6f);
    // The attempt reached the plug-in, so its state must match the one before even after its own
    // refusal.
    EXPECT_EQ(presetBytes(), before);
}

TEST_F(PluginPresetFileTest, SavingUnderAnotherFormatsExtensionFails)
{
    // Two extensions of other preset formats, and a name with no extension.
    for (const auto* name : {"gain.fxp", "gain.aupreset", "gain"})
    {
        warnings.clear();
        EXPECT_FALSE(transport().savePresetFile(file(name))) << name;
        // The refusal comes without leaving an empty or partial file behind.
        EXPECT_FALSE(file(name).exists()) << name;
        EXPECT_EQ(warnings,
                  std::vector<std::string>{"Sorry, an error occurred :(|Unable to save the preset file " +
                                           std::string(name) + ".\nThe file type does not match the plug-in."});
    }
}

TEST_F(PluginPresetFileTest, ProgramItemsSelectThePluginsPrograms)
{
    const auto menu = transport().makePresetMenu();
    // True makes the iterator go into submenus too, so the programs are found wherever the menu
    // places them.
    juce::PopupMenu::MenuItemIterator items(menu, true);
    std::vector<std::pair<int, juce::String>> programs;
    while (items.next())
        if (items.getItem().itemID >= TransportPanelComponent::firstProgramItem)
            programs.emplace_back(items.getItem().itemID, items.getItem().text);
    EXPECT_EQ(programs, (std::vector<std::pair<int, juce::String>>{{3, "Unity"}, {4, "Half"}, {5, "Quiet"}}));

    // The programs start at item 3, so item 5 selects program 5 - 3 = 2, "Quiet", whose gain is
    // 0.1.
    transport().handlePresetMenuResult(5);
    EXPECT_EQ(m_instance->getCurrentProgram(), 2);
    EXPECT_NEAR(heardGain(), 0.1f, 1e-6f);
    // A popup menu gives 0 when it is dismissed; the program must stay as it is.
    transport().handlePresetMenuResult(0);
    EXPECT_EQ(m_instance->getCurrentProgram(), 2);
}

TEST_F(PluginPresetFileTest, AnotherFormatGetsNoFileTypesAndEveryTransferFails)
{
    juce::String error;
    // A second plug-in of its own, apart from the fixture's, reported to the panel as being of
    // another format.
    auto other = std::make_shared<HostedStandIn>(velmor::audio::HostedPlugin::otherFormat, loadTestPlugin(error));
    ApplyProcessorComponent panel(other, std::make_shared<StandInEditor>(300, 100));
    std::vector<std::string> seen;
    // Keeps the first line of the message only, so the reason on the second line is left open
    // here.
    panel.getTransportPanel().showWarning = [&](const juce::String&, const juce::String& message)
    { seen.push_back(message.upToFirstOccurrenceOf("\n", false, false).toStdString()); };
    EXPECT_TRUE(panel.getTransportPanel().getPresetButton().isVisible());
    EXPECT_TRUE(panel.getPresetFileFilters().empty());
    setGain(0.3f);
    // A whole preset from the fixture's VST3 plug-in, so the failure below cannot be put down to
    // damaged contents.
    const auto preset = presetBytes();
    const auto path = file("any.vstpreset");
    ASSERT_TRUE(path.replaceWithData(preset.getData(), preset.getSize()));
    EXPECT_FALSE(panel.getTransportPanel().loadPresetFile(path));
    EXPECT_FALSE(panel.getTransportPanel().savePresetFile(file("out.vstpreset")));
    EXPECT_EQ(seen, (std::vector<std::string>{"Unable to load the preset file any.vstpreset.",
                                              "Unable to save the preset file out.vstpreset."}));
}

TEST(PluginPresetFile, PluginThatRefusesAfterTakingPartOfThePresetGetsItsStateBack)
{
    ScratchFolder folder;
    auto instance = std::make_unique<FakeVst3Instance>();
    // Borrowed from the processor, which owns the fake after the move, so that the values it took
    // can be read later.
    auto* fake = instance.get();
    auto processor = std::make_shared<HostedStandIn>(velmor::audio::HostedPlugin::vst3, std::move(instance));
    ApplyProcessorComponent panel(processor, std::make_shared<StandInEditor>(300, 100));
    std::vector<std::string> warnings;
    panel.getTransportPanel().showWarning = [&](const juce::String&, const juce::String& message)
    { warnings.push_back(message.toStdString()); };

    // The fake takes "after" as its component state before it turns down the controller state
    // "refuse". Without a restore it would be left half changed.
    const auto refused = makeVstPreset(FakeVst3Instance::classId, {{"Comp", "after"}, {"Cont", "refuse"}});
    const juce::File path(folder.child("refused.vstpreset"));
    ASSERT_TRUE(path.replaceWithData(refused.getData(), refused.getSize()));
    EXPECT_FALSE(panel.getTransportPanel().loadPresetFile(path));
    EXPECT_EQ(fake->component, "before");
    EXPECT_EQ(fake->controller, "ok");
    EXPECT_EQ(fake->presetsSet, 2); // the preset, then the state from before
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Unable to load the preset file refused.vstpreset.\nThe plug-in refused the preset."});

    // The counterpart with a controller state that is accepted: a loader that put the old state
    // back every time would fail here.
    const auto accepted = makeVstPreset(FakeVst3Instance::classId, {{"Comp", "after"}, {"Cont", "fine"}});
    ASSERT_TRUE(path.replaceWithData(accepted.getData(), accepted.getSize()));
    EXPECT_TRUE(panel.getTransportPanel().loadPresetFile(path));
    EXPECT_EQ(fake->component, "after");
    EXPECT_EQ(fake->controller, "fine");
}
