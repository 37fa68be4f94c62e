// The anchor overlay on an editor over an audio clip, driven with mouse events through the
// window's peer: every add, move, resize, rename and removal is exactly one undo step, and
// anchors change only under the clip's content lock.

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace anchorOverlayTest
{
namespace
{
using velmor::Anchor;
using velmor::AnchorType;
using zelvane::test::sendMouse;
using zelvane::test::TestClipEditor;
using Names = std::list<std::string>;

constexpr auto left = juce::ModifierKeys::leftButtonModifier;

std::shared_ptr<Anchor> anchor(AnchorType type, long long position, long long length = 0, std::string name = {})
{
    auto a = std::make_shared<Anchor>(type, position, length);
    if (!name.empty())
        a->setProperty(Anchor::nameProperty, name, false);
    return a;
}

using Extent = std::tuple<int, long long, long long>;
std::vector<Extent> extents(const velmor::AnchorSupport& anchors)
{
    std::vector<Extent> result;
    for (const auto& a : anchors.getAnchorList())
        result.emplace_back(static_cast<int>(a->m_type), a->m_position, a->m_length);
    return result;
}

/** An editor 1000 pixels wide over 100000 samples: 100 samples per pixel, sample s at pixel
    1 + s / 100. Anchors: a track split at 30000, a region marker 50000-60000. */
class AnchorOverlayTest : public ::testing::Test
{
protected:
    AnchorOverlayTest()
    {
        auto clip = zelvane::test::makeSilentClip(100000, 1);
        clip->appendAnchor(anchor(AnchorType::trackSplit, 30000, 0, "Side A"));
        clip->appendAnchor(anchor(AnchorType::regionMarker, 50000, 10000));
        editor = std::make_unique<TestClipEditor>(clip);
        editor->setBounds(0, 0, 1002, 100);
        onScreen = std::make_unique<zelvane::test::OnScreen>(*editor);
    }

    ~AnchorOverlayTest() override
    {
        sendMouse(*editor, {0, 99}, {});
        onScreen.reset();
    }

    velmor::audio::AudioClip& clip() { return editor->clip(); }

    /** Whether a thread other than the message thread could change the clip now. */
    bool othersCanLock()
    {
        std::atomic<bool> got{false};
        std::thread([&] { got = clip().tryLockContent().owns_lock(); }).join();
        return got.load();
    }

    void drag(juce::Point<int> from, juce::Point<int> to)
    {
        zelvane::test::moveMouseTo(*editor, from);
        sendMouse(*editor, from, left);
        sendMouse(*editor, {(from.x + to.x) / 2, to.y}, left);
        sendMouse(*editor, to, left);
        sendMouse(*editor, to, {});
    }

    std::unique_ptr<TestClipEditor> editor;
    std::unique_ptr<zelvane::test::OnScreen> onScreen;
};

TEST_F(AnchorOverlayTest, AddingAtTheClickedPositionIsOneUndoStep)
{
    // A click puts the cursor there; the clip's command adds a track split at the cursor.
    zelvane::test::clickAt(*editor, {401, 60});
    ASSERT_EQ(editor->getCursorPosition(), 40000);
    clip().addAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, editor->getCursorPosition()), false);
    EXPECT_EQ(clip().getUndoNames(), (Names{"Add Track split"}));
    EXPECT_EQ(extents(clip()).back(), Extent(3, 40000, 0));

    // The new anchor is under the mouse at once.
    drag({401, 60}, {451, 60});
    EXPECT_EQ(extents(clip()).back(), Extent(3, 45000, 0));
    EXPECT_EQ(clip().getUndoNames(), (Names{"Add Track split", "Moved Track split"}));
    clip().undo(1);
    EXPECT_EQ(extents(clip()).back(), Extent(3, 40000, 0));
    clip().undo(1);
    EXPECT_EQ(clip().getAnchorList().size(), 2u);
}

TEST_F(AnchorOverlayTest, DraggingAMarkerIsOneStepThatUndoRestores)
{
    const auto before = clip().getAnchorList().front();
    drag({303, 60}, {201, 60});
    EXPECT_EQ(extents(clip()).front(), Extent(3, 20000, 0));
    EXPECT_EQ(clip().getUndoNames(), (Names{"Moved Track split"}));
    EXPECT_EQ(before->m_position, 30000) << "the anchor in the undo snapshot must not change";
    EXPECT_EQ(clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, ""), "Side A");

    clip().undo(1);
    EXPECT_EQ(extents(clip()).front(), Extent(3, 30000, 0));
    clip().redo(1);
    EXPECT_EQ(extents(clip()).front(), Extent(3, 20000, 0));
}

