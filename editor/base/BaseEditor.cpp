/*
 * Turns mouse, wheel and timer input into changes to the visible sample range, cursor and
 * selection of a timeline editor, and keeps the cursor in step with the audio engine. A left press
 * fixes a UI state, drags go through positionUpdate to the hook for that state, and the release
 * finishes the gesture and clears the state. The periodic tick follows playback, blinks the cursor
 * and scrolls when a drag leaves the view. Seeking, following and stopping apply while the engine
 * is connected to this editor's own playbackReader, which isEngineSourceOwn decides from the last
 * connection reported by the engine.
 */
#include "editor/base/BaseEditor.h"

#include "dsp/processor/BaseAudioReader.h"
#include "dsp/signal/AudioFormat.h"
#include "model/content/AnchorSupport.h"
#include "model/readers/ScrubAudioReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

using velmor::audio::AudioIO;
using velmor::audio::PlaybackState;

namespace velmor
{
namespace
{
// Halves go away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
int64_t roundHalfAway(double value)
{
    return static_cast<int64_t>(std::llround(value));
}

/** The columns [from, to) over the rectangle's height, as far as they lie inside the clip. */
juce::Rectangle<int> columns(int64_t from, int64_t to, const juce::Rectangle<int>& rectangle,
                             const juce::Rectangle<int>& clip)
{
    // Clamping happens in 64 bits before the narrowing to int, because a cursor far outside a
    // closely zoomed view can have a pixel column beyond the int range. A strip wholly outside the
    // clip collapses to zero width, which callers detect with isEmpty.
    const int64_t left = std::clamp<int64_t>(from, clip.getX(), clip.getRight());
    const int64_t right = std::clamp<int64_t>(to, clip.getX(), clip.getRight());
    return juce::Rectangle<int>(int(left), rectangle.getY(), int(right - left), rectangle.getHeight())
        .getIntersection(clip);
}
} // namespace

BaseEditor::BaseEditor(AudioIO* engine) : audioIO(engine)
{
    setWantsKeyboardFocus(true);
    const std::pair<int, juce::Colour> defaults[] = {
        {backgroundColourId, juce::Colour(0xff16161c)},
        {alternateBackgroundColourId, juce::Colour(0xff26262c)},
        {highlightBackgroundColourId, juce::Colour(0xff36302c)},
        {outlineColourId, juce::Colours::white.withBrightness(0.3f)},
        {selectionColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c))},
        {cursorColourId, juce::Colour(0xffff0000)}};
    // A default is set where neither this component nor its look and feel already defines the
    // colour, so a theme keeps precedence.
    for (const auto& [id, colour] : defaults)
        if (!isColourSpecified(id) && !getLookAndFeel().isColourSpecified(id))
            setColour(id, colour);
    startTimer(25);
    if (audioIO != nullptr)
        audioIO->addListener(this);
}

BaseEditor::~BaseEditor()
{
    // The timer and the listener registration go first, so neither a tick nor a notification
    // caused by the stop and disconnect below reaches an object being destroyed. Playback from
    // another source is left running.
    stopTimer();
    if (audioIO != nullptr)
    {
        audioIO->removeListener(this);
        if (playbackReader != nullptr && isEngineSourceOwn())
        {
            audioIO->stopPlayback();
            audioIO->connectSource(nullptr);
        }
    }
    // The overlays belong to their creators; the host base only forgets them.
}

// ---- the view ----

BaseViewRange::Range BaseEditor::validateTimeRange(const Range& proposed)
{
    // Ranges of 4 samples or fewer grow to 4 around their centre: {10, 12} becomes {9, 13}. An
    // overhanging range is then shifted rather than cut, so its length survives: with length 1000,
    // {900, 1100} becomes {800, 1000} and {-50, 150} becomes {0, 200}. A range longer than the
    // content ends up as {0, length}, which may be shorter than 4 samples.
    Range r = proposed;
    if (r.end - r.start <= 4)
    {
        const int64_t centre = (r.start + r.end) / 2;
        r = {centre - 2, centre + 2};
    }
    if (r.end > length)
        return {std::max<int64_t>(0, r.start + length - r.end), length};
    if (r.start < 0)
        return {0, std::min(length, r.end - r.start)};
    return r;
}

