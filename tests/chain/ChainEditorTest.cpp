/*
 * Drives the chain editor with synthetic mouse and key events on a real window, and checks that
 * the chain, the rows, the processor windows and the undo history agree afterwards. Tests mostly
 * start from EditedChain, a fixture with four known processors, and compare processor pointers, so
 * that a moved or restored processor is told apart from a new one of the same type. Menus, the
 * file dialog and warnings are answered through hooks (showMenu, NativeFileChooser::setPanel,
 * showWarning), so that nothing waits for a person; one test opens the real menu. Work that the
 * editor finishes on the message loop needs a pump before its result is read.
 */
#include "chain/editor/ChainEditor.h"
#include "chain/editor/AddProcessorMenu.h"
#include "chain/editor/ChainFile.h"
#include "chain/editor/RecentPlugInsList.h"
#include "core/editing/EditingProperties.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/TransportPanelComponent.h"
#include "neural/separation/RandomAccessAudioProcessor.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/external/PlugInEditorUI.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/VolumeProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using velmor::ui::ApplyProcessorComponent;

using namespace zelvane::test;
using namespace velmor::audio;
using Processors = std::vector<std::shared_ptr<BaseAudioProcessor>>;

namespace
{
/** A chain of Volume, Invert, Remove DC Offset and Channel Mixer in an editor on the screen. */
struct EditedChain
{
    // The chain is filled before the editor is made, so the rows exist from the start and the undo
    // history is empty. The warning hook captures this, which holds because the struct can be
    // neither copied nor moved: it has unique_ptr members and its own destructor.
    EditedChain()
    {
        for (const auto& type :
             {VolumeProcessor::m_uuid, InvertProcessor::m_uuid, RemoveOffset::m_uuid, ChannelMixerProcessor::m_uuid})
            chain->addProcessor(chain->getNumOfProcessors(), factory.createProcessor(type));
        editor = std::make_unique<ChainEditor>(nullptr, nullptr, chain);
        editor->setSize(420, 200);
        screen = std::make_unique<OnScreen>(*editor);
        editor->showWarning = [this](const juce::String& title, const juce::String& message)
        { warnings.push_back(title + "|" + message); };
        pump();
    }
    // Processor windows are closed and their pending messages handled while the editor, the chain
    // and the factory still exist.
    ~EditedChain()
    {
        editor->closeAllEditors();
        pump();
    }

    // A point at the given x in the middle of a row, in editor coordinates. It is read from the
    // current bounds, so it must be asked for again after rows move. The x matters: in these tests
    // a press at 10 starts a drag, and a click at 200 opens the processor's window.
    juce::Point<int> rowPoint(int row, int x) const
    {
        return {x, editor->getElements()[static_cast<std::size_t>(row)].bounds.getCentreY()};
    }

    // Members are destroyed from the bottom up, so this order lets the screen go before the editor
    // it shows, and the editor before the chain and the factory. Keep it when adding members.
    ProcessorFactory factory{nullptr, nullptr};
    std::shared_ptr<CompositeAudioProcessor> chain = std::make_shared<CompositeAudioProcessor>();
    std::unique_ptr<ChainEditor> editor;
    std::unique_ptr<OnScreen> screen;
    std::vector<juce::String> warnings;
};

// Presses at one point, moves with the button held through the midpoint to the target, and
// releases there. From x 10 to x 200 the intermediate event is at x 105, so the editor sees a
// movement and not just a press and a release in two places. The empty modifiers of the last event
// are the release.
void drag(juce::Component& component, juce::Point<int> from, juce::Point<int> to)
{
    moveMouseTo(component, from);
    sendMouse(component, from, juce::ModifierKeys::leftButtonModifier);
    const auto middle = (from + to) / 2;
    sendMouse(component, middle, juce::ModifierKeys::leftButtonModifier);
    sendMouse(component, to, juce::ModifierKeys::leftButtonModifier);
    sendMouse(component, to, {});
    pump();
}

// One row of the table below: what to do to a fresh EditedChain, and how the chain must look
// afterwards.
struct Gesture
{
    const char* name;
    std::function<void(EditedChain&)> act;
    /** Positions of the original processors after the gesture, by their original index. */
    std::vector<int> order;
    // The flags after the gesture by new position, not by original index, so this has as many
    // items as order.
    std::vector<bool> bypass;
};

// The drag cases fix the drop rule: a row dropped on another row lands before it. Row 0 dropped on
// row 2 therefore gives 1, 0, 2, 3 and not 1, 2, 0, 3, and only a drop below the last row reaches
// the end.
const Gesture gestures[] = {
    {"bypass row 1",
     [](EditedChain& e) { clickOn(*e.editor->getElements()[1].bypassButton); },
     {0, 1, 2, 3},
     {false, true, false, false}},
    {"drag row 0 below the last row",
     [](EditedChain& e) {
         // Twelve pixels past four row heights is below the last row, so the drop is on no row at
         // all.
         drag(*e.editor, e.rowPoint(0, 10), {200, 4 * ChainEditor::rowHeight + 12});
     },
     {1, 2, 3, 0},
     {false, false, false, false}},
    {"drag row 0 onto row 2, a middle row below it",
     [](EditedChain& e) { drag(*e.editor, e.rowPoint(0, 10), e.rowPoint(2, 200)); },
     {1, 0, 2, 3},
     {false, false, false, false}},
    {"drag row 3 onto row 0",
     [](EditedChain& e) { drag(*e.editor, e.rowPoint(3, 10), e.rowPoint(0, 200)); },
     {3, 0, 1, 2},
     {false, false, false, false}},
    {"remove row 2",
     [](EditedChain& e)
     {
         clickOn(*e.editor->getElements()[2].removeButton);
         pump(100);
     },
     {0, 1, 3},
     {false, false, false}},
};
} // namespace

