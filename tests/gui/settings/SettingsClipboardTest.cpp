/*
 * Tests copying and pasting settings through the real system clipboard, with xclip acting as the
 * other program. One test copies here and reads there, another lets xclip own the text and pastes
 * it here, and the last pastes text that is no preset. X11 clipboard contents are served on
 * request by their owner, so the message loop has to run while the tests wait for xclip.
 */
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/settings/SettingsTestProcessors.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

using namespace zelvane::test;

namespace
{
/** Runs the command while this thread keeps answering the X server, since the clipboard's
    owner serves requests from its message loop. Gives up after 20 s. */
juce::String runWhileServing(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return "(not started)";
    // 1000 rounds of 20 ms make up the 20 s.
    for (int i = 0; i < 1000 && process.isRunning(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    if (process.isRunning())
    {
        process.kill();
        return "(timed out)";
    }
    return process.readAllProcessOutput();
}
} // namespace

TEST(SettingsClipboard, CopiedSettingsAreTheSystemClipboardsText)
{
    // Fails the test, instead of skipping it, when xclip is not installed.
    ASSERT_TRUE(haveProgram("xclip"));
    CustomSettingsProcessor processor;
    processor.m_level.setFromFloatValue(42.42f);
    processor.m_data["Curve"] = {10, 20, 30, 40};
    processor.setCurrentPresetName(juce::String::fromUTF8("Caf\xC3\xA9"));
    const auto state = stateOf(processor);

    ASSERT_TRUE(processor.copySettingsToClipboard());
    const juce::String read = runWhileServing({"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(read, processor.createPresetText(processor.getCurrentPresetName()));

    CustomSettingsProcessor target;
    ASSERT_TRUE(target.loadPresetText(read)) << target.getLastError();
    EXPECT_EQ(stateOf(target), state);
}

TEST(SettingsClipboard, PastedTextFromAnotherProgramIsApplied)
{
    ASSERT_TRUE(haveProgram("xclip"));
    ScratchFolder scratch;
    CustomSettingsProcessor source;
    source.m_level.setFromFloatValue(7.25f);
    source.m_data["Profile"] = {1, 2};
    source.setCurrentPresetName("From elsewhere");
    const juce::File text(scratch.child("preset.xml"));
    ASSERT_TRUE(text.replaceWithText(source.createPresetText(source.getCurrentPresetName())));
    const auto state = stateOf(source);

    // Gives the clipboard a known text, so the loop below can tell when xclip has replaced it.
    juce::SystemClipboard::copyTextToClipboard("not a preset");
    juce::ChildProcess owner;
    ASSERT_TRUE(
        owner.start(juce::StringArray{"xclip", "-quiet", "-selection", "clipboard", "-i", text.getFullPathName()}));
    // Until xclip has taken the clipboard over, this process still owns the old text.
    for (int i = 0; i < 500 && juce::SystemClipboard::getTextFromClipboard() == "not a preset"; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);

    CustomSettingsProcessor target;
    const bool pasted = target.pasteSettingsFromClipboard();
    // Comes before the assertions, because a failed ASSERT leaves the test at once and xclip would
    // keep running.
    owner.kill();
    ASSERT_TRUE(pasted) << target.getLastError();
    EXPECT_EQ(stateOf(target), state);
    EXPECT_EQ(target.getNumUndoSteps(), 1); // the paste is one step
    // The target was new before the paste, so undoing it must match a processor that was never
    // changed.
    target.undo();
    CustomSettingsProcessor untouched;
    EXPECT_EQ(stateOf(target), stateOf(untouched));
}

// A refused paste must also leave an error text for the user.
TEST(SettingsClipboard, PastingOtherTextChangesNothing)
{
    CustomSettingsProcessor processor;
    processor.m_level.setFromFloatValue(3.0f);
    const auto before = stateOf(processor);
    juce::SystemClipboard::copyTextToClipboard("Level: 90 %");
    EXPECT_FALSE(processor.pasteSettingsFromClipboard());
    EXPECT_EQ(stateOf(processor), before);
    EXPECT_FALSE(processor.getLastError().empty());
}