void BaseEditor::timeRangeChanged(const Range&, const Range&)
{
    callListeners([this](Listener& l) { l.viewChanged(this); });
}

// Scales the view length by factor, below 1 to zoom in, and keeps the cursor at the same relative
// place. With view {0, 1000}, cursor 250 and factor 0.5, q is 0.25, left is 125 and the new view
// is {125, 625}. A cursor outside the view takes q = 0.5, so the new range is centred on the
// cursor.
void BaseEditor::zoomTimeAxis(float factor)
{
    const Range view = viewRange;
    const int64_t viewLength = view.end - view.start;
    const int64_t a = cursorPosition;
    // An empty view (empty content) has no position inside it to keep: zoom around its centre.
    const double q =
        (viewLength > 0 && view.start <= a && a <= view.end) ? double(a - view.start) / double(viewLength) : 0.5;
    const int64_t left = roundHalfAway(double(roundHalfAway(double(viewLength) * q)) * double(factor));
    const int64_t newLength = roundHalfAway(double(viewLength) * double(factor));
    setViewRange({a - left, a - left + newLength});
}

void BaseEditor::scrollTimeAxis(int64_t samples)
{
    moveView(samples);
}

void BaseEditor::moveView(int64_t delta)
{
    // Validating before comparing means that a push against either end of the content yields the
    // same start, and the view is not set again.
    const Range r = validateTimeRange({viewRange.start + delta, viewRange.end + delta});
    if (r.start != viewRange.start)
        setViewRange(r);
}

// ---- mouse ----

void BaseEditor::mouseDown(const juce::MouseEvent& event)
{
    // Overlays get each press, drag and release first; one they consume leaves the editor's own
    // gesture state untouched.
    if (overlayMouseDown(event))
        return;
    if (event.mods.isLeftButtonDown())
    {
        const auto position = event.getPosition();
        mouseDownModifiers = event.mods;
        mouseDownPosition = position;
        mouseDownSample = sampleAtPixel(position.x);
        uiState = probeUIState(position, event.mods);
        // Remembered for timerCallback, which scrolls at the edges for a real mouse but not for
        // other pointer types.
        mouseSourceIsMouse = event.source.isMouse();
        switch (uiState)
        {
        case UIStateZoom:
            onBeginZoom(position, event.mods);
            break;
        case UIStateDragDrop:
            // The selection may change during the drag, so the drop in mouseUp works from this
            // snapshot of what was picked up.
            dragDropSelection = selection;
            break;
        case UIStateSelection:
            // The history entry must precede onBeginSelection, or it could record the already
            // altered selection.
            storeSelectionToHistory(selection);
            onBeginSelection(position, event.mods);
            break;
        default:
            break;
        }
        dragThresholdPoint = position;
        dragThresholdPending = true;
        updateMouseCursor();
        repaint();
    }
    lastScreenX = event.getScreenPosition().x;
}

void BaseEditor::mouseDrag(const juce::MouseEvent& event)
{
    if (overlayMouseDrag(event))
        return;
    if (event.mods.isLeftButtonDown())
    {
        positionUpdate(event.getPosition(), event.mods);
        return;
    }
    if (event.mods.isMiddleButtonDown())
    {
        const int screenX = event.getScreenPosition().x;
        // Content follows the pointer: with 48000 samples over 800 pixels, 10 pixels to the right
        // gives -10 * 48000 / 800 = -600, a view 600 samples earlier. Multiplying before the
        // integer division keeps small movements from vanishing.
        if (viewRectangle.getWidth() != 0)
            moveView(int64_t(lastScreenX - screenX) * (viewRange.end - viewRange.start) / viewRectangle.getWidth());
        lastScreenX = screenX;
    }
}

