/*
 * Exercises the header bar of a processor window: its layout, undo and redo, the A/B settings,
 * preset stepping, search, preset files and clipboard, the main menu, preferences, help and the
 * about box. Most tests build a demo processor and a panel on it, call the bar's handlers directly
 * as a click or menu choice would, and compare the processor with what the bar shows. Updates that
 * travel through the message loop need a dispatch before they can be checked. File dialogs, the
 * translator, the language and the PATH are shared by the whole process, so the helpers and tests
 * that replace them have to put them back.
 */
#include "gui/panels/ProcessorHeaderComponent.h"
#include "core/editing/EditingProperties.h"
#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/AboutDialog.h"
#include "gui/panels/DesktopOpener.h"
#include "gui/properties/PropertyEditor.h"
#include "gui/themes/FontAwesome.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/DemoFilteringUI.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/gui/settings/SettingsTestProcessors.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using velmor::ui::AboutDialog;
using velmor::ui::DesktopOpener;
using velmor::ui::ProcessorHeaderComponent;

namespace processorHeaderComponentTest
{
using namespace zelvane::test;

namespace
{
using Panel = DemoFilteringUI;

/** Answers every file panel with the given path, or cancels without one. */
class AnsweringPanel : public velmor::ui::FilePanel
{
public:
    // Registers itself for the whole process, and the destructor sets null, so the tests keep it
    // in a small scope around a single command.
    explicit AnsweringPanel(juce::String path) : m_path(std::move(path))
    {
        velmor::ui::NativeFileChooser::setPanel(this);
    }
    ~AnsweringPanel() override { velmor::ui::NativeFileChooser::setPanel(nullptr); }
    velmor::ui::FilePanelAnswer run(const velmor::ui::FilePanelRequest& request) override
    {
        m_requests.push_back(request);
        velmor::ui::FilePanelAnswer answer;
        // An empty path is how a test asks for a cancelled dialog.
        answer.confirmed = m_path.isNotEmpty();
        if (answer.confirmed)
            answer.paths.add(m_path);
        return answer;
    }
    juce::String m_path;
    std::vector<velmor::ui::FilePanelRequest> m_requests;
};

// Writes its calls to a log that several listeners can share, which makes the order between them
// visible. The log is held by reference and has to outlive the listener.
class MenuListener : public ProcessorHeaderComponent::Listener
{
public:
    MenuListener(std::vector<std::string>& log, std::string name, bool showsOwnAbout = false)
        : m_log(log), m_name(std::move(name)), m_showsOwnAbout(showsOwnAbout)
    {
    }
    void menuCommand(int id) override { m_log.push_back(m_name + " " + std::to_string(id)); }
    void showCustomAboutWindow(bool& handled) override
    {
        // Written in both cases, false included, so a listener called later can take back what one
        // called earlier had claimed.
        handled = m_showsOwnAbout;
        m_log.push_back(m_name + " about");
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_showsOwnAbout;
};

// Turns the top level of a menu into lines such as "Help... #8194", with "---" for a separator, so
// that order, text and id are compared at once. Submenus are not entered.
std::vector<std::string> itemTexts(const juce::PopupMenu& menu)
{
    std::vector<std::string> texts;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        texts.push_back(it.getItem().isSeparator
                            ? "---"
                            : it.getItem().text.toStdString() + " #" + std::to_string(it.getItem().itemID));
    return texts;
}

/** Two factory presets, for stepping. */
struct PresetFixture
{
    PresetFixture()
    {
        const juce::File factory(scratch.child("factory"));
        factory.createDirectory();
        // A processor used only for writing the files; the one under test reads them from the
        // folders. The first parameter is 0.5 in one preset and 2.0 in the other, which tells them
        // apart after loading.
        DemoFilteringProcessor source;
        source.setParameterValue(0, 0.5f, nullptr, false);
        source.savePresetFile(factory.getChildFile("Half dry.xml"));
        source.setParameterValue(0, 2.0f, nullptr, false);
        source.savePresetFile(factory.getChildFile("Loud dry.xml"));
        // The user folder is only named here, not created.
        folders = {factory, juce::File(scratch.child("user"))};
    }
    ScratchFolder scratch;
    velmor::PresetFolders folders;
};

// Sets the interface language, kept as property 4, and puts the earlier value back at the end of
// the scope. The language is shared by the tests, so one left changed would alter the texts and
// help pages of later ones.
struct LanguageGuard
{
    explicit LanguageGuard(velmor::editing::UILanguage language)
        : m_before(velmor::editing::properties::_gPropertiesContainer.getProperty<velmor::editing::UILanguage>(
              4, velmor::editing::english))
    {
        velmor::editing::properties::_gPropertiesContainer.setProperty(4, language, false);
    }
    ~LanguageGuard() { velmor::editing::properties::_gPropertiesContainer.setProperty(4, m_before, false); }
    velmor::editing::UILanguage m_before;
};
} // namespace

TEST(ProcessorHeaderComponent, LaysOutAroundTheTitleAndTheWidth)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    EXPECT_EQ(bar.getTitle(), "Dynamic Filter");
    struct Case
    {
        int width;
    };
    for (const auto width : {640, 1200})
    {
        bar.setSize(width, 48);
        const auto t = static_cast<int>(theme().getTitleWidth(bar.getTitle()));
        // The controls form a group 520 pixels wide that is centred, but never starts left of the
        // title's end. At 1200 pixels x0 is 340, unless the title is wider: the previous button is
        // at 492 and the name field runs from 516 for 444 pixels. It ends at 960, which is width -
        // 240, where the search button begins.
        const auto x0 = std::max(t, static_cast<int>((width - 520) * 0.5));
        EXPECT_EQ(bar.getPreviousPresetButton().getBounds(), juce::Rectangle<int>(x0 + 152, 8, 24, 24)) << width;
        EXPECT_EQ(bar.getPresetButton().getBounds(),
                  juce::Rectangle<int>(x0 + 176, 8, std::max(width - x0 - 416, 0), 24))
            << width;
        EXPECT_EQ(bar.getSearchButton().getX(), width - 240);
        EXPECT_EQ(bar.getMenuButton().getBounds(), juce::Rectangle<int>(width - 40, 8, 32, 24));
    }
    // Without one of the program's themes the title counts as 120 pixels.
    juce::LookAndFeel_V4 plain;
    bar.setLookAndFeel(&plain);
    bar.setSize(640, 48);
    // With a title of 120 pixels, x0 is max(120, 60) = 120. That puts the button at 120 + 152 =
    // 272 and the name field at 120 + 176 = 296, with 640 - 120 - 416 = 104 pixels left for it.
    EXPECT_EQ(bar.getPreviousPresetButton().getX(), 272);
    EXPECT_EQ(bar.getPresetButton().getBounds(), juce::Rectangle<int>(296, 8, 104, 24));
    const auto image = snapshot(bar);
    EXPECT_EQ(argb(image, 320, 2), 0xffffffffu); // a white strip
    // The theme is destroyed before the panel, since it was declared later, so the bar must let go
    // of it first.
    bar.setLookAndFeel(nullptr);
}

// Below the width the classic places need, the name field shrinks first, then the lesser buttons
// hide one by one; no control ever covers another or leaves the bar.
TEST(ProcessorHeaderComponent, NarrowBarsShrinkTheNameThenHideLesserButtons)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    // Listed in the order in which they have to give way: the search button first, redo last.
    const std::vector<juce::Component*> lesser{&bar.getSearchButton(), &bar.getPreviousPresetButton(),
                                               &bar.getNextPresetButton(), &bar.getCopyButton(), &bar.getRedoButton()};
    const std::vector<juce::Component*> always{&bar.getPresetButton(), &bar.getUndoButton(), &bar.getAButton(),
                                               &bar.getBButton(), &bar.getMenuButton()};
    int hiddenBefore = 0;
    // The widths only go down, which is what makes the comparison with hiddenBefore meaningful.
    for (const int width : {1000, 800, 640, 560, 520, 480, 440, 400})
    {
        bar.setSize(width, 48);
        std::vector<juce::Component*> shown{&bar.getLogoButton()};
        for (auto* c : always)
        {
            EXPECT_TRUE(c->isVisible()) << width << " " << c->getName();
            shown.push_back(c);
        }
        int hidden = 0;
        bool lesserShown = false;
        for (auto* c : lesser) // in the order they hide
        {
            if (c->isVisible())
            {
                lesserShown = true;
                shown.push_back(c);
            }
            else
            {
                // Once a button in the list is seen, those after it have to be visible too; a
                // hidden one here would have gone out of turn.
                EXPECT_FALSE(lesserShown) << width << ": " << c->getName() << " hidden before a lesser one";
                ++hidden;
            }
        }
        EXPECT_GE(hidden, hiddenBefore) << width; // narrower never shows more
        hiddenBefore = hidden;
        EXPECT_GE(bar.getPresetButton().getWidth(), ProcessorHeaderComponent::minimumPresetWidth) << width;
        // A button may hide only when space is short. A much wider name field next to a hidden
        // button would mean that it was hidden too early.
        if (hidden > 0)
        {
            EXPECT_LT(bar.getPresetButton().getWidth(), ProcessorHeaderComponent::minimumPresetWidth + 48) << width;
        }
        EXPECT_GE(bar.getTitleRight() - 120, ProcessorHeaderComponent::minimumTitleWidth) << width;
        const auto& previous = bar.getPreviousPresetButton();
        // The controls start 16 pixels after the title, with the previous button or, once that is
        // hidden, with the name field.
        EXPECT_EQ(bar.getTitleRight() + 16, previous.isVisible() ? previous.getX() : bar.getPresetButton().getX())
            << width;
        for (size_t i = 0; i < shown.size(); ++i)
        {
            EXPECT_TRUE(bar.getLocalBounds().contains(shown[i]->getBounds())) << width << " " << shown[i]->getName();
            // Starts at i + 1, so each pair is compared once and no control with itself.
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    << width << ": " << shown[i]->getName() << " over " << shown[j]->getName();
        }
        if (width >= 640)
        {
            EXPECT_EQ(hidden, 0) << width;
        }
    }
    EXPECT_GT(hiddenBefore, 0); // 400 pixels cannot hold every button

