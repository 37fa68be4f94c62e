/*
 * Exercises the drop-down that undoes or redoes several steps at once. Tests that need its modal
 * loop go through showWithUser, which queues a script, opens the drop-down on a TextDocument and
 * returns once it is closed; the script plays hover and release, and the test then reads what
 * became of the document. Tests of row counting, sizes and colours build an UndoRedoSelection
 * directly and need no loop.
 */
#include "core/undo/ChangeManager.h"
#include "gui/wizard/BaseDocumentView.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <functional>
#include <string>

using velmor::wizard::BaseDocumentView;
using velmor::wizard::UndoRedoSelection;

namespace undoRedoSelectionTest
{
using namespace zelvane::test;

namespace
{
// The whole state is one string, so the text after an undo or redo tells exactly which step was
// reached.
class TextDocument : public velmor::ChangeManager
{
public:
    velmor::Variant getContentAsVariant() const override { return velmor::Variant(text); }
    void setContentFromVariant(velmor::Variant const& content) override { text = content.get<std::string>(); }
    void onContentChanged() override { ++contentChanges; }

    void edit(std::string const& name, std::string const& newText)
    {
        initChange(true, name);
        text = newText;
        endChange();
    }

    std::string text = "v0";
    int contentChanges = 0;
};

using Script = std::function<void(UndoRedoSelection&)>;

/** Runs showUndoRedoSelection while the script plays the user inside its modal loop. */
void showWithUser(juce::Component& anchor, TextDocument& document, UndoRedoSelection::Mode mode, Script script)
{
    // Queued before the drop-down opens, because showUndoRedoSelection returns only after the
    // modal loop has ended. That loop delivers this message and so starts the script, which is
    // captured by copy.
    juce::MessageManager::callAsync(
        [script]
        {
            auto* popup = dynamic_cast<UndoRedoSelection*>(juce::Component::getCurrentlyModalComponent());
            ASSERT_NE(popup, nullptr);
            script(*popup);
            // A script that leaves the drop-down open would keep the modal loop running. The
            // failure is recorded and the loop ended with result 0, so the test can go on.
            if (popup->isCurrentlyModal())
            {
                ADD_FAILURE() << "the drop-down is still open after the user left it";
                popup->exitModalState(0);
            }
        });
    BaseDocumentView::showUndoRedoSelection(&anchor, &document, mode);
}

juce::MouseEvent at(juce::Component& c, int y)
{
    const juce::Point<float> p(10.0f, static_cast<float>(y));
    return mouseEvent(c, p, p, {});
}

void hover(UndoRedoSelection& popup, int y)
{
    popup.getRowList().mouseMove(at(popup.getRowList(), y));
}

// Releasing does not choose a row by itself: it acts on the count set by an earlier hover.
void release(UndoRedoSelection& popup, int y)
{
    popup.getRowList().mouseUp(at(popup.getRowList(), y));
}

class UndoRedoSelectionTest : public ::testing::Test
{
protected:
    // Leaves the text at v5 with Edit 1 to Edit 5 ready to undo. The counter is cleared so that a
    // test sees only the calls caused by its own actions.
    UndoRedoSelectionTest() : anchor("Undo")
    {
        for (auto i = 1; i <= 5; ++i)
            document.edit("Edit " + std::to_string(i), "v" + std::to_string(i));
        document.contentChanges = 0;
        anchor.setBounds(100, 100, 60, 24);
    }