// Reached from mouseDrag and also from timerCallback, which replays the pointer position after an
// automatic scroll.
void BaseEditor::positionUpdate(const juce::Point<int>& point, const juce::ModifierKeys& modifiers)
{
    const int64_t p = std::clamp<int64_t>(sampleAtPixel(point.x), 0, length);
    if (dragThresholdPending)
    {
        // Small jitter during a click must not start a drag. Once the threshold has been passed
        // the flag stays cleared, so returning to the starting point still updates the gesture.
        if (int(point.getDistanceFrom(dragThresholdPoint)) < tolerance)
            return;
        dragThresholdPending = false;
    }
    switch (uiState)
    {
    case UIStateZoom:
        onUpdateZoom(point, modifiers);
        break;
    case UIStateSelection:
        onUpdateSelection(point, modifiers);
        break;
    case UIStateDragDrop:
    {
        onUpdateDragDropSelection(point, modifiers);
        const bool engineHoldsOwn = audioIO != nullptr && playbackReader != nullptr && isEngineSourceOwn() &&
                                    audioIO->getPlaybackState() != PlaybackState::Stopped;
        // setCursorPosition would seek the reader, so a drag leaves the cursor alone while the
        // engine holds this editor's source and is not stopped.
        if (engineHoldsOwn)
            break;
        const auto& t = selection.m_timeRange;
        const bool plain =
            !(modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown());
        // An unmodified drag within the selection parks the cursor at the selection's start; with
        // a modifier, or outside it, the cursor follows the pointer.
        if (t.start <= p && p <= t.end && plain)
            setCursorPosition(t.start, true);
        else
            setCursorPosition(p, true);
        break;
    }
    default:
        break;
    }
}

void BaseEditor::mouseUp(const juce::MouseEvent& event)
{
    if (overlayMouseUp(event))
        return;
    const auto position = event.getPosition();
    // Only the right button asks for the menu: ctrl with the left button is a drag-and-drop copy.
    if (event.mods.isRightButtonDown())
    {
        showContextMenu(event.getScreenPosition());
        return;
    }
    // JUCE still reports the released button in the modifiers of a mouse-up event, so this tests
    // which button was let go.
    if (!event.mods.isLeftButtonDown())
        return;
    switch (uiState)
    {
    case UIStateZoom:
        onEndZoom(position, event.mods);
        break;
    case UIStateDragDrop:
    {
        const int64_t sample = sampleAtPixel(position.x);
        // A release in the column of the press counts as a click, even after vertical movement:
        // the selection collapses to an empty range there and the cursor follows. Any other column
        // is a drop.
        if (position.x == juce::roundToInt(event.mouseDownPosition.x))
        {
            Selection clicked = selection;
            clicked.m_timeRange = {sample, sample};
            clicked.m_hasTimeRange = true;
            setSelection(clicked);
            setCursorPosition(sample, true);
        }
        else
        {
            onDragDropEdit(dragDropSelection, sample, event.mods);
        }
        break;
    }
    case UIStateSelection:
        onEndSelection(position, event.mods);
        break;
    default:
        break;
    }
    // Clearing the state also ends the automatic edge scrolling in timerCallback.
    uiState = UIStateNone;
    updateMouseCursor();
}

void BaseEditor::mouseMove(const juce::MouseEvent& event)
{
    overlayMouseMove(event);
}