    // While searching the search button stays: it is the way out. The result list is wide
    // enough for preset names and as tall as its rows.
    bar.buttonClicked(&bar.getSearchButton());
    // The bar still has the 400 pixels of the last pass, where the search button would otherwise
    // be hidden.
    EXPECT_TRUE(bar.getSearchButton().isVisible());
    EXPECT_FALSE(bar.getSearchButton().getBounds().intersects(bar.getSearchField().getBounds()));
    // This processor was given no preset folders, so Reset is the one name that can match. The
    // rows are filled through the message loop, hence the dispatch that follows.
    bar.getSearchField().setText("e", true); // Reset
    dispatchPending();
    ASSERT_EQ(bar.getNumRows(), 1);
    ASSERT_NE(bar.getSearchResultsList(), nullptr);
    const auto list = bar.getSearchResultsList()->getBounds();
    EXPECT_EQ(list.getWidth(), ProcessorHeaderComponent::searchListMinimumWidth);
    // One row here, and two pixels more than the rows themselves.
    EXPECT_EQ(list.getHeight(), bar.getSearchResultsList()->getRowHeight() * bar.getNumRows() + 2);
    EXPECT_TRUE(panel.getLocalBounds().contains(list));
    bar.buttonClicked(&bar.getSearchButton());
    // With the search over, the ordinary rule for narrow bars applies again and the button gives
    // way.
    EXPECT_FALSE(bar.getSearchButton().isVisible());
    // Lets whatever ending the search has posted run while the panel still exists.
    dispatchPending();
}

