// The direct copy of opaque pictures into the software renderer's target against the renderer's
// own image copy, and the curve editor's opacity against what it paints.
#include "gui/graphs/SoftwareTarget.h"
#include "gui/graphs/CurveEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

#include <random>

using velmor::audio::copyOpaqueToSoftwareTarget;
using velmor::audio::Curve;
using velmor::audio::CurveEditor;

namespace softwareTargetTest
{
namespace
{
// The same seed gives the same picture on each call, which is what lets two separately drawn
// targets be compared. The generator's values stay below 2^31, so the OR with 0xff000000 is what
// makes each pixel fully opaque.
juce::Image noise(juce::Image::PixelFormat format, int width, int height, unsigned seed)
{
    juce::Image image(format, width, height, false, juce::SoftwareImageType());
    std::minstd_rand random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint32>(random()) | 0xff000000u));
    return image;
}

// Compares colours exactly, with no tolerance. The loops run over the size of a, so both images
// must have the same size for the count to mean anything.
int differingPixels(juce::Image const& a, juce::Image const& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}

struct CopyCase
{
    const char* name;
    juce::Image::PixelFormat target;
    juce::Point<int> origin;
    juce::Rectangle<int> area;
    // The picture row that lands on the top row of area; picture column 0 lands on its left edge.
    // With area {0, 10, 120, 30} and pictureY 33, rows 33 to 62 go to y 10 to 39, and an origin of
    // {4, 2} moves them to target rows 12 to 41.
    int pictureY;
    juce::Rectangle<int> clip; // empty: none
    juce::Rectangle<int> hole; // empty: none
};

TEST(SoftwareTarget, CopiesGiveThePixelsOfTheRenderersOwnCopy)
{
    // In the case reaching past the picture, only 120 columns and rows 20 to 79 exist, so both
    // ways of drawing may change just x 10 to 129 and y 10 to 69 of the target.
    const CopyCase cases[] = {
        {"whole ARGB", juce::Image::ARGB, {0, 0}, {0, 0, 120, 80}, 0, {}, {}},
        {"whole RGB", juce::Image::RGB, {0, 0}, {0, 0, 120, 80}, 0, {}, {}},
        {"moved origin", juce::Image::ARGB, {17, 9}, {3, 5, 90, 40}, 0, {}, {}},
        {"lower rows of the picture", juce::Image::ARGB, {4, 2}, {0, 10, 120, 30}, 33, {}, {}},
        {"area past the picture", juce::Image::ARGB, {0, 0}, {10, 10, 200, 200}, 20, {}, {}},
        {"clipped", juce::Image::ARGB, {5, 5}, {0, 0, 120, 80}, 0, {20, 11, 47, 29}, {}},
        {"clip with a hole", juce::Image::ARGB, {0, 0}, {0, 0, 120, 80}, 0, {}, {30, 20, 41, 17}},
        {"RGB with a hole", juce::Image::RGB, {8, 3}, {2, 1, 100, 70}, 4, {0, 0, 90, 60}, {10, 10, 13, 31}},
    };
    const auto picture = noise(juce::Image::RGB, 120, 80, 3);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto draw = [&](bool direct)
        {
            // Each call starts from identical noise, so a pixel written outside the area or the
            // clip, or one left out inside, shows up as a difference.
            auto target = noise(c.target, 160, 110, 5);
            juce::Graphics g(target);
            g.setOrigin(c.origin);
            // An empty rectangle here would clip everything away, hence the test. The clip is
            // relative to the origin set above: {20, 11, 47, 29} with origin {5, 5} covers target
            // x 25 to 71 and y 16 to 44.
            if (!c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            // A hole inside the clip leaves a region that is no longer one rectangle, so copying
            // its bounding box would overwrite the hole.
            if (!c.hole.isEmpty())
                g.excludeClipRegion(c.hole);
            // The source and destination sizes passed to drawImage are equal, so the reference
            // drawing is never scaled.
            if (direct)
                EXPECT_TRUE(copyOpaqueToSoftwareTarget(g, picture, c.area, c.pictureY));
            else
                g.drawImage(picture, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(), 0, c.pictureY,
                            c.area.getWidth(), c.area.getHeight());
            return target;
        };
        EXPECT_EQ(differingPixels(draw(true), draw(false)), 0);
    }
}

