/*
 * Writes preset files into scratch folders and checks how a processor lists, searches, selects,
 * steps through, imports and saves them. Most tests write the files first and build the processor
 * afterwards, because files added later are seen only after updatePresetTree. The helpers produce
 * valid files from a second processor and flatten the preset tree into one string. Refused or
 * failed operations are checked for what they leave untouched as well as for their error:
 * settings, current preset, undo steps or the old file.
 */
#include "core/localization/Translator.h"
#include "gui/settings/PresetXml.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/gui/settings/SettingsTestProcessors.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zelvane::test;

namespace
{
/** Marks every translated text while it lives. */
class MarkingTranslator
{
public:
    MarkingTranslator()
    {
        // The translator is global, so text made while this object lives gets the prefix: "Reset"
        // becomes "T:Reset", and untranslated names stand out. Tests declare it first, so it is in
        // place before a processor builds its list.
        velmor::localization::g_translator = [](const std::string& s) { return "T:" + s; };
    }
    // Leaves no translator at all, not the one that was set before, so two of these must not be
    // nested.
    ~MarkingTranslator() { velmor::localization::g_translator = nullptr; }
};

juce::File folderIn(const ScratchFolder& scratch, const std::string& name)
{
    juce::File folder(scratch.child(name));
    folder.createDirectory();
    return folder;
}

/** A preset file of SettingsProcessor whose gain is the given value. */
void writePreset(const juce::File& file, float gain)
{
    // The text comes from a processor of the same class, so it is accepted on loading. Apart from
    // the gain, its parameters are at their defaults.
    SettingsProcessor source;
    source.m_gain.setFromFloatValue(gain);
    // Makes missing parents too, so a test can name a path such as Live/Deeper/y.xml directly.
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(source.createPresetText({})));
}

std::string currentFolder()
{
    char buffer[4096];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

// Flattens a node and its children recursively, giving for example "PresetFolder T:Live (Preset
// T:x #3)". Comparing one string then checks nesting, order, names and numbering together.
std::string treeText(const juce::ValueTree& node)
{
    std::string text = node.getType().toString().toStdString();
    if (node.hasProperty("Name"))
        text += " " + node["Name"].toString().toStdString();
    if (node.hasProperty("Index"))
        text += " #" + node["Index"].toString().toStdString();
    if (node.getNumChildren() > 0)
    {
        text += " (";
        for (int i = 0; i < node.getNumChildren(); ++i)
            text += (i > 0 ? ", " : "") + treeText(node.getChild(i));
        text += ")";
    }
    return text;
}

bool xmllintAccepts(const juce::File& file)
{
    // The single quotes stop the shell from acting on the spaces, <, & and double quotes in the
    // names used here; a path must not contain an apostrophe.
    return runCommand("xmllint --noout '" + file.getFullPathName().toStdString() + "'") == 0;
}
} // namespace

TEST(PresetFolders, NamesAndPlaces)
{
    // The colon becomes a space and the space after it stays, which gives two spaces.
    EXPECT_EQ(velmor::PresetFolders::folderNameFor("De-noise: Pro"), "De-noise  Pro");

    ScratchFolder scratch;
    const juce::File resources = folderIn(scratch, "share");
    const juce::File config = folderIn(scratch, "config");
    auto folders = velmor::PresetFolders::inside(resources, config, "A:B");
    // No folder of the product's own exists yet below Presets, so the factory folder falls back to
    // Presets itself.
    EXPECT_EQ(folders.factory, resources.getChildFile("Presets"));
    EXPECT_EQ(folders.user, config.getChildFile("Presets/A B"));

    resources.getChildFile("Presets/A B").createDirectory();
    // The choice is made when inside() is called, so it has to be called again to see the new
    // folder.
    folders = velmor::PresetFolders::inside(resources, config, "A:B");
    EXPECT_EQ(folders.factory, resources.getChildFile("Presets/A B"));

    // inside() only works out the paths; building a processor is what creates the user's folder.
    EXPECT_FALSE(folders.user.exists());
    SettingsProcessor processor(folders);
    EXPECT_TRUE(folders.user.isDirectory());
    EXPECT_EQ(processor.getUserPresetFolder(), folders.user);

    // The installed layout: the user's presets below the configuration folder of the test home.
    const auto standard = velmor::PresetFolders::standard("Gain");
    EXPECT_TRUE(standard.user.getFullPathName().endsWith("/Velmor Digital/Presets/Gain"));
}

