#pragma once

#include "core/types/Range.h"
#include "dsp/signal/Signal32.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::audio
{
/** One breakpoint of an automation curve. A shape above 0 bends the segment at that end, over
    a span of 60 dB per unit; 0 or less keeps it straight. */
struct AutomationPoint
{
    double position = 0.0;
    float value = 0.0f;
    float entryShape = 0.0f;
    float exitShape = 0.0f;

    bool operator<(const AutomationPoint& other) const { return position < other.position; }
};

/** Breakpoints over time rendered to one value per sample, such as a drawn gain curve.

    The points are edited on one thread and rendered on another (a panel edits the curve that the
    prefetch thread plays): every change replaces the whole list, and readers work on the list as
    it was when they started, so a reader never sees half an edit. */
class AutomationCurve
{
public:
    using PointList = std::vector<AutomationPoint>;

    AutomationCurve() = default;
    /** Shares the other curve's current list, which is never changed. */
    AutomationCurve(const AutomationCurve& other);
    AutomationCurve& operator=(const AutomationCurve& other);
    virtual ~AutomationCurve() = default;

    /** Keeps the points in position order. */
    void setPoints(PointList points);
    /** The points as they are now; the list stays unchanged while it is held. */
    std::shared_ptr<const PointList> getPoints() const;

    void setDefaultValue(float value) { m_defaultValue = value; }
    float getDefaultValue() const { return m_defaultValue; }

    /** The curve's value at a time: the default without points, the first or last point's value
        before or after them, else the segment's bent line. */
    float getValueAt(double time) const;

    /** The curve at numSamples equally spaced times over range (sample j at start + j * length /
        numSamples), the same in every channel. An empty or non-finite range holds the value at
        its start. */
    Signal32 generateCurve(int numChannels, int numSamples, const types::Range<double>& range) const;
    /** The same values for one channel into out, allocating nothing. */
    void render(int numSamples, const types::Range<double>& range, float* out) const;
    /** render for a list in position order held by the caller: takes no lock. */
    static void render(const PointList& points, float defaultValue, int numSamples, const types::Range<double>& range,
                       float* out);

private:
    // Guards only the exchange of the list pointer, never the work on a list.
    mutable std::mutex m_pointsMutex;
    std::shared_ptr<const PointList> m_points = std::make_shared<const PointList>();
    std::atomic<float> m_defaultValue{0.0f};
};
} // namespace velmor::audio
