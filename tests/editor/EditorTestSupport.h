/*
 * Supplies silent clips and a small concrete BaseEditor whose view, gestures and painting a test
 * can drive and check. The clip provides the content length, the audio format and the anchors, and
 * the same clip feeds the AnchorOverlay. A press stores a fixed sample in m_anchor, and later
 * drags rebuild the selection between that sample and the one under the pointer. The gesture hooks
 * also write to calls, so a test can check their order as well as their effect. View changes are
 * passed on to the overlay, which keeps both on the same mapping.
 */
#pragma once

// A minimal editor over an audio clip for the tests of the time-axis base and its overlays: a
// left press starts a time selection from the snapped sample under it, drags extend it; the clip's
// anchors lie in an anchor overlay on top.

#include "core/graphics/BitmapImage.h"
#include "dsp/signal/AudioFormat.h"
#include "editor/base/BaseEditor.h"
#include "editor/overlays/AnchorOverlay.h"
#include "model/clip/AudioClip.h"
#include "model/content/EmptyAudioSource.h"
#include "model/visualizers/WaveformVisualizer.h"
#include "tests/model/clip/ClipTestSupport.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::test
{
/** A clip of silence of any length: no audio data behind it. */
inline std::shared_ptr<velmor::audio::AudioClip> makeSilentClip(long long length, int channels = 2,
                                                                double rate = 48000.0)
{
    using namespace velmor::audio;
    auto clip = std::make_shared<AudioClip>();
    const auto format = makeFormat(channels, rate);
    clip->setFormat(format);
    // A length of 0 leaves the clip with its format but no segment, which the empty-content test
    // relies on.
    if (length > 0)
    {
        // The channels share this one source; each gets a segment over samples 0 to length that
        // reads its own channel c.
        auto source = std::make_shared<EmptyAudioSource>(length, format);
        for (int c = 0; c < channels; ++c)
            clip->insertSegment(clip->getSingleChannelSelection(c), 0, AudioSegment({0, length}, c, source), false);
    }
    return clip;
}

class TestClipEditor : public velmor::BaseEditor
{
public:
    explicit TestClipEditor(std::shared_ptr<velmor::audio::AudioClip> clip, velmor::audio::AudioIO* engine = nullptr)
        : BaseEditor(engine), m_clip(std::move(clip)), m_overlay(this, m_clip.get(), m_clip.get())
    {
        // The length has to be set before the view, because a proposed view is limited to the
        // content.
        length = m_clip->getLength();
        addOverlay(&m_overlay);
        setViewRange({0, length});
    }

    // Members are destroyed before the base, so the overlay is taken off the base while it still
    // exists.
    ~TestClipEditor() override { removeOverlay(&m_overlay); }

    /** The view inside a one-pixel frame; the overlays cover the view, so that they map
        samples to the same pixels as the editor. */
    void resized() override
    {
        // A width of 1002 gives a view of 1000 pixels that starts at x = 1, hence the round
        // samples per pixel in the tests.
        viewRectangle = getLocalBounds().reduced(1);
        setOverlayBounds(viewRectangle);
    }

    /** The view follows the overlay, as the clip editor's does. */
    void timeRangeChanged(const Range& oldRange, const Range& newRange) override
    {
        BaseEditor::timeRangeChanged(oldRange, newRange);
        m_overlay.setViewRange(newRange);
    }

    // The test picks the gesture through setProbe; the point and the modifiers play no part.
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return m_probe; }
    void onBeginSelection(const juce::Point<int>& point, const juce::ModifierKeys&) override
    {
        calls.push_back("begin");
        // The snapped sample stays the fixed end of the selection until the next press.
        m_anchor = snapPosition(sampleAtPixel(point.x), 0);
        velmor::Selection s;
        s.m_hasTimeRange = true;
        s.m_timeRange = {m_anchor, m_anchor};
        setSelection(s);
        setCursorPosition(m_anchor, false);
    }
    void onUpdateSelection(const juce::Point<int>& point, const juce::ModifierKeys&) override
    {
        calls.push_back("update");
        // A drag can leave the view or the content, so the sample is limited to 0..length before
        // it is snapped.
        const long long p = snapPosition(std::clamp<int64_t>(sampleAtPixel(point.x), 0, length), 0);
        velmor::Selection s = getSelection();
        // Ordering the two ends keeps start <= end when the drag goes left of the press.
        s.m_timeRange = {std::min(m_anchor, p), std::max(m_anchor, p)};
        setSelection(s);
    }
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override { calls.push_back("end"); }
    void onDragDropEdit(const velmor::Selection&, int64_t target, const juce::ModifierKeys&) override
    {
        calls.push_back("drop " + std::to_string(target));
    }
    void storeViewToHistory(Range) override { ++viewHistoryCalls; }
    juce::Image getOverviewVisualization(int, int) override { return {}; }
    velmor::AnchorSupport* getAnchorSupport() override { return m_clip.get(); }
    velmor::ChangeManager* getChangeManager() override { return m_clip.get(); }
    std::shared_ptr<velmor::audio::BaseAudioReader>
    createAudioPlaybackReader(PlaybackMode, std::shared_ptr<velmor::audio::BaseAudioProcessor>, bool, int64_t) override
    {
        return m_clip->createAudioReader(0);
    }
    velmor::audio::AudioFormat getAudioFormat() override { return m_clip->getAudioFormat(); }

    /** Band background, the waveform, the selection, the cursor, the overlays, the frame. */
    void paint(juce::Graphics& g) override
    {
        const auto r = viewRectangle;
        g.fillAll(findColour(alternateBackgroundColourId));
        g.setColour(findColour(backgroundColourId));
        g.fillRect(r);
        paintWaveform(g, r);
        const auto& t = getSelection().m_timeRange;
        if (getSelection().m_hasTimeRange && t.end > t.start)
        {
            const auto x0 = int(pixelOfSample(t.start)), x1 = int(pixelOfSample(t.end));
            g.setColour(findColour(selectionColourId));
            // At least one pixel is drawn for a very short selection, and the part outside the
            // view is cut off.
            g.fillRect(juce::Rectangle<int>(x0, r.getY(), std::max(1, x1 - x0), r.getHeight()).getIntersection(r));
        }
        g.setColour(findColour(cursorColourId));
        g.fillRect(juce::Rectangle<int>(int(pixelOfSample(getCursorPosition())), r.getY(), 1, r.getHeight()));
        paintOverlays(g);
        g.setColour(findColour(outlineColourId));
        g.drawRect(getLocalBounds());
    }

    velmor::AnchorOverlay& overlay() { return m_overlay; }
    velmor::audio::AudioClip& clip() { return *m_clip; }
    void setProbe(int state) { m_probe = state; }
    void setLength(int64_t newLength) { length = newLength; }

    std::vector<std::string> calls;
    int viewHistoryCalls = 0;

private:
    void paintWaveform(juce::Graphics& g, juce::Rectangle<int> r)
    {
        const int channels = m_clip->getNumOfChannels();
        // No channels would divide by zero below, and an empty rectangle or view leaves nothing to
        // draw.
        if (channels < 1 || r.isEmpty() || viewRange.end <= viewRange.start)
            return;
        velmor::graphics::BitmapImage bitmap(r.getWidth(), r.getHeight(),
                                             velmor::graphics::BitmapFormat::PremultipliedArgb32);
        velmor::audio::WaveformVisualizer visualizer;
        visualizer.setSourceContent(m_clip);
        // The channels split the height evenly in whole pixels: 180 rows for two channels give 90
        // each.
        std::vector<int> heights(size_t(channels), r.getHeight() / channels);
        visualizer.updateVisualization(&bitmap, {viewRange.start, viewRange.end}, heights);
        juce::Image image(juce::Image::ARGB, r.getWidth(), r.getHeight(), true);
        {
            // The inner scope ends the pixel access before the image is drawn.
            juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
            const auto* source = static_cast<const unsigned char*>(bitmap.createBitmapDataPointer());
            // Rows are copied one by one, since the source is packed at four bytes per pixel while
            // the image may pad its lines.
            for (int y = 0; y < r.getHeight(); ++y)
                std::memcpy(pixels.getLinePointer(y), source + size_t(y) * size_t(r.getWidth()) * 4,
                            size_t(r.getWidth()) * 4);
            bitmap.releaseBitmapDataPointer();
        }
        g.setColour(juce::Colour(0xffffde6f));
        // The last argument makes the image's alpha a mask for the current colour, so the colours
        // in the bitmap itself do not show.
        g.drawImageAt(image, r.getX(), r.getY(), true);
    }

    std::shared_ptr<velmor::audio::AudioClip> m_clip;
    // Declared after m_clip because its constructor arguments come from that pointer.
    velmor::AnchorOverlay m_overlay;
    int m_probe = UIStateSelection;
    long long m_anchor = 0;
};
} // namespace zelvane::test
