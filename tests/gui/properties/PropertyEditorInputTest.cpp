/*
 * Runs one table of cases through a page-mode PropertyEditor, where a case pairs a row and a
 * starting value with an edit and a way to commit or cancel it. The helpers turn those steps into
 * synthetic clicks and keys and then pump the message loop, because menus and button clicks finish
 * through posted messages. The test reads the logs once after the edit and again after the commit,
 * which separates what was merely displayed from what was written. The helpers find their control
 * by one shared property id and need the editor to be on screen.
 */
#include "gui/properties/PropertyEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/properties/PropertyLogs.h"

#include <functional>

using velmor::ui::PropertyEditor;

namespace propertyEditorInputTest
{
// Every row kind edited as a user edits it: mouse clicks and keys go to the window, which routes
// them; the container is written only by an apply, and the listeners hear what the user did.

using namespace zelvane::test;
using velmor::PropertyContainer;
using velmor::Variant;

namespace
{
using Lines = std::vector<std::string>;
using Action = std::function<void(PropertyEditor&)>;

// A case's row must use this id, since the helpers look the control up by it and the expected
// lines begin with "1=".
constexpr int propertyId = 1;

// The values differ from the list positions, so mixing the two up would show: "Two" is at index 1
// but holds 2. Zero is included because a juce::ComboBox reserves item id 0 for "nothing
// selected".
std::shared_ptr<velmor::BasePropertyRepresentation> choices()
{
    return std::make_shared<velmor::MultipleChoiceRepresentation<int>>(
        propertyId, "Mode", std::vector<std::tuple<int, std::string>>{{0, "Off"}, {2, "Two"}, {5, "Five"}});
}

juce::ComboBox& boxOf(PropertyEditor& editor)
{
    return dynamic_cast<juce::ComboBox&>(*editor.getControlFor(propertyId));
}

/** Opens the box's list with a click on its arrow (a click on the text of an editable box edits
    the text) and picks the item with the mouse. */
void pickWithMouse(PropertyEditor& editor, const juce::String& text)
{
    auto& box = boxOf(editor);
    clickAt(box, {box.getWidth() - 8, box.getHeight() / 2});
    // The list opens through the message loop, hence the wait. A failed ASSERT leaves just this
    // helper, and the case that called it carries on to its own checks.
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
    auto* item = popupItem(*shownPopupMenu(), text);
    ASSERT_NE(item, nullptr) << text;
    pickPopupItem(*item);
    ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
    // The box announces its new selection asynchronously, after the list has closed; without this
    // pump the log could be read too early.
    pump();
}

// The click gives the field keyboard focus, and selecting everything makes the typed text replace
// the held value instead of joining it.
void typeInto(PropertyEditor& editor, const juce::String& text)
{
    clickOn(*editor.getControlFor(propertyId));
    selectAll();
    typeText(text);
}

void clickOk(PropertyEditor& editor)
{
    clickOn(*editor.getOkButton());
    pump();
}

void clickApply(PropertyEditor& editor)
{
    editor.getApplyButton()->setVisible(true); // hidden until its owner asks for it
    clickOn(*editor.getApplyButton());
    pump();
}

void clickCancel(PropertyEditor& editor)
{
    clickOn(*editor.getCancelButton());
    pump();
}

// The editor is unused: the key goes to whatever has the focus, so the edit before it must leave
// the field focused. The parameter is there to match Action.
void pressReturn(PropertyEditor&)
{
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}
} // namespace

TEST(PropertyEditorInput, EveryRowKindIsEditedByMouseAndKeys)
{
    struct Case
    {
        const char* label;
        // A factory rather than a finished row, because the button case needs the container that
        // is created afresh for its run.
        std::function<std::shared_ptr<velmor::BasePropertyRepresentation>(PropertyContainer&)> row;
        Variant initial;
        Action edit;
        Action commit;
        Lines writtenByEdit; // before any apply
        Lines shown;         // displayed-value changes the listener heard
        Lines written;       // by the commit
        int result;          // 0: the page stays open
    };
    const auto text = [](PropertyContainer&)
    { return std::make_shared<velmor::TextEditorRepresentation>(propertyId, "Count"); };
    const auto presets = [](PropertyContainer&)
    {
        // The list of values makes this an editable box: a value can be picked from it, or one
        // that is not listed can be typed, as 22050 is below.
        return std::make_shared<velmor::TextEditorRepresentation>(propertyId, "Rate",
                                                                  std::list<std::string>{"44100", "48000", "96000"});
    };
    const auto choice = [](PropertyContainer&) { return choices(); };
    // Choice rows announce a newly picked value at once, while text and preset rows announce
    // nothing before the commit. Picking the value already held is not announced either, yet OK
    // still writes it, so "held choice picked" expects no shown line but "1=2" written.
    const Case cases[] = {
        {"text typed, Return",
         text,
         Variant(5),
         [](PropertyEditor& e) { typeInto(e, "12"); },
         pressReturn,
         {},
         {},
         {"1=12"},
         1},
        {"on/off typed, OK",
         text,
         Variant(false),
         [](PropertyEditor& e) { typeInto(e, "oN"); },
         clickOk,
         {},
         {},
         {"1=1"},
         1},
        {"text typed, Apply",
         text,
         Variant(5),
         [](PropertyEditor& e) { typeInto(e, "12"); },
         clickApply,
         {},
         {},
         {"1=12"},
         0},
        {"text typed, Cancel",
         text,
         Variant(5),
         [](PropertyEditor& e) { typeInto(e, "12"); },
         clickCancel,
         {},
         {},
         {},
         2},
        {"preset picked",
         presets,
         Variant(44100),
         [](PropertyEditor& e) { pickWithMouse(e, "96000"); },
         clickOk,
         {},
         {},
         {"1=96000"},
         1},
        {"choice picked",
         choice,
         Variant(2),
         [](PropertyEditor& e) { pickWithMouse(e, "Five"); },
         clickOk,
         {},
         {"1=5"},
         {"1=5"},
         1},
        {"zero choice picked",
         choice,
         Variant(2),
         [](PropertyEditor& e) { pickWithMouse(e, "Off"); },
         clickOk,
         {},
         {"1=0"},
         {"1=0"},
         1},
        {"held choice picked",
         choice,
         Variant(2),
         [](PropertyEditor& e) { pickWithMouse(e, "Two"); },
         clickOk,
         {},
         {},
         {"1=2"},
         1},
        {"choice picked, Cancel",
         choice,
         Variant(2),
         [](PropertyEditor& e) { pickWithMouse(e, "Five"); },
         clickCancel,
         {},
         {"1=5"},
         {},
         2},
        {"choice picked with keys",
         choice,
         Variant(2),
         [](PropertyEditor& e)
         {
             boxOf(e).grabKeyboardFocus();
             pressKey(juce::KeyPress(juce::KeyPress::returnKey)); // opens the list
             ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() != nullptr; }));
             // The open list starts from the held "Two", so one step down reaches "Five".
             pressKey(juce::KeyPress(juce::KeyPress::downKey));
             pressKey(juce::KeyPress(juce::KeyPress::returnKey));
             ASSERT_TRUE(pumpUntil([] { return shownPopupMenu() == nullptr; }));
             pump();
         },
         clickOk,
         {},
         {"1=5"},
         {"1=5"},
         1},
        {"preset text typed",
         presets,
         Variant(44100),
         [](PropertyEditor& e)
         {
             clickAt(boxOf(e), {8, boxOf(e).getHeight() / 2}); // the text, not the arrow
             pump();
             selectAll();
             typeText("22050");
         },
         clickOk,
         {},
         {},
         {"1=22050"},
         1},
        {"choice by arrow key",
         choice,
         Variant(2),
         [](PropertyEditor& e)
         {
             boxOf(e).grabKeyboardFocus();
             // With the list closed, the arrow key moves the selection itself, from "Two" to
             // "Five".
             pressKey(juce::KeyPress(juce::KeyPress::downKey));
             pump();
         },
         clickOk,
         {},
         {"1=5"},
         {"1=5"},
         1},
        {"header",
         [](PropertyContainer&) { return std::make_shared<velmor::HeaderRepresentation>(propertyId, "Section"); },
         Variant(5),
         [](PropertyEditor& e) {
             // A header has no control to look up, so the click goes to a point on the page. OK
             // then writes nothing but still counts as one apply.
             clickAt(e, {40, 30});
         },
         clickOk,
         {},
         {},
         {},
         1},
        {"button clicked",
         [](PropertyContainer& container)
         {
             // The button's action writes to the container itself, without waiting for an apply,
             // so the 7 is logged during the edit and Cancel does not take it back.
             return std::make_shared<velmor::ButtonRepresentation>(
                 propertyId, "X", [&container] { container.setProperty(propertyId, 7, true); });
         },
         Variant(5),
         [](PropertyEditor& e) { clickOn(*e.getControlFor(propertyId)); },
         clickCancel,
         {"1=7"},
         {},
         {},
         2},
    };
    for (const auto& c : cases)
    {
        PropertyContainer container;
        // The starting value is set before the log is attached, so it cannot appear among the
        // recorded changes.
        container.setProperty(propertyId, c.initial, false);
        ChangeLog changes;
        container.addListener(&changes);
        PropertyEditor editor("page", &container, PropertyEditor::pageMode);
        // Declared before its editor's destruction matters: the container and both logs outlive
        // nothing they depend on, and this log is never unregistered, so it must stay alive until
        // the editor is gone.
        ApplyLog log;
        editor.addListener(&log);
        editor.addRepresentation(c.row(container));
        editor.setTopLeftPosition(100, 100);
        OnScreen onScreen(editor);
        pump(); // the rows show the held values asynchronously

        c.edit(editor);
        EXPECT_EQ(changes.m_lines, c.writtenByEdit) << c.label;
        EXPECT_EQ(log.m_shown, c.shown) << c.label;
        // Drops what the edit wrote, so the next check sees the commit's writes alone.
        changes.m_lines.clear();
        c.commit(editor);
        EXPECT_EQ(changes.m_lines, c.written) << c.label;
        // Result 2 means cancelled and expects no apply; OK and Return (1) and Apply (0) expect
        // exactly one.
        EXPECT_EQ(log.m_applies, c.result == 2 ? 0 : 1) << c.label;
        EXPECT_EQ(editor.getResult(), c.result) << c.label;
        EXPECT_EQ(editor.isVisible(), c.result == 0) << c.label;
        container.removeListener(&changes);
    }
}
} // namespace propertyEditorInputTest