// Each gesture gets its own EditedChain, so the indexes in the table are those of the untouched
// chain and the history holds only that gesture's steps.
TEST(ChainEditor, ReorderBypassAndRemoveAreEachOneUndoStep)
{
    for (const auto& gesture : gestures)
    {
        SCOPED_TRACE(gesture.name);
        EditedChain e;
        // A copy of the shared pointers: it keeps a removed processor alive and lets the test see
        // that undo returns the same objects and not equal new ones.
        const Processors before = e.chain->getProcessors();
        gesture.act(e);

        const auto after = e.chain->getProcessors();
        ASSERT_EQ(after.size(), gesture.order.size());
        for (std::size_t i = 0; i < after.size(); ++i)
        {
            // For the drag below the last row, order is {1, 2, 3, 0}, so position 3 must hold the
            // processor that was at 0.
            EXPECT_EQ(after[i], before[static_cast<std::size_t>(gesture.order[i])]) << "position " << i;
            EXPECT_EQ(e.chain->getBypass(static_cast<int>(i)), gesture.bypass[i]) << "position " << i;
            EXPECT_EQ(e.editor->getElements()[i].processor, after[i]);
            // The button is on while the processor is active, so its state is the opposite of the
            // bypass flag.
            EXPECT_EQ(e.editor->getElements()[i].bypassButton->getToggleState(), !gesture.bypass[i]);
        }
        EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 1u);

        // A single undo must bring back both the order and the flags. It would fall short if a
        // gesture were recorded as several steps.
        e.editor->getHistory().undo(1);
        EXPECT_EQ(e.chain->getProcessors(), before) << "undo puts the same processors back";
        for (int i = 0; i < static_cast<int>(before.size()); ++i)
        {
            EXPECT_FALSE(e.chain->getBypass(i));
            EXPECT_TRUE(e.editor->getElements()[static_cast<std::size_t>(i)].bypassButton->getToggleState());
        }
        e.editor->getHistory().redo(1);
        EXPECT_EQ(e.chain->getProcessors(), after);
    }
}

// A drop inserts before the row it lands on, so row 1 dropped on row 2 is already in its place.
// Such a drop must not leave an empty step in the history.
TEST(ChainEditor, DropsOnItselfOrTheNextRowChangeNothing)
{
    EditedChain e;
    const Processors before = e.chain->getProcessors();
    drag(*e.editor, e.rowPoint(1, 10), e.rowPoint(1, 200));
    drag(*e.editor, e.rowPoint(1, 10), e.rowPoint(2, 200));
    // Between x 20 and 44 a click opens nothing, and a press there starts no drag.
    drag(*e.editor, e.rowPoint(1, 30), e.rowPoint(3, 200));
    EXPECT_EQ(e.chain->getProcessors(), before);
    EXPECT_TRUE(e.editor->getHistory().getUndoNames().empty());
    EXPECT_EQ(e.editor->getEditorWindow(1), nullptr);
}