void BaseEditor::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Inertial events reuse the mode of the last real one, so releasing ctrl while the wheel
    // coasts does not switch axes, and coasting adds no view history entries.
    if (!wheel.isInertial)
    {
        if (event.mods.isCtrlDown())
        {
            wheelMode = 1;
        }
        else
        {
            wheelMode = 0;
            storeViewToHistory(viewRange);
        }
    }
    // Shift turns the vertical wheel into scrolling and suppresses zoom.
    const bool shift = event.mods.isShiftDown();
    const float zoom = shift ? 0.0f : wheel.deltaY;
    const float scroll = shift ? wheel.deltaY : wheel.deltaX;
    if (wheelMode == 1)
    {
        if (zoom != 0.0f)
            zoomVertically(std::exp2(-3.0f * zoom));
        if (scroll != 0.0f)
            scrollVertically(scroll * 0.5f);
        return;
    }
    // The exponential makes equal and opposite wheel steps cancel: a deltaY of 1/3 gives factor
    // 0.5 and -1/3 gives 2.
    if (zoom != 0.0f)
        zoomTimeAxis(std::exp2(-3.0f * zoom));
    if (scroll != 0.0f)
    {
        const double viewLength = double(viewRange.end - viewRange.start);
        // A full unit of scroll moves a tenth of the view: 0.5 over 48000 samples moves 2400.
        moveView(static_cast<int64_t>(double(scroll) * (viewLength * 0.1)));
    }
}

void BaseEditor::resized()
{
    setOverlayBounds(getLocalBounds());
}

juce::MouseCursor BaseEditor::getMouseCursor()
{
    juce::MouseCursor cursor = juce::MouseCursor::NormalCursor;
    // No event is passed in, so the pointer is read from the desktop and converted to local
    // coordinates.
    const auto mouse = getLocalPoint(nullptr, juce::Desktop::getMousePosition());
    findOverlayCursor(mouse, cursor);
    return cursor;
}

void BaseEditor::modifierKeysChanged(const juce::ModifierKeys&)
{
    // A modifier can change the cursor shape while the mouse is still, when no move event would
    // refresh it.
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
}

// ---- the engine ----

bool BaseEditor::isEngineSourceOwn() const
{
    // The lock pairs with the write in sourceConnectionChanged. The null test matters because an
    // expired source also locks to null and would otherwise equal a missing reader.
    std::lock_guard<std::mutex> lock(m_engineSourceMutex);
    return playbackReader != nullptr && m_engineSource.lock() == playbackReader;
}

bool BaseEditor::isOwnPlaybackRunning() const
{
    return audioIO != nullptr && isEngineSourceOwn() && audioIO->getPlaybackState() == PlaybackState::Playing;
}

void BaseEditor::moveEngineTo(int64_t position)
{
    if (audioIO == nullptr)
        return;
    if (playbackReader != nullptr && isEngineSourceOwn())
        playbackReader->setPosition(position);
}

void BaseEditor::editorActivated()
{
    // Cursor moves made while another source was connected never reached the reader, so it is
    // brought up to date here.
    moveEngineTo(cursorPosition);
}

void BaseEditor::sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader> reader)
{
    std::lock_guard<std::mutex> lock(m_engineSourceMutex);
    m_engineSource = reader;
}

void BaseEditor::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> reader, PlaybackState state)
{
    if (audioIO == nullptr || state != PlaybackState::Stopped || reader == nullptr || reader != playbackReader)
        return;
    // The position is read now and carried by value into the deferred call; timerCallback no
    // longer follows once playback has stopped, so this sets the final cursor position.
    const int64_t position = audioIO->getCurrentPosition();
    callAsync([this, position] { setCursorPosition(position, true); });
}

// ---- notifications ----

void BaseEditor::cursorPositionChanged()
{
    callListeners([this](Listener& l) { l.cursorPositionChanged(this); });
}

void BaseEditor::selectionChanged(const Selection&, const Selection&)
{
    callListeners([this](Listener& l) { l.selectionChanged(this); });
    repaint();
}

void BaseEditor::addListener(Listener* listener)
{
    if (listener != nullptr && !listeners.contains(listener))
        listeners.add(listener);
}

void BaseEditor::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// ---- snapping ----

