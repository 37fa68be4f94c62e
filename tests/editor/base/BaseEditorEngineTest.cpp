// The editor base and the audio engine: what it hears of the engine's playback.

#include "engine/AudioIO.h"
#include "engine/devices/EngineDeviceManager.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

namespace
{
using zelvane::test::makeSilentClip;
using zelvane::test::TestClipEditor;
using Range = velmor::BaseViewRange::Range;

TEST(BaseEditorEngine, StopOfItsOwnPlaybackMovesTheCursorToTheEngineOnTheMessageThread)
{
    velmor::audio::EngineDeviceManager devices;
    AudioIO engine(devices, AudioIO::Threads::manual);
    TestClipEditor editor(makeSilentClip(100000, 1), &engine);
    editor.setBounds(0, 0, 1002, 100);
    editor.setViewRange({50000, 60000});
    editor.setCursorPosition(55000, false);
    editor.playbackReader = editor.createAudioPlaybackReader(0, nullptr, false, 0);
    const auto otherReader = editor.createAudioPlaybackReader(0, nullptr, false, 0);

    // Another reader's stop, or a pause of its own, change nothing.
    editor.playbackStateChanged(otherReader, PlaybackState::Stopped);
    editor.playbackStateChanged(editor.playbackReader, PlaybackState::Paused);
    zelvane::test::pump(50);
    EXPECT_EQ(editor.getCursorPosition(), 55000);

    // Its own stop, announced on another thread: the cursor goes where the engine stands (0 here),
    // scrolled into view, once the message thread runs.
    std::thread([&] { editor.playbackStateChanged(editor.playbackReader, PlaybackState::Stopped); }).join();
    EXPECT_EQ(editor.getCursorPosition(), 55000);
    ASSERT_TRUE(zelvane::test::pumpUntil([&] { return editor.getCursorPosition() == 0; }));
    EXPECT_EQ(editor.getViewRange(), (Range{0, 10000}));
    EXPECT_FALSE(editor.isOwnPlaybackRunning());
}

TEST(BaseEditorEngine, AnEditorWithoutAnEngineIgnoresPlaybackNews)
{
    TestClipEditor editor(makeSilentClip(100000, 1));
    editor.setCursorPosition(500, false);
    editor.playbackReader = editor.createAudioPlaybackReader(0, nullptr, false, 0);
    editor.playbackStateChanged(editor.playbackReader, PlaybackState::Stopped);
    zelvane::test::pump(50);
    EXPECT_EQ(editor.getCursorPosition(), 500);
    EXPECT_FALSE(editor.isOwnPlaybackRunning());
}
} // namespace