// Windows belong to processors and not to row numbers: the same window is found under the new
// index after a move, and it goes when its processor is removed.
TEST(ChainEditor, ClickOnARowOpensOneWindowThatFollowsItsProcessor)
{
    EditedChain e;
    clickAt(*e.editor, e.rowPoint(0, 200));
    pump();
    auto* window = e.editor->getEditorWindow(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getProcessor(), e.chain->getProcessors()[0]);
    clickAt(*e.editor, e.rowPoint(0, 200));
    EXPECT_EQ(e.editor->getEditorWindow(0), window) << "a second click brings the same window to the front";

    // The invert processor has no panel: nothing opens.
    clickAt(*e.editor, e.rowPoint(1, 200));
    EXPECT_EQ(e.editor->getEditorWindow(1), nullptr);

    // The processor moves from 0 to 3, so its window is now found at 3, and index 0 names the
    // former row 1, which has none.
    drag(*e.editor, e.rowPoint(0, 10), {200, 4 * ChainEditor::rowHeight + 12});
    EXPECT_EQ(e.editor->getEditorWindow(3), window);
    EXPECT_EQ(e.editor->getEditorWindow(0), nullptr);

    clickOn(*e.editor->getElements()[3].removeButton);
    pump(100);
    EXPECT_EQ(e.chain->getNumOfProcessors(), 3);
    // The remaining rows never had a window, so a hit here would be the removed processor's window
    // listed under another row.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(e.editor->getEditorWindow(i), nullptr);
}

// At most one row is soloed. The clicks take the solo index from -1 to 2, then to 0, then back to
// -1: three steps, so undoing one gives 0 again.
TEST(ChainEditor, SoloFollowsTheButtonsAndIsOneStepEach)
{
    EditedChain e;
    clickOn(*e.editor->getElements()[2].soloButton);
    clickOn(*e.editor->getElements()[0].soloButton);
    EXPECT_EQ(e.chain->getSoloIndex(), 0);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(e.editor->getElements()[i].soloButton->getToggleState(), i == 0);
    clickOn(*e.editor->getElements()[0].soloButton);
    EXPECT_EQ(e.chain->getSoloIndex(), -1);
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 3u);
    e.editor->getHistory().undo(1);
    EXPECT_EQ(e.chain->getSoloIndex(), 0);
    EXPECT_TRUE(e.editor->getElements()[0].soloButton->getToggleState());
}

namespace
{
// The path names no installed plug-in, so a processor made from this stays without a loaded
// plug-in. The same arguments give the same identifier string, which lets a test rebuild the
// description to compare with.
juce::PluginDescription plugin(const juce::String& name, int uid)
{
    juce::PluginDescription description;
    description.name = description.descriptiveName = name;
    description.pluginFormatName = "VST3";
    description.category = "Fx|Delay";
    description.manufacturerName = "Maker";
    description.fileOrIdentifier = "/nowhere/" + name + ".vst3";
    description.uniqueId = description.deprecatedUid = uid;
    return description;
}

// Searches sub-menus too and returns the first match. Headers, separators and sub-menu titles are
// passed over because their id is 0. Text that is not found gives 0, which the editor takes as a
// dismissed menu, so a misspelt text adds nothing.
int idOf(juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().text == text && it.getItem().itemID != 0)
            return it.getItem().itemID;
    return 0;
}
} // namespace