    TextDocument document;
    juce::TextButton anchor;
};

juce::StringArray names(std::initializer_list<const char*> list)
{
    juce::StringArray result;
    for (auto* n : list)
        result.add(n);
    return result;
}
} // namespace

TEST_F(UndoRedoSelectionTest, UndoesTheChosenNumberOfStepsAtOnce)
{
    OnScreen shown(anchor);
    juce::StringArray rows;
    juce::String status;
    std::vector<bool> highlighted;
    juce::Point<int> position;
    showWithUser(anchor, document, UndoRedoSelection::undoMode,
                 [&](UndoRedoSelection& popup)
                 {
                     rows = popup.getRowList().getNames();
                     position = popup.getScreenPosition();
                     // Rows are 18 pixels high below a 4 pixel margin, so y is 4 + 36 + 5 = 45,
                     // inside the third row (40 to 57), and 45 / 18 + 1 gives 3 chosen steps.
                     hover(popup, 4 + 18 * 2 + 5);
                     status = popup.getStatusLabel().getText();
                     const auto image = snapshot(popup.getRowList());
                     const auto mark = popup.getRowList().findColour(juce::PopupMenu::highlightedBackgroundColourId);
                     for (auto i = 0; i < 5; ++i)
                         highlighted.push_back(coloursNear(image.getPixelAt(2, 4 + 18 * i + 1), mark, 2));
                     release(popup, 4 + 18 * 2 + 5);
                 });
    EXPECT_EQ(rows, names({"Edit 5", "Edit 4", "Edit 3", "Edit 2", "Edit 1"}));
    EXPECT_EQ(status, "Undo 3 actions");
    EXPECT_EQ(highlighted, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(position, anchor.getScreenBounds().getBottomLeft());
    // Three steps back from v5. The manager lists its names oldest first, the reverse of the rows
    // above.
    EXPECT_EQ(document.text, "v2");
    EXPECT_EQ(document.getUndoNames(), (std::list<std::string>{"Edit 1", "Edit 2"}));
    EXPECT_EQ(document.contentChanges, 1);
}

TEST_F(UndoRedoSelectionTest, RedoesTheChosenNumberOfStepsNewestFirst)
{
    document.undo(3);
    document.contentChanges = 0;
    OnScreen shown(anchor);
    juce::StringArray rows;
    juce::String status;
    showWithUser(anchor, document, UndoRedoSelection::redoMode,
                 [&](UndoRedoSelection& popup)
                 {
                     rows = popup.getRowList().getNames();
                     // y is 24, and 24 / 18 + 1 gives 2. Two steps forward from v2 end at v4.
                     hover(popup, 4 + 18 + 2);
                     status = popup.getStatusLabel().getText();
                     release(popup, 4 + 18 + 2);
                 });
    // The rows start with the step that redo applies next, so here the oldest edit is on top.
    EXPECT_EQ(rows, names({"Edit 3", "Edit 4", "Edit 5"}));
    EXPECT_EQ(status, "Redo 2 actions");
    EXPECT_EQ(document.text, "v4");
    EXPECT_EQ(document.contentChanges, 1);
}

TEST_F(UndoRedoSelectionTest, NothingChangesWithoutAChosenRow)
{
    struct Case
    {
        const char* name;
        Script user;
    };
    // The first and third scripts end in a release with no step chosen, which has to close the
    // drop-down without touching the document; otherwise showWithUser reports it as still open.
    const Case cases[] = {
        {"click without moving", [](UndoRedoSelection& p) { release(p, 10); }},
        {"click outside", [](UndoRedoSelection& p) { hover(p, 30), p.inputAttemptWhenModal(); }},
        {"left the rows, then clicked",
         [](UndoRedoSelection& p)
         {
             hover(p, 30);
             // Leaving the list clears the two steps chosen at y 30, so the release that follows
             // has nothing to apply.
             p.getRowList().mouseExit(at(p.getRowList(), 30));
             EXPECT_EQ(p.getStatusLabel().getText(), "");
             release(p, 30);
         }},
        {"released below the rows, then clicked outside",
         [](UndoRedoSelection& p)
         {
             hover(p, 30);
             // A release below the rows neither applies the chosen steps nor closes the drop-down,
             // so the script has to leave by a click outside.
             release(p, p.getRowList().getHeight() + 5);
             EXPECT_TRUE(p.isCurrentlyModal());
             p.inputAttemptWhenModal();
         }},
    };
    OnScreen shown(anchor);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        showWithUser(anchor, document, UndoRedoSelection::undoMode, c.user);
        EXPECT_EQ(document.text, "v5");
        EXPECT_EQ(document.contentChanges, 0);
    }
}

TEST_F(UndoRedoSelectionTest, ChosenCountFollowsTheMouse)
{
    // Rows start 4 pixels down but the count divides by the row height, so the last 4 pixels
    // of a row already count the next one; below the rows everything stays chosen.
    const std::pair<int, int> cases[] = {{0, 1},  {3, 1},  {17, 1}, {18, 2}, {21, 2},
                                         {35, 2}, {36, 3}, {89, 5}, {500, 5}};
    UndoRedoSelection popup(UndoRedoSelection::undoMode, names({"e", "d", "c", "b", "a"}));
    // For y 21, still in the first drawn row, 21 / 18 + 1 gives 2. For y 500 the same sum gives
    // 28, which is cut down to the five rows.
    for (auto const& [y, count] : cases)
    {
        hover(popup, y);
        EXPECT_EQ(popup.getRowList().getChosenCount(), count) << "at y " << y;
        EXPECT_EQ(popup.getStatusLabel().getText(),
                  "Undo " + juce::String(count) + (count == 1 ? " action" : " actions"));
    }
    hover(popup, 5);
    EXPECT_EQ(popup.getStatusLabel().getText(), "Undo 1 action");
}

TEST_F(UndoRedoSelectionTest, SizesFollowTheNames)
{
    struct Case
    {
        const char* name;
        juce::StringArray names;
        int width;
        int rowsHeight;
        bool scrolls;
    };
    juce::StringArray many;
    for (auto i = 0; i < 30; ++i)
        many.add("Step " + juce::String(i));
    const auto wide = juce::String::repeatedString("Amplify ", 8);
    const auto wideWidth = static_cast<int>(std::ceil(juce::Font(14.4f).getStringWidthFloat(wide))) + 16;
    // The row list is 18 pixels per name plus 8, so no names give 8, one gives 26 and thirty give
    // 548. Only the last exceeds the 180 pixels of the viewport and needs scrolling.
    const Case cases[] = {
        {"empty", {}, 200, 8, false},
        {"short", names({"Cut"}), 200, 26, false},
        {"long list", many, 200, 18 * 30 + 8, true},
        {"wide name", juce::StringArray(wide), wideWidth, 26, false},
    };
    // If the text fitted into 200 pixels, the wide case would only repeat the minimum width.
    ASSERT_GT(wideWidth, 200);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        UndoRedoSelection popup(UndoRedoSelection::undoMode, c.names);
        EXPECT_EQ(popup.getWidth(), c.width);
        EXPECT_EQ(popup.getHeight(), 200);
        EXPECT_EQ(popup.getRowList().getWidth(), c.width);
        EXPECT_EQ(popup.getRowList().getHeight(), c.rowsHeight);
        EXPECT_EQ(popup.getViewport().getBounds(), juce::Rectangle<int>(0, 0, c.width, 180));
        EXPECT_EQ(popup.getStatusLabel().getBounds(), juce::Rectangle<int>(0, 180, c.width, 20));
        EXPECT_EQ(popup.getViewport().getVerticalScrollBar().isVisible(), c.scrolls);
        // The row list keeps the full width even beside a vertical scroll bar, and that overlap
        // must not bring up a horizontal one.
        EXPECT_FALSE(popup.getViewport().getHorizontalScrollBar().isVisible());
    }
}