TEST(ProcessorHeaderComponent, UndoAndRedoButtonsStepTheSettingsHistory)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    // Sent synchronously, so the parameter has the value before the drag is ended.
    panel.m_dry->setValue(0.5, juce::sendNotificationSync); // an edit records its own undo step
    panel.m_dry->stoppedDragging();
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    bar.buttonClicked(&bar.getUndoButton());
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.0f);
    // Undo sets the parameter at once, but the slider follows through the message loop.
    dispatchPending();
    EXPECT_DOUBLE_EQ(panel.m_dry->getValue(), 0.0);
    bar.buttonClicked(&bar.getRedoButton());
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
    // Must leave the value alone, and not wrap around or go back.
    bar.buttonClicked(&bar.getRedoButton()); // nothing left to redo
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
}

TEST(ProcessorHeaderComponent, AAndBSwitchOnceAndTheCopyArrowFollows)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    EXPECT_TRUE(bar.getAButton().getToggleState());
    // Changes the A side only, so that the two sides can be told apart.
    processor.setParameterValue(1, 0.25f, nullptr, true);
    bar.buttonClicked(&bar.getBButton());
    // The second press must do nothing. If it switched back, the value below would be A's 0.25 and
    // not 1.0.
    bar.buttonClicked(&bar.getBButton());
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 1.0f); // B holds the settings of the start
    EXPECT_TRUE(bar.getBButton().getToggleState());
    EXPECT_FALSE(bar.getAButton().getToggleState());
    // The arrow points from the active side to the one that would be overwritten: left while B is
    // active, right while A is.
    EXPECT_EQ(bar.getCopyButton().getIconText(), juce::String(FontAwesomeIcons::ARROW_LEFT));
    bar.buttonClicked(&bar.getAButton());
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 0.25f);
    EXPECT_EQ(bar.getCopyButton().getIconText(), juce::String(FontAwesomeIcons::ARROW_RIGHT));
    bar.buttonClicked(&bar.getCopyButton()); // A over B
    bar.buttonClicked(&bar.getBButton());
    // B held 1.0 before, so 0.25 can only have come from the copy.
    EXPECT_FLOAT_EQ(processor.getParameterValue(1), 0.25f);
}