TEST(PresetTree, OrderNumberingAndTranslation)
{
    MarkingTranslator translator;
    ScratchFolder scratch;
    const juce::File factory = folderIn(scratch, "factory");
    const juce::File user = folderIn(scratch, "user");
    writePreset(factory.getChildFile("b.xml"), 1.0f);
    writePreset(factory.getChildFile("A.xml"), 2.0f);
    writePreset(factory.getChildFile("Live/x.xml"), 3.0f);
    writePreset(factory.getChildFile("Live/Deeper/y.xml"), 4.0f); // too deep
    factory.getChildFile("notes.txt").replaceWithText("not a preset");
    // The extension in capitals checks that files are matched whatever its letter case.
    writePreset(user.getChildFile("u.XML"), 5.0f);
    writePreset(user.getChildFile("Mine.v1/m.xml"), 6.0f);
    user.getChildFile("Empty").createDirectory();

    SettingsProcessor processor({factory, user});
    // Each level lists folders before presets, but the numbers follow the files first: A and b are
    // 1 and 2, and x inside Live is 3. Reset is number 0 yet stands last among the factory
    // entries. Factory names are translated; the user's own are not, apart from the heading.
    // Mine.v1 appears as Mine, Empty is listed without children, and y.xml and notes.txt are
    // absent.
    EXPECT_EQ(treeText(processor.getPresetTree()),
              "Root (PresetFolder T:Factory presets (PresetFolder T:Live (Preset T:x #3), Preset T:A #1, "
              "Preset T:b #2, Preset T:Reset #0), "
              "PresetFolder T:User presets (PresetFolder Empty, PresetFolder Mine (Preset m #5), Preset u #4))");

    // The same presets as a flat list, where the position is the preset's index. Reset has no
    // file, so its path is compared with a marker below.
    const std::vector<std::pair<std::string, juce::File>> expected{{"T:Reset", {}},
                                                                   {"T:A", factory.getChildFile("A.xml")},
                                                                   {"T:b", factory.getChildFile("b.xml")},
                                                                   {"T:x", factory.getChildFile("Live/x.xml")},
                                                                   {"u", user.getChildFile("u.XML")},
                                                                   {"m", user.getChildFile("Mine.v1/m.xml")}};
    // Has to hold before the loop, which uses the processor's count to index expected.
    ASSERT_EQ(processor.getNumPresets(), static_cast<int>(expected.size()));
    for (int i = 0; i < processor.getNumPresets(); ++i)
    {
        const auto& entry = processor.getPresets()[i];
        EXPECT_EQ(entry.name.toStdString(), expected[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(entry.path,
                  i == 0 ? juce::String("#RESET#") : expected[static_cast<size_t>(i)].second.getFullPathName());
    }
    EXPECT_EQ(processor.getCurrentPresetIndex(), 0);
    EXPECT_EQ(processor.getCurrentPresetName(), "T:Reset");

    // A file added later appears at the next rebuild.
    writePreset(user.getChildFile("a.xml"), 7.0f);
    processor.updatePresetTree();
    // The new file sorts before u and takes index 4, moving u to 5 and m to 6. An index is
    // therefore not kept across a rebuild.
    EXPECT_EQ(processor.getPresets()[4].name, "a");
    EXPECT_EQ(processor.getNumPresets(), 7);
}

TEST(PresetTree, WithoutItsOwnFolderTheWholePresetsFolderIsScanned)
{
    ScratchFolder scratch;
    const juce::File resources = folderIn(scratch, "share");
    writePreset(resources.getChildFile("Presets/Other/o.xml"), 1.0f);
    writePreset(resources.getChildFile("Presets/top.xml"), 2.0f);
    // There is no Presets folder for "Settings: Test", so the scan covers all of Presets,
    // including the folder Other.
    SettingsProcessor processor(
        velmor::PresetFolders::inside(resources, folderIn(scratch, "config"), "Settings: Test"));
    std::vector<std::tuple<juce::String, juce::String>> results;
    processor.searchForPresets({}, results);
    // An empty search lists everything: Reset and the two files. The file at the top comes before
    // the one in a subfolder.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<0>(results[1]), "top");
    EXPECT_EQ(std::get<0>(results[2]), "o");
}

TEST(PresetTree, SearchIgnoresCaseAndListsResetFirst)
{
    ScratchFolder scratch;
    const juce::File factory = folderIn(scratch, "factory");
    writePreset(factory.getChildFile("Soft Voice.xml"), 1.0f);
    writePreset(factory.getChildFile("Loud.xml"), 2.0f);
    SettingsProcessor processor({factory, {}});

    std::vector<std::tuple<juce::String, juce::String>> results;
    processor.searchForPresets("VOICE", results);
    // Reset is searched like any other name, so it is missing here.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<1>(results[0]), factory.getChildFile("Soft Voice.xml").getFullPathName());
    processor.searchForPresets("", results);
    // The vector still held one result from the search before; a size of 3 shows that each search
    // replaces its contents.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::get<0>(results[0]), "Reset");
    EXPECT_EQ(std::get<1>(results[0]), "#RESET#");
    processor.searchForPresets("missing", results);
    EXPECT_TRUE(results.empty());
}

TEST(CurrentPreset, SelectingImportsUndoablyAndResetRestoresDefaults)
{
    ScratchFolder scratch;
    const juce::File factory = folderIn(scratch, "factory");
    writePreset(factory.getChildFile("Loud.xml"), 12.0f);
    SettingsProcessor processor({factory, {}});
    NameListener names;
    RecordingListener events;
    // The processor has an addListener in two of its bases, so the call names the one it means,
    // here and for the events below.
    processor.velmor::ProcessorSettingsManager::addListener(&names);

    // Moves a second parameter off its default, so that loading can be seen to set it back to 10
    // and undo to bring the 20 back.
    processor.m_count.setFromFloatValue(20.0f);
    const auto before = stateOf(processor);
    ASSERT_TRUE(processor.setCurrentPresetIndex(1)) << processor.getLastError();
    EXPECT_EQ(processor.getCurrentPresetIndex(), 1);
    EXPECT_EQ(processor.m_gain.getValue(), 12.0f);
    EXPECT_EQ(processor.m_count.getValue(), 10); // the preset holds the default
    EXPECT_EQ(processor.getCurrentPresetName(), "Loud");
    processor.undo();
    EXPECT_EQ(stateOf(processor), before);
    // Returns to the loaded preset, so that the reset below starts from a gain of 12 and its undo
    // has that value to restore.
    processor.redo();

    processor.velmor::audio::BaseAudioProcessor::addListener(&events);
    // Drops the names reported so far, so the check below proves that the reset reports its name
    // exactly once.
    names.m_names.clear();
    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    EXPECT_EQ(processor.m_gain.getValue(), -3.0f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Reset");
    EXPECT_EQ(names.m_names, std::vector<std::string>{"Reset"});
    EXPECT_EQ(events.m_events.back(), "settings");
    processor.undo();
    EXPECT_EQ(processor.m_gain.getValue(), 12.0f);
}

// A preset that cannot be applied leaves the settings, the current index and both lists alone.
TEST(CurrentPreset, ARefusedPresetMovesNothingAndStoresNoStep)
{
    ScratchFolder scratch;
    const juce::File factory = folderIn(scratch, "factory");
    // The names start with A, B and C to fix the indices: 1 is good, 2 is damaged, 3 belongs to
    // another processor.
    writePreset(factory.getChildFile("A good.xml"), 12.0f);
    ASSERT_TRUE(factory.getChildFile("B damaged.xml").replaceWithText("<Preset><ParameterSettings"));
    CustomSettingsProcessor stranger;
    ASSERT_TRUE(factory.getChildFile("C foreign.xml").replaceWithText(stranger.createPresetText({})));
    SettingsProcessor processor({factory, {}});
    // Reset and three files: the damaged and the foreign one are listed too, and are refused only
    // when selected.
    ASSERT_EQ(processor.getNumPresets(), 4);
    ASSERT_TRUE(processor.setCurrentPresetIndex(1));
    processor.m_gain.setFromFloatValue(4.0f);
    processor.storeUndoState();
    // The waiting redo step makes the test stricter, since storing a new undo step would normally
    // discard it.
    processor.undo(); // leaves one step to redo
    const auto now = stateOf(processor);
    const int undoSteps = processor.getNumUndoSteps(), redoSteps = processor.getNumRedoSteps();
    ASSERT_EQ(redoSteps, 1);
    // The damaged file, the foreign file, an index past the end and one before the start.
    for (const int index : {2, 3, 9, -1})
    {
        EXPECT_FALSE(processor.setCurrentPresetIndex(index)) << index;
        EXPECT_FALSE(processor.getLastError().empty()) << index;
        EXPECT_EQ(processor.getCurrentPresetIndex(), 1) << index;
        EXPECT_EQ(processor.getNumUndoSteps(), undoSteps) << index;
        EXPECT_EQ(processor.getNumRedoSteps(), redoSteps) << index;
        EXPECT_EQ(stateOf(processor), now) << index;
    }
}

TEST(CurrentPreset, SteppingCyclesThroughResetAndEveryPreset)
{
    ScratchFolder scratch;
    const juce::File factory = folderIn(scratch, "factory");
    writePreset(factory.getChildFile("One.xml"), 1.0f);
    writePreset(factory.getChildFile("Two.xml"), 2.0f);
    SettingsProcessor processor({factory, {}});

    std::vector<int> forward, backward;
    for (int i = 0; i < 4; ++i)
    {
        processor.stepPreset(1);
        forward.push_back(processor.getCurrentPresetIndex());
    }
    for (int i = 0; i < 4; ++i)
    {
        processor.stepPreset(-1);
        backward.push_back(processor.getCurrentPresetIndex());
    }
    // With Reset and two presets the indices run 0, 1, 2 and wrap: forward from 0 gives 1, 2, 0,
    // 1, and backward from that 1 gives 0, 2, 1, 0.
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(backward, (std::vector<int>{0, 2, 1, 0}));
    EXPECT_EQ(processor.getCurrentPresetName(), "Reset");
    EXPECT_EQ(processor.m_gain.getValue(), -3.0f);
    // One step back from Reset wraps to the last preset, and its settings are loaded along with
    // its name.
    processor.stepPreset(-1);
    EXPECT_EQ(processor.getCurrentPresetName(), "Two");
    EXPECT_EQ(processor.m_gain.getValue(), 2.0f);
}

TEST(PresetFiles, ImportNamesThePresetAndKeepsTheWorkingFolder)
{
    ScratchFolder scratch;
    const juce::File file = folderIn(scratch, "elsewhere").getChildFile("Warm Tape.xml");
    SettingsProcessor source;
    source.m_gain.setFromFloatValue(4.5f);
    // The text carries a name of its own, "Inside". The file's name wins over it on import, and a
    // name passed by the caller wins over both.
    ASSERT_TRUE(file.replaceWithText(source.createPresetText("Inside")));

    const std::string folderBefore = currentFolder();
    SettingsProcessor processor;
    ASSERT_TRUE(processor.importFromPresetFile(file, {}));
    EXPECT_EQ(currentFolder(), folderBefore);
    EXPECT_EQ(processor.m_gain.getValue(), 4.5f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Warm Tape");
    ASSERT_TRUE(processor.importFromPresetFile(file, "Listed"));
    EXPECT_EQ(processor.getCurrentPresetName(), "Listed");

    const auto before = stateOf(processor);
    // A failed import has to name the file in its error and leave the settings as they were.
    EXPECT_FALSE(processor.importFromPresetFile(file.getSiblingFile("missing.xml"), {}));
    EXPECT_NE(processor.getLastError().find("missing.xml"), std::string::npos) << processor.getLastError();
    EXPECT_EQ(stateOf(processor), before);
}

TEST(PresetFiles, SavedFilesAreValidXmlAndRoundTripByteExactly)
{
    // The test stops here without xmllint, because the checks of well-formed XML below depend on
    // it.
    ASSERT_TRUE(haveProgram("xmllint"));
    ScratchFolder scratch;
    CustomSettingsProcessor processor;
    processor.m_level.setFromFloatValue(66.6f);
    // Bytes that are not valid UTF-8 by themselves, and below a block beginning with a zero byte,
    // so the data survives only if it is encoded and its length kept.
    processor.m_data["Curve"] = std::vector<char>(5000, '\x80');
    processor.m_data["Profile"] = {0, 1};
    // The file name becomes the preset's name, so <, > , & and double quotes all have to be
    // escaped in the XML.
    const juce::File file(scratch.child("My <Preset> & \"Co\".xml"));

    ASSERT_TRUE(processor.savePresetFile(file)) << processor.getLastError();
    EXPECT_EQ(processor.getCurrentPresetName(), "My <Preset> & \"Co\"");
    EXPECT_TRUE(xmllintAccepts(file));
    // Taken after the save, which has changed the preset's name, and then compared with a fresh
    // processor that imported the file.
    const auto saved = stateOf(processor);

    CustomSettingsProcessor target;
    ASSERT_TRUE(target.importFromPresetFile(file, {}));
    EXPECT_EQ(stateOf(target), saved);

    // The clipboard text form with an awkward name is well-formed too.
    const juce::File text(scratch.child("text.xml"));
    // Adds both kinds of quote, an accented letter and the euro sign; the bytes are UTF-8 and have
    // to be declared as such to juce::String.
    ASSERT_TRUE(
        text.replaceWithText(processor.createPresetText(juce::String::fromUTF8("<&>\"' \xC3\xA9\xE2\x82\xAC"))));
    EXPECT_TRUE(xmllintAccepts(text));
}

TEST(PresetFiles, FailedSaveIsReportedAndKeepsTheOldFile)
{
    MarkingTranslator translator;
    ScratchFolder scratch;
    const juce::File file(scratch.child("Kept.xml"));
    ASSERT_TRUE(file.replaceWithText("old content"));

    CustomSettingsProcessor processor;
    // Far more data than the 4096 bytes allowed below, so the write fails after it has begun.
    processor.m_data["Curve"] = std::vector<char>(100000, 1);
    processor.setCurrentPresetName("Before");
    {
        // The limit is confined to this block, so the checks after it run without it.
        FileSizeLimit full(4096);
        EXPECT_FALSE(processor.savePresetFile(file));
    }
    EXPECT_EQ(file.loadFileAsString(), "old content");
    // rfind with position 0 tests only the start of the message, so a reason may follow the path.
    // The prefix T: shows that the message was translated.
    EXPECT_EQ(
        processor.getLastError().rfind("T:The preset could not be saved as " + file.getFullPathName().toStdString(), 0),
        0u)
        << processor.getLastError();
    EXPECT_EQ(processor.getCurrentPresetName(), "Before");
    // Only Kept.xml is left in the folder: the failed save leaves no partial file beside it.
    EXPECT_EQ(juce::File(scratch.path()).getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A folder that cannot hold the file.
    EXPECT_FALSE(processor.savePresetFile(file.getChildFile("inside-a-file.xml")));
    EXPECT_EQ(processor.getLastError().rfind("T:The preset could not be saved", 0), 0u) << processor.getLastError();
}
