/*
 * Checks how PropertyEditor and TabbedPropertyEditor move values between a container and its
 * fields: typed text stays pending in the field until an apply parses it and writes it, or refuses
 * it and shows the held value again. Most tests skip the window's input routing and call
 * keyPressed, setSelectedId or triggerClick directly. Since triggerClick only posts the click, a
 * short run of the dispatch loop must follow before results are read. Modal dialogs block their
 * caller, so the user's actions are queued beforehand and run inside the dialog's own loop.
 */
#include "gui/properties/PropertyEditor.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/properties/PropertyLogs.h"

#include <functional>

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

namespace propertyEditorTest
{
using namespace zelvane::test;
using velmor::PropertyContainer;
using velmor::Variant;

namespace
{
std::shared_ptr<velmor::TextEditorRepresentation> text(int id, const char* label)
{
    return std::make_shared<velmor::TextEditorRepresentation>(id, label);
}

/** The text a field shows for a held value of the cases below. */
const char* textShownFor(const Variant& value)
{
    // The fixed texts match the starting values of the cases that are refused: true, 5 and 1.5. A
    // new refused case with another starting value needs its text added here.
    if (value.holds<bool>())
        return value.get<bool>() ? "On" : "Off";
    if (value.holds<int>())
        return "5";
    return "1.5";
}

/** Replaces the field's text by typing, as a user would: select all, then the characters. */
void type(juce::TextEditor& field, const juce::String& characters)
{
    // The keys are handed straight to the field, so it needs no focus. With the old text selected,
    // the first character replaces it.
    field.keyPressed(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 'a'));
    for (auto c : characters)
        field.keyPressed(juce::KeyPress(static_cast<int>(c), {}, c));
}

// Hands Return to the editor and names the field as the component the key came from, bypassing
// focus.
void pressReturn(PropertyEditor& editor, juce::Component& field)
{
    editor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey), &field);
}

/** Runs the action on the dialog once its modal loop runs. */
void whenModal(std::function<void(PropertyEditor&)> action)
{
    // Must be called before the dialog is shown: the message waits in the queue until the modal
    // loop delivers it. The action is copied into the message, but whatever it captured by
    // reference must live until then.
    juce::MessageManager::callAsync(
        [action]
        {
            // If something other than a PropertyEditor is modal by then, the action is dropped.
            if (auto* editor = dynamic_cast<PropertyEditor*>(juce::Component::getCurrentlyModalComponent()))
                action(*editor);
        });
}
} // namespace

TEST(PropertyEditor, TextRowsWriteWhatReadsAndKeepTheRest)
{
    struct Case
    {
        const char* label;
        Variant initial;
        const char* typed;
        const char* written; // null: refused, the held value stays
    };
    // The written texts are the variant's own string form, so 2.5 becomes "2.500000" and true
    // becomes "1". The whole text has to parse: "12abc" is refused, not read as 12.
    const Case cases[] = {
        {"int", Variant(5), "12", "12"},
        {"int with letters", Variant(5), "12abc", nullptr},
        {"int without digits", Variant(5), "abc", nullptr},
        {"double", Variant(1.5), "2.5", "2.500000"},
        {"double with letters", Variant(1.5), "2.5x", nullptr},
        {"float", Variant(0.25f), "-3", "-3.000000"},
        {"bool in any case", Variant(false), "oN", "1"},
        {"bool other word", Variant(true), "yes", nullptr},
        {"string", Variant(std::string("abc")), "hello", "hello"},
    };
    for (const auto& c : cases)
    {
        PropertyContainer container;
        container.setProperty(7, c.initial, false);
        // Kept as text so that one comparison serves all the value types in the table.
        const std::string before = container.getVariant(7).toString();
        ChangeLog log;
        container.addListener(&log);
        PropertyEditor editor("page", &container, PropertyEditor::pageMode);
        editor.addRepresentation(text(7, "Value"));
        OnScreen onScreen(editor);
        auto& field = dynamic_cast<juce::TextEditor&>(*editor.getControlFor(7));

        type(field, c.typed);
        EXPECT_TRUE(log.m_lines.empty()) << c.label; // nothing before it is applied
        pressReturn(editor, field);
        // Return closes the page with result 1 even when the text was refused; the refusal shows
        // only in the field and the container.
        EXPECT_EQ(editor.getResult(), 1) << c.label;
        if (c.written != nullptr)
        {
            EXPECT_EQ(log.m_lines, std::vector<std::string>{std::string("7=") + c.written}) << c.label;
            EXPECT_NE(field.findColour(juce::TextEditor::outlineColourId), juce::Colour(0xffe04040)) << c.label;
        }
        else
        {
            EXPECT_TRUE(log.m_lines.empty()) << c.label;
            EXPECT_EQ(container.getVariant(7).toString(), before) << c.label;
            EXPECT_EQ(field.getText(), juce::String(textShownFor(c.initial))) << c.label;
            // This outline colour marks a refused field; the accepted cases above check that it is
            // absent.
            EXPECT_EQ(field.findColour(juce::TextEditor::outlineColourId), juce::Colour(0xffe04040)) << c.label;
        }
        container.removeListener(&log);
    }
}