TEST(SoftwareTarget, NothingIsCopiedWhereTheRendererWouldBlendOrScale)
{
    const auto picture = noise(juce::Image::RGB, 40, 30, 7);
    // A different seed from the picture's, so that a copy made despite the false result would
    // change the target.
    const auto before = noise(juce::Image::ARGB, 40, 30, 9);
    const std::pair<const char*, std::function<void(juce::Graphics&)>> states[] = {
        {"translucent colour", [](juce::Graphics& g) { g.setColour(juce::Colours::black.withAlpha(0.5f)); }},
        {"scaled", [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(2.0f)); }},
    };
    for (auto const& [name, state] : states)
    {
        SCOPED_TRACE(name);
        // Image objects share their pixels when copied, so without createCopy any drawing would
        // change before as well and the comparison would prove nothing.
        auto target = before.createCopy();
        {
            juce::Graphics g(target);
            state(g);
            EXPECT_FALSE(copyOpaqueToSoftwareTarget(g, picture, {0, 0, 40, 30}, 0));
        }
        EXPECT_EQ(differingPixels(target, before), 0);
    }
}
/** A page under the editor: the parent paints what an opaque editor must hide completely. */
struct Page : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        g.setGradientFill(
            juce::ColourGradient(juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 200.0f, 150.0f, false));
        g.fillAll();
    }
};

// The framework leaves the area of an opaque child out of its parent's painting. The image starts
// transparent, so any pixel such a child fails to cover stays visibly different from one with the
// page beneath.
juce::Image drawPage(Page& page)
{
    juce::Image image(juce::Image::ARGB, page.getWidth(), page.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    page.paintEntireComponent(g, true);
    return image;
}

TEST(CurveEditorOpacity, OpaqueOnlyWhileItsBackgroundHidesAllBeneath)
{
    const std::pair<const char*, juce::Colour> backgrounds[] = {
        {"opaque", juce::Colour(0xff203040)},
        {"translucent", juce::Colour(0x80203040)},
    };
    for (auto const& [name, background] : backgrounds)
    {
        SCOPED_TRACE(name);
        // Declared before the editor, so the editor is destroyed first and detaches itself from a
        // page that still exists.
        Page page;
        page.setSize(200, 150);
        CurveEditor editor;
        page.addAndMakeVisible(editor);
        editor.setBounds(20, 15, 160, 110);
        editor.setColour(CurveEditor::gridColourId, juce::Colours::grey);
        editor.xGridPositions = {0.25f, 0.5f, 0.75f};
        editor.yGridPositions = {0.5f};
        juce::Array<float> values{0.2f, 0.7f, 0.4f, 0.9f};
        editor.setCurve(1, Curve(values, juce::Colours::white, juce::Colour(0x4000ff00), 1.0f));
        CurveEditor::Handle handle;
        handle.x = 0.4f;
        handle.y = 0.6f;
        handle.size = 9.0f;
        handle.colour = juce::Colours::yellow;
        handle.guideLines = CurveEditor::verticalGuide;
        editor.handles[1] = handle;
        // Opacity is checked straight after this call with no painting in between, so the editor
        // has to follow the colour change itself.
        editor.setColour(CurveEditor::backgroundColourId, background);
        EXPECT_EQ(editor.isOpaque(), background.isOpaque());
        // Drawn as it is, and with the page painted beneath the editor all the same.
        const auto drawn = drawPage(page);
        // Forces the page to be painted under the editor. With the opaque background the picture
        // must not change; with the translucent one the flag is already false and the same drawing
        // is repeated.
        editor.setOpaque(false);
        EXPECT_EQ(differingPixels(drawn, drawPage(page)), 0);
    }
}
} // namespace
} // namespace softwareTargetTest