// The plug-in list may change between building the menu and handling the choice. The chosen id has
// to lead to the description the entry was built from, and not to whatever is now at that index.
TEST(ChainEditor, MenuEntryKeepsThePlugInItWasBuiltForWhileTheScanChangesTheList)
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    known.addType(plugin("Alpha Echo", 1));
    known.addType(plugin("Beta Delay", 2));
    velmor::g_recentPlugInsList.clear();

    auto chain = std::make_shared<CompositeAudioProcessor>();
    ChainEditor editor(&formats, &known, chain);
    int shownId = 0;
    // Takes the place of showing the menu: the returned id is what the user picked. Changing the
    // list in here puts the change exactly between building the menu and acting on the choice.
    editor.showMenu = [&](juce::PopupMenu& menu, juce::Component*)
    {
        shownId = idOf(menu, "Beta Delay");
        // The scanner rewrites the list while the menu is open: every index moves.
        known.clear();
        known.addType(plugin("Zulu Chorus", 3));
        known.addType(plugin("Yankee Flanger", 4));
        known.addType(plugin("Beta Delay", 2));
        known.addType(plugin("Alpha Echo", 1));
        return shownId;
    };
    editor.addProcessor(0);
    // Looked up by index now, the entry's id would name another plug-in.
    ASSERT_GE(shownId, AddProcessorMenu::firstPluginId);
    // Keeps the index in the next check within the rewritten list. That check then proves the case
    // is a real one, as the old index no longer leads to Beta Delay.
    ASSERT_LT(shownId - AddProcessorMenu::firstPluginId, known.getNumTypes());
    EXPECT_NE(known.getTypes()[shownId - AddProcessorMenu::firstPluginId].descriptiveName, "Beta Delay");
    ASSERT_EQ(chain->getNumOfProcessors(), 1);
    auto* wrapper = dynamic_cast<JuceProcessorWrapper*>(chain->getProcessors()[0].get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getPluginIdentifier(), plugin("Beta Delay", 2).createIdentifierString());
    // Its window opened as any processor's does, on the panel the wrapper makes: here the
    // message that the plug-in is not on this machine.
    auto* window = editor.getEditorWindow(0);
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<velmor::audio::PlugInEditorUI*>(window->getEditor());
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->getEditor(), nullptr);
    EXPECT_EQ(panel->getEditor()->getName(), "errorLabel");
    // Adding a plug-in also puts it in the global recent list, which was cleared at the start so
    // that one entry is expected here.
    ASSERT_EQ(velmor::g_recentPlugInsList.getEntries().size(), 1u);
    EXPECT_EQ(velmor::g_recentPlugInsList.getEntries().front().descriptiveName, "Beta Delay");
    EXPECT_EQ(editor.getHistory().getUndoNames().size(), 1u);
    editor.closeAllEditors();
    // The recent list is global and would carry Beta Delay into the menus of later tests.
    velmor::g_recentPlugInsList.clear();
}

// The chain grows from 4 to 7 through the three choices, and each position refers to the chain as
// the earlier choices left it.
TEST(ChainEditor, AddMenuInsertsTheChosenBuiltInTypeWhereAsked)
{
    EditedChain e;
    const Processors before = e.chain->getProcessors();
    struct Choice
    {
        const char* text;
        int position;
        velmor::UUID type;
        bool opensWindow;
    };
    // Position 5 is the end of the chain once the first choice has made it five long. Invert Phase
    // has no panel, so it is the one that opens no window.
    const Choice choices[] = {{"Volume", 2, VolumeProcessor::m_uuid, true},
                              {"Invert Phase", 5, InvertProcessor::m_uuid, false},
                              {"Channel Mixer", 0, ChannelMixerProcessor::m_uuid, true}};
    for (const auto& choice : choices)
    {
        SCOPED_TRACE(choice.text);
        e.editor->showMenu = [&](juce::PopupMenu& menu, juce::Component*) { return idOf(menu, choice.text); };
        const int count = e.chain->getNumOfProcessors();
        e.editor->addProcessor(choice.position);
        ASSERT_EQ(e.chain->getNumOfProcessors(), count + 1);
        // A position past the end would mean the end. The positions here stay within the chain (2
        // of 4, 5 of 5, 0 of 6), so each is used as given.
        const int at = std::min(choice.position, count);
        EXPECT_EQ(e.chain->getProcessors()[static_cast<std::size_t>(at)]->getUniqueIdentifier(), choice.type);
        EXPECT_EQ(e.editor->getEditorWindow(at) != nullptr, choice.opensWindow);
    }
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 3u);

    // A dismissed menu and an id of no entry add nothing.
    for (const int id : {0, AddProcessorMenu::firstPluginId - 1, AddProcessorMenu::firstInternalId + 43})
    {
        // Stands for a menu that returned this id. Zero is what a dismissed menu gives; the other
        // two lie in the menu's id ranges but belong to no entry. The expected 7 is the four
        // original processors and the three added above.
        e.editor->showMenu = [id](juce::PopupMenu&, juce::Component*) { return id; };
        e.editor->addProcessor(0);
        EXPECT_EQ(e.chain->getNumOfProcessors(), 7) << id;
    }
}

