#pragma once

#include "core/text/TimeString.h"
#include "core/types/Range.h"
#include "editor/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace velmor
{
/** The strip above a time-axis editor: labelled major ticks and minor ticks of the visible range,
    and the edit cursor as a red handle. With an editor attached, dragging the handle scrubs the
    audio and a click moves the cursor; without one it is a plain scale whose range and sample rate
    the owner writes.

    The owner writes editor, viewRange, sampleRate and timeFormat and repaints; with an editor it
    registers the ruler with BaseEditor::addListener and places it directly above the editor's
    view, so that both share horizontal coordinates. Message thread only. */
class TimeRuler : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds
    {
        textColourId = 0x2001600 ///< labels and ticks
    };

    /** Labels are at least this far apart (major tick spacing, pixels). */
    static constexpr double minimumMajorSpacing = 80.0;
    /** Pixels within which the cursor handle is grabbed. */
    static constexpr int handleTolerance = 8;
    static constexpr int handleHeight = 16;

    /** What the scale draws at a width and height, in the ruler's coordinates. */
    struct Scale
    {
        double majorStep = 0.0; ///< samples
        int subdivisions = 10;
        float minorSpacing = 0.0f; ///< pixels
        std::vector<float> majorTicks;
        std::vector<float> minorTicks;
        struct Label
        {
            juce::Rectangle<int> box;
            juce::String text;
        };
        std::vector<Label> labels;
    };

    TimeRuler();
    ~TimeRuler() override;

    BaseEditor* editor = nullptr;
    types::Range<int64_t> viewRange{0, 480000};
    double sampleRate = 48000.0;
    TimeFormatSettings timeFormat;

    /** The major step (samples) and its number of minor intervals for a ruler width and a range
        length: the first step of the format's table that is at least 80 pixels wide. */
    static void chooseStep(const TimeFormatSettings& format, double sampleRate, int width, int64_t rangeLength,
                           double& step, int& subdivisions);
    /** The ticks and labels for a size. A label that would run into the one before it is left
        out (its tick stays), so labels never overlap. */
    Scale computeScale(int width, int height, const juce::Font& font) const;
    static juce::Font labelFont() { return juce::Font(12.0f, juce::Font::plain); }

    /** Whether a point lies on the cursor handle (needs an editor). */
    bool isOnCursorHandle(juce::Point<int> point) const;
    bool isCursorHandleHot() const { return cursorHandleHot; }
    bool isScrubbing() const { return scrubbing; }

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    juce::MouseCursor getMouseCursor() override;

    void viewChanged(BaseEditor* source) override;
    void selectionChanged(BaseEditor* source) override;
    void cursorPositionChanged(BaseEditor* source) override;

private:
    int64_t sampleAtMouse(int x) const;
    float cursorX() const;
    void startScrubbing();
    void stopScrubbing();

    bool cursorHandleHot = false;
    bool scrubbing = false;
};
} // namespace velmor