TEST(ProcessorHeaderComponent, PresetButtonsStepAroundThroughReset)
{
    PresetFixture fixture;
    DemoFilteringProcessor processor(fixture.folders);
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    const auto n = processor.getNumPresets();
    // The two files of the fixture and Reset, which is at index 0.
    ASSERT_EQ(n, 3);
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i)
    {
        bar.buttonClicked(&bar.getNextPresetButton());
        seen.push_back(bar.getPresetButton().getButtonText().toStdString());
    }
    // From index 0, three steps forward go to 1, 2 and back to 0.
    EXPECT_EQ(processor.getCurrentPresetIndex(), 0);
    EXPECT_EQ(seen.back(), "Reset");
    bar.buttonClicked(&bar.getPreviousPresetButton());
    // A step back from 0 wraps to the last preset, index 2.
    EXPECT_EQ(processor.getCurrentPresetIndex(), n - 1);
    EXPECT_EQ(bar.getPresetButton().getButtonText(), processor.getPresets()[n - 1].name);
    // Three steps forward and one back, each with an undo step of its own: four.
    EXPECT_EQ(processor.getNumUndoSteps(), n + 1);
}

TEST(ProcessorHeaderComponent, SearchFindsPresetsAndAClickLoadsOneAndEndsTheSearch)
{
    PresetFixture fixture;
    DemoFilteringProcessor processor(fixture.folders);
    Panel panel(&processor);
    OnScreen shown(panel);
    auto& bar = *panel.getHeaderBar();
    bar.buttonClicked(&bar.getSearchButton());
    ASSERT_TRUE(bar.isSearching());
    ASSERT_NE(bar.getSearchResultsList(), nullptr);
    // A JUCE component is clipped to its parent, so the list belongs to the panel, where it has
    // room to reach below the bar.
    EXPECT_EQ(bar.getSearchResultsList()->getParentComponent(), &panel);
    EXPECT_FALSE(bar.getPresetButton().isVisible());
    EXPECT_TRUE(bar.getSearchField().isVisible());
    // In capitals, while the preset is called "Loud dry": the search has to ignore case.
    bar.getSearchField().setText("LOUD", true);
    dispatchPending();
    ASSERT_EQ(bar.getSearchResults().size(), 1u);
    EXPECT_EQ(std::get<0>(bar.getSearchResults()[0]), "Loud dry");
    // An edit that takes no undo step. It gives the undo below a value to return to that belongs
    // to no preset.
    processor.setParameterValue(0, 0.9f, nullptr, true);
    bar.listBoxItemClicked(0, mouseEvent(panel, {}, {}));
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 2.0f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Loud dry");
    EXPECT_EQ(processor.getNumUndoSteps(), 1); // the pick is one step
    processor.undo();
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.9f);
    // The pick also changed the preset's name, and undo has to bring that back together with the
    // value.
    EXPECT_EQ(processor.getCurrentPresetName(), "Reset");
    // Back to the picked preset, so the count is one again and the second search starts from a
    // value of 2.0.
    processor.redo();
    EXPECT_FALSE(bar.isSearching());
    EXPECT_EQ(bar.getSearchResultsList(), nullptr);
    EXPECT_TRUE(bar.getPresetButton().isVisible());
    dispatchPending(); // the list goes once its click has returned

    // Reset is found too and brings the defaults back.
    bar.buttonClicked(&bar.getSearchButton());
    bar.getSearchField().setText("res", true);
    dispatchPending();
    ASSERT_EQ(bar.getSearchResults().size(), 1u);
    bar.listBoxItemClicked(0, mouseEvent(panel, {}, {}));
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.0f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Reset");
    // One step from the first pick and one from Reset.
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
    processor.undo();
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 2.0f);
    dispatchPending();
}

