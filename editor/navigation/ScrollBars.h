#pragma once

#include "editor/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui

namespace velmor
{
/** A miniature of the whole clip (the editor's overview picture) with the visible range as a band
    between two orange handles and the cursor as a red line. Dragging inside the band scrolls,
    dragging a handle moves that end of the view, a click moves the cursor, and the wheel goes to
    the editor.

    The owner sets the editor with setEditor, which registers the bar as its listener. Message
    thread only. */
class OverviewScrollBar : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001700,
        outlineColourId = 0x2001701,
        tintColourId = 0x2001703, ///< fills a single-channel overview picture
        rangeColourId = 0x2001704,
        cursorColourId = 0x2001705
    };
    enum DragMode : int
    {
        dragNone = 0,
        dragMove = 1,
        dragStart = 2,
        dragEnd = 3
    };
    static constexpr int tolerance = 5;
    static constexpr int margin = 4;

    OverviewScrollBar();
    ~OverviewScrollBar() override;

    /** Leaves the previous editor's listener list and joins the new one's. */
    void setEditor(BaseEditor* newEditor);
    BaseEditor* getEditor() const { return editor; }

    /** The x of a clip position. */
    int xOfPosition(int64_t position) const;
    /** The clip position under an x, within the clip. */
    int64_t positionAtX(float x) const;
    int getDragMode() const { return dragMode; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    juce::MouseCursor getMouseCursor() override;

    void viewChanged(BaseEditor*) override { repaint(); }
    void cursorPositionChanged(BaseEditor*) override;

private:
    int dragModeAt(int x) const;

    int dragMode = dragNone;
    BaseEditor* editor = nullptr;
    int64_t downPosition = 0;
    int64_t paintedCursor = -1;
    types::Range<int64_t> downView;
};

/** A horizontal or vertical scroll bar over a range of doubles: the thumb can be moved or resized
    at either end, four repeating buttons scroll back and forward and zoom in and out, a press
    beside the thumb pages by one thumb length and a double-click restores a stored range. It does
    not know the editor: every change the user makes goes to the listeners.

    The owner writes limits, visibleRange and resetRange and repaints. Empty limits are refused by
    every gesture (nothing moves). Message thread only. */
class ZoomScrollBar : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scrollViewChanged(ZoomScrollBar* bar, const juce::Range<double>& range) = 0;
    };
    enum ColourIds
    {
        trackColourId = 0x2001a00,
        thumbColourId = 0x2001a01
    };
    enum DragMode : int
    {
        dragNone = 0,
        dragMove = 1,
        dragStart = 2,
        dragEnd = 3
    };
    enum ButtonIndex : int
    {
        scrollBackButton = 0,
        scrollForwardButton = 1,
        zoomInButton = 2,
        zoomOutButton = 3
    };
    static constexpr double zoomFactor = 1.15;
    static constexpr double scrollFraction = 80.0;

    explicit ZoomScrollBar(bool isVertical = false);
    ~ZoomScrollBar() override;

    int edgeTolerance = 5;
    bool symmetricResize = false;
    bool zoomAroundCentre = true;
    double zoomFocus = 0.0;
    juce::Range<double> limits;
    juce::Range<double> visibleRange;
    juce::Range<double> resetRange;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    bool isVertical() const { return vertical; }
    juce::Rectangle<int> getTrack() const { return track; }
    juce::Button& getButton(ButtonIndex index);
    int getDragMode() const { return dragMode; }
    /** The pixel of a value along the bar's axis. */
    double pixelOfValue(double value) const;
    /** The value at a pixel along the bar's axis. */
    double valueAtPixel(double pixel) const;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    juce::MouseCursor getMouseCursor() override;
    void buttonClicked(juce::Button* button) override;

private:
    bool usable() const;
    /** The new range fitted into the limits, keeping its length when it fits. */
    juce::Range<double> fitted(double start, double end) const;
    void changeTo(juce::Range<double> range, bool always);
    int axisPosition(juce::Point<int> point) const { return vertical ? point.y : point.x; }
    int cursorModeAt(int pos) const;

    bool vertical;
    juce::Array<Listener*> listeners;
    std::array<std::unique_ptr<ui::IconButton>, 4> buttons;
    int dragMode = dragNone;
    float grabOffset = 0.0f;
    juce::Rectangle<int> track;
};
} // namespace velmor