// The user chain offers the light equalizer under the full one's short name; the full equalizer
// and multiband dynamics come only from chain files.
TEST(ChainEditor, AddMenuOffersTheLightEqualizerAsTheShortNameAndNotTheFullOnes)
{
    EditedChain e;
    std::vector<juce::String> texts;
    // Collects the text of every entry that can be picked, then picks the equalizer, so one call
    // checks both what is offered and what the choice creates.
    e.editor->showMenu = [&](juce::PopupMenu& menu, juce::Component*)
    {
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            if (it.getItem().itemID != 0)
                texts.push_back(it.getItem().text);
        return idOf(menu, "Rerorove (equalizer)");
    };
    e.editor->addProcessor(0);
    for (const char* offered : {"Rerorove (equalizer)", "Dynamics", "Limit"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), offered), texts.end()) << offered;
    for (const char* hidden : {"Rerorove 2", "Rerorove Light", "Multiband Dynamics"})
        EXPECT_EQ(std::find(texts.begin(), texts.end(), hidden), texts.end()) << hidden;
    ASSERT_EQ(e.chain->getNumOfProcessors(), 5);
    EXPECT_EQ(e.chain->getProcessors().front()->getUniqueIdentifier(), EqualizeLightProcessor::m_uuid);
}

namespace
{
// Stands in for the system's file dialog: it confirms each request at once with the same path and
// keeps the titles, whose number tells how often the editor asked.
class ScriptedFilePanel : public velmor::ui::FilePanel
{
public:
    explicit ScriptedFilePanel(std::string path) : m_path(std::move(path)) {}
    velmor::ui::FilePanelAnswer run(const velmor::ui::FilePanelRequest& request) override
    {
        titles.push_back(request.title);
        velmor::ui::FilePanelAnswer answer;
        answer.confirmed = true;
        answer.paths.add(juce::String::fromUTF8(m_path.c_str()));
        return answer;
    }
    std::vector<juce::String> titles;

private:
    std::string m_path;
};

// Pumps after the release so that the editor has handled the click, menu choice included, when
// this returns.
void rightClick(juce::Component& component, juce::Point<int> at)
{
    moveMouseTo(component, at);
    sendMouse(component, at, juce::ModifierKeys::rightButtonModifier);
    sendMouse(component, at, {});
    pump();
}
} // namespace

// A load has to read the whole file before it touches the chain. With processors replaced one by
// one, the readable first part of this file would already have displaced some of them.
TEST(ChainEditor, FailedLoadKeepsTheChainAndItsWindowsAndSaysWhy)
{
    ScratchFolder folder;
    EditedChain e;
    clickAt(*e.editor, e.rowPoint(0, 200));
    pump();
    auto* window = e.editor->getEditorWindow(0);
    ASSERT_NE(window, nullptr);
    const Processors before = e.chain->getProcessors();

    const std::string damaged = folder.child("damaged.chain");
    {
        // A real chain file cut short: its first processors are fine, a later one is not.
        std::string error;
        auto five = std::make_shared<CompositeAudioProcessor>();
        for (int i = 0; i < 5; ++i)
            five->addProcessor(i, e.factory.createProcessor(VolumeProcessor::m_uuid));
        ASSERT_TRUE(ChainFile::save(velmor::files::File(damaged), *five, error));
        std::ifstream in(damaged, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keeps the first three quarters, for example 750 of 1000 bytes. The stream is a temporary
        // that closes at the end of this statement, so the short file is complete on disk before
        // it is loaded.
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() * 3 / 4);
    }
    ScriptedFilePanel panel(damaged);
    // The chooser is given the address of a local, so it is reset to null as soon as the click is
    // done.
    velmor::ui::NativeFileChooser::setPanel(&panel);
    e.editor->showMenu = [](juce::PopupMenu&, juce::Component*) { return int(ChainEditor::loadChainItem); };
    rightClick(*e.editor, e.rowPoint(2, 200));
    velmor::ui::NativeFileChooser::setPanel(nullptr);

    EXPECT_EQ(panel.titles.size(), 1u);
    EXPECT_EQ(e.chain->getProcessors(), before);
    EXPECT_EQ(e.editor->getEditorWindow(0), window) << "the windows stay open";
    ASSERT_EQ(e.warnings.size(), 1u);
    // The fixture joins title and message with a bar, so this checks the whole title and the next
    // line looks for the reason.
    EXPECT_TRUE(e.warnings[0].startsWith("Sorry, an error occurred :(|")) << e.warnings[0];
    EXPECT_TRUE(e.warnings[0].contains("damaged")) << e.warnings[0];
    EXPECT_TRUE(e.editor->getHistory().getUndoNames().empty());
}

