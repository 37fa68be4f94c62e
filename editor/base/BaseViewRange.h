#pragma once

#include "core/types/Range.h"
#include "editor/base/TimeAxis.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace velmor
{
/** Anything that draws a sample range (the view range) across a pixel rectangle: the time-axis
    editor and every overlay drawn over it. The range's start maps to the rectangle's left edge,
    its end to the right edge. */
class BaseViewRange
{
public:
    using Range = types::Range<int64_t>;

    virtual ~BaseViewRange() = default;

    /** The range a proposal becomes before it is shown; the proposal itself by default. */
    virtual Range validateTimeRange(const Range& proposed) { return proposed; }
    /** Called after the view range changed. */
    virtual void timeRangeChanged(const Range& oldRange, const Range& newRange) {}

    /** Validates the proposal and, when the result differs from the current range, shows it and
        calls timeRangeChanged. Every change of the view goes through here. */
    void setViewRange(const Range& proposed);

    const Range& getViewRange() const { return viewRange; }
    const juce::Rectangle<int>& getViewRectangle() const { return viewRectangle; }

    /** The time axis of the view: the view range across the rectangle's width. */
    TimeAxis getTimeAxis() const { return {viewRange, viewRectangle.getX(), viewRectangle.getWidth()}; }
    /** The sample at pixel x (not clamped). */
    int64_t sampleAtPixel(int x) const { return getTimeAxis().sampleAt(x); }
    /** The pixel of a sample (not clamped to the rectangle). */
    int64_t pixelOfSample(int64_t sample) const { return getTimeAxis().pixelOf(sample); }

    juce::Rectangle<int> viewRectangle;
    Range viewRange;
};
} // namespace velmor
