/*
 * Draws a stereo scope and a correlation bar from the same audio blocks. Each block is plotted as
 * single points into a mask image, which is then painted in the trace colour over a display image
 * whose older content has just been dimmed, so history lives only in the display image. The same
 * block then feeds the measurement behind the bar. Resizing creates both images anew, and painting
 * only copies the finished display image and draws the bar.
 */
#include "analyzers/CorrelationMeter.h"

#include "core/localization/Translator.h"
#include "gui/graphs/Axis.h"
#include "gui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

using velmor::audio::Axis;
using velmor::ui::BaseTheme;

namespace velmor::analyzers
{

using velmor::audio::Signal32;

namespace
{
// Keeps the given number of sixths of each channel's distance from white: 6 leaves the colour
// unchanged and 0 gives white. With 5, a channel of 30 becomes 255 - 225 * 5 / 6 = 68.
juce::Colour towardsWhite(juce::Colour c, int sixths)
{
    const auto channel = [&](juce::uint8 v) { return static_cast<juce::uint8>(255 - (255 - v) * sixths / 6); };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue()), c.getAlpha());
}
} // namespace

CorrelationMeter::CorrelationMeter() : m_scale(std::make_unique<Axis>())
{
    m_name = "Correlation Meter";
    setName(juce::String(velmor::localization::translate("Correlation Meter")));
    m_background = findColour(BaseTheme::displayBackgroundColourId);
    m_lines = towardsWhite(m_background, 5);
    m_trace = findColour(BaseTheme::levelHighColourId);
    m_negative = findColour(BaseTheme::levelOverColourId);
    m_positive = findColour(BaseTheme::levelNormalColourId);
    m_scale->setSide(Axis::bottom);
    m_scale->setRange(-1.0, 1.0);
    m_scale->setMargin(15);
    m_scale->setInteractive(false);
    addAndMakeVisible(*m_scale);
}

CorrelationMeter::~CorrelationMeter() = default;

// The alpha of the fill decides how much of the old picture survives: an opaque colour wipes it, a
// translucent one only dims it. The lines are redrawn afterwards, so they do not fade with the
// trace.
void CorrelationMeter::drawAxisLines(juce::Colour fill)
{
    if (!m_displayImage.isValid())
        return;
    juce::Graphics g(m_displayImage);
    const float w = static_cast<float>(m_displayImage.getWidth());
    const float h = static_cast<float>(m_displayImage.getHeight());
    g.setColour(fill);
    g.fillAll();
    g.setColour(m_lines);
    g.drawLine(w / 2, 0, w / 2, h);
    g.drawLine(0, h / 2, w, h / 2);
    g.drawLine(0, h, w, 0);
    g.drawLine(0, 0, w, h);
}

void CorrelationMeter::reset()
{
    BaseAnalyzer::reset();
    drawAxisLines(m_background.withAlpha(1.0f));
    m_measurement.reset();
    repaint();
}

bool CorrelationMeter::analyze(const Signal32& block, int64_t)
{
    if (block.getNumChannels() <= 0)
        return m_silentSamples.load() < static_cast<int>(m_format.getSampleRate());
    if (m_pointImage.isValid())
    {
        m_pointImage.clear(m_pointImage.getBounds());
        const float s = audio::CorrelationMeasurement::scopeScale(block);
        const float* left = block.getReadPointer(0);
        // A mono block uses its one channel for both sides, which puts every point on the vertical
        // centre line.
        const float* right = block.getReadPointer(block.getNumChannels() > 1 ? 1 : 0);
        const int w = m_pointImage.getWidth(), h = m_pointImage.getHeight();
        {
            juce::Image::BitmapData pixels(m_pointImage, juce::Image::BitmapData::writeOnly);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                // Silence lands in the centre. With s = 2, left = 0.5 and right = -0.5 give x = 0
                // and y = 0.5, the left edge, while 0.25 on both sides gives x = 0.5 and y = 0.25,
                // above the centre.
                const float x = (right[i] - left[i]) / s + 0.5f;
                const float y = 0.5f - (left[i] + right[i]) / s;
                // x = 1 rounds to w, one past the last column, so the clamp keeps the write inside
                // the pixel memory.
                const int px = std::clamp(static_cast<int>(std::lround(x * w)), 0, w - 1);
                const int py = std::clamp(static_cast<int>(std::lround(y * h)), 0, h - 1);
                *pixels.getPixelPointer(px, py) = 255;
            }
        }
        if (m_displayImage.isValid())
        {
            // 0x26 is 38 of 255, so about 85 percent of the previous picture remains after each
            // block.
            drawAxisLines(m_background.withAlpha(juce::uint8(0x26)));
            juce::Graphics g(m_displayImage);
            g.setColour(m_trace);
            // The last argument makes the image act as a mask for the current colour.
            g.drawImageAt(m_pointImage, 0, 0, true);
        }
    }
    m_measurement.measure(block);
    return m_silentSamples.load() < static_cast<int>(m_format.getSampleRate());
}

void CorrelationMeter::resized()
{
    BaseAnalyzer::resized();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float scopeWidth = std::max(w - 30.0f, 0.0f);
    const float scopeHeight = std::max(std::max(h - 20.0f, 0.0f) - 30.0f, 0.0f);
    m_scopeArea = {15.0f, 15.0f + std::min(h - 20.0f, 0.0f), scopeWidth, scopeHeight};
    m_barArea = {15.0f, h - 28.0f, scopeWidth, 7.0f};
    m_scale->setBounds(0, getHeight() - 20, getWidth(), 20);
    const int iw = static_cast<int>(std::lround(scopeWidth)), ih = static_cast<int>(std::lround(scopeHeight));
    if (iw > 0 && ih > 0)
    {
        m_displayImage = juce::Image(juce::Image::ARGB, iw, ih, true);
        m_pointImage = juce::Image(juce::Image::SingleChannel, iw, ih, true);
        drawAxisLines(m_background.withAlpha(1.0f));
    }
    else
        m_displayImage = juce::Image();
}

void CorrelationMeter::paint(juce::Graphics& g)
{
    g.fillAll(m_background);
    if (m_displayImage.isValid())
        g.drawImageAt(m_displayImage, static_cast<int>(std::lround(m_scopeArea.getX())),
                      static_cast<int>(std::lround(m_scopeArea.getY())));
    g.setColour(m_lines);
    const auto frame = m_barArea.expanded(1.0f);
    g.fillRect(frame.withWidth(std::max(frame.getWidth(), 0.0f)).withHeight(std::max(frame.getHeight(), 0.0f)));
    const float correlation = m_measurement.getCorrelation();
    const float w = m_barArea.getWidth();
    // Signed length from the middle of the bar: with a width of 300, a correlation of -0.5 gives
    // -75, so the fill starts 75 pixels left of the centre and ends there.
    const float b = correlation * w / 2.0f;
    g.setColour(correlation > 0.0f ? m_positive : m_negative);
    g.fillRect(
        juce::Rectangle<float>(m_barArea.getX() + w / 2.0f + std::min(b, 0.0f), m_barArea.getY(), std::abs(b), 7.0f));
}

} // namespace velmor::analyzers