// A refusal must not stick. "4x2" brings back 42 and marks the field, and the next good value is
// written and clears the mark. No window is needed, since apply() is called directly.
TEST(PropertyEditor, RefusedTextShowsTheHeldValueAgain)
{
    PropertyContainer container;
    container.setProperty(1, 42, false);
    PropertyEditor editor("page", &container, PropertyEditor::pageMode);
    editor.addRepresentation(text(1, "Count"));
    auto& field = dynamic_cast<juce::TextEditor&>(*editor.getControlFor(1));
    type(field, "4x2");
    editor.apply();
    EXPECT_EQ(field.getText(), "42");
    EXPECT_EQ(container.getProperty<int>(1, 0), 42);
    type(field, "43");
    editor.apply();
    EXPECT_EQ(container.getProperty<int>(1, 0), 43);
    EXPECT_NE(field.findColour(juce::TextEditor::outlineColourId), juce::Colour(0xffe04040));
}

TEST(PropertyEditor, ChoiceRowsMapZeroAndTellDisplayedChanges)
{
    PropertyContainer container;
    container.setProperty(3, 2, false);
    PropertyEditor editor("page", &container, PropertyEditor::pageMode);
    ApplyLog listener;
    editor.addListener(&listener);
    editor.addRepresentation(std::make_shared<velmor::MultipleChoiceRepresentation<int>>(
        3, "Mode", std::vector<std::tuple<int, std::string>>{{0, "Off"}, {2, "Two"}, {5, "Five"}}));
    auto& box = dynamic_cast<juce::ComboBox&>(*editor.getControlFor(3));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20); // the asynchronous selection
    EXPECT_EQ(box.getSelectedId(), 2);
    // Zero cannot be a combo box item id, because JUCE uses it for "no selection", so the value 0
    // is listed under 0x7fffffff and must be mapped back to 0 when announced and written.
    EXPECT_EQ(box.getItemId(0), 0x7fffffff);

    box.setSelectedId(2, juce::sendNotificationSync); // the held value: nobody told
    box.setSelectedId(0x7fffffff, juce::sendNotificationSync);
    EXPECT_EQ(listener.m_shown, std::vector<std::string>{"3=0"});
    // The new choice has been displayed and announced, but the container keeps 2 until the apply.
    // The fallback of -1 is not one of the choices, so a missing property could not pass for one.
    EXPECT_EQ(container.getProperty<int>(3, -1), 2);
    editor.apply();
    EXPECT_EQ(container.getProperty<int>(3, -1), 0);
    EXPECT_EQ(listener.m_applies, 1);
}

// One page goes through all three buttons in turn, so each step starts from the value the last one
// left: 10 after Cancel, 12 after Apply, 13 after OK.
TEST(PropertyEditor, OkAppliesCancelRestoresApplyKeepsThePage)
{
    PropertyContainer container;
    container.setProperty(1, 10, false);
    PropertyEditor editor("page", &container, PropertyEditor::pageMode);
    editor.addRepresentation(text(1, "Count"));
    OnScreen onScreen(editor);
    auto& field = dynamic_cast<juce::TextEditor&>(*editor.getControlFor(1));

    type(field, "11");
    editor.getCancelButton()->triggerClick();
    // The click arrives as a message, so the loop has to run before its effect can be seen.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(container.getProperty<int>(1, 0), 10);
    EXPECT_EQ(field.getText(), "10");
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.getResult(), 2);

    // Cancel hid the page, so it is shown again. The Apply button also has to be made visible by
    // hand.
    editor.setVisible(true);
    editor.getApplyButton()->setVisible(true);
    type(field, "12");
    editor.getApplyButton()->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(container.getProperty<int>(1, 0), 12);
    EXPECT_TRUE(editor.isVisible());

    type(field, "13");
    editor.getOkButton()->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(container.getProperty<int>(1, 0), 13);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.getResult(), 1);
}