TEST(ProcessorHeaderComponent, PresetMenuSavesLoadsCopiesAndPastesThroughTheSettingsManager)
{
    ScratchFolder scratch;
    // No factory folder, and a user folder inside the scratch folder, so presets installed on the
    // machine play no part.
    DemoFilteringProcessor processor({juce::File(), juce::File(scratch.child("user"))});
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    processor.setParameterValue(0, 0.5f, nullptr, true);
    const auto saved = processor.getUserPresetFolder().getChildFile("Half.xml");
    {
        // Lives for this one command only, so its list holds exactly the request that the command
        // made.
        AnsweringPanel answer(saved.getFullPathName());
        bar.handlePresetMenuResult(velmor::audio::ProcessorUI::savePresetFileId);
        ASSERT_EQ(answer.m_requests.size(), 1u);
        EXPECT_EQ(answer.m_requests[0].mode, velmor::ui::FileChooserMode::saveFile);
        EXPECT_EQ(answer.m_requests[0].directory, processor.getUserPresetFolder().getFullPathName());
    }
    ASSERT_TRUE(saved.existsAsFile());
    // The preset takes its name from the file, without the extension.
    EXPECT_EQ(bar.getPresetButton().getButtonText(), "Half");
    bool listed = false;
    // Searches submenus as well, so it does not matter where the menu places user presets.
    for (juce::PopupMenu::MenuItemIterator it(panel.getPresetMenu(), true); it.next();)
        listed = listed || it.getItem().text == "Half";
    EXPECT_TRUE(listed);

    // Moves away from the saved 0.5 so that the load can be noticed.
    processor.setParameterValue(0, 3.0f, nullptr, true);
    const auto undoSteps = processor.getNumUndoSteps();
    {
        AnsweringPanel answer(saved.getFullPathName());
        bar.handlePresetMenuResult(velmor::audio::ProcessorUI::loadPresetFileId);
    }
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
    // Counted from the number just before the load, so the check does not depend on what saving
    // did to the history.
    EXPECT_EQ(processor.getNumUndoSteps(), undoSteps + 1);
    {
        // An empty path cancels the dialog; the count below must therefore not move.
        AnsweringPanel cancel({});
        bar.handlePresetMenuResult(velmor::audio::ProcessorUI::loadPresetFileId);
    }
    EXPECT_EQ(processor.getNumUndoSteps(), undoSteps + 1);

    // Copy, change, paste: the settings and the name of the moment of copying come back.
    processor.setCurrentPresetName("Copied");
    bar.handlePresetMenuResult(velmor::audio::ProcessorUI::copyToClipboardId);
    // The clipboard has to hold the same text that the processor writes for a preset of that name.
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), processor.createPresetText("Copied"));
    processor.setParameterValue(0, 1.5f, nullptr, true);
    // Both the value and the name differ from the copied ones now, so the paste has to bring back
    // both.
    processor.setCurrentPresetName("Other");
    std::vector<juce::String> warnings;
    bar.showWarning = [&warnings](const juce::String&, const juce::String& message) { warnings.push_back(message); };
    bar.handlePresetMenuResult(velmor::audio::ProcessorUI::pasteFromClipboardId);
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
    EXPECT_EQ(bar.getPresetButton().getButtonText(), "Copied");
    EXPECT_EQ(processor.getNumUndoSteps(), undoSteps + 2); // a paste is one step of its own
    EXPECT_TRUE(warnings.empty());

    // Text that is no preset changes nothing, takes no step and says why.
    juce::SystemClipboard::copyTextToClipboard("Dry Gain: 3");
    bar.handlePresetMenuResult(velmor::audio::ProcessorUI::pasteFromClipboardId);
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
    EXPECT_EQ(processor.getNumUndoSteps(), undoSteps + 2);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning repeats the processor's own reason word for word.
    EXPECT_EQ(warnings[0].toStdString(), processor.getLastError());

    // Another processor's settings are refused whole: nothing changes and no undo step is taken.
    SettingsProcessor stranger;
    // A well-formed preset from a different processor, so the refusal is about where it belongs
    // and not about its syntax.
    juce::SystemClipboard::copyTextToClipboard(stranger.createPresetText("Stranger"));
    bar.handlePresetMenuResult(velmor::audio::ProcessorUI::pasteFromClipboardId);
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.5f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Copied");
    EXPECT_EQ(processor.getNumUndoSteps(), undoSteps + 2);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[1].contains("another processor")) << warnings[1];

    // One undo takes the paste back whole, name included.
    bar.buttonClicked(&bar.getUndoButton());
    // 1.5 and "Other" are what stood just before the good paste. One undo reaches them because the
    // two refused pastes added no steps in between.
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), 1.5f);
    EXPECT_EQ(processor.getCurrentPresetName(), "Other");
}

TEST(ProcessorHeaderComponent, ALoadedFileThatIsRefusedTakesNoStepAndIsReported)
{
    ScratchFolder scratch;
    DemoFilteringProcessor processor({juce::File(), juce::File(scratch.child("user"))});
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    std::vector<juce::String> warnings;
    bar.showWarning = [&warnings](const juce::String&, const juce::String& message) { warnings.push_back(message); };
    // Stores a state, changes the value and undoes it, which leaves exactly the kind of redo step
    // that a careless load would throw away.
    processor.storeUndoState();
    processor.setParameterValue(0, 0.7f, nullptr, true);
    processor.undo(); // one step to redo, which a refused load must not clear
    // Changed without an undo step, which would clear the redo step. The value shows whether a
    // refused file altered anything.
    processor.setParameterValue(0, 0.9f, nullptr, true);
    const auto undoSteps = processor.getNumUndoSteps();
    const auto redoSteps = processor.getNumRedoSteps();

    // One is a complete preset of another processor, the other breaks off in the middle of a tag.
    // They fail for different reasons, and neither may touch the settings or the history.
    const juce::File foreign(scratch.child("foreign.xml")), damaged(scratch.child("damaged.xml"));
    SettingsProcessor stranger;
    ASSERT_TRUE(foreign.replaceWithText(stranger.createPresetText({})));
    ASSERT_TRUE(damaged.replaceWithText("<Preset><ParameterSettings><Parameter id=\"0\""));
    for (const auto& file : {foreign, damaged})
    {
        AnsweringPanel answer(file.getFullPathName());
        bar.handlePresetMenuResult(velmor::audio::ProcessorUI::loadPresetFileId);
        EXPECT_FLOAT_EQ(processor.getParameterValue(0), 0.9f) << file.getFileName();
        EXPECT_EQ(processor.getNumUndoSteps(), undoSteps) << file.getFileName();
        EXPECT_EQ(processor.getNumRedoSteps(), redoSteps) << file.getFileName();
    }
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].contains("another processor")) << warnings[0];
    // Only that a reason is given; its wording depends on how the broken text is read.
    EXPECT_FALSE(warnings[1].isEmpty());

    // A save that cannot be written is reported with the file's name.
    const juce::File unwritable(scratch.child("no such folder") + "/Half.xml");
    {
        AnsweringPanel answer(unwritable.getFullPathName());
        bar.handlePresetMenuResult(velmor::audio::ProcessorUI::savePresetFileId);
    }
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(warnings[2].contains(unwritable.getFullPathName())) << warnings[2];
}

