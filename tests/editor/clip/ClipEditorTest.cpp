// The clip editor: layout, selection gestures from synthesised mouse events, drag-and-drop edits
// and their undo steps, the clip's notifications and playback through the test device.

#include "editor/clip/ClipEditor.h"

#include "core/editing/EditingProperties.h"
#include "core/tasks/BaseTask.h"
#include "model/clip/Clipboard.h"
#include "model/content/Anchor.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace clipEditorTest
{
namespace
{
using namespace zelvane::test;
using velmor::ClipEditor;
using velmor::Selection;
using Range = velmor::types::Range<long long>;
using ViewRange = velmor::BaseViewRange::Range;
using Mods = juce::ModifierKeys;

constexpr long long clipLength = 10000;
const Mods left = Mods::leftButtonModifier;

/** A stereo editor whose view rectangle is (1, 1, 1000, 100): 10 samples per pixel over the
    whole clip, so sample t lies on pixel 1 + t / 10. */
struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        clip = makeClip(2, 48000.0, clipLength, sine(300.0, 48000.0));
        original = readClip(*clip, 0, int(clipLength), 2);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setBounds(0, 0, 1002, 102);
        editor->setAudioClip(clip);
        ASSERT_TRUE(pumpUntil([&] { return editor->getViewRange() == ViewRange{0, clipLength}; }));
    }
    void TearDown() override { editor.reset(); }

    static int px(long long sample) { return 1 + int(sample / 10); }
    void press(int x, Mods mods = left, int y = 25)
    {
        editor->mouseDown(mouseEvent(*editor, {float(x), float(y)}, {float(x), float(y)}, mods));
        down = {float(x), float(y)};
    }
    void drag(int x, Mods mods = left, int y = 50)
    {
        editor->mouseDrag(mouseEvent(*editor, {float(x), float(y)}, down, mods));
    }
    void release(int x, Mods mods = left, int y = 50)
    {
        editor->mouseUp(mouseEvent(*editor, {float(x), float(y)}, down, mods));
    }
    void select(long long start, long long end)
    {
        Selection s;
        s.m_hasTimeRange = true;
        s.m_timeRange = {start, end};
        editor->setSelection(s);
    }
    Range selected() const { return editor->getSelection().m_timeRange; }

    TemporaryFolderScope folder;
    std::shared_ptr<velmor::audio::AudioClip> clip;
    Signal32 original;
    std::unique_ptr<ClipEditor> editor;
    juce::Point<float> down;
};

bool sameSamples(const Signal32& a, long long aStart, const Signal32& b, long long bStart, long long n)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (long long i = 0; i < n; ++i)
            if (a.getReadPointer(c)[aStart + i] != b.getReadPointer(c)[bStart + i])
                return false;
    return true;
}

float largestStep(const Signal32& s, long long from, long long to)
{
    float worst = 0.0f;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (long long i = std::max(1LL, from); i < to; ++i)
            worst = std::max(worst, std::abs(s.getReadPointer(c)[i] - s.getReadPointer(c)[i - 1]));
    return worst;
}

TEST(ClipEditorLayout, ChannelBandsSplitTheViewWithEightPixelGaps)
{
    TemporaryFolderScope folder;
    const struct
    {
        int channels;
        std::vector<int> tops;
        int height;
    } cases[] = {{1, {1}, 100}, {2, {1, 55}, 46}, {3, {1, 37, 73}, 28}};
    for (const auto& c : cases)
    {
        ClipEditor editor(nullptr);
        editor.setAudioClip(makeSilentClip(1000, c.channels));
        editor.setBounds(0, 0, 402, 102);
        for (int i = 0; i < c.channels; ++i)
        {
            EXPECT_EQ(editor.getChannelRect(i), juce::Rectangle<int>(1, c.tops[size_t(i)], 400, c.height))
                << c.channels << " channels, band " << i;
        }
    }
}

TEST(ClipEditorLayout, VerticalZoomAndScrollStayWithinTheLimits)
{
    ClipEditor editor(nullptr);
    editor.zoomVertically(2.0f);
    EXPECT_EQ(editor.getVerticalRange(), (velmor::types::Range<float>{-2.0f, 2.0f}));
    editor.zoomVertically(2.0f);
    EXPECT_EQ(editor.getVerticalRange(), (velmor::types::Range<float>{-2.0f, 2.0f}));
    editor.zoomVertically(0.5f);
    editor.scrollVertically(0.5f);
    EXPECT_EQ(editor.getVerticalRange(), (velmor::types::Range<float>{-2.0f, 0.0f}));
    editor.scrollVertically(0.5f);
    EXPECT_EQ(editor.getVerticalRange(), (velmor::types::Range<float>{-2.0f, 0.0f}));
}

