#pragma once

#include "core/types/Range.h"
#include "dsp/signal/Signal32.h"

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

/** Breakpoints over time rendered to one value per sample, such as a drawn gain curve. */
class AutomationCurve
{
public:
    virtual ~AutomationCurve() = default;

    /** Keeps the points in position order. */
    void setPoints(std::vector<AutomationPoint> points);
    const std::vector<AutomationPoint>& getPoints() const { return m_points; }

    void setDefaultValue(float value) { m_defaultValue = value; }
    float getDefaultValue() const { return m_defaultValue; }

    /** The curve at numSamples equally spaced times over range (sample j at start + j * length /
        numSamples), the same in every channel. An empty or non-finite range holds the value at
        its start. */
    Signal32 generateCurve(int numChannels, int numSamples, const types::Range<double>& range) const;
    /** The same values for one channel into out, allocating nothing. */
    void render(int numSamples, const types::Range<double>& range, float* out) const;

private:
    std::vector<AutomationPoint> m_points;
    float m_defaultValue = 0.0f;
};
} // namespace velmor::audio
