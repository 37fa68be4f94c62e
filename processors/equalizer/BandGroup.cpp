/*
 * Shows an equalizer's bands as a row of markers sorted by frequency and lets clicks and wheel
 * steps change the active band. The bands live in the editor; this component keeps a slot order
 * derived from them, which paint rebuilds and which hit handling and findBand then read. Clicks
 * and wheel steps end in selectBand, which updates the editor and then calls onBandSelected. The
 * editor's notifications just request a repaint, and the new order comes with it.
 */
#include "processors/equalizer/BandGroup.h"

#include "gui/graphs/SoftwareTarget.h"

#include <algorithm>
#include <limits>

namespace velmor::audio
{
namespace
{
const juce::Colour markerColour{0xff40444d};
}

// Unregisters through the stored pointer, so the editor must outlive this component or be detached
// with setEditor(nullptr) before it goes.
BandGroup::~BandGroup()
{
    setEditor(nullptr);
}

void BandGroup::setEditor(EqualizerCurveEditor* editor)
{
    if (m_editor != nullptr)
        m_editor->removeListener(this);
    m_editor = editor;
    if (m_editor != nullptr)
        m_editor->addListener(this);
    // With no editor, refreshOrder returns at once and this plain order, slot i showing band i, is
    // what remains.
    for (int i = 0; i < numSlots; ++i)
        m_order[static_cast<size_t>(i)] = {i, 0.0f};
    refreshOrder();
    repaint();
}

void BandGroup::refreshOrder()
{
    if (m_editor == nullptr)
        return;
    for (int i = 0; i < numSlots; ++i)
    {
        // A band without an entry keeps key 0 and sorts first, a disabled one sorts last. If band
        // 0 is at 1000 Hz, band 1 disabled, band 2 at 100 Hz and the rest have no entry, the slots
        // show 3 to 11, then 2, 0, 1.
        const auto found = m_editor->bands.find(i);
        float key = 0.0f;
        if (found != m_editor->bands.end())
            key = found->second.type == EqualizerCurveEditor::disabled ? std::numeric_limits<float>::max()
                                                                       : found->second.frequency;
        m_order[static_cast<size_t>(i)] = {i, key};
    }
    // Stable, so that equal keys keep the band order and slots do not swap between paints.
    std::stable_sort(m_order.begin(), m_order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
}

int BandGroup::findBand(int band, bool next)
{
    if (m_editor == nullptr)
        return -1;
    int p = -1;
    for (int i = 0; i < numSlots; ++i)
        if (m_order[static_cast<size_t>(i)].first == band)
        {
            p = i;
            break;
        }
    // The walk ends at the starting slot at the latest: it gives that band again if the others are
    // disabled, or -1 if it is disabled too.
    const int stop = p < 0 ? 0 : p;
    for (;;)
    {
        // Wraps at both ends: next from slot 11 gives 12 % 12 = 0, previous from slot 0 gives 11 %
        // 12 = 11.
        p = next ? (p + 1) % numSlots : (numSlots + p - 1) % numSlots;
        const int candidate = m_order[static_cast<size_t>(p)].first;
        const auto found = m_editor->bands.find(candidate);
        if (found == m_editor->bands.end())
            return candidate;
        const bool isDisabled = found->second.type == EqualizerCurveEditor::disabled;
        if (isDisabled && p != stop)
            continue;
        return isDisabled ? -1 : candidate;
    }
}

void BandGroup::selectBand(int band)
{
    if (m_editor == nullptr || band == m_editor->activeBand)
        return;
    // The old selection is cleared before activeBand changes. The field is set directly, so the
    // handles, curves and text need these explicit updates; the callback comes last and finds the
    // editor up to date.
    m_editor->unSelectHandles();
    m_editor->activeBand = band;
    m_editor->updateHandles();
    m_editor->updateCurves();
    m_editor->updateCursorText();
    m_editor->repaint();
    repaintMarkers();
    if (onBandSelected)
        onBandSelected(band);
}

int BandGroup::hitSlot(juce::Point<int> position) const
{
    const auto point = position.toFloat();
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& r = m_rectangles[static_cast<size_t>(i)];
        // Right and bottom edges are excluded, so the one-pixel gap between two slots belongs to
        // neither and gives -1.
        if (point.x >= r.getX() && point.y >= r.getY() && point.x < r.getRight() && point.y < r.getBottom())
            return i;
    }
    return -1;
}

void BandGroup::repaintMarkers()
{
    const int h = std::min(getHeight(), static_cast<int>(stripHeight));
    if (getWidth() > 0 && h > 0)
        repaint(0, 0, getWidth(), h);
}

void BandGroup::mouseMove(const juce::MouseEvent& e)
{
    const int slot = hitSlot(e.getPosition());
    if (slot != m_hoveredSlot)
    {
        m_hoveredSlot = slot;
        repaintMarkers();
    }
}

void BandGroup::mouseDown(const juce::MouseEvent&)
{
    // paint reads the button state itself, so a press needs just a repaint; the band changes on
    // release.
    repaintMarkers();
}

void BandGroup::mouseUp(const juce::MouseEvent& e)
{
    const int slot = hitSlot(e.getPosition());
    if (m_editor == nullptr || slot < 0)
        return;
    selectBand(getBandInSlot(slot));
}

void BandGroup::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!(stripHeight > e.position.y) || m_editor == nullptr)
        return;
    const auto now = static_cast<int64_t>(juce::Time::currentTimeMillis());
    // Smooth scrolling sends many small events, so it is held to one step per 300 ms: after a step
    // at 0 ms, an event at 300 ms is dropped and one at 301 ms counts. Dropped events leave
    // m_lastWheelTime alone and so do not extend the wait. Other wheels step on each event.
    if (wheel.isSmooth && (now - m_lastWheelTime <= 300 || wheel.isInertial || std::abs(wheel.deltaY) <= 0.01f))
        return;
    const bool next = wheel.deltaY > 0.0f || (wheel.deltaY < 0.0f && wheel.isReversed);
    const int band = findBand(m_editor->activeBand, next);
    if (band != m_editor->activeBand)
        selectBand(band);
    repaintMarkers();
    m_lastWheelTime = now;
}