TEST_F(EditorFixture, SelectionGestures)
{
    // Press and drag: the selection spans press to mouse, the cursor sits at its start.
    press(px(2000));
    drag(px(5000));
    release(px(5000));
    EXPECT_EQ(selected(), (Range{2000, 5000}));
    EXPECT_EQ(editor->getCursorPosition(), 2000);

    // Shift-press right of it extends it at once; dragging moves the right edge.
    press(px(7000), left.withFlags(Mods::shiftModifier));
    EXPECT_EQ(selected(), (Range{2000, 7000}));
    drag(px(8000), left.withFlags(Mods::shiftModifier));
    release(px(8000), left.withFlags(Mods::shiftModifier));
    EXPECT_EQ(selected(), (Range{2000, 8000}));

    // A press 3 pixels left of the start grabs that edge; the end stays.
    press(px(2000) - 3);
    EXPECT_EQ(editor->getResizeMode(), ClipEditor::ResizeTimeEdge);
    drag(px(1000));
    release(px(1000));
    EXPECT_EQ(selected(), (Range{1000, 8000}));

    // A drag past either end stops at the clip's ends.
    press(px(9000));
    drag(1200);
    release(1200);
    EXPECT_EQ(selected(), (Range{9000, clipLength}));
    press(px(3000));
    drag(-200);
    release(-200);
    EXPECT_EQ(selected(), (Range{0, 3000}));

    // A click without movement leaves no time selection and the cursor at the click.
    press(px(4000));
    release(px(4000));
    EXPECT_FALSE(editor->getSelection().m_hasTimeRange);
    EXPECT_EQ(editor->getCursorPosition(), 4000);

    // Shift-press without a time selection selects from the cursor.
    press(px(6000), left.withFlags(Mods::shiftModifier));
    release(px(6000), left.withFlags(Mods::shiftModifier));
    EXPECT_EQ(selected(), (Range{4000, 6000}));
}

TEST_F(EditorFixture, DoubleClickSelectsTheSpanBetweenMarkersOrTheWholeClip)
{
    const auto doubleClick = [&](int x, Mods mods) {
        editor->mouseDoubleClick(mouseEvent(*editor, {float(x), 50.0f}, {float(x), 50.0f}, mods, 2));
    };
    doubleClick(px(3000), left);
    EXPECT_EQ(selected(), (Range{0, clipLength}));
    clip->addAnchor(std::make_shared<velmor::Anchor>(velmor::AnchorType(0), 1000), false);
    clip->addAnchor(std::make_shared<velmor::Anchor>(velmor::AnchorType(0), 6000), false);
    doubleClick(px(3000), left);
    EXPECT_EQ(selected(), (Range{1000, 6000}));
    doubleClick(px(8000), left);
    EXPECT_EQ(selected(), (Range{6000, clipLength}));
    select(5000, 7000);
    doubleClick(px(3000), left.withFlags(Mods::commandModifier));
    EXPECT_EQ(selected(), (Range{1000, 7000}));
}

TEST_F(EditorFixture, ProbeStartsADragOnlyWellInsideTheSelection)
{
    select(2000, 5000);
    const struct
    {
        int x;
        Mods mods;
        int expected;
    } cases[] = {
        {px(3500), {}, ClipEditor::UIStateDragDrop},
        {px(2000) + 6, {}, ClipEditor::UIStateDragDrop},
        {px(2000) + 5, {}, ClipEditor::UIStateSelection},
        {px(5000) - 5, {}, ClipEditor::UIStateSelection},
        {px(3500), Mods(Mods::shiftModifier), ClipEditor::UIStateDragDrop},
        {px(3500), Mods(Mods::ctrlModifier), ClipEditor::UIStateSelection},
        {px(3500), Mods(Mods::altModifier), ClipEditor::UIStateSelection},
        {px(6000), {}, ClipEditor::UIStateSelection},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor->probeUIState({c.x, 50}, c.mods), c.expected) << c.x << " " << c.mods.getRawFlags();
}

