#pragma once

#include "gui/graphs/Axis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor::audio
{

class Signal32;

/** One curve of a CurveEditor, in unit coordinates (x and y from 0 to 1, y upwards). */
class Curve
{
public:
    Curve() = default;
    /** One point per sample of the signal's first channel, spread evenly from x 0 to 1. */
    Curve(velmor::audio::Signal32 const& signal, int channel, juce::Colour lineColour, juce::Colour fillColour,
          float thickness);
    /** One point per value, spread evenly from x 0 to 1; always 1.5 pixels thick. */
    Curve(juce::Array<float> const& values, juce::Colour lineColour, juce::Colour fillColour, float thickness);
    virtual ~Curve() = default;

    juce::Array<juce::Point<float>> points;
    juce::Colour fillColour{0x00000000};
    juce::Colour lineColour{0xff000000};
    float thickness = 1.5f;
    float fillBase = 0.0f;
};

/** A graph on a unit square: curves over a grid and draggable handles whose moves go to the
    listeners. Positions are normalised; the owner maps its values onto the square. */
class CurveEditor : public juce::Component
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001300,
        outlineColourId = 0x2001301,
        gridColourId = 0x2001302,
        handleLabelColourId = 0x2001303
    };
    enum HandleShape
    {
        circle = 1,
        square = 2,
        triangle = 3,
        tBar = 4
    };
    enum GuideLines
    {
        horizontalGuide = 1,
        verticalGuide = 16
    };
    enum DragState
    {
        idle = 0,
        pressed = 1,
        dragging = 2,
        selecting = 3
    };

    struct Handle
    {
        float x = 0.0f;
        float y = 0.0f;
        float size = 0.0f;
        int shape = circle;
        int orientation = 2;
        juce::Colour colour{0xff000000};
        int guideLines = 0;
        juce::String label;
        bool selected = false;
        bool selectable = false;

        /** The unit shape, centred on (0, 0), y downwards, turned by the orientation. */
        juce::Path getPath() const;
    };

    /** Told from the last registered listener to the first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void handleDragStarted(CurveEditor*, int, Handle&) {}
        virtual void handleDragEnded(CurveEditor*, int, Handle&) {}
        virtual void handlePositionChanged(CurveEditor*, int, Handle&) {}
        virtual void handleFocusChanged(CurveEditor*, int) {}
        virtual void handleDoubleClick(CurveEditor*, int, Handle&) {}
        virtual void backGroundDoubleClick(CurveEditor*, juce::Point<float> const&) {}
        virtual void backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const&) {}
        virtual void getCursorInfoFromPoint(CurveEditor*, juce::Point<float> const&, juce::String& text)
        {
            text.clear();
        }
    };

    CurveEditor();

    void addListener(Listener* listener);
    /** For owners that go before the editor. */
    void removeListener(Listener* listener);

    /** Inserts or replaces; the caller repaints. */
    void setCurve(int id, Curve const& curve);
    /** Removes and repaints; an unknown id does nothing. */
    void removeCurve(int id);
    bool hasCurve(int id) const;
    Curve getCurve(int id) const;

    void removeHandle(int id) { handles.erase(id); }
    void unSelectHandles();
    juce::Array<int> getSelectedHandleIds() const;
    /** The handle under a pixel point, -1 for none; the nearest wins, the first on a tie. */
    int getHandleFromPoint(juce::Point<int> const& point) const;
    void paintHandles(juce::Graphics&, bool drawShapes, bool drawGuideLines);
    void updateCrosshairCursor(bool show, juce::Point<float> const& pixelPoint);

    /** Unit point to pixels; values beyond the square are held two square-widths away. */
    juce::Point<float> toPixels(juce::Point<float> unit) const;
    /** Pixels to a unit point inside the square. */
    juce::Point<float> toUnit(juce::Point<float> pixel) const;

    int getActiveHandleId() const { return m_activeHandleId; }
    int getHoverHandleId() const { return m_hoverHandleId; }
    int getDragState() const { return m_dragState; }
    juce::Rectangle<int> getSelectionRectangle() const { return m_selectionRectangle; }
    juce::String const& getCursorText() const { return m_cursorText; }
    bool isCursorTextVisible() const { return m_cursorTextVisible; }
    bool isCrosshairVisible() const { return m_crosshairVisible; }
    /** How many times the curves, handles and overlay were drawn anew; a repaint that finds them
        as they were draws the last picture again. */
    int getFrameRenderCount() const { return m_frameRenderCount; }

    void mouseMove(juce::MouseEvent const&) override;
    void mouseExit(juce::MouseEvent const&) override;
    void mouseDown(juce::MouseEvent const&) override;
    void mouseDrag(juce::MouseEvent const&) override;
    void mouseUp(juce::MouseEvent const&) override;
    void mouseDoubleClick(juce::MouseEvent const&) override;
    void modifierKeysChanged(juce::ModifierKeys const&) override;
    void paint(juce::Graphics&) override;
    void colourChanged() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

    /** By id; the owner writes entries directly and repaints. */
    std::map<int, Handle> handles;
    bool multipleSelectionEnabled = false;
    bool crosshairEnabled = false;
    float marginX = 0.0f;
    float marginY = 0.0f;
    velmor::audio::Axis* horizontalAxis = nullptr;
    velmor::audio::Axis* verticalAxis = nullptr;
    std::vector<float> xGridPositions;
    std::vector<float> yGridPositions;