TEST(ProcessorHeaderComponent, MainMenuHoldsPanelCommandsHelpPreferencesAndAbout)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    // There is no preferences item here, as this panel has no rows to offer for it.
    EXPECT_EQ(itemTexts(bar.buildMainMenu()),
              (std::vector<std::string>{"Help... #8194", "---", "About Dynamic Filter... #8193"}));

    // Added with the higher id first; the menu below lists them by id, not by the order of the
    // calls.
    bar.setAdditionalCommand(12290, "Save noise profile...", true, false);
    bar.setAdditionalCommand(12289, "Load noise profile...", true, false);
    EXPECT_EQ(itemTexts(bar.buildMainMenu()),
              (std::vector<std::string>{"Load noise profile... #12289", "Save noise profile... #12290", "---",
                                        "Help... #8194", "---", "About Dynamic Filter... #8193"}));

    std::vector<std::string> log;
    MenuListener first(log, "first"), second(log, "second");
    bar.addListener(&first);
    bar.addListener(&second);
    // Adding a listener again must not make it be called twice or change its place, as the log
    // below shows.
    bar.addListener(&first);
    bar.handleMainMenuResult(12289);
    // 0 is the result of a dismissed menu, and it is passed on to the listeners as well.
    bar.handleMainMenuResult(0);
    // The listener added last is called first.
    EXPECT_EQ(log, (std::vector<std::string>{"second 12289", "first 12289", "second 0", "first 0"}));
}

TEST(ProcessorHeaderComponent, PreferencesPageOpensBelowTheBarWithThePanelsAndProcessorsRows)
{
    class PreferencesPanel : public Panel
    {
    public:
        using Panel::Panel;
        // Adds one text row to those of the base panel, which is enough for the menu to offer the
        // preferences.
        void getPreferencesProperties(velmor::PropertyRepresentationList& list) override
        {
            Panel::getPreferencesProperties(list);
            list.push_back(std::make_shared<velmor::TextEditorRepresentation>(8192, "Analyzer range"));
        }
    };
    DemoFilteringProcessor processor;
    PreferencesPanel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    EXPECT_EQ(itemTexts(bar.buildMainMenu())[1], "Show Preferences... #8196");
    // Set before the page opens, so the row has a value to show from the start.
    processor.setProperty(8192, std::string("60"), false);
    ASSERT_TRUE(bar.showPreferences());
    auto* page = panel.getPreferencesPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    // The page starts under the 40 pixels of the bar and fills the rest: 40 + 260 is the panel's
    // height of 300. After the resize to 400 it gets 360.
    EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 40, 640, 260));
    ASSERT_NE(page->getControlFor(8192), nullptr);
    ASSERT_TRUE(bar.showPreferences()); // the same page, rows replaced
    EXPECT_EQ(panel.getPreferencesPage(), page);
    panel.setSize(700, 400);
    EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 40, 700, 360));
}

/** The demo processor under another name, as a processor of some family. */
class NamedProcessor : public DemoFilteringProcessor
{
public:
    // The name is what selects the help page, so changing it alone is enough to stand for another
    // processor.
    explicit NamedProcessor(std::string name) : m_name(std::move(name)) {}
    std::string getName() const override { return m_name; }

private:
    std::string m_name;
};

