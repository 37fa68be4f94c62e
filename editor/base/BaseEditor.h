#pragma once

#include "core/tasks/AsyncNotifications.h"
#include "core/types/ListenerList.h"
#include "editor/base/BaseViewRange.h"
#include "editor/overlays/OverlayHost.h"
#include "engine/AudioIO.h"
#include "model/content/Selection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace velmor
{
class Anchor;
class AnchorSupport;
class ChangeManager;
} // namespace velmor

namespace velmor::audio
{
class AudioFormat;
class BaseAudioProcessor;
class BaseAudioReader;
class ScrubAudioReader;
} // namespace velmor::audio

namespace velmor
{
/** The base of an editor that shows audio content along a horizontal time axis: it maps the view
    range onto its view rectangle, keeps an edit cursor within [0, length] and a selection, turns
    left-button gestures into selection, zoom and drag-and-drop hooks, zooms and scrolls with the
    wheel, pans with the middle button, scrolls while a gesture runs past the view's edge, snaps
    positions to the view's edges and to anchors, blinks the cursor and follows its own playback.
    It carries overlays, which get every mouse event first.

    What a gesture does to the content is left to the subclass's hooks. The subclass sets length
    whenever its content changes. Message thread only, except playbackStateChanged. */
class BaseEditor : public BaseViewRange,
                   public juce::Component,
                   public OverlayHost,
                   public juce::Timer,
                   public AsyncNotifications,
                   public velmor::audio::AudioIO::Listener
{
public:
    /** The left-button gesture that runs; other values start no gesture. */
    enum UIState : int
    {
        UIStateNone = 0,
        UIStateSelection = 1,
        UIStateDragDrop = 2,
        UIStateZoom = 3
    };
    /** What a playback reader is made for: 0 ordinary playback, 3 scrubbing. */
    using PlaybackMode = int;

    /** Hears view, selection and cursor changes and reads what it needs from the editor. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged(BaseEditor*) = 0;
        virtual void selectionChanged(BaseEditor*) {}
        virtual void cursorPositionChanged(BaseEditor*) = 0;
    };

    /** Colour ids with the defaults the editor gives them unless a theme did first. */
    enum ColourIds
    {
        backgroundColourId = 0x2001200,
        alternateBackgroundColourId = 0x2001201,
        highlightBackgroundColourId = 0x2001202,
        outlineColourId = 0x2001203,
        selectionColourId = 0x2001206,
        cursorColourId = 0x2001207
    };

    /** Pixel distance within which gestures, snapping and drags react. */
    static constexpr int tolerance = 5;

    ~BaseEditor() override;

    // The view.
    /** Clamps to [0, length], never narrower than 4 samples (unless the content is). */
    Range validateTimeRange(const Range& proposed) override;
    /** Tells the listeners. */
    void timeRangeChanged(const Range& oldRange, const Range& newRange) override;
    /** The range the view can show: [0, length] ([0, 0] for empty content). */
    Range getZoomLimits() const { return {0, length}; }
    /** Zooms by a factor (below 1 zooms in) around the edit cursor when it is visible, else
        around the view's centre, which then moves to the cursor. */
    void zoomTimeAxis(float factor);
    /** Moves the view by a number of samples, keeping its length. */
    void scrollTimeAxis(int64_t samples);

    // The component.
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void resized() override;
    juce::MouseCursor getMouseCursor() override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;

    // The engine.
    /** Hands the cursor to the engine. */
    virtual void editorActivated();
    void sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader> reader) override;
    /** When this editor's playback stops, the cursor moves (on the message thread) to where the
        engine stands. */
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> reader, audio::PlaybackState state) override;

    // Hooks.
    virtual void zoomVertically(float factor) {}
    virtual void scrollVertically(float amount) {}
    /** The rectangle the gestures work in; the view rectangle by default. */
    virtual juce::Rectangle<int> getCurrentViewRectangle() { return viewRectangle; }
    /** The UIState a left press here with these modifiers starts. */
    virtual int probeUIState(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) = 0;
    virtual void onBeginSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) = 0;
    virtual void onUpdateSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) = 0;
    virtual void onEndSelection(const juce::Point<int>& point, const juce::ModifierKeys& modifiers) = 0;
    virtual void onBeginZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
    virtual void onUpdateZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
    virtual void onEndZoom(const juce::Point<int>&, const juce::ModifierKeys&) {}
    virtual void onUpdateDragDropSelection(const juce::Point<int>&, const juce::ModifierKeys&) {}
    virtual void onDragDropEdit(const Selection& dragged, int64_t targetPosition, const juce::ModifierKeys&) {}
    virtual void showContextMenu(const juce::Point<int>& screenPosition) {}
    /** Tells the listeners. */
    virtual void cursorPositionChanged();
    virtual void storeViewToHistory(Range) {}
    virtual void storeSelectionToHistory(const Selection&) {}
    /** Tells the listeners, then repaints. */
    virtual void selectionChanged(const Selection& oldSelection, const Selection& newSelection);
    virtual juce::Image getOverviewVisualization(int width, int height) = 0;
    virtual AnchorSupport* getAnchorSupport() = 0;
    virtual ChangeManager* getChangeManager() = 0;
    virtual std::shared_ptr<audio::BaseAudioReader>
    createAudioPlaybackReader(PlaybackMode mode, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool limitToSelection, int64_t startPosition) = 0;
    virtual audio::AudioFormat getAudioFormat() = 0;

    /** The position snapped to a view edge or an anchor edge within 5 pixels; with a length,
        the end of a block of that length may snap instead. */
    virtual int64_t snapPosition(int64_t position, int64_t blockLength);
    /** The 25 ms tick: follow playback, blink, auto-scroll. */
    void timerCallback() override;
    /** A gesture's movement, from a drag or from auto-scroll. */
    virtual void positionUpdate(const juce::Point<int>& point, const juce::ModifierKeys& modifiers);

    // Cursor and selection.
    /** Moves the edit cursor, clamped to [0, length]; scrolls it into view when asked. */
    void setCursorPosition(int64_t position, bool ensureVisible);
    int64_t getCursorPosition() const { return cursorPosition; }
    /** Repaints the 8-pixel strips of the old and the new cursor. */
    void repaintCursor(int64_t oldPosition, int64_t newPosition);
    /** The anchor with the edge nearest to position (its start, then its end, the earlier
        winning ties), and that edge; null without anchors. */
    std::shared_ptr<Anchor> findNearestAnchor(int64_t position, int64_t& anchorPosition);
    void setSelection(const Selection& newSelection);
    const Selection& getSelection() const { return selection; }
    /** Extends the time selection to a position, as shift-click does. */
    void modifySelectionToPosition(int64_t position);
    int64_t getLength() const { return length; }
    int getUIState() const { return uiState; }
    bool isCursorVisible() const { return cursorVisible; }

    /** A 24 × 24 cursor drawn from embedded vector image data. */
    static juce::MouseCursor createCursor(const void* imageData, size_t size, const juce::Point<int>& hotSpot);

    /** Adds a listener unless it is null or already there; it is told before the earlier ones. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Whether the engine plays this editor's own playback reader. */
    bool isOwnPlaybackRunning() const;
    /** The engine the editor plays through; null for a pure view. */
    velmor::audio::AudioIO* getAudioIO() const { return audioIO; }

    std::shared_ptr<audio::BaseAudioReader> playbackReader;
    bool loopPlayRange = false;
    Range playRange;
    std::shared_ptr<audio::ScrubAudioReader> scrubReader;
    std::shared_ptr<audio::BaseAudioReader> resumeReader;

