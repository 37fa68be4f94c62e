#include "model/clip/AudioClip.h"

#include "model/clip/Clipboard.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using velmor::Anchor;
using velmor::AnchorType;
using velmor::Clipboard;

namespace
{
class AudioClipCutMovesAnchorsTest : public ::testing::Test
{
protected:
    TemporaryFolderScope m_folder;
};

/** Position and length of every anchor, in list order. */
std::vector<std::pair<long long, long long>> spans(const AudioClip& clip)
{
    std::vector<std::pair<long long, long long>> result;
    for (const auto& key : anchorKeys(clip))
        result.emplace_back(std::get<1>(key), std::get<2>(key));
    return result;
}

/** Before the range 3000..4000, (spanning its start), inside it, just after it, later, a region later. */
std::shared_ptr<AudioClip> clipWithAnchors(bool spanning = true)
{
    auto clip = makeClip(2, 44100.0, 20000, rampValue);
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 1000));
    if (spanning)
        clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 2500, 2000));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 3500));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::trackSplit, 4001));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 12000));
    clip->appendAnchor(std::make_shared<Anchor>(AnchorType::regionMarker, 15000, 3000));
    return clip;
}
} // namespace

// Cutting 3000..4000: later anchors move back by 1000, a region over the start shrinks, the one
// inside goes; undo puts every anchor back and redo moves them again.
TEST_F(AudioClipCutMovesAnchorsTest, CutMovesLaterAnchorsBackByItsLength)
{
    auto clip = clipWithAnchors();
    const auto before = spans(*clip);
    Clipboard clipboard;
    clip->cut(timeSelection(3000, 4000), clipboard, true);

    const std::vector<std::pair<long long, long long>> moved{
        {1000, 0}, {2500, 1000}, {3001, 0}, {11000, 0}, {14000, 3000}};
    EXPECT_EQ(clip->getLength(), 19000);
    EXPECT_EQ(spans(*clip), moved);
    clip->undo(1);
    EXPECT_EQ(spans(*clip), before);
    clip->redo(1);
    EXPECT_EQ(spans(*clip), moved);
}

// A paste over a selection removes the selection's length and inserts the clipboard's: anchors
// after it move by the difference, both when the clipboard is shorter and when it is longer.
TEST_F(AudioClipCutMovesAnchorsTest, PasteOverASelectionMovesLaterAnchorsByTheDifference)
{
    struct Case
    {
        long long pasted;
        std::vector<std::pair<long long, long long>> after;
    };
    const Case cases[] = {
        {400, {{1000, 0}, {3401, 0}, {11400, 0}, {14400, 3000}}},
        {2500, {{1000, 0}, {5501, 0}, {13500, 0}, {16500, 3000}}},
    };
    for (const auto& c : cases)
    {
        auto source = makeClip(2, 44100.0, c.pasted, [](long long, int) { return 0.25f; });
        Clipboard clipboard;
        source->copy(timeSelection(0, c.pasted), clipboard);
        auto clip = clipWithAnchors(false);
        clip->paste(timeSelection(3000, 4000), 0, clipboard, true, false);
        EXPECT_EQ(clip->getLength(), 19000 + c.pasted) << c.pasted;
        EXPECT_EQ(spans(*clip), c.after) << c.pasted;
    }
}

// Cut then paste back at the same place: the later anchors are where they started.
TEST_F(AudioClipCutMovesAnchorsTest, CutThenPasteBackRestoresLaterAnchors)
{
    auto clip = clipWithAnchors();
    Clipboard clipboard;
    clip->cut(timeSelection(5000, 7000), clipboard, true);
    EXPECT_EQ(spans(*clip).back(), (std::pair<long long, long long>(13000, 3000)));
    clip->paste(velmor::Selection(), 5000, clipboard, true, false);
    EXPECT_EQ(spans(*clip), spans(*clipWithAnchors()));
}