// Saves a chain with one bypassed row, clears it and loads it back, so the flag seen after the
// load can only have come from the file.
TEST(ChainEditor, SavedChainLoadsInPlaceAsOneUndoStep)
{
    ScratchFolder folder;
    EditedChain e;
    clickOn(*e.editor->getElements()[1].bypassButton);
    const std::string path = folder.child("saved.chain");
    ASSERT_TRUE(e.editor->saveChainFile(velmor::files::File(path)));
    // Saving also remembers the file's folder in the global properties.
    EXPECT_EQ(velmor::editing::properties::_gPropertiesContainer.getProperty<std::string>(
                  velmor::editing::properties::chainFileFolder, std::string()),
              folder.path());

    e.editor->showMenu = [](juce::PopupMenu&, juce::Component*) { return int(ChainEditor::clearChainItem); };
    rightClick(*e.editor, {200, 150});
    EXPECT_EQ(e.chain->getNumOfProcessors(), 0);

    clickAt(*e.editor, {200, 10});
    // Counted only now, after the bypass, the clearing and the click, so the comparison below
    // covers the load alone.
    const auto undoSteps = e.editor->getHistory().getUndoNames().size();
    ASSERT_TRUE(e.editor->loadChainFile(velmor::files::File(path)));
    ASSERT_EQ(e.chain->getNumOfProcessors(), 4);
    EXPECT_TRUE(e.chain->getBypass(1));
    EXPECT_FALSE(e.editor->getElements()[1].bypassButton->getToggleState());
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), undoSteps + 1);
    // One undo takes back the whole load, giving the empty chain from just before it and not the
    // four rows from before the clearing.
    e.editor->getHistory().undo(1);
    EXPECT_EQ(e.chain->getNumOfProcessors(), 0);
    EXPECT_TRUE(e.warnings.empty());
}

// This is the path a processor window uses: it names the processor, not a row. Asking for the
// state it already has must not add a step.
TEST(ChainEditor, WindowBypassSetsTheRowsFlagAsOneStepOnlyWhenItChanges)
{
    EditedChain e;
    const auto processor = e.chain->getProcessors()[2];
    e.editor->setBypassState(processor, true);
    EXPECT_TRUE(e.chain->getBypass(2));
    EXPECT_FALSE(e.editor->getElements()[2].bypassButton->getToggleState());
    e.editor->setBypassState(processor, true);
    EXPECT_TRUE(e.chain->getBypass(2));
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 1u);
    // A processor that is not in the chain changes nothing.
    e.editor->setBypassState(e.factory.createProcessor(VolumeProcessor::m_uuid), true);
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 1u);
    e.editor->setBypassState(processor, false);
    EXPECT_FALSE(e.chain->getBypass(2));
    EXPECT_TRUE(e.editor->getElements()[2].bypassButton->getToggleState());
}

TEST(ChainEditor, RowsMoveUnderTheScrollBar)
{
    EditedChain e;
    // The button's place without the scroll bar, kept to measure how far the bar pushes it.
    const int right = e.editor->getElements()[0].addButton->getX();
    // The row leaves 3 pixels free on each side: it starts at x 3 and is 414 wide in an editor of
    // 420.
    EXPECT_EQ(e.editor->getElements()[0].bounds, juce::Rectangle<int>(3, 4, 420 - 6, ChainEditor::rowHeight - 2));
    EXPECT_FALSE(e.editor->getScrollBar().isVisible());

    // The four rows and the add button fit in a height of 200 but not in 100, so the bar appears.
    e.editor->setSize(420, 100);
    ASSERT_TRUE(e.editor->getScrollBar().isVisible());
    // The notification is synchronous, so the rows have moved when this returns and no pump is
    // needed.
    e.editor->getScrollBar().setCurrentRangeStart(10.0, juce::sendNotificationSync);
    // Scrolled by 10, the row's top goes from 4 to -6, partly above the editor's edge.
    EXPECT_EQ(e.editor->getElements()[0].bounds.getY(), 3 - 10 + 1);
    // The visible scroll bar takes 20 pixels from the row's width, and the buttons at its right
    // end move with it.
    EXPECT_EQ(e.editor->getElements()[0].addButton->getX(), right - 20);
    EXPECT_EQ(e.editor->getAddNewButton().getY(), 3 - 10 + 4 * ChainEditor::rowHeight + 3);
}