// Ctrl held at the release of a drag used to be taken for a context-menu request.
TEST_F(EditorFixture, CtrlReleaseOfADragCopiesTheAudio)
{
    select(2000, 4000);
    press(px(3000));
    ASSERT_EQ(editor->getUIState(), ClipEditor::UIStateDragDrop);
    drag(px(6000));
    release(px(6000), left.withFlags(Mods::ctrlModifier));
    EXPECT_EQ(selected(), (Range{6000, 8000}));
    ASSERT_EQ(clip->getLength(), clipLength + 2000);
    EXPECT_EQ(clip->getUndoNames().back(), "Drag and drop copy");
    const auto after = readClip(*clip, 0, int(clipLength + 2000), 2);
    // Away from the joints (where the splice de-click rewrites 512 samples either side) the
    // audio is bit-identical: before the copy, the copy itself, and the rest shifted by it.
    const long long margin = 512;
    EXPECT_TRUE(sameSamples(after, 0, original, 0, 6000 - margin));
    EXPECT_TRUE(sameSamples(after, 6000 + margin, original, 2000 + margin, 2000 - 2 * margin));
    EXPECT_TRUE(sameSamples(after, 8000 + margin, original, 6000 + margin, clipLength - 6000 - margin));
    const float step = largestStep(after, 0, clipLength + 2000);
    RecordProperty("largestStepAfterCopy", std::to_string(step));
    EXPECT_LT(step, 1.25f * 0.0197f);
    clip->undo(1);
    EXPECT_TRUE(sameSamples(readClip(*clip, 0, int(clipLength), 2), 0, original, 0, clipLength));
}

