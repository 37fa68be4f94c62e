// The waveform host: its painted layers, and an overlay on it driven through the window's peer.

#include "editor/overlays/WaveformOverlayHost.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"

#include <gtest/gtest.h>

namespace
{
using velmor::WaveformOverlayHost;
using zelvane::test::coloursNear;

const juce::Colour background(0xff232429);

// Gives the colour expected where a translucent layer lies on an opaque one.
juce::Colour over(juce::Colour base, juce::Colour top)
{
    return base.overlaidWith(top);
}

TEST(WaveformOverlayHost, WithoutASourceDrawsBackgroundShadowAndOutline)
{
    WaveformOverlayHost host(nullptr, {0, 0});
    host.setBounds(0, 0, 200, 100);
    const auto image = zelvane::test::snapshot(host);
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 50), background, 0));
    // The shadow is translucent, so the expected colour is blended first, and a difference of 2 is
    // allowed for rounding.
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 1),
                            over(background, juce::Colour(0x32000000).withMultipliedAlpha(5.0f / 6.0f)), 2))
        << "the dark theme's shadow along the top";
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 25), background, 0)) << "no centre lines without a source";
    EXPECT_TRUE(coloursNear(image.getPixelAt(100, 99), juce::Colours::white.withBrightness(0.3f), 0));
}

TEST(WaveformOverlayHost, ASourceOfNoLengthShowsOnlyTheCentreLinesOfItsChannels)
{
    auto clip = zelvane::test::makeSilentClip(0, 2);
    WaveformOverlayHost host(clip, {0, 0});
    host.setBounds(0, 0, 200, 100);
    const auto image = zelvane::test::snapshot(host);
    // The cast picks the overload that takes alpha as 0 .. 255, where 0x33 is one fifth. The other
    // one takes a float from 0 to 1.
    const auto line = over(background, juce::Colours::white.withAlpha(juce::uint8(0x33)));
    // Two channels share the height of 100, so their centres are at 25 and 75. The rows on either
    // side must be plain background, which makes each line one pixel thick.
    for (const int y : {25, 75})
    {
        EXPECT_TRUE(coloursNear(image.getPixelAt(100, y), line, 1)) << y;
        EXPECT_TRUE(coloursNear(image.getPixelAt(100, y + 1), background, 0)) << y;
        EXPECT_TRUE(coloursNear(image.getPixelAt(100, y - 1), background, 0)) << y;
    }
}

TEST(WaveformOverlayHost, CarriesAnAnchorOverlayThatMovesAnchorsAsUndoSteps)
{
    auto clip = zelvane::test::makeClip(1, 48000.0, 48000, zelvane::test::sine(440.0, 48000.0));
    // At 100 samples per pixel, sample 24000 is at x 240, where the mouse presses below.
    clip->appendAnchor(std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, 24000));
    WaveformOverlayHost host(clip, {0, 48000});
    velmor::AnchorOverlay overlay(&host, clip.get(), clip.get());
    overlay.setViewRange({0, 48000});
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 480, 60); // 100 samples per pixel
    {
        zelvane::test::OnScreen onScreen(host);
        zelvane::test::moveMouseTo(host, {240, 40});
        // The button flags alone tell the steps apart: newly set is the press, still set is the
        // drag, and empty is the release.
        zelvane::test::sendMouse(host, {240, 40}, juce::ModifierKeys::leftButtonModifier);
        zelvane::test::sendMouse(host, {300, 40}, juce::ModifierKeys::leftButtonModifier);
        zelvane::test::sendMouse(host, {300, 40}, {});
    }
    // The drag of 60 pixels adds 6000 samples, from 24000 to 30000.
    EXPECT_EQ(clip->getAnchorList().front()->m_position, 30000);
    // The whole gesture is a single undo step, and adding the anchor beforehand left none.
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Moved Track split"}));

    const auto image = zelvane::test::snapshot(host);
    EXPECT_TRUE(coloursNear(image.getPixelAt(300, 40), juce::Colour(0xff2e8b57), 0));
    // Leaves out one pixel on each side, where the outline is, and counts colours near the given
    // one.
    EXPECT_GT(zelvane::test::countPixels(image, {1, 1, 478, 58}, juce::Colour(0xffffde6f), 40), 1000);
    // The overlay is destroyed before the host, so it is taken out first.
    host.removeOverlay(&overlay);
}
} // namespace