// The chain can outlive its editor. While the editor lives, the chain may point to the editor's
// factory, and the editor has to withdraw that pointer when it goes.
TEST(ChainEditor, RowAddButtonInsertsBeforeItsRowAndTheEditorGivesBackItsFactory)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    {
        EditedChain e;
        // Shares the fixture's chain, so it survives the inner block and can be examined after the
        // editor is destroyed.
        chain = e.chain;
        e.editor->showMenu = [](juce::PopupMenu& menu, juce::Component*) { return idOf(menu, "Invert Phase"); };
        clickOn(*e.editor->getElements()[1].addButton);
        pump(100);
        ASSERT_EQ(e.chain->getNumOfProcessors(), 5);
        EXPECT_EQ(e.chain->getProcessors()[1]->getUniqueIdentifier(), InvertProcessor::m_uuid);
        // The original Invert, pushed down from 1 by the new one. With Volume still at 0, this
        // shows that the insertion went before the clicked row and not after it.
        EXPECT_EQ(e.chain->getProcessors()[2]->getUniqueIdentifier(), InvertProcessor::m_uuid);
        EXPECT_EQ(e.chain->getProcessors()[0]->getUniqueIdentifier(), VolumeProcessor::m_uuid);

        clickOn(e.editor->getAddNewButton());
        pump(100);
        // The button under the rows appends: after five processors, the new one is at index 5.
        EXPECT_EQ(e.chain->getProcessors()[5]->getUniqueIdentifier(), InvertProcessor::m_uuid);

        // The load fails, but the factory is lent to the chain all the same, which sets up the
        // check after the block.
        const std::string missing = "/nonexistent-folder/x.chain";
        e.editor->loadChainFile(velmor::files::File(missing));
        EXPECT_EQ(e.chain->getProcessorFactory(), &e.editor->getFactory()) << "a load lends the editor's factory";
    }
    // A pointer left here would lead to a destroyed factory the next time the chain used it.
    EXPECT_EQ(chain->getProcessorFactory(), nullptr);
}

namespace
{
/** A processor with a panel that reads ahead once its window opens. */
class ReadAhead : public velmor::audio::RandomAccessAudioProcessor
{
public:
    bool hasUserInterface() const override { return true; }
    std::shared_ptr<ProcessorUI> createUserInterface() override { return m_volume.createUserInterface(); }
    std::string getName() const override { return "Read Ahead"; }
    // Only counts the calls, so the test can tell that opening the window started the work exactly
    // once.
    void startBackgroundProcessing() override { ++starts; }
    int starts = 0;

private:
    VolumeProcessor m_volume;
};

// Records which processors' windows were closed and ignores the other notifications.
class Target : public ApplyProcessorComponent::TargetListener
{
public:
    using Processor = ApplyProcessorComponent::Processor;
    void previewProcessor(juce::Component*, Processor, bool) override {}
    void stopPreviewProcessor(juce::Component*, Processor, bool) override {}
    void componentClosed(juce::Component*, Processor processor) override { closed.push_back(processor); }
    void bypassModeChanged(juce::Component*, Processor, bool) override {}
    std::vector<Processor> closed;
};
} // namespace