protected:
    /** Registers with the engine (may be null: the editor is then a pure view). */
    explicit BaseEditor(velmor::audio::AudioIO* engine);

    /** Tells every listener, the most recently added first; a listener removed meanwhile is
        skipped, one added meanwhile first hears the next notification. */
    template <typename Call> void callListeners(Call&& call)
    {
        const auto registered = listeners.getListeners();
        for (auto it = registered.rbegin(); it != registered.rend(); ++it)
            if (listeners.contains(*it))
                call(**it);
    }

    /** Moves the view by delta samples, unless validation leaves its start where it is. */
    void moveView(int64_t delta);
    /** Moves the engine and its analyzers' display to a position. */
    void moveEngineTo(int64_t position);
    bool isEngineSourceOwn() const;

    velmor::audio::AudioIO* audioIO;
    int uiState = UIStateNone;
    juce::Point<int> dragThresholdPoint;
    bool dragThresholdPending = false;
    int lastScreenX = 0;
    bool mouseSourceIsMouse = true;
    int64_t length = 0;
    juce::Point<int> mouseDownPosition;
    int64_t mouseDownSample = 0;
    juce::ModifierKeys mouseDownModifiers;
    bool cursorVisible = true;
    int blinkIntervalMs = 500;
    int64_t lastBlinkTime = 0;
    // In the order added; told from the most recently added (callListeners).
    ListenerList<Listener> listeners;
    int wheelMode = 0;
    int64_t cursorPosition = 0;
    Selection selection;
    Selection dragDropSelection;

private:
    // The engine's connected source as last announced, compared by identity only; announced on
    // the thread that connects it.
    mutable std::mutex m_engineSourceMutex;
    std::weak_ptr<audio::BaseAudioReader> m_engineSource;
};
} // namespace velmor