TEST(PropertyEditor, EmbeddedReturnAppliesTheWholePageAndEscapeDoesNothing)
{
    PropertyContainer container;
    container.setProperty(1, 1, false);
    container.setProperty(2, std::string("a"), false);
    PropertyEditor editor("page", &container, PropertyEditor::embeddedMode);
    // The editor never goes on screen here, so it is given a size by hand.
    editor.setSize(600, 200);
    editor.addRepresentations({text(1, "One"), text(2, "Two")});
    EXPECT_EQ(editor.getOkButton(), nullptr);
    auto& one = dynamic_cast<juce::TextEditor&>(*editor.getControlFor(1));
    auto& two = dynamic_cast<juce::TextEditor&>(*editor.getControlFor(2));
    type(one, "5");
    type(two, "b");
    // Escape is reported as handled, yet it neither writes nor discards anything: the pending "5"
    // and "b" are still there for Return to apply.
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), &two));
    EXPECT_EQ(container.getProperty<int>(1, 0), 1);
    // Return comes from the second field, but the first field's value is written as well.
    pressReturn(editor, two);
    EXPECT_EQ(container.getProperty<int>(1, 0), 5);
    EXPECT_EQ(container.getProperty<std::string>(2, ""), "b");
}

TEST(PropertyEditor, ButtonsStackAtTheRightOfTheirRow)
{
    PropertyContainer container;
    container.setProperty(1, 1, false);
    int clicks = 0;
    PropertyEditor editor("page", &container, PropertyEditor::pageMode);
    editor.addRepresentations({text(1, "Path"),
                               std::make_shared<velmor::ButtonRepresentation>(10, "A", [&clicks] { ++clicks; }),
                               std::make_shared<velmor::ButtonRepresentation>(11, "B", [] {})});
    // On the 600-wide page the control area runs from x = 240 to 584, 344 wide. Each of the two
    // buttons takes 40 of it, 32 plus a gap of 8, which leaves the field 264 and ends it at 504. A
    // sits at 552 against the right edge, and B, added later, at 512 to its left.
    EXPECT_EQ(editor.getControlFor(1)->getBounds(), juce::Rectangle<int>(240, 16, 600 - 256 - 80, 24));
    EXPECT_EQ(editor.getControlFor(10)->getBounds(), juce::Rectangle<int>(240 + 344 - 32, 16, 32, 24));
    EXPECT_EQ(editor.getControlFor(11)->getBounds(), juce::Rectangle<int>(240 + 344 - 72, 16, 32, 24));
    dynamic_cast<juce::Button&>(*editor.getControlFor(10)).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(clicks, 1);
}

// Whichever way a modal dialog ends, its caller gets 1 or 2, never the framework's 0.
TEST(PropertyEditor, ModalResultsReachTheCaller)
{
    struct Case
    {
        const char* label;
        std::function<void(PropertyEditor&)> end;
        int result;
        // The typed 8 if the dialog applied it, otherwise the 3 held from the start.
        int written;
    };
    const Case cases[] = {
        {"OK", [](PropertyEditor& e) { e.getOkButton()->triggerClick(); }, 1, 8},
        {"Return", [](PropertyEditor& e) { e.keyPressed(juce::KeyPress(juce::KeyPress::returnKey), &e); }, 1, 8},
        {"Cancel", [](PropertyEditor& e) { e.getCancelButton()->triggerClick(); }, 2, 3},
        {"Escape", [](PropertyEditor& e) { e.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), &e); }, 2, 3},
        {"close box", [](PropertyEditor& e) { e.userTriedToCloseWindow(); }, 2, 3},
        {"window hidden", [](PropertyEditor& e) { e.setVisible(false); }, 2, 3},
        {"Apply then hidden",
         [](PropertyEditor& e)
         {
             // The click is only posted, so hiding is posted after it; hiding at once would end
             // the dialog before the apply ran. The result is 2 because the dialog was not closed
             // with OK, but the 8 already applied stays.
             e.getApplyButton()->triggerClick();
             juce::MessageManager::callAsync([&e] { e.setVisible(false); });
         },
         2, 8},
    };
    for (const auto& c : cases)
    {
        PropertyContainer container;
        container.setProperty(1, 3, false);
        ApplyLog listener;
        // Queued before the blocking call below. Capturing the case by reference is fine because
        // the dialog ends within the same iteration.
        whenModal(
            [&c](PropertyEditor& editor)
            {
                type(dynamic_cast<juce::TextEditor&>(*editor.getControlFor(1)), "8");
                c.end(editor);
            });
        const int result =
            PropertyEditor::showModalDialog("Dialog", &container, nullptr, {text(1, "Count")}, &listener);
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(container.getProperty<int>(1, 0), c.written) << c.label;
    }
}

