// The clip editor's base in the gallery: a stereo clip with track splits, a region, a sampler loop
// and a label drawn by the AnchorOverlay (an OverlayComponent) over the waveform, with a
// selection and the cursor; the whole clip and a zoomed view; and the small WaveformOverlayHost
// carrying the same overlay. PNG files in the gallery folder.

#include "editor/overlays/WaveformOverlayHost.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/gui/harness/GuiTestHarness.h"

#include <gtest/gtest.h>

namespace editorGalleryTest
{
namespace
{
using velmor::Anchor;
using velmor::AnchorType;
using zelvane::test::TestClipEditor;

constexpr double rate = 48000.0;

/** A sample position from a count of samples in floating point. */
long long samples(double count)
{
    return static_cast<long long>(count);
}

std::shared_ptr<velmor::audio::AudioClip> galleryClip()
{
    // Ten seconds: a tone whose level swells and fades in beats, a little louder on the right.
    auto clip = zelvane::test::makeClip(
        2, rate, 480000,
        [](long long i, int c)
        {
            const double t = double(i) / rate;
            const double beat = std::exp(-4.0 * std::fmod(t, 0.5));
            const double envelope = (0.15 + 0.6 * beat) * (0.6 + 0.4 * std::sin(t * 0.7));
            return float(envelope * (0.8 + 0.2 * c) * std::sin(2.0 * zelvane::test::pi * 220.0 * t + c));
        });
    const auto add = [&](AnchorType type, double at, double length, const char* name)
    {
        auto a = std::make_shared<Anchor>(type, samples(at * rate), samples(length * rate));
        a->setProperty(Anchor::nameProperty, std::string(name), false);
        clip->appendAnchor(a);
    };
    add(AnchorType::trackSplit, 0.0, 0.0, "Side A");
    add(AnchorType::trackSplit, 2.5, 0.0, "Track 2");
    add(AnchorType::regionMarker, 4.0, 2.0, "Chorus");
    add(AnchorType::label, 7.0, 0.0, "Click");
    add(AnchorType::samplerLoop, 8.0, 1.0, "Loop");
    return clip;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST(EditorGallery, ClipWithAnchorsWholeAndZoomed)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    ASSERT_TRUE(folder.createDirectory());
    TestClipEditor editor(galleryClip());
    editor.setBounds(0, 0, 802, 182); // a view of 800 × 180: 600 samples per pixel
    velmor::Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {samples(3.0 * rate), samples(3.5 * rate)};
    editor.setSelection(selection);
    editor.setCursorPosition(samples(3.0 * rate), false);

    const auto whole = zelvane::test::snapshot(editor);
    EXPECT_TRUE(writePng(whole, folder.getChildFile("clip-editor-anchors.png")));

    // Anchor lines in their colours, at the pixels the editor maps them to (labels start 2 pixels down).
    const struct
    {
        double seconds;
        juce::uint32 colour;
    } lines[] = {{2.5, 0xff2e8b57}, {4.0, 0xff4682b4}, {6.0, 0xff4682b4}, {7.0, 0xffff00ff}, {8.0, 0xffffa500}};
    for (const auto& line : lines)
    {
        const int x = int(editor.pixelOfSample(samples(line.seconds * rate)));
        EXPECT_TRUE(zelvane::test::coloursNear(whole.getPixelAt(x, 170), juce::Colour(line.colour), 0))
            << line.seconds << " s at x " << x;
    }
    // The waveform's colour shows in both channel bands, the region's tint between its lines.
    const auto waveform = juce::Colour(0xffffde6f);
    EXPECT_GT(zelvane::test::countPixels(whole, {1, 1, 800, 90}, waveform, 40), 2000);
    EXPECT_GT(zelvane::test::countPixels(whole, {1, 91, 800, 90}, waveform, 40), 2000);

    editor.setViewRange({samples(3.9 * rate), samples(4.3 * rate)});
    const auto zoomed = zelvane::test::snapshot(editor);
    EXPECT_TRUE(writePng(zoomed, folder.getChildFile("clip-editor-anchors-zoomed.png")));
    const int regionStart = int(editor.pixelOfSample(samples(4.0 * rate)));
    EXPECT_EQ(regionStart, 1 + 200);
    EXPECT_TRUE(zelvane::test::coloursNear(zoomed.getPixelAt(regionStart, 100), juce::Colour(0xff4682b4), 0));
}

TEST(EditorGallery, WaveformOverlayHostWithAnchors)
{
    const juce::File folder(ZELVANE_GALLERY_DIR);
    ASSERT_TRUE(folder.createDirectory());
    auto clip = galleryClip();
    velmor::WaveformOverlayHost host(clip, {0, clip->getLength()});
    velmor::AnchorOverlay overlay(&host, clip.get(), clip.get());
    overlay.setViewRange(host.getViewRange());
    host.addOverlay(&overlay);
    host.setBounds(0, 0, 400, 90);
    const auto image = zelvane::test::snapshot(host);
    EXPECT_TRUE(writePng(image, folder.getChildFile("waveform-overlay-host-anchors.png")));
    EXPECT_TRUE(zelvane::test::coloursNear(image.getPixelAt(100, 60), juce::Colour(0xff2e8b57), 0))
        << "the track split at 2.5 s of 10";
    host.removeOverlay(&overlay);
}
} // namespace
} // namespace editorGalleryTest