std::shared_ptr<Anchor> BaseEditor::findNearestAnchor(int64_t position, int64_t& anchorPosition)
{
    // Stays at this value when null is returned, so callers must test the returned anchor before
    // using the position.
    anchorPosition = std::numeric_limits<int64_t>::min();
    std::shared_ptr<Anchor> nearest;
    auto* anchors = getAnchorSupport();
    if (anchors == nullptr)
        return nearest;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& anchor : anchors->getAnchorList())
    {
        // Both ends of an anchor compete; on a tie the earlier candidate wins because the
        // comparison is strict. Distances are taken as doubles so that extreme positions cannot
        // overflow the subtraction.
        for (const int64_t candidate : {anchor->m_position, anchor->m_position + anchor->m_length})
        {
            const double distance = std::abs(double(candidate) - double(position));
            if (distance < best)
            {
                best = distance;
                anchorPosition = candidate;
                nearest = anchor;
            }
        }
    }
    return nearest;
}

// The first match wins: view start, view end, an anchor edge near the position, then one near the
// block's end. Closeness is measured in pixels, so the reach in samples grows as the view zooms
// out. In the last case the block's end lands on the edge: an edge at 10000 and a block of 4000
// give 6000. An empty view returns its start, which also avoids dividing by zero.
int64_t BaseEditor::snapPosition(int64_t position, int64_t blockLength)
{
    const int64_t start = viewRange.start;
    const int64_t end = viewRange.end;
    if (end == start)
        return start;
    const int64_t width = viewRectangle.getWidth();
    const auto offset = [&](int64_t p) { return width * (p - start) / (end - start); };
    const int64_t x = offset(position);
    if (std::abs(x) < tolerance)
        return start;
    if (std::abs(x - width) < tolerance)
        return end;
    int64_t edge = 0;
    if (findNearestAnchor(position, edge) != nullptr && std::abs(offset(position) - offset(edge)) < tolerance)
        return edge;
    if (blockLength >= 1 && findNearestAnchor(position + blockLength, edge) != nullptr &&
        std::abs(offset(position + blockLength) - offset(edge)) < tolerance)
        return edge - blockLength;
    return position;
}

// ---- cursor and selection ----

void BaseEditor::setCursorPosition(int64_t position, bool ensureVisible)
{
    const int64_t old = cursorPosition;
    cursorPosition = std::clamp<int64_t>(position, 0, length);
    if (position == old)
        return;
    // The view is adjusted before listeners are told and the strips repainted, since both depend
    // on the final view.
    moveEngineTo(cursorPosition);
    if (ensureVisible)
    {
        if (cursorPosition < viewRange.start)
        {
            storeViewToHistory(viewRange);
            const int64_t delta = cursorPosition - viewRange.start;
            setViewRange({viewRange.start + delta, viewRange.end + delta});
        }
        if (cursorPosition > viewRange.end)
        {
            storeViewToHistory(viewRange);
            // Shifts just far enough to put the cursor on the edge it crossed: view {1000, 2000}
            // and cursor 2500 request {1500, 2500}.
            const int64_t delta = cursorPosition - viewRange.end;
            setViewRange({viewRange.start + delta, viewRange.end + delta});
        }
    }
    cursorPositionChanged();
    repaintCursor(old, position);
    if (scrubReader != nullptr)
        scrubReader->setPosition(cursorPosition);
}

void BaseEditor::repaintCursor(int64_t oldPosition, int64_t newPosition)
{
    juce::ignoreUnused(newPosition);
    if (viewRange.end == viewRange.start)
        return;
    const int64_t oldX = pixelOfSample(oldPosition);
    // Uses the stored cursor, which setCursorPosition has clamped, rather than the requested
    // position.
    const int64_t newX = pixelOfSample(cursorPosition);
    if (oldX == newX)
        return;
    // A moved cursor shows at once instead of waiting out the dark half of a blink.
    cursorVisible = true;
    const auto strip = [this](int64_t from, int64_t to)
    {
        const auto visible = columns(from, to, viewRectangle, getLocalBounds());
        if (!visible.isEmpty())
            repaint(visible);
    };
    // A one-pixel step from 100 to 101 repaints columns 96 to 105 in one strip; a jump to 300
    // repaints two narrow strips and leaves the span between alone.
    if (std::abs(oldX - newX) < 2)
    {
        strip(std::min(oldX, newX) - 4, std::max(oldX, newX) + 4);
    }
    else
    {
        strip(newX - 4, newX + 4);
        strip(oldX - 4, oldX + 4);
    }
}