TEST_F(AnchorOverlayTest, RegionEdgesMoveWithinTheirLimits)
{
    const struct
    {
        const char* what;
        int fromX, toX;
        Extent expected;
        const char* step;
    } cases[] = {
        {"start left", 501, 451, {1, 45000, 15000}, "Moved Region marker"},
        {"start past the end", 501, 701, {1, 60000, 0}, "Moved Region marker"},
        {"end right", 601, 801, {1, 50000, 30000}, "Moved Region marker"},
        {"end before the start", 601, 401, {1, 50000, 0}, "Moved Region marker"},
        {"start left of the clip", 501, -40, {1, 0, 60000}, "Moved Region marker"},
        {"end past the view", 601, 1200, {1, 50000, 50000}, "Moved Region marker"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        drag({c.fromX, 60}, {c.toX, 60});
        EXPECT_EQ(extents(clip()).back(), c.expected);
        EXPECT_EQ(clip().getUndoNames(), (Names{c.step}));
        clip().undo(1);
        EXPECT_EQ(extents(clip()).back(), Extent(1, 50000, 10000));
    }
}

TEST_F(AnchorOverlayTest, ADraggedMarkerSnapsToAnotherAnchorsEdge)
{
    drag({301, 60}, {498, 60});
    EXPECT_EQ(extents(clip()).front(), Extent(3, 50000, 0));
    // Both now start at 50000; the first in the list is taken and stays snapped near the other.
    drag({501, 60}, {505, 60});
    EXPECT_EQ(extents(clip()).front(), Extent(3, 50000, 0));
}

TEST_F(AnchorOverlayTest, DraggingAboveTheEditorRemovesTheAnchorAsTheOnlyStep)
{
    drag({301, 60}, {250, -30});
    EXPECT_EQ(extents(clip()), (std::vector<Extent>{{1, 50000, 10000}}));
    EXPECT_EQ(clip().getUndoNames(), (Names{"Removed anchor"}));
    clip().undo(1);
    EXPECT_EQ(extents(clip()), (std::vector<Extent>{{3, 30000, 0}, {1, 50000, 10000}}));
}

TEST_F(AnchorOverlayTest, TheDeleteKeyRemovesTheAnchorBeingDragged)
{
    zelvane::test::moveMouseTo(*editor, {301, 60});
    sendMouse(*editor, {301, 60}, left);
    ASSERT_NE(editor->overlay().getDraggedAnchor(), nullptr);
    editor->overlay().removeDraggedAnchor();
    sendMouse(*editor, {320, 60}, left);
    sendMouse(*editor, {320, 60}, {});
    EXPECT_EQ(extents(clip()), (std::vector<Extent>{{1, 50000, 10000}}));
    EXPECT_EQ(clip().getUndoNames().size(), 1u);
    EXPECT_TRUE(othersCanLock()) << "the gesture's end gives the clip back";
    clip().undo(1);
    EXPECT_EQ(extents(clip()).size(), 2u);
}

TEST_F(AnchorOverlayTest, ALabelPressRenamesThroughTheDialogAsOneStep)
{
    int shown = 0;
    bool accept = false;
    editor->overlay().setTextEditor(
        [&](Anchor& a, juce::Component*)
        {
            ++shown;
            a.setProperty(Anchor::nameProperty, std::string("Side B"), true);
            return accept;
        });
    zelvane::test::clickAt(*editor, {306, 8});
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(clip().getUndoNames().empty()) << "a cancelled dialog leaves no step";
    EXPECT_EQ(clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, ""), "Side A");

    accept = true;
    zelvane::test::clickAt(*editor, {306, 8});
    EXPECT_EQ(clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, ""), "Side B");
    EXPECT_EQ(clip().getUndoNames(), (Names{"Renamed Track split"}));
    clip().undo(1);
    EXPECT_EQ(clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, ""), "Side A");

    // Accepted while another thread changes the clip: the name waits for the clip, then is one step.
    std::promise<void> held, release;
    auto releaseFuture = release.get_future().share();
    std::thread changer(
        [&]
        {
            auto lock = clip().lockContent();
            held.set_value();
            releaseFuture.wait_for(std::chrono::seconds(2));
        });
    held.get_future().wait();
    // (No message loop meanwhile: painting the test editor reads the clip.)
    zelvane::test::clickAt(*editor, {306, 8});
    EXPECT_EQ(clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, ""), "Side A");
    release.set_value();
    changer.join();
    EXPECT_TRUE(zelvane::test::pumpUntil(
        [&]
        { return clip().getAnchorList().front()->getProperty<std::string>(Anchor::nameProperty, "") == "Side B"; }));
    EXPECT_EQ(clip().getUndoNames(), (Names{"Renamed Track split"}));
}