TEST_F(EditorFixture, DragMovesTheSelectionAndUndoRestoresEveryBit)
{
    const struct
    {
        long long target;
        bool moves;
        Range after;
    } cases[] = {{8500, true, {7000, 8500}},
                 {3000, true, {3000, 4500}},
                 {5000, false, {4000, 5500}},
                 {5500, false, {4000, 5500}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        select(4000, 5500);
        const auto steps = clip->getUndoNames().size();
        press(px(4500));
        drag(px(c.target));
        release(px(c.target));
        EXPECT_EQ(selected(), c.after);
        EXPECT_EQ(clip->getLength(), clipLength);
        ASSERT_EQ(clip->getUndoNames().size(), steps + (c.moves ? 1 : 0));
        if (!c.moves)
            continue;
        EXPECT_EQ(clip->getUndoNames().back(), "Drag and drop move");
        const auto after = readClip(*clip, 0, int(clipLength), 2);
        const long long margin = 512;
        EXPECT_TRUE(sameSamples(after, c.after.start + margin, original, 4000 + margin, 1500 - 2 * margin));
        // A 300 Hz sine of amplitude 0.5 moves at most 0.0197 per sample; a joint left as cut
        // jumps by up to 1. The de-click may step a quarter more than the sine, nowhere more.
        const float step = largestStep(after, 0, clipLength);
        RecordProperty("largestStepAfterMove" + std::to_string(c.target), std::to_string(step));
        EXPECT_LT(step, 1.25f * 0.0197f);
        clip->undo(1);
        EXPECT_TRUE(sameSamples(readClip(*clip, 0, int(clipLength), 2), 0, original, 0, clipLength));
    }
}

/** A clip listener that throws from the clip's selection proposal once armed, as a fault inside
    cut or paste does. */
struct ThrowingListener : velmor::audio::AudioClip::Listener
{
    bool armed = false;
    void requestNewSelection(velmor::audio::AudioClip*, const Selection&, bool) override
    {
        if (armed)
        {
            armed = false;
            throw std::runtime_error("fault");
        }
    }
};

TEST_F(EditorFixture, AFailingDropClosesItsUndoStep)
{
    ThrowingListener thrower;
    clip->addListener(&thrower);
    for (auto mods : {Mods(Mods::ctrlModifier), Mods()})
    {
        SCOPED_TRACE(mods.getRawFlags());
        select(2000, 3000);
        const auto steps = clip->getUndoNames();
        thrower.armed = true;
        EXPECT_ANY_THROW(editor->onDragDropEdit(editor->getSelection(), 6000, mods));
        thrower.armed = false;
        EXPECT_EQ(clip->getUndoNames(), steps);
        EXPECT_TRUE(sameSamples(readClip(*clip, 0, int(clipLength), 2), 0, original, 0, clipLength));
        velmor::Clipboard clipboard;
        clip->cut(timeSelection(0, 10), clipboard, true);
        EXPECT_EQ(clip->getUndoNames().size(), steps.size() + 1) << "a later edit gets its own step";
        clip->undo(1);
    }
    clip->removeListener(&thrower);
}
TEST_F(EditorFixture, BandsShowThePictureAsIfFilledThroughItsMask)
{
    // The render thread composes the bands ahead; a colour changed since is drawn through the
    // mask instead. Either way every band pixel is the band's background, its centre line and the
    // waveform colour filled through the rendered mask. A translucent colour composed tells the
    // first pixel of a run of one level from the others.
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > 0; }));
    const struct
    {
        const char* name;
        juce::Colour waveform;
        bool renderAgain;
    } cases[] = {{"as rendered", editor->findColour(ClipEditor::waveformColourId), false},
                 {"changed since", juce::Colour(0xc040a0ff), false},
                 {"translucent, rendered", juce::Colour(0x9060c0ff), true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor->setColour(ClipEditor::waveformColourId, c.waveform);
        if (c.renderAgain)
        {
            const int before = editor->getRenderCount();
            editor->updateVisualization();
            ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > before; }));
        }
        const auto shown = snapshot(*editor);
        const auto& mask = editor->getViewImage();
        ASSERT_TRUE(mask.isValid());
        int imageY = 0, differing = 0;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto band = editor->getChannelRect(channel);
            const auto expected =
                render(editor->getWidth(), editor->getHeight(),
                       [&](juce::Graphics& g)
                       {
                           g.setColour(editor->findColour(velmor::BaseEditor::backgroundColourId));
                           g.fillRect(band);
                           g.setColour(editor->findColour(velmor::BaseEditor::outlineColourId).withAlpha(0.5f));
                           g.drawHorizontalLine(band.getCentreY(), float(band.getX()), float(band.getRight()));
                           g.setColour(c.waveform);
                           g.drawImage(mask.getClippedImage({0, imageY, mask.getWidth(), band.getHeight()}),
                                       band.toFloat(), juce::RectanglePlacement::stretchToFit, true);
                       });
            imageY += band.getHeight();
            const int cursor = int(editor->pixelOfSample(editor->getCursorPosition()));
            for (int y = band.getY(); y < band.getBottom(); ++y)
                for (int x = band.getX(); x < band.getRight(); ++x)
                    if (x != cursor && shown.getPixelAt(x, y) != expected.getPixelAt(x, y))
                        ++differing;
        }
        EXPECT_EQ(differing, 0);
    }
}
TEST_F(EditorFixture, BandsCopiedIntoTheTargetMatchTheRenderersOwnDrawing)
{
    // The composed bands are copied straight into a software picture; what lands there is what
    // the renderer draws through the mask, for either pixel format, an origin moved off the
    // component's and a clip with a hole in it. The hole keeps what the picture held.
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > 0; }));
    const struct
    {
        const char* name;
        juce::Image::PixelFormat format;
        juce::Point<int> origin;
        juce::Rectangle<int> hole;
    } cases[] = {{"ARGB", juce::Image::ARGB, {0, 0}, {}},
                 {"RGB", juce::Image::RGB, {0, 0}, {}},
                 {"ARGB moved, with a hole", juce::Image::ARGB, {7, 5}, {300, 20, 150, 40}},
                 {"RGB moved, with a hole", juce::Image::RGB, {7, 5}, {300, 20, 150, 40}}};
    const auto& mask = editor->getViewImage();
    ASSERT_TRUE(mask.isValid());
    const auto waveform = editor->findColour(ClipEditor::waveformColourId);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto draw = [&](const std::function<void(juce::Graphics&)>& paint)
        {
            juce::Image image(c.format, editor->getWidth() + 20, editor->getHeight() + 20, false,
                              juce::SoftwareImageType());
            image.clear(image.getBounds(), juce::Colour(0xff123456));
            juce::Graphics g(image);
            g.setOrigin(c.origin);
            g.excludeClipRegion(c.hole);
            paint(g);
            return image;
        };
        const auto shown = draw([&](juce::Graphics& g) { editor->paintEntireComponent(g, true); });
        int imageY = 0, differing = 0;
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto band = editor->getChannelRect(channel);
            const auto expected = draw(
                [&](juce::Graphics& g)
                {
                    g.setColour(editor->findColour(velmor::BaseEditor::backgroundColourId));
                    g.fillRect(band);
                    g.setColour(editor->findColour(velmor::BaseEditor::outlineColourId).withAlpha(0.5f));
                    g.drawHorizontalLine(band.getCentreY(), float(band.getX()), float(band.getRight()));
                    g.setColour(waveform);
                    g.drawImage(mask.getClippedImage({0, imageY, mask.getWidth(), band.getHeight()}), band.toFloat(),
                                juce::RectanglePlacement::stretchToFit, true);
                });
            imageY += band.getHeight();
            const int cursor = int(editor->pixelOfSample(editor->getCursorPosition()));
            for (int y = band.getY(); y < band.getBottom(); ++y)
                for (int x = band.getX(); x < band.getRight(); ++x)
                    if (x != cursor && shown.getPixelAt(x + c.origin.x, y + c.origin.y) !=
                                           expected.getPixelAt(x + c.origin.x, y + c.origin.y))
                        ++differing;
        }
        EXPECT_EQ(differing, 0);
    }
}
TEST_F(EditorFixture, NewRenderRequestsSupersedeTheWaitingOnes)
{
    // The opening view's render lands first, so that a busy machine's late one is not counted below.
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > 0; }));
    // Quiet for three pumps in a row: on a loaded machine the window's late resize can render
    // again well after the first picture.
    for (int settled = -1, quiet = 0, i = 0; i < 80 && quiet < 3; ++i)
    {
        quiet = settled == editor->getRenderCount() ? quiet + 1 : 0;
        settled = editor->getRenderCount();
        pump(100);
    }
    const int before = editor->getRenderCount();
    for (int i = 0; i < 5; ++i)
        editor->setViewRange({i * 100, 5000 + i * 100});
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > before; }));
    pump(300);
    // The one that may have been running and the newest reach the screen, none in between.
    EXPECT_LE(editor->getRenderCount() - before, 2);
    EXPECT_EQ(editor->getViewImage().getWidth(), 1000);
    EXPECT_EQ(editor->getViewImage().getHeight(), 92);
}
TEST_F(EditorFixture, WithSingleChannelSelectionsTheHeightPicksTheChannels)
{
    auto& settings = velmor::editing::properties::_gPropertiesContainer;
    settings.setProperty(velmor::editing::properties::singleChannelSelections, true, false);
    const struct
    {
        int y;
        velmor::ChannelSelection expected;
    } cases[] = {{10, {true, false}}, {25, {true, false}}, {50, {true, true}}, {75, {true, true}}, {90, {false, true}}};
    for (const auto& c : cases)
    {
        editor->setSelection(Selection());
        press(px(1000), left, c.y);
        drag(px(3000), left, c.y);
        release(px(3000), left, c.y);
        EXPECT_EQ(editor->getSelection().getProperty<velmor::ChannelSelection>(Selection::channelsProperty), c.expected)
            << "y " << c.y;
        EXPECT_EQ(selected(), (Range{1000, 3000}));
    }
    // Shift keeps the channels of the current selection.
    press(px(5000), left.withFlags(Mods::shiftModifier), 50);
    release(px(5000), left.withFlags(Mods::shiftModifier), 50);
    EXPECT_EQ(editor->getSelection().getProperty<velmor::ChannelSelection>(Selection::channelsProperty),
              (velmor::ChannelSelection{false, true}));
    EXPECT_EQ(selected(), (Range{1000, 5000}));
    settings.setProperty(velmor::editing::properties::singleChannelSelections, false, false);
}
// Zoomed out over a long clip the editor draws from a summary of the clip's envelope that it
// keeps; an edit that leaves the length as it was still shows, as a new editor draws it.
TEST(ClipEditorSummary, AnEditOfTheSameLengthShowsAsANewEditorDrawsIt)
{
    TemporaryFolderScope folder;
    // Levels of 80 samples, three hundred of them per column of a view 100 pixels wide.
    constexpr double rate = 8000.0;
    constexpr long long length = 80LL * 30000;
    const auto swell = [](bool rising)
    {
        return [rising](long long i, int)
        {
            const double share = double(i) / double(length);
            return float((0.1 + 0.8 * (rising ? share : 1.0 - share)) * std::sin(2.0 * pi * double(i) / 40.0));
        };
    };
    auto clip = makeClip(2, rate, length, swell(true));
    const auto openEditor = [&clip]
    {
        auto editor = std::make_unique<ClipEditor>(nullptr);
        editor->setBounds(0, 0, 102, 102);
        editor->setAudioClip(clip);
        return editor;
    };
    auto editor = openEditor();
    ASSERT_TRUE(pumpUntil([&] { return editor->getRenderCount() > 0 && editor->getLength() == length; }));
    {
        auto lock = clip->lockContent();
        clip->initChange(true, "Falling swell");
        clip->deleteTimeRange(velmor::ChannelSelection(), {0, length}, false);
        appendAudio(*clip, makeFormat(2, rate), length, swell(false));
        clip->commitChange();
    }
    ASSERT_EQ(clip->getLength(), length);
    auto fresh = openEditor();
    ASSERT_TRUE(pumpUntil([&] { return fresh->getRenderCount() > 0 && fresh->getLength() == length; }));
    const auto& expected = fresh->getViewImage();
    const auto same = [&]
    {
        const auto& shown = editor->getViewImage();
        if (!shown.isValid() || shown.getBounds() != expected.getBounds())
            return false;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                if (shown.getPixelAt(x, y) != expected.getPixelAt(x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE(pumpUntil(same));
}
} // namespace
} // namespace clipEditorTest