protected:
    virtual void handleDragStarted(int, Handle&) {}
    virtual void handleDragEnded(int, Handle&) {}
    virtual void handlePositionChanged(int, Handle&) {}
    virtual void handleFocusChanged(int) {}
    virtual void handleDoubleClick(int, Handle&) {}
    virtual void backGroundDoubleClick(juce::Point<float> const&) {}
    virtual void backGroundClick(juce::Point<float> const&, juce::ModifierKeys const&) {}
    virtual void getCursorInfoFromPoint(juce::Point<float> const&, juce::String& text) { text.clear(); }
    /** The text shown next to the dragged handle; derived editors keep it up to date. */
    void setCursorText(juce::String const& text) { m_cursorText = text; }

private:
    /** What the picture of the background, grid and guide lines was drawn from. */
    struct BackgroundKey
    {
        int width = 0;
        int height = 0;
        juce::Colour background;
        juce::Colour grid;
        std::vector<float> xs;
        std::vector<float> ys;
        std::vector<float> guides; // x, y and guide lines of each handle that has guide lines
        std::vector<juce::uint32> guideColours;

        bool operator==(BackgroundKey const& o) const
        {
            return width == o.width && height == o.height && background == o.background && grid == o.grid &&
                   xs == o.xs && ys == o.ys && guides == o.guides && guideColours == o.guideColours;
        }
    };

    /** Everything besides the background that the frame picture was drawn from. */
    struct FrameKey
    {
        std::map<int, Curve> curves;
        std::map<int, Handle> handles;
        juce::Colour outline, label, shadow;
        float marginX = 0.0f, marginY = 0.0f;
        int hover = -1, active = -1, dragState = idle;
        juce::String cursorText;
        bool cursorTextVisible = false, crosshairVisible = false;
        juce::Point<float> cursorTextPosition;

        bool operator==(FrameKey const& o) const;
    };
    FrameKey makeFrameKey() const;

    template <typename Call> void tellListeners(Call&& call);
    void changeFocus(int id);
    /** Opaque while the background colour is: every pixel is then painted over, and the owner
        need not paint what lies beneath. */
    void updateOpacity();
    void paintBackgroundAndGrid(juce::Graphics&, std::vector<float> const& xs, std::vector<float> const& ys);
    void paintCurves(juce::Graphics&, juce::Image::BitmapData* target = nullptr);
    void paintOverlay(juce::Graphics&);
    void paintCursorText(juce::Graphics&);

    std::vector<Listener*> m_listeners;
    mutable std::recursive_mutex m_curveLock;
    std::map<int, Curve> m_curves;
    int m_activeHandleId = -1;
    int m_hoverHandleId = -1;
    int m_dragState = idle;
    juce::Point<int> m_mouseDownPosition;
    juce::Rectangle<int> m_selectionRectangle;
    juce::String m_cursorText;
    bool m_cursorTextVisible = false;
    juce::Point<float> m_cursorTextPosition;
    bool m_crosshairVisible = false;
    BackgroundKey m_backgroundKey;
    juce::Image m_backgroundPicture;
    juce::Image m_framePicture;
    std::optional<FrameKey> m_frameKey;
    int m_frameRenderCount = 0;
};

} // namespace velmor::audio
