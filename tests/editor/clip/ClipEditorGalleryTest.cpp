// The ClipEditor in the gallery: a stereo clip rendered off the message thread into its channel
// bands, with a selection on the left channel only, the cursor and track splits of the anchor
// overlay; the whole clip and a zoomed view. PNG files in the gallery folder.

#include "editor/clip/ClipEditor.h"

#include "editor/overlays/AnchorOverlay.h"
#include "model/content/Anchor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace clipEditorGalleryTest
{
namespace
{
using namespace zelvane::test;

// Renders one synthetic clip in a ClipEditor, writes the whole and the zoomed picture as PNG, and
// checks them by counting waveform-coloured pixels and probing single ones. The editor renders on
// another thread, so each snapshot first waits for a finished render. The helper returns false
// when the file cannot be opened or the picture cannot be written, which fails the test.
bool writePng(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST(ClipEditorGallery, ClipViewWholeAndZoomed)
{
    TemporaryFolderScope folder;
    const juce::File gallery(ZELVANE_GALLERY_DIR);
    ASSERT_TRUE(gallery.createDirectory());
    constexpr double rate = 48000.0;
    auto clip = makeClip(2, rate, 480000,
                         [](long long i, int c)
                         {
                             const double t = double(i) / rate;
                             // Falls from 1 to about 0.14 within each half second, so the left
                             // channel's peak runs from 0.7 * 0.75 = 0.525 down to about 0.16.
                             const double beat = std::exp(-4.0 * std::fmod(t, 0.5));
                             return float((0.15 + 0.6 * beat) * (0.7 + 0.3 * c) * std::sin(2.0 * pi * 110.0 * t + c));
                         });
    for (const double at : {0.0, 2.5, 6.0})
    {
        auto split = std::make_shared<velmor::Anchor>(velmor::AnchorType::trackSplit, (long long)(at * rate));
        split->setProperty(velmor::Anchor::nameProperty, std::string("Track"), false);
        clip->appendAnchor(split);
    }

    velmor::ClipEditor editor(nullptr);
    editor.setBounds(0, 0, 802, 202);
    editor.setAudioClip(clip);
    ASSERT_TRUE(pumpUntil([&] { return editor.getRenderCount() > 0 && editor.getLength() == 480000; }));
    velmor::Selection selection;
    selection.m_hasTimeRange = true;
    selection.m_timeRange = {(long long)(3.0 * rate), (long long)(4.0 * rate)};
    selection.setProperty(velmor::Selection::channelsProperty, velmor::ChannelSelection{true, false}, false);
    editor.setSelection(selection);
    editor.setCursorPosition((long long)(3.0 * rate), false);

    const auto whole = snapshot(editor);
    EXPECT_TRUE(writePng(whole, gallery.getChildFile("clip-editor-view.png")));
    const auto waveform = editor.findColour(velmor::ClipEditor::waveformColourId);
    const auto top = editor.getChannelRect(0), bottom = editor.getChannelRect(1);
    EXPECT_EQ(bottom.getY(), top.getY() + top.getHeight() + 8);
    EXPECT_GT(countPixels(whole, top, waveform, 60), 2000);
    EXPECT_GT(countPixels(whole, bottom, waveform, 60), 2000);
    // The selection lightens the left channel's band only.
    const int inside = int(editor.pixelOfSample((long long)(3.9 * rate)));
    const auto background = editor.findColour(velmor::BaseEditor::backgroundColourId);
    // 3.9 s lies inside the selection, away from the cursor at 3.0 s and late in a beat, where the
    // wave is too low to reach this row near the band's top.
    EXPECT_NE(whole.getPixelAt(inside, top.getY() + 2), background);
    EXPECT_TRUE(coloursNear(whole.getPixelAt(inside, bottom.getY() + 2), background, 2));

    // About 4800 samples over 800 pixels, 6 per pixel, with the split at 2.5 s in the middle.
    editor.setViewRange({(long long)(2.45 * rate), (long long)(2.55 * rate)});
    const int renders = editor.getRenderCount();
    ASSERT_TRUE(pumpUntil([&] { return editor.getRenderCount() > renders; }));
    const auto zoomed = snapshot(editor);
    EXPECT_TRUE(writePng(zoomed, gallery.getChildFile("clip-editor-view-zoomed.png")));
    // A 110 Hz period now spans about 73 pixels, while the whole view put 600 samples, more than a
    // period, into each column. The wave fills far less of the band, so the threshold is lower.
    EXPECT_GT(countPixels(zoomed, top, waveform, 60), 300);
}
} // namespace
} // namespace clipEditorGalleryTest
