/*
 * Draws a media source's waveform over a view range and passes the component's mouse events, size
 * and cursor queries on to the overlays above it. Painting runs from the bottom up: background,
 * waveform, edge shadow, centre lines, overlays, outline. The waveform is first rendered into an
 * alpha mask at display resolution, then filled with the waveform colour while being scaled back
 * to the component's size. A press picks the overlay that the following drag and release reach.
 */
#include "editor/overlays/WaveformOverlayHost.h"

#include "core/graphics/BitmapImage.h"
#include "dsp/processor/BaseMediaSource.h"
#include "gui/themes/BaseTheme.h"
#include "model/visualizers/WaveformVisualizer.h"

#include <cstring>
#include <vector>

using velmor::ui::BaseTheme;

namespace velmor
{
WaveformOverlayHost::WaveformOverlayHost(std::shared_ptr<editing::BaseMediaSource> source, const Range& timeRange)
    : m_source(std::move(source))
{
    setViewRange(timeRange);
    // Defaults apply only to colours that neither this component nor its look and feel specifies,
    // so a theme's colours win.
    const std::pair<int, juce::Colour> defaults[] = {{backgroundColourId, juce::Colour(0xff232429)},
                                                     {outlineColourId, juce::Colours::white.withBrightness(0.3f)},
                                                     {waveformColourId, juce::Colour(0xffffde6f)}};
    for (const auto& [id, colour] : defaults)
        if (!isColourSpecified(id) && !getLookAndFeel().isColourSpecified(id))
            setColour(id, colour);
}

juce::Image WaveformOverlayHost::renderWaveform(int width, int height) const
{
    // An empty source gives a cleared mask, which paints nothing.
    if (m_source->getLength() <= 0)
        return juce::Image(juce::Image::SingleChannel, width, height, true);
    graphics::BitmapImage bitmap(width, height, graphics::BitmapFormat::Alpha8);
    audio::WaveformVisualizer visualizer;
    visualizer.setSourceContent(m_source);
    const int channels = m_source->getAudioFormat().getNumChannels();
    // The division needs at least one channel, which paint() checks first. It rounds down: 101
    // rows for two channels give 50 each.
    visualizer.updateVisualization(&bitmap, {viewRange.start, viewRange.end},
                                   std::vector<int>(size_t(channels), height / channels));
    // Left uncleared because the loop below writes every pixel.
    juce::Image image(juce::Image::SingleChannel, width, height, false);
    {
        juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        const auto* source = bitmap.createBitmapDataPointer();
        // The source rows are packed at width bytes each, while the image's rows may be padded,
        // hence getPixelPointer.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                *pixels.getPixelPointer(x, y) = source[size_t(y) * size_t(width) + size_t(x)];
        bitmap.releaseBitmapDataPointer();
    }
    return image;
}

void WaveformOverlayHost::paint(juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.fillAll(findColour(backgroundColourId));
    // A null source counts as zero channels, which skips the waveform and the centre lines.
    const int channels = m_source != nullptr ? m_source->getAudioFormat().getNumChannels() : 0;
    if (channels > 0)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const double scale = display != nullptr ? display->scale : 1.0;
        const int w = int(width * scale), h = int(height * scale);
        // Truncation can leave zero pixels, and fit below divides by both sizes.
        if (w > 0 && h > 0)
        {
            const auto image = renderWaveform(w, h);
            g.setColour(findColour(waveformColourId));
            // The larger ratio covers the whole area despite truncation: 101 x 51 at scale 1.5
            // renders 151 x 76, fit is 51/76, and the excess width of about 0.3 is split between
            // both sides.
            const float fit = std::max(float(width) / float(w), float(height) / float(h));
            g.drawImageTransformed(
                image,
                juce::AffineTransform::scale(fit).translated((width - w * fit) * 0.5f, (height - h * fit) * 0.5f),
                true);
        }
    }
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
    {
        const auto shadow = theme->getShadowColour();
        if (shadow.getAlpha() > 0)
        {
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 6.0f, false));
            g.fillRect(0, 0, width, 6);
            g.setGradientFill(
                juce::ColourGradient(shadow, 0.0f, 0.0f, juce::Colours::transparentBlack, 6.0f, 0.0f, false));
            g.fillRect(0, 0, 6, height);
        }
    }
    if (channels > 0)
    {
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x33)));
        // Each line sits in the middle of its channel's band: at height 100, two channels give y =
        // 25 and 75.
        for (int i = 0; i < channels; ++i)
            g.fillRect(0, juce::roundToInt(float(height) * (float(i) + 0.5f) / float(channels)), width, 1);
    }
    paintOverlays(g);
    g.setColour(findColour(outlineColourId));
    g.drawRect(juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)), 1.0f);
}

void WaveformOverlayHost::resized()
{
    setOverlayBounds(getLocalBounds());
}

void WaveformOverlayHost::mouseMove(const juce::MouseEvent& event)
{
    overlayMouseMove(event);
}

void WaveformOverlayHost::mouseDown(const juce::MouseEvent& event)
{
    overlayMouseDown(event);
}

void WaveformOverlayHost::mouseDrag(const juce::MouseEvent& event)
{
    overlayMouseDrag(event);
}

void WaveformOverlayHost::mouseUp(const juce::MouseEvent& event)
{
    overlayMouseUp(event);
}

void WaveformOverlayHost::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (overlayMouseDoubleClick(event))
        repaint();
}

juce::MouseCursor WaveformOverlayHost::getMouseCursor()
{
    juce::MouseCursor cursor = juce::MouseCursor::NormalCursor;
    // The mouse position is in screen coordinates; the null source component makes getLocalPoint
    // convert from those.
    findOverlayCursor(getLocalPoint(nullptr, juce::Desktop::getMousePosition()), cursor);
    return cursor;
}
} // namespace velmor