/** Runs the message loop until the condition holds, for at most ten seconds. */
bool runLoopUntil(const std::function<bool()>& condition)
{
    // Tests the condition before each pass of 10 ms, so a condition that already holds costs no
    // time.
    for (int i = 0; i < 1000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return condition();
}

/** Processes of this one that have ended but were not waited for, as "pid (name)". The
    framework asks gsettings for the desktop's theme at start-up and gives up waiting after
    200 ms, which a loaded machine exceeds: that one is not ours to wait for. */
juce::StringArray defunctChildren()
{
    juce::StringArray found;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        juce::StringArray fields;
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        // The process name stands in brackets and may hold spaces or brackets itself, so the
        // fields are counted from the last closing one. For "1234 (xdg-open) Z 1200 ..." the first
        // field is the state Z and the second the parent 1200.
        fields.addTokens(stat.fromLastOccurrenceOf(")", false, false), " ", "");
        fields.removeEmptyStrings();
        const auto process = stat.upToLastOccurrenceOf(")", true, false);
        // A process can end between the listing and the reading. Its text is then empty, and the
        // size check skips it.
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == static_cast<int>(::getpid()) &&
            !process.endsWith("(gsettings)"))
            found.add(process);
    }
    return found;
}

TEST(ProcessorHeaderComponent, HelpOpensTheFamilyPageWhereTheHelpIsInstalled)
{
    // The pages are installed beside the program; the tests find the source tree's.
    const auto installed =
        juce::File(juce::String(velmor::files::SystemFolders::getResourcesFolder())).getChildFile("help");
    // Stops here if the help folder was not found; otherwise each case below would fail with a
    // less telling message.
    ASSERT_TRUE(installed.getChildFile("de/processors-restoration.html").existsAsFile());
    struct Case
    {
        const char* processor;
        velmor::editing::UILanguage language;
        const char* page;
    };
    const Case cases[] = {
        {"ViZivod 2", velmor::editing::german, "de/processors-restoration.html"},
        {"DuVirur Light", velmor::editing::english, "en/processors-restoration.html"},
        {"Rerorove Light", velmor::editing::german, "de/processors-equalizer.html"},
        {"Volume Curve", velmor::editing::english, "en/processors-utility.html"},
        // No Japanese pages: the English ones.
        {"Echo", velmor::editing::japanese, "en/processors-effects.html"},
        // No family: the language's contents page.
        {"Dynamic Filter", velmor::editing::german, "de/index.html"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.processor);
        // A new fake for each case, with a record file of its own, so no case can read the
        // arguments of the one before.
        FakeXdgOpen fake;
        NamedProcessor processor(c.processor);
        Panel panel(&processor);
        {
            // Needed only while showHelp chooses the page, so the language is back before the
            // waiting starts.
            LanguageGuard language(c.language);
            ASSERT_TRUE(panel.getHeaderBar()->showHelp());
        }
        EXPECT_EQ(fake.waitForArguments(), juce::StringArray(installed.getChildFile(c.page).getFullPathName()));
        // The started program is waited for in the background. The fake and the panel stay alive
        // until that is done, and the check for defunct children after the loop depends on it.
        ASSERT_TRUE(runLoopUntil([] { return DesktopOpener::getNumRunning() == 0; }));
    }
    EXPECT_EQ(defunctChildren().joinIntoString(", "), "");
    // Numbers outside the known languages, such as 8 and -1, get the English pages.
    const std::pair<int, const char*> codes[] = {{0, "en"},      {1, "de"},      {2, "fr"}, {3, "es"}, {4, "it"},
                                                 {5, "zh-hans"}, {6, "zh-hant"}, {7, "jp"}, {8, "en"}, {-1, "en"}};
    for (const auto& [language, code] : codes)
        EXPECT_EQ(ProcessorHeaderComponent::getLanguageCode(language), code) << language;
}

TEST(ProcessorHeaderComponent, WhenNoProgramCanShowTheHelpTheUserIsToldWhereItIs)
{
    ScratchFolder bin;
    // Read before the PATH is replaced, since both rounds need the original to go back to.
    const auto oldPath = juce::SystemStats::getEnvironmentVariable("PATH", {});
    // An xdg-open that finds no program for web pages, as on a desktop without a browser; then none at all.
    const juce::File failing(bin.child("xdg-open"));
    // Names the shell by its full path and uses a built-in command only, so it still runs when the
    // PATH holds nothing but this folder.
    ASSERT_TRUE(failing.replaceWithText("#!/bin/sh\nexit 3\n"));
    ::chmod(failing.getFullPathName().toRawUTF8(), 0755);
    // The failing script goes first, because the second round deletes it.
    for (const bool present : {true, false})
    {
        SCOPED_TRACE(present ? "xdg-open fails" : "no xdg-open");
        if (!present)
            failing.deleteFile();
        ::setenv("PATH", bin.path().c_str(), 1);
        NamedProcessor processor("ViZivod 2");
        Panel panel(&processor);
        std::vector<juce::String> told;
        panel.getHeaderBar()->showWarning = [&](const juce::String& title, const juce::String& message)
        { told.push_back(title + " | " + message); };
        {
            LanguageGuard language(velmor::editing::english);
            // The result is not checked: what counts in both rounds is the message, which may
            // arrive after the call has returned.
            panel.getHeaderBar()->showHelp();
        }
        ::setenv("PATH", oldPath.toRawUTF8(), 1);
        // A program that starts and then fails is noticed only later, through the message loop.
        ASSERT_TRUE(runLoopUntil([&] { return !told.empty(); }));
        // Exactly one message: a failure must not be reported both at the start and again at the
        // end.
        ASSERT_EQ(told.size(), 1u);
        const auto page = panel.getHeaderBar()->getHelpFile("en");
        EXPECT_TRUE(page.getFullPathName().endsWith("en/processors-restoration.html"));
        EXPECT_TRUE(told[0].startsWith("Help | ")) << told[0];
        EXPECT_TRUE(told[0].contains(page.getFullPathName())) << told[0];
        EXPECT_EQ(DesktopOpener::getNumRunning(), 0);
        // The program that failed has to be collected as well, not left behind as a defunct
        // process.
        EXPECT_EQ(defunctChildren().joinIntoString(", "), "");
    }
}

