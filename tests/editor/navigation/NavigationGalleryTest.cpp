// The clip editor's navigation parts in the gallery, each driven by synthesised mouse input: the
// track list (AnchorListEditor) with its rows, the TimeRuler with its cursor handle, the
// OverviewScrollBar and the ZoomScrollBar, and all of them around a ClipEditor in the
// ClipNavigatorComponent; and the AutomationCurveOverlay on a WaveformOverlayHost. PNG files in the
// gallery folder.

#include "editor/navigation/AnchorListEditor.h"
#include "editor/navigation/ClipNavigatorComponent.h"
#include "editor/navigation/ScrollBars.h"
#include "editor/navigation/TimeRuler.h"
#include "editor/overlays/AutomationCurveOverlay.h"
#include "editor/overlays/WaveformOverlayHost.h"
#include "tests/model/clip/ClipTestSupport.h"
#include "tests/model/content/ContentTestSupport.h"

#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

namespace navigationGalleryTest
{
namespace
{
using velmor::Anchor;
using velmor::AnchorType;
using namespace zelvane::test;

constexpr double rate = 48000.0;

bool writePng(const juce::Image& image, const char* name)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    if (!folder.createDirectory())
        return false;
    const auto file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

std::shared_ptr<velmor::audio::AudioClip> clipWithSplits()
{
    auto clip = makeSilentClip(static_cast<long long>(600 * rate));
    const char* names[] = {"Side A", "=Intro, part 1", "Second \"song\"", "Finale"};
    for (int i = 0; i < 4; ++i)
    {
        auto a = std::make_shared<Anchor>(AnchorType::trackSplit, static_cast<long long>(i * 95.5 * rate));
        a->setProperty(Anchor::nameProperty, std::string(names[i]), false);
        clip->appendAnchor(a);
    }
    return clip;
}

TEST(NavigationGallery, TrackListRowsAndClicks)
{
    TestClipEditor editor(clipWithSplits());
    editor.setBounds(0, 0, 402, 100);
    velmor::AnchorListEditor list({AnchorType::trackSplit});
    list.setName("trackList");
    list.editor = &editor;
    list.changeManager = editor.getChangeManager();
    list.setBounds(0, 0, 300, 160);
    list.refresh();
    OnScreen shown(list);
    ASSERT_EQ(list.getNumRows(), 4);

    // A click on the third row selects its split and moves the cursor there.
    auto& table = list.getTable();
    const int rowHeight = table.getRowHeight();
    const int headerHeight = table.getHeader().getHeight();
    clickAt(table, {40, headerHeight + 2 * rowHeight + rowHeight / 2});
    pump();
    EXPECT_TRUE(table.isRowSelected(2));
    EXPECT_EQ(editor.getCursorPosition(), static_cast<long long>(2 * 95.5 * rate));
    EXPECT_TRUE(editor.getSelection().m_hasTimeRange);

    const auto image = snapshot(list);
    EXPECT_TRUE(writePng(image, "track-list.png"));
    // The selected row is drawn in the highlight colour, the others on the list background.
    const auto highlight = list.findColour(0x2001002);
    EXPECT_TRUE(coloursNear(image.getPixelAt(250, headerHeight + 2 * rowHeight + 1), highlight, 2));
    EXPECT_FALSE(coloursNear(image.getPixelAt(250, headerHeight + 1), highlight, 2));

    // The right button opens the menu over the table.
    int menus = 0;
    list.showMenu = [&](juce::PopupMenu& menu, juce::Component*)
    {
        menus += menu.getNumItems() == 2 ? 1 : 0;
        return 0;
    };
    sendMouse(table, {40, headerHeight + 5}, juce::ModifierKeys::rightButtonModifier);
    sendMouse(table, {40, headerHeight + 5}, {});
    EXPECT_EQ(menus, 1);
}

TEST(NavigationGallery, RulerHandleHoverAndScrub)
{
    TestClipEditor editor(makeSilentClip(480000));
    editor.setBounds(0, 0, 802, 100);
    velmor::TimeRuler ruler;
    ruler.setBounds(0, 0, 802, 24);
    ruler.editor = &editor;
    editor.addListener(&ruler);
    editor.setCursorPosition(120000, false); // x 201
    OnScreen shown(ruler);

    moveMouseTo(ruler, {203, 20});
    EXPECT_TRUE(ruler.isCursorHandleHot());
    const auto image = snapshot(ruler);
    EXPECT_TRUE(writePng(image, "time-ruler.png"));
    // The handle in opaque red at its tip, the labelled ticks in the ruler's colour.
    EXPECT_TRUE(coloursNear(image.getPixelAt(201, 22), juce::Colours::red, 10));
    const auto drawn = [&](juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += image.getPixelAt(x, y).getAlpha() > 0x60 ? 1 : 0;
        return count;
    };
    EXPECT_GE(drawn({80, 21, 4, 3}), 3) << "the 1 s tick at x 81.2";
    EXPECT_EQ(drawn({59, 21, 5, 3}), 0) << "nothing between the minor ticks at 57.1 and 65.2";
    EXPECT_GE(drawn({64, 21, 3, 3}), 3) << "the minor tick at 65.2";
    EXPECT_GT(drawn({85, 8, 76, 12}), 30) << "its label";

    // Dragging the handle moves the cursor.
    sendMouse(ruler, {203, 20}, juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE(ruler.isScrubbing());
    sendMouse(ruler, {401, 20}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(ruler, {401, 20}, {});
    pump();
    EXPECT_FALSE(ruler.isScrubbing());
    EXPECT_EQ(editor.getCursorPosition(), 240000);
    moveMouseTo(ruler, {600, 4});
    EXPECT_FALSE(ruler.isCursorHandleHot());
    editor.removeListener(&ruler);
}

TEST(NavigationGallery, ZoomBarButtonsAndThumb)
{
    velmor::ZoomScrollBar bar;
    bar.setBounds(0, 0, 480, 20);
    bar.limits = {0.0, 392.0};
    bar.visibleRange = {100.0, 200.0};
    OnScreen shown(bar);
    const auto image = snapshot(bar);
    EXPECT_TRUE(writePng(image, "zoom-scroll-bar.png"));
    const auto thumb = bar.findColour(velmor::ZoomScrollBar::thumbColourId);
    EXPECT_TRUE(coloursNear(image.getPixelAt(170, 10), thumb, 2)) << "inside the thumb";
    EXPECT_FALSE(coloursNear(image.getPixelAt(300, 10), thumb, 2)) << "beside it";

    // The zoom-in button, clicked through the peer, narrows the thumb around its centre.
    clickOn(bar.getButton(velmor::ZoomScrollBar::zoomInButton));
    pump();
    EXPECT_NEAR(bar.visibleRange.getLength(), 100.0 / 1.15, 1e-9);
    // Dragging the thumb moves it.
    const double before = bar.visibleRange.getStart();
    sendMouse(bar, {170, 10}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(bar, {190, 10}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(bar, {190, 10}, {});
    EXPECT_NEAR(bar.visibleRange.getStart(), before + 20.0, 1e-4); // the grab offset is a float
}

TEST(NavigationGallery, ClipEditorWithRulerOverviewZoomBarAndTrackList)
{
    TemporaryFolderScope temporary;
    auto clip = makeClip(2, rate, 480000,
                         [](long long i, int c)
                         {
                             const double t = double(i) / rate;
                             const double beat = std::exp(-4.0 * std::fmod(t, 0.5));
                             return float((0.15 + 0.6 * beat) * (0.7 + 0.3 * c) * std::sin(2.0 * pi * 110.0 * t + c));
                         });
    const char* names[] = {"Side A", "=SUM(A1)", "Third, \"live\""};
    const double at[] = {0.0, 2.5, 6.0};
    for (int i = 0; i < 3; ++i)
    {
        auto split = std::make_shared<Anchor>(AnchorType::trackSplit, static_cast<long long>(at[i] * rate));
        split->setProperty(Anchor::nameProperty, std::string(names[i]), false);
        clip->appendAnchor(split);
    }
    velmor::ClipEditor editor(nullptr);
    velmor::ClipNavigatorComponent view(editor);
    view.setBounds(0, 0, 1062, 266); // an editor 802 wide, a track list 260 wide
    editor.setAudioClip(clip);
    ASSERT_TRUE(pumpUntil([&] { return editor.getRenderCount() > 0 && editor.getLength() == 480000; }));
    ASSERT_TRUE(pumpUntil([&] { return view.getTrackList().getNumRows() == 3; }));
    OnScreen shown(view);
    EXPECT_EQ(view.getRuler().getX(), editor.getX());
    EXPECT_EQ(view.getRuler().getWidth(), editor.getWidth());
    EXPECT_EQ(view.getZoomBar().limits, juce::Range<double>(0.0, 480000.0));

    // Dragging the overview's right handle from the clip's end to its middle halves the view.
    auto& overview = view.getOverview();
    const int end = overview.xOfPosition(480000);
    sendMouse(overview, {end - 1, 20}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(overview, {overview.xOfPosition(240000), 20}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(overview, {overview.xOfPosition(240000), 20}, {});
    pump();
    EXPECT_EQ(editor.getViewRange().start, 0);
    EXPECT_NEAR(double(editor.getViewRange().end), 240000.0, 600.0);
    EXPECT_EQ(view.getRuler().viewRange.end, editor.getViewRange().end) << "the ruler follows";
    EXPECT_NEAR(view.getZoomBar().visibleRange.getEnd(), double(editor.getViewRange().end), 1.0) << "so does the bar";

    // A click on the ruler moves the cursor; a click on the track list's second row moves it to the split.
    const int x = int(editor.pixelOfSample(60000));
    clickAt(view.getRuler(), {x, 4});
    pump();
    EXPECT_NEAR(double(editor.getCursorPosition()), 60000.0, 300.0);
    auto& table = view.getTrackList().getTable();
    clickAt(table, {40, table.getHeader().getHeight() + table.getRowHeight() + table.getRowHeight() / 2});
    pump();
    EXPECT_EQ(editor.getCursorPosition(), static_cast<long long>(2.5 * rate));

    // The zoom bar's scroll-forward button moves the view by 1/80 of its length.
    const auto before = editor.getViewRange();
    clickOn(view.getZoomBar().getButton(velmor::ZoomScrollBar::scrollForwardButton));
    pump();
    EXPECT_NEAR(double(editor.getViewRange().start - before.start), double(before.end - before.start) / 80.0, 2.0);

    ASSERT_TRUE(pumpUntil([&] { return editor.getRenderCount() > 1; }));
    pump(100);
    const auto image = snapshot(view);
    EXPECT_TRUE(writePng(image, "clip-navigator.png"));
    // The overview's band and its orange handles, the cursor's red handle on the ruler.
    const auto orange = juce::Colour(0xffeeac18);
    EXPECT_GT(countPixels(image, {0, 0, 802, 40}, orange, 10), 40);
    EXPECT_GT(countPixels(image, view.getRuler().getBounds(), juce::Colours::red, 80), 20);
}

TEST(NavigationGallery, AutomationCurveOnAWaveformHost)
{
    TemporaryFolderScope temporary;
    auto clip = makeClip(1, rate, 480000, sine(220.0, rate, 0.6));
    velmor::WaveformOverlayHost host(clip, {0, clip->getLength()});
    velmor::audio::AutomationCurve curve;
    curve.setDefaultValue(1.0f);
    curve.setPoints({{2.0, 1.0f, 0.0f, 0.0f}, {6.0, 0.4f, 0.0f, 0.6f}, {8.5, 1.6f, 0.3f, 0.0f}});
    velmor::AutomationCurveOverlay overlay(&host, &curve, rate);
    overlay.minValue = 0.0f;
    overlay.maxValue = 2.0f;
    overlay.pointTextFunction = [](const velmor::audio::AutomationPoint& p) { return juce::String(p.value, 2); };
    overlay.setViewRange(host.getViewRange());
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 400, 100);
    OnScreen shown(host);
    ASSERT_EQ(overlay.getBounds().getWidth(), 400) << "the host gives the overlay its area";

    // A press on the curve between the first two points inserts a point there and selects it;
    // a drag moves it up; the release leaves it selected with its shape handles shown.
    const int x = 160; // 4 s
    const int y = int(overlay.yOfValue(curve.getValueAt(4.0)));
    sendMouse(host, {x, y}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(host, {x, y - 20}, juce::ModifierKeys::leftButtonModifier);
    sendMouse(host, {x, y - 20}, {});
    pump();
    ASSERT_EQ(curve.getPoints()->size(), 4u);
    EXPECT_EQ(overlay.getSelectedIndex(), 1);
    EXPECT_NEAR((*curve.getPoints())[1].value, overlay.valueAtY(float(y - 20)), 1e-5);

    const auto image = snapshot(host);
    EXPECT_TRUE(writePng(image, "automation-curve-overlay.png"));
    // Every point's square is drawn where the curve's value is, with the curve running through.
    const auto points = *curve.getPoints();
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto p = overlay.pixelOfPoint(points[i]);
        EXPECT_NEAR(overlay.yOfValue(curve.getValueAt(points[i].position)), float(p.y), 1.0f);
        const auto colour = image.getPixelAt(p.x - 3, p.y + 3);
        EXPECT_TRUE(coloursNear(colour, overlay.curveColour, 40) ||
                    coloursNear(colour, overlay.curveColour.brighter(), 40))
            << "point " << i << " at " << p.toString();
    }
    // The selected point has a white outline.
    const auto square = overlay.getHandleRect(1, velmor::AutomationCurveOverlay::pointHandle).expanded(1);
    EXPECT_TRUE(coloursNear(image.getPixelAt(square.getX(), square.getCentreY()), juce::Colours::white, 20));
    host.removeOverlay(&overlay);
}
} // namespace
} // namespace navigationGalleryTest