TEST_F(UndoRedoSelectionTest, StatusLineTakesTheButtonColours)
{
    UndoRedoSelection popup(UndoRedoSelection::redoMode, names({"a"}));
    EXPECT_EQ(popup.getStatusLabel().findColour(juce::Label::backgroundColourId),
              popup.findColour(juce::TextButton::buttonColourId));
    EXPECT_EQ(popup.getStatusLabel().findColour(juce::Label::textColourId),
              popup.findColour(juce::TextButton::textColourOffId));
    EXPECT_EQ(popup.getStatusLabel().getText(), "");
}

TEST_F(UndoRedoSelectionTest, ManagerWithoutStepsGivesAnEmptyDropDown)
{
    TextDocument fresh;
    OnScreen shown(anchor);
    juce::Rectangle<int> size;
    showWithUser(anchor, fresh, UndoRedoSelection::undoMode,
                 [&](UndoRedoSelection& popup)
                 {
                     size = popup.getLocalBounds();
                     // With a row present, y 2 would count as 1; with none the count is limited to
                     // 0, and the release closes the drop-down with nothing to undo.
                     hover(popup, 2);
                     EXPECT_EQ(popup.getRowList().getChosenCount(), 0);
                     release(popup, 2);
                 });
    EXPECT_EQ(size, juce::Rectangle<int>(0, 0, 200, 200));
    EXPECT_EQ(fresh.text, "v0");
}
} // namespace undoRedoSelectionTest