TEST(PropertyEditor, ModalWithoutListenerHasNoApplyAndEmptyListSaysSo)
{
    PropertyContainer container;
    // Starts as true, so the check below fails if the queued action never runs.
    bool applyVisible = true;
    juce::String header;
    whenModal(
        [&](PropertyEditor& editor)
        {
            applyVisible = editor.getApplyButton()->isVisible();
            for (auto* child : editor.getChildren())
                if (auto* label = dynamic_cast<juce::Label*>(child))
                    header = label->getText();
            // Something has to end the dialog, or showModalDialog would not return.
            editor.getOkButton()->triggerClick();
        });
    EXPECT_EQ(PropertyEditor::showModalDialog("Empty", &container, nullptr, {}), 1);
    EXPECT_FALSE(applyVisible);
    EXPECT_EQ(header, "No properties to edit... :(");
}

TEST(TabbedPropertyEditor, AppliesEveryPageAtOnce)
{
    // Both pages use property id 1. Separate containers keep them apart, and the different value
    // types, int and string, would reveal a mix-up.
    PropertyContainer first, second;
    first.setProperty(1, 1, false);
    second.setProperty(1, std::string("x"), false);
    TabbedPropertyEditor dialog;
    dialog.addPage("First", &first, {text(1, "Count")});
    dialog.addPage("Second", &second, {text(1, "Name")});
    auto* other = new juce::Label("other", "not a page");
    // Passing true hands the label to the tab component, which deletes it. It stands for a tab
    // that is not a PropertyEditor, which the apply has to pass over.
    dialog.getTabs().addTab("Other", juce::Colours::black, other, true);

    // Each page is fetched by its tab index and typed into directly, so neither has to be the tab
    // on show.
    type(dynamic_cast<juce::TextEditor&>(
             *dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(0))->getControlFor(1)),
         "2");
    type(dynamic_cast<juce::TextEditor&>(
             *dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(1))->getControlFor(1)),
         "y");
    dialog.getApplyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(first.getProperty<int>(1, 0), 2);
    EXPECT_EQ(second.getProperty<std::string>(1, ""), "y");
    EXPECT_EQ(other->getText(), "not a page");

    dialog.getCancelButton().triggerClick(); // does not undo the apply
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(first.getProperty<int>(1, 0), 2);
    EXPECT_EQ(dialog.getResult(), 2);
}

TEST(TabbedPropertyEditor, LayoutAndCloseBox)
{
    TabbedPropertyEditor dialog;
    EXPECT_EQ(dialog.getTabs().getBounds(), juce::Rectangle<int>(16, 16, 688, 504));
    // The buttons are 116 wide with gaps of 8, so they start at 16, 140 and 264. The tabs end at
    // 16 + 504 = 520, which leaves 16 above the button row.
    EXPECT_EQ(dialog.getOkButton().getBounds(), juce::Rectangle<int>(16, 536, 116, 28));
    EXPECT_EQ(dialog.getCancelButton().getBounds(), juce::Rectangle<int>(140, 536, 116, 28));
    EXPECT_EQ(dialog.getApplyButton().getBounds(), juce::Rectangle<int>(264, 536, 116, 28));
    dialog.setVisible(true);
    dialog.userTriedToCloseWindow();
    EXPECT_FALSE(dialog.isVisible());
    // Closing this dialog by its close box leaves the result at 0, whereas the modal
    // PropertyEditor above returns 2 for the same action.
    EXPECT_EQ(dialog.getResult(), 0);
}
} // namespace propertyEditorTest