TEST_F(AnchorOverlayTest, AnAnchorIsMovedOnlyUnderTheClipsLock)
{
    // While another thread changes the clip, a press on an anchor starts no edit.
    std::promise<void> held, release;
    auto releaseFuture = release.get_future().share();
    std::thread changer(
        [&]
        {
            auto lock = clip().lockContent();
            held.set_value();
            // Bounded, so that an edit that waits for the lock ends the test instead of hanging it.
            releaseFuture.wait_for(std::chrono::seconds(2));
        });
    held.get_future().wait();
    drag({301, 60}, {201, 60});
    release.set_value();
    changer.join();
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 30000);
    EXPECT_TRUE(clip().getUndoNames().empty());

    // The clip is held for each step only: a task waits for no gesture, and a step made while
    // it runs is left out until the next one. The release makes one step of the whole move.
    zelvane::test::moveMouseTo(*editor, {301, 60});
    sendMouse(*editor, {301, 60}, left);
    EXPECT_TRUE(othersCanLock());
    sendMouse(*editor, {251, 60}, left);
    EXPECT_TRUE(othersCanLock());
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 25000);
    {
        std::promise<void> taken, letGo;
        auto letGoFuture = letGo.get_future().share();
        std::thread task(
            [&]
            {
                auto lock = clip().lockContent();
                taken.set_value();
                letGoFuture.wait_for(std::chrono::seconds(2));
            });
        taken.get_future().wait();
        sendMouse(*editor, {231, 60}, left);
        EXPECT_EQ(std::get<1>(extents(clip()).front()), 25000) << "moved while a task held the clip";
        letGo.set_value();
        task.join();
    }
    sendMouse(*editor, {221, 60}, left);
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 22000);
    sendMouse(*editor, {221, 60}, {});
    EXPECT_TRUE(othersCanLock());
    EXPECT_EQ(clip().getUndoNames(), (Names{"Moved Track split"}));
    clip().undo(1);
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 30000);

    // A release while a task holds the clip records the move once the clip is free.
    zelvane::test::moveMouseTo(*editor, {301, 60});
    sendMouse(*editor, {301, 60}, left);
    sendMouse(*editor, {281, 60}, left);
    {
        std::promise<void> taken, letGo;
        auto letGoFuture = letGo.get_future().share();
        std::thread task(
            [&]
            {
                auto lock = clip().lockContent();
                taken.set_value();
                letGoFuture.wait_for(std::chrono::seconds(2));
            });
        taken.get_future().wait();
        sendMouse(*editor, {281, 60}, {});
        EXPECT_TRUE(clip().getUndoNames().empty());
        letGo.set_value();
        task.join();
    }
    EXPECT_TRUE(zelvane::test::pumpUntil([&] { return clip().getUndoNames().size() == 1; }));
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 28000);
    clip().undo(1);
    EXPECT_EQ(std::get<1>(extents(clip()).front()), 30000);
}

TEST_F(AnchorOverlayTest, ASelectionMatchingARegionFollowsItsEdges)
{
    velmor::Selection s;
    s.m_hasTimeRange = true;
    s.m_timeRange = {50000, 60000};
    editor->setSelection(s);
    drag({601, 60}, {701, 60});
    EXPECT_EQ(editor->getSelection().m_timeRange, (velmor::types::Range<long long>{50000, 70000}));
}

TEST_F(AnchorOverlayTest, LockedAnchorsNeedAlt)
{
    auto locked = anchor(AnchorType::label, 80000, 0, "Fixed");
    locked->m_locked = true;
    clip().appendAnchor(locked);
    drag({801, 60}, {851, 60});
    EXPECT_EQ(std::get<1>(extents(clip()).back()), 80000);
    EXPECT_TRUE(clip().getUndoNames().empty());
}

TEST_F(AnchorOverlayTest, CursorShowsWhatAPressWouldTake)
{
    auto& overlay = editor->overlay();
    juce::MouseCursor cursor;
    EXPECT_FALSE(overlay.getMouseCursor({200, 60}, cursor));
    EXPECT_TRUE(overlay.getMouseCursor({303, 60}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_TRUE(overlay.getMouseCursor({315, 8}, cursor));
    EXPECT_EQ(cursor, juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ(overlay.labelTextHitTest(315, 30), nullptr) << "labels sit in the top 17 pixels";
}
} // namespace
} // namespace anchorOverlayTest