void BandGroup::resized()
{
    // Leaves 24 pixels free on the right: at width 444 a slot takes 420 / 12 = 35 pixels, 34 of
    // them filled, and the last one ends at 419.
    const float width = (static_cast<float>(getWidth()) - 24.0f) / numSlots;
    for (int i = 0; i < numSlots; ++i)
        m_rectangles[static_cast<size_t>(i)] = {static_cast<float>(i) * width, 0.0f, width - 1.0f, 24.0f};
}

void BandGroup::paint(juce::Graphics& g)
{
    if (m_editor == nullptr)
        return;
    refreshOrder();
    const bool pressed = isMouseButtonDown();
    for (int i = 0; i < numSlots; ++i)
    {
        const int band = getBandInSlot(i);
        const auto found = m_editor->bands.find(band);
        auto background = markerColour.withAlpha(juce::uint8(0x80));
        if (band == m_editor->activeBand)
            background = markerColour;
        else if (i == m_hoveredSlot && pressed)
            background = markerColour.withAlpha(juce::uint8(0xbf));
        // Disabled bands sort last, so skipping them leaves no hole in the row.
        if (found != m_editor->bands.end() && found->second.type == EqualizerCurveEditor::disabled)
            continue;
        const auto& r = m_rectangles[static_cast<size_t>(i)];
        g.setColour(background);
        g.fillRoundedRectangle(r, 5.0f);
        auto icon = found != m_editor->bands.end() ? found->second.colour : juce::Colour(0xff000000);
        if (i == m_hoveredSlot)
        {
            // Moves a colour channel a third of the way to white: 0 becomes about 85, and 255
            // stays.
            const auto lighten = [](juce::uint8 c) { return juce::uint8(255 - (255 - c) * 0.6666667f); };
            icon = juce::Colour(lighten(icon.getRed()), lighten(icon.getGreen()), lighten(icon.getBlue()),
                                icon.getAlpha());
        }
        const auto handle = m_editor->handles.find(band);
        const auto path =
            handle != m_editor->handles.end() ? handle->second.getPath() : CurveEditor::Handle().getPath();
        g.setColour(icon);
        // The slot's centre is at 12, and 12 - 1.5 = 10.5 is the middle of the 21 rows that the
        // shade, drawn later, leaves visible.
        g.fillPath(path, juce::AffineTransform::scale(12.0f).translated(r.getCentreX(), r.getCentreY() - 1.5f));
    }
    const auto top = static_cast<int>(stripHeight);
    const auto shaded = getLocalBounds().withTrimmedTop(top);
    if (shaded.isEmpty())
        return;
    // Drawn where it shows, rows above it included, so that the gradient rounds as it did there.
    if (!m_shade.isValid() || m_shade.getBounds() != getLocalBounds())
    {
        // The image is not cleared and its rows above stripHeight are never filled, so only the
        // shaded area may be drawn from it.
        m_shade = juce::Image(juce::Image::RGB, getWidth(), getHeight(), false, juce::SoftwareImageType());
        juce::Graphics sg(m_shade);
        const float height = static_cast<float>(getHeight());
        sg.setGradientFill(juce::ColourGradient(markerColour, 0.0f, 24.0f, markerColour.withMultipliedBrightness(0.85f),
                                                0.0f, height, false));
        sg.fillRect(0.0f, stripHeight, static_cast<float>(getWidth()), height - stripHeight);
    }
    drawOpaquePicture(g, m_shade, shaded, top);
}

void BandGroup::bandDefinitionChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::BandDefinition&)
{
    repaintMarkers();
}

void BandGroup::resetBand(EqualizerCurveEditor*, int)
{
    repaintMarkers();
}

void BandGroup::activeBandChanged(EqualizerCurveEditor*, int)
{
    repaintMarkers();
}

void BandGroup::newBandRequest(EqualizerCurveEditor*, float, float)
{
    repaintMarkers();
}

void BandGroup::bandModeChanged(EqualizerCurveEditor*, bool, bool)
{
    repaintMarkers();
}
} // namespace velmor::audio