TEST(ProcessorHeaderComponent, TranslationsFillNamedPlaceholdersAndNothingElse)
{
    // The translator is one global for the whole process. No check below can leave the test early,
    // so the line that puts it back is reached.
    const auto before = velmor::localization::g_translator;
    velmor::localization::g_translator = [](const std::string& english)
    {
        // The literal is split because a hex escape takes in as many hex digits as follow, and the
        // b and e of "ber" would be read as part of it.
        return english == "About #NAME#..." ? std::string("%s%n%x #NAME# \xc3\xbc"
                                                          "ber #NAME#...")
                                            : english;
    };
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    auto& bar = *panel.getHeaderBar();
    velmor::localization::g_translator = [](const std::string& english)
    {
        if (english == "About #NAME#...")
            return std::string("%s%n%x #NAME# \xc3\xbc"
                               "ber #NAME#...");
        // From here on the processor's name is translated too, into a text that itself looks like
        // a placeholder and a format.
        return english == "Dynamic Filter" ? std::string("#NAME#%n") : english;
    };
    // Attaching the same panel again makes the bar build its texts with the translator just set.
    bar.attach(&panel);
    // Both placeholders are filled, and the "#NAME#" that arrives with the name is not filled a
    // second time. The percent signs come through as plain text, which they would not if the
    // translation were used as a format string.
    EXPECT_EQ(bar.getAboutText(), juce::String::fromUTF8("%s%n%x #NAME#%n \xc3\xbc"
                                                         "ber #NAME#%n..."));
    velmor::localization::g_translator = before;
}

TEST(ProcessorHeaderComponent, AboutShowsTheSteelAboutBoxUnlessAListenerShowsItsOwn)
{
    DemoFilteringProcessor processor;
    Panel panel(&processor);
    OnScreen shown(panel);
    auto& bar = *panel.getHeaderBar();
    auto* window = bar.showAbout();
    ASSERT_NE(window, nullptr);
    auto* about = dynamic_cast<AboutDialog*>(window->getContentComponent());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getNameLabel().getText(), "Dynamic Filter");
    EXPECT_EQ(window->getName(), "About Dynamic Filter");
    EXPECT_TRUE(window->isAlwaysOnTop());
    // Turns to null when the window is deleted, so its end can be watched without touching a dead
    // pointer.
    juce::Component::SafePointer<juce::DialogWindow> watched(window);
    about->buttonClicked(&about->getOkButton());
    // The window does not have to be gone when the button's handler returns, so the message loop
    // runs until it is.
    EXPECT_TRUE(dispatchUntil([&] { return watched == nullptr; }));

    std::vector<std::string> log;
    MenuListener own(log, "own", true), resetting(log, "resetting", false);
    bar.addListener(&own);
    // Null tells the caller that a listener showed its own box and no standard window was made.
    EXPECT_EQ(bar.showAbout(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"own about"}));

    // A listener registered earlier has the last word.
    log.clear();
    // A new panel on the same processor, so the order of registration starts afresh.
    Panel other(&processor);
    other.getHeaderBar()->addListener(&resetting);
    other.getHeaderBar()->addListener(&own);
    juce::Component::SafePointer<juce::DialogWindow> standard(other.getHeaderBar()->showAbout());
    EXPECT_NE(standard, nullptr);
    // "own" was added last and is called first, setting handled to true. "resetting" then sets it
    // back to false, and so the standard box appears.
    EXPECT_EQ(log, (std::vector<std::string>{"own about", "resetting about"}));
    // Nobody presses OK on this window, so the test deletes it itself.
    delete standard.getComponent();
}
} // namespace processorHeaderComponentTest
