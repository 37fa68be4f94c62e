/*
 * Checks how bracketed edits become undo steps. The test document holds one string and supplies
 * the snapshot hooks of the change manager; a test opens a bracket with initChange, alters the
 * text and closes it with endChange or rollbackChange. Undo and redo then put text back through
 * those hooks, and the tests read the result from the text, the step names and two counters. A
 * recorded bracket has to be opened before the text changes, because its snapshot is taken on
 * opening.
 */
#include "core/undo/ChangeManager.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace
{
using velmor::ChangeManager;
using velmor::Variant;
using Names = std::list<std::string>;

/** A document whose whole content is one text. */
class TextDocument : public ChangeManager
{
public:
    Variant getContentAsVariant() const override { return Variant(text); }
    // The type asked for here must stay the one getContentAsVariant stores, a std::string.
    void setContentFromVariant(const Variant& content) override { text = content.get<std::string>(); }
    void onContentChanged() override { ++contentChanges; }
    void onRollback(bool, const std::string&) override { ++rollbacks; }

    /** One bracketed edit. */
    void edit(const std::string& name, const std::string& newText)
    {
        // Opening first saves the old text, so undoing the first edit of a new document gives
        // "start".
        initChange(true, name);
        text = newText;
        endChange();
    }

    std::string text = "start";
    // Only the hooks raise the counters, so a test sets one to 0 to count from that point on.
    int contentChanges = 0;
    int rollbacks = 0;
};

TEST(ChangeManagerTest, NestedBracketsRecordOneStepNamedAfterTheOuter)
{
    TextDocument document;
    // Leaves "A" in the redo list, so the test can see at which endChange that list is cleared.
    document.edit("A", "a");
    document.undo(1);
    ASSERT_EQ(document.getRedoNames(), Names{"A"});
    document.contentChanges = 0;

    EXPECT_TRUE(document.initChange(true, "outer"));
    EXPECT_TRUE(document.initChange(true, "inner"));
    document.text = "changed";
    document.endChange();
    EXPECT_EQ(document.getRedoNames(), Names{"A"}); // cleared only when the outer closes
    document.endChange();
    EXPECT_EQ(document.getRedoNames(), Names{});
    EXPECT_EQ(document.getUndoNames(), Names{"outer"});
    // One notification for each of the two brackets, although they record a single step.
    EXPECT_EQ(document.contentChanges, 2);

    document.undo(1);
    EXPECT_EQ(document.text, "start");
}

TEST(ChangeManagerTest, UnrecordedBracketRecordsNothingButClearsRedo)
{
    TextDocument document;
    document.edit("A", "a");
    document.undo(1);
    // Passing false records no step, but the redo list still has to go: its steps no longer follow
    // from the altered text.
    document.initChange(false, "quiet");
    document.text = "quiet";
    document.endChange();
    EXPECT_EQ(document.getUndoNames(), Names{});
    EXPECT_EQ(document.getRedoNames(), Names{});
}

TEST(ChangeManagerTest, EndChangeWithoutBracketDoesNothing)
{
    TextDocument document;
    document.endChange();
    document.rollbackChange();
    EXPECT_EQ(document.contentChanges, 0);
    EXPECT_EQ(document.rollbacks, 0);
}

TEST(ChangeManagerTest, UndoRedoOverSeveralSteps)
{
    TextDocument document;
    document.edit("A", "a");
    document.edit("B", "b");
    // Asking for more steps than the list holds is ignored as a whole, not cut down to the two
    // available.
    document.undo(3);
    EXPECT_EQ(document.text, "b");
    document.undo(0);
    EXPECT_EQ(document.text, "b");

    document.edit("C", "c");
    EXPECT_EQ(document.getUndoNames(), (Names{"A", "B", "C"}));
    document.contentChanges = 0;
    // From "c", two steps back lead to "a" with one notification for the whole jump.
    document.undo(2);
    EXPECT_EQ(document.text, "a");
    EXPECT_EQ(document.contentChanges, 1);
    EXPECT_EQ(document.getUndoNames(), Names{"A"});
    // Undone steps are appended, so the next one to redo is at the back: "B" comes before "C".
    EXPECT_EQ(document.getRedoNames(), (Names{"C", "B"}));

    document.redo(1);
    EXPECT_EQ(document.text, "b");
    EXPECT_EQ(document.getRedoNames(), Names{"C"});
    document.redo(2);
    EXPECT_EQ(document.text, "b");
    document.redo(1);
    EXPECT_EQ(document.text, "c");
    // Three steps are recorded again by now, so 3 is just within range.
    document.undo(3);
    EXPECT_EQ(document.text, "start");
}

TEST(ChangeManagerTest, ModifiedFollowsTheUndoList)
{
    TextDocument document;
    EXPECT_FALSE(document.isModified());
    document.edit("A", "a");
    EXPECT_TRUE(document.isModified());
    document.undo(1);
    EXPECT_FALSE(document.isModified());
    document.edit("B", "b");
    EXPECT_TRUE(document.isModified());
    EXPECT_EQ(document.getRedoNames(), Names{});
}

TEST(ChangeManagerTest, RollbackRestoresTheSnapshotOfItsBracket)
{
    TextDocument document;
    document.edit("A", "a");
    document.initChange(true, "abandoned");
    document.initChange(true, "nested");
    document.text = "half done";
    // Rolling back the nested bracket leaves the text alone; only the outer one brings back "a".
    // Both report a rollback.
    document.rollbackChange();
    EXPECT_EQ(document.text, "half done");
    document.rollbackChange();
    EXPECT_EQ(document.text, "a");
    EXPECT_EQ(document.getUndoNames(), Names{"A"});
    EXPECT_EQ(document.rollbacks, 2);
}

TEST(ChangeManagerTest, RollbackOfAnUnrecordedBracketLeavesEarlierStepsAlone)
{
    TextDocument document;
    document.edit("A", "a");
    document.initChange(false, "marker drag");
    document.text = "dragged";
    // No snapshot belongs to this bracket, so the text stays, and step "A" must not be taken in
    // its place.
    document.rollbackChange();
    EXPECT_EQ(document.text, "dragged");
    EXPECT_EQ(document.getUndoNames(), Names{"A"});
    document.undo(1);
    EXPECT_EQ(document.text, "start");
}

TEST(ChangeManagerTest, FailedSnapshotRecordsNothingAndOpensNoBracket)
{
    class FailingDocument : public TextDocument
    {
    public:
        Variant getContentAsVariant() const override { throw std::runtime_error("snapshot"); }
    };
    FailingDocument document;
    EXPECT_THROW(document.initChange(true, "A"), std::runtime_error);
    EXPECT_EQ(document.getUndoNames(), Names{});
    // Had the failed call left a bracket open, this would close it and raise contentChanges.
    document.endChange();
    EXPECT_EQ(document.contentChanges, 0);
}

TEST(ChangeManagerTest, CommandInformationTravelsWithTheStep)
{
    TextDocument document;
    velmor::PropertyContainer info;
    info.setProperty(1, 42, false);
    document.initChange(true, "with info", info);
    document.text = "x";
    document.endChange();
    document.edit("without info", "y");

    auto valuesOf = [&document]
    {
        std::vector<int> values;
        // The default -1 marks a step without property 1.
        for (const auto& step : document.getUndoCommandInformation())
            values.push_back(step.getProperty<int>(1, -1));
        return values;
    };
    EXPECT_EQ(valuesOf(), (std::vector<int>{42, -1}));
    // Through the redo list and back, each step keeps its own information.
    document.undo(2);
    EXPECT_TRUE(document.getUndoCommandInformation().empty());
    document.redo(2);
    EXPECT_EQ(document.text, "y");
    EXPECT_EQ(document.getUndoNames(), (Names{"with info", "without info"}));
    EXPECT_EQ(valuesOf(), (std::vector<int>{42, -1}));
    EXPECT_EQ(document.getUndoCommandInformation().back().getPropertyIds(), std::vector<int>{});
}
} // namespace