void BaseEditor::setSelection(const Selection& newSelection)
{
    const Selection old = selection;
    if (&newSelection != &selection)
        selection = newSelection;
    selectionChanged(old, selection);
}

void BaseEditor::modifySelectionToPosition(int64_t position)
{
    const int64_t p = std::clamp<int64_t>(position, 0, length);
    Selection copy = selection;
    const auto& t = selection.m_timeRange;
    // The cursor marks the moving edge and the opposite edge stays fixed. With selection {100,
    // 200} and cursor 200, moving to 300 gives {100, 300}; moving on to 50 gives {50, 100}. An
    // empty selection, or a cursor on neither edge, starts from the cursor.
    int64_t from = cursorPosition;
    if (!selection.isEmpty())
    {
        if (cursorPosition == t.start)
            from = t.end;
        else if (cursorPosition == t.end)
            from = t.start;
    }
    copy.m_timeRange = {std::min(from, p), std::max(from, p)};
    copy.m_hasTimeRange = true;
    setSelection(copy);
    // The cursor must end on the moved edge so that the next call finds the fixed one.
    setCursorPosition(p, true);
}

// ---- the tick ----

void BaseEditor::timerCallback()
{
    if (isOwnPlaybackRunning())
    {
        const int64_t playPosition = audioIO->getCurrentPosition();
        if (playPosition < viewRange.start || playPosition > viewRange.end)
            moveView(playPosition - viewRange.start);
        const int64_t old = cursorPosition;
        // Assigned directly because setCursorPosition would seek the reader that is playing.
        cursorPosition = playPosition;
        cursorPositionChanged();
        repaintCursor(old, playPosition);
    }

    const int64_t now = juce::Time::currentTimeMillis();
    if (now - lastBlinkTime > blinkIntervalMs)
    {
        lastBlinkTime = now;
        // The cursor stays lit during own playback and toggles otherwise.
        cursorVisible = isOwnPlaybackRunning() ? true : !cursorVisible;
        const int64_t x = pixelOfSample(cursorPosition);
        const auto visible = columns(x - 4, x + 4, viewRectangle, getLocalBounds());
        if (!visible.isEmpty())
            repaint(visible);
    }

    if (mouseSourceIsMouse && uiState != UIStateNone)
    {
        const auto m = getMouseXYRelative();
        const auto r = getCurrentViewRectangle();
        if (r.getWidth() <= 0)
            return;
        const int64_t viewLength = viewRange.end - viewRange.start;
        if (m.x < r.getX())
        {
            // Speed grows with the overshoot: 40 pixels past an 800-pixel view of 48000 samples
            // moves 40 * 48000 / 4000 = 480 samples per tick. A still pointer sends no drag
            // events, so the gesture is updated by hand with the modifiers of the press.
            moveView(int64_t(m.x - r.getX()) * viewLength / (5 * int64_t(r.getWidth())));
            positionUpdate(m, mouseDownModifiers);
        }
        if (m.x > r.getRight())
        {
            moveView(int64_t(m.x - r.getRight()) * viewLength / (5 * int64_t(r.getWidth())));
            positionUpdate(m, mouseDownModifiers);
        }
    }
}

// ---- cursors ----

juce::MouseCursor BaseEditor::createCursor(const void* imageData, size_t size, const juce::Point<int>& hotSpot)
{
    // Starts fully transparent, so image data that cannot be decoded yields an invisible cursor.
    // The drawing is stretched to 24 by 24 regardless of its proportions, and hotSpot is in pixels
    // of that square.
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    if (auto drawable = juce::Drawable::createFromImageData(imageData, size))
    {
        juce::Graphics g(image);
        drawable->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, 24.0f, 24.0f),
                             juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    return juce::MouseCursor(image, hotSpot.x, hotSpot.y);
}
} // namespace velmor