TEST(ChainEditor, OpeningAWindowStartsReadingAheadAndClosingTellsTheTarget)
{
    EditedChain e;
    Target target;
    e.editor->setTargetListener(&target);
    auto readAhead = std::make_shared<ReadAhead>();
    e.chain->addProcessor(0, readAhead);
    // The processor went straight into the chain, past the editor, so the rows have to be rebuilt
    // before row 0 stands for it.
    e.editor->updateElements();
    clickAt(*e.editor, e.rowPoint(0, 200));
    pump();
    auto* window = e.editor->getEditorWindow(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(readAhead->starts, 1);
    EXPECT_EQ(window->getTarget(), &target);
    // The window is as wide as its panel but no narrower than the minimum.
    EXPECT_EQ(window->getWidth(), std::max(ApplyProcessorComponent::minimumWidth, window->getEditor()->getWidth()));

    // triggerClick only posts the click, so the window closes during the pump that follows.
    window->getTransportPanel().getCloseButton().triggerClick();
    pump(100);
    EXPECT_EQ(e.editor->getEditorWindow(0), nullptr);
    ASSERT_EQ(target.closed.size(), 1u);
    EXPECT_EQ(target.closed[0], readAhead);
}

// Clearing the chain must also clear the solo, and must record it: one undo brings back the
// processors together with the solo on row 2.
TEST(ChainEditor, UndoAndRedoKeysStepThroughTheChangesAndAClearedSoloStaysCleared)
{
    EditedChain e;
    const Processors before = e.chain->getProcessors();
    clickOn(*e.editor->getElements()[2].soloButton);
    e.editor->showMenu = [](juce::PopupMenu&, juce::Component*) { return int(ChainEditor::clearChainItem); };
    rightClick(*e.editor, {200, 150});
    ASSERT_EQ(e.chain->getNumOfProcessors(), 0);
    EXPECT_EQ(e.chain->getSoloIndex(), -1);

    // Key presses go to the focused component, so without this the shortcuts would not reach the
    // editor.
    e.editor->grabKeyboardFocus();
    pump();
    // JUCE's commandModifier is Cmd on macOS and Ctrl on other systems, so the same test covers
    // the shortcut on each.
    ASSERT_TRUE(pressKey(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(e.chain->getProcessors(), before);
    EXPECT_EQ(e.chain->getSoloIndex(), 2);
    EXPECT_TRUE(e.editor->getElements()[2].soloButton->getToggleState());
    ASSERT_TRUE(
        pressKey(juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(e.chain->getNumOfProcessors(), 0);

    // Two processors added to the cleared chain are active and not soloed.
    e.editor->showMenu = [](juce::PopupMenu& menu, juce::Component*) { return idOf(menu, "Invert Phase"); };
    // Two are added because a solo index or bypass flag kept from before the clearing could come
    // back once rows exist at those positions again.
    e.editor->addProcessor(0);
    e.editor->addProcessor(1);
    ASSERT_EQ(e.chain->getNumOfProcessors(), 2);
    EXPECT_EQ(e.chain->getSoloIndex(), -1);
    EXPECT_FALSE(e.chain->getBypass(0));
    EXPECT_FALSE(e.chain->getBypass(1));
}

// showMenu is left as the editor set it, so this covers the real menu that the other tests
// replace.
TEST(ChainEditor, RightClickShowsTheChainFileMenuAndActsOnThePickedItem)
{
    EditedChain e;
    bool picked = false;
    // The menu runs its own loop: pick the item from inside it.
    juce::Timer::callAfterDelay(50,
                                [&picked]
                                {
                                    if (!pumpUntil([] { return shownPopupMenu() != nullptr; }))
                                        return;
                                    if (auto* item = popupItem(*shownPopupMenu(), "Clear Processing Chain"))
                                    {
                                        picked = true;
                                        pickPopupItem(*item);
                                    }
                                });
    rightClick(*e.editor, e.rowPoint(1, 200));
    pumpUntil([&] { return e.chain->getNumOfProcessors() == 0; });
    // Tells a menu or item that was not found apart from a pick that had no effect.
    EXPECT_TRUE(picked);
    EXPECT_EQ(e.chain->getNumOfProcessors(), 0);
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 1u);
}

// Moving a row resets its own bypass and solo, while a solo on another row goes along with that
// row's processor.
TEST(ChainEditor, MovedRowIsActiveAndNotSoloedWhileAnotherSoloStaysWithItsRow)
{
    EditedChain e;
    const Processors before = e.chain->getProcessors();
    clickOn(*e.editor->getElements()[0].bypassButton);
    clickOn(*e.editor->getElements()[2].soloButton);
    drag(*e.editor, e.rowPoint(0, 10), {200, 4 * ChainEditor::rowHeight + 12});
    ASSERT_EQ(e.chain->getProcessors()[3], before[0]);
    EXPECT_FALSE(e.chain->getBypass(3));
    // The order is now 1, 2, 3, 0, so the soloed processor has gone from row 2 to row 1 and the
    // solo index must have followed it.
    EXPECT_EQ(e.chain->getProcessors()[static_cast<std::size_t>(e.chain->getSoloIndex())], before[2]);
    EXPECT_TRUE(e.editor->getElements()[1].soloButton->getToggleState());

    // The two clicks turn the solo off and on again. The state ends as it was, but each click is a
    // step of its own.
    clickOn(*e.editor->getElements()[1].soloButton);
    clickOn(*e.editor->getElements()[1].soloButton);
    drag(*e.editor, e.rowPoint(1, 10), e.rowPoint(0, 200));
    EXPECT_EQ(e.chain->getProcessors()[0], before[2]);
    // This time the moved row is the soloed one, so no solo is left.
    EXPECT_EQ(e.chain->getSoloIndex(), -1);
    // One step each for the bypass, the first solo, the first drag, the solo off, the solo on and
    // the second drag.
    EXPECT_EQ(e.editor->getHistory().getUndoNames().size(), 6u);
}
