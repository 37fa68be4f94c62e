#pragma once

#include "core/graphics/Geometry.h"

#include <memory>

namespace juce
{
class Path;
}

namespace velmor::graphics
{
/** A path for the software back end, in the drawing coordinates of its context. */
class SoftwareGeometry : public Geometry
{
public:
    SoftwareGeometry();
    ~SoftwareGeometry() override;

    SoftwareGeometry(const SoftwareGeometry&) = delete;
    SoftwareGeometry& operator=(const SoftwareGeometry&) = delete;

    void beginFigure(const Point& start, FillMode mode, bool filled) override;
    void endFigure(bool closed) override;
    void addLineTo(const Point& point) override;
    void addBezierTo(const Point& control1, const Point& control2, const Point& end) override;
    /** (0, 0) for an empty path; after closing a figure, the figure's start. */
    Point getCurrentPoint() const override;

    /** The figures as they were built, open ones left open (for strokes). */
    const juce::Path& getPath() const noexcept { return *m_path; }
    /** The figures with every open one closed back to its start, as fills treat them. */
    const juce::Path& getFillPath() const;

private:
    std::unique_ptr<juce::Path> m_path;
    mutable std::unique_ptr<juce::Path> m_fillPath;
    Point m_current;
    Point m_figureStart;
};
} // namespace velmor::graphics
