#include "gui/graphs/CurveRasteriser.h"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::audio
{

namespace
{
struct PartialRect
{
    juce::Rectangle<int> area;
    int alpha;
};

/** Runs of equally covered pixels along one row, kept as one rectangle each. */
class PartialRuns
{
public:
    PartialRuns(std::vector<PartialRect>& out, float alpha) : m_out(out), m_alpha(alpha) {}

    void add(int column, int row, float coverage)
    {
        const auto alpha = juce::jmin(255, static_cast<int>(std::lround(m_alpha * coverage * 255.0f)));
        if (alpha <= 0)
            return;
        if (row == m_row && alpha == m_runAlpha && column == m_end)
        {
            ++m_end;
            return;
        }
        flush();
        m_row = row;
        m_runAlpha = alpha;
        m_start = column;
        m_end = column + 1;
    }

    void flush()
    {
        if (m_end > m_start)
            m_out.push_back({{m_start, m_row, m_end - m_start, 1}, m_runAlpha});
        m_start = m_end = 0;
    }

private:
    std::vector<PartialRect>& m_out;
    float m_alpha;
    int m_row = 0, m_runAlpha = 0, m_start = 0, m_end = 0;
};

/** Columns of whole pixels standing on one row and reaching up (or down) by a height each, cut
    into the fewest rectangles: a bar is closed only where the heights fall below it. */
class Histogram
{
public:
    Histogram(std::vector<juce::Rectangle<int>>& out, int anchorRow, bool upwards)
        : m_out(out), m_anchor(anchorRow), m_upwards(upwards)
    {
    }

    void add(int column, int height)
    {
        auto start = column;
        while (!m_bars.empty() && m_bars.back().height > height)
        {
            const auto bar = m_bars.back();
            m_bars.pop_back();
            const auto below = juce::jmax(height, m_bars.empty() ? 0 : m_bars.back().height);
            const auto top = m_upwards ? m_anchor - bar.height : m_anchor + below;
            m_out.push_back({bar.start, top, column - bar.start, bar.height - below});
            start = bar.start;
        }
        if (height > 0 && (m_bars.empty() || m_bars.back().height < height))
            m_bars.push_back({start, height});
    }

private:
    struct Bar
    {
        int start;
        int height;
    };
    std::vector<juce::Rectangle<int>>& m_out;
    int m_anchor;
    bool m_upwards;
    std::vector<Bar> m_bars;
};

/** Whether x never goes back: only such a curve can be drawn column by column. */
bool runsForward(juce::Array<juce::Point<float>> const& points)
{
    for (auto i = 1; i < points.size(); ++i)
        if (points.getReference(i).x < points.getReference(i - 1).x)
            return false;
    return true;
}
} // namespace

void CurveRasteriser::simplify(juce::Array<juce::Point<float>>& points, float tolerance)
{
    const auto n = points.size();
    if (n < 3)
        return;
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    juce::Array<juce::Point<float>> kept;
    kept.ensureStorageAllocated(n);
    auto anchor = points.getReference(0);
    kept.add(anchor);
    // The slopes from the anchor that pass every point since it within the tolerance.
    auto low = -infinity, high = infinity;
    auto pending = false;
    juce::Point<float> previous;
    for (auto i = 1; i < n; ++i)
    {
        const auto p = points.getReference(i);
        auto dx = p.x - anchor.x;
        if (pending && dx > 0.0f)
        {
            const auto slope = (p.y - anchor.y) / dx;
            if (slope >= low && slope <= high)
            {
                low = juce::jmax(low, (p.y - tolerance - anchor.y) / dx);
                high = juce::jmin(high, (p.y + tolerance - anchor.y) / dx);
                previous = p;
                continue;
            }
        }
        if (pending)
        {
            kept.add(previous);
            anchor = previous;
            dx = p.x - anchor.x;
        }
        if (dx > 0.0f)
        {
            low = (p.y - tolerance - anchor.y) / dx;
            high = (p.y + tolerance - anchor.y) / dx;
            previous = p;
            pending = true;
        }
        else
        {
            kept.add(p);
            anchor = p;
            pending = false;
        }
    }
    if (pending)
        kept.add(previous);
    points.swapWith(kept);
}

void CurveRasteriser::blendRectangle(juce::Image::BitmapData& pixels, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection({0, 0, pixels.width, pixels.height});
    const auto source = colour.getPixelARGB();
    const auto stride = pixels.pixelStride;
    if (area.isEmpty() || source.getAlpha() == 0 || (stride != 3 && stride != 4))
        return;
    // Each byte becomes min(255, s + d * (256 - alpha) / 256) with s its share of the colour,
    // the same as the renderer's blend; a pixel of zeros blended once gives those shares. Their
    // pattern repeats every 48 bytes, a whole number of pixels and of 16-byte blocks.
    constexpr int period = 48;
    alignas(16) juce::uint8 shares[period] = {};
    for (auto i = 0; i < period; i += stride)
        if (stride == 3)
            reinterpret_cast<juce::PixelRGB*>(shares + i)->blend(source);
        else
            reinterpret_cast<juce::PixelARGB*>(shares + i)->blend(source);
    const auto inverse = static_cast<unsigned>(0x100 - source.getAlpha());
    const auto bytes = area.getWidth() * stride;
    for (auto y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* row = pixels.getPixelPointer(area.getX(), y);
        auto i = 0;
#if defined(__SSE2__)
        const auto zero = _mm_setzero_si128();
        const auto factor = _mm_set1_epi16(static_cast<short>(inverse));
        for (; i + 16 <= bytes; i += 16)
        {
            const auto d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const auto low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), factor), 8);
            const auto high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), factor), 8);
            const auto s = _mm_load_si128(reinterpret_cast<const __m128i*>(shares + i % period));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_adds_epu8(_mm_packus_epi16(low, high), s));
        }
#endif
        for (; i < bytes; ++i)
            row[i] = static_cast<juce::uint8>(juce::jmin(255u, shares[i % period] + ((row[i] * inverse) >> 8)));
    }
}

bool CurveRasteriser::fillToBase(juce::Graphics& g, juce::Array<juce::Point<float>> const& points, float baseY,
                                 int width, int height, juce::Colour colour, juce::Image::BitmapData* pixels)
{
    const auto n = points.size();
    if (!runsForward(points))
        return false;
    if (n < 2 || width <= 0 || height <= 0 || !std::isfinite(baseY))
        return true;

    // Far outside the component nothing shows; keeping rows near it keeps the counts small.
    const auto limit = [height](float y) { return juce::jlimit(-2.0f, static_cast<float>(height) + 2.0f, y); };
    const auto base = limit(baseY);
    const auto clip = g.getClipBounds().getIntersection({0, 0, width, height});
    if (clip.isEmpty())
        return true;

    std::vector<juce::Rectangle<int>> whole;
    std::vector<PartialRect> partial;
    whole.reserve(static_cast<size_t>(clip.getWidth()));
    partial.reserve(static_cast<size_t>(clip.getWidth()));
    Histogram above(whole, static_cast<int>(std::floor(base)), true);
    Histogram below(whole, static_cast<int>(std::ceil(base)), false);
    PartialRuns upperEdge(partial, colour.getFloatAlpha()), lowerEdge(partial, colour.getFloatAlpha());
    auto segment = 1;
    for (auto column = clip.getX(); column < clip.getRight(); ++column)
    {
        // The curve's mean height over the column keeps each column's covered area exact.
        const auto left = static_cast<float>(column), right = left + 1.0f;
        while (segment < n - 1 && points.getReference(segment).x <= left)
            ++segment;
        auto area = 0.0f, covered = 0.0f;
        for (auto k = segment;; ++k)
        {
            const auto a = points.getReference(k - 1), b = points.getReference(k);
            const auto x0 = juce::jmax(a.x, left), x1 = juce::jmin(b.x, right);
            if (x1 > x0)
            {
                const auto slope = (b.y - a.y) / (b.x - a.x);
                area += (x1 - x0) * (a.y + slope * (0.5f * (x0 + x1) - a.x));
                covered += x1 - x0;
            }
            if (b.x >= right || k == n - 1)
                break;
        }
        const auto y = limit(covered > 0.0f ? area / covered : points.getReference(segment).y);

        const auto top = juce::jmin(y, base), bottom = juce::jmax(y, base);
        const auto topRow = static_cast<int>(std::floor(top)), bottomRow = static_cast<int>(std::floor(bottom));
        const auto baseFloor = static_cast<int>(std::floor(base)), baseCeil = static_cast<int>(std::ceil(base));
        above.add(column, y < base ? juce::jmax(0, baseFloor - static_cast<int>(std::ceil(y))) : 0);
        below.add(column, y > base ? juce::jmax(0, static_cast<int>(std::floor(y)) - baseCeil) : 0);
        if (topRow == bottomRow)
        {
            upperEdge.add(column, topRow, bottom - top);
            continue;
        }
        upperEdge.add(column, topRow, std::ceil(top) - top);
        lowerEdge.add(column, bottomRow, bottom - static_cast<float>(bottomRow));
    }
    above.add(clip.getRight(), 0);
    below.add(clip.getRight(), 0);
    upperEdge.flush();
    lowerEdge.flush();

    g.setColour(colour);
    for (auto const& r : whole)
        if (pixels != nullptr)
            blendRectangle(*pixels, r.getIntersection(clip), colour);
        else
            g.fillRect(r);
    auto alpha = -1;
    for (auto const& p : partial)
    {
        if (p.alpha != alpha)
        {
            alpha = p.alpha;
            g.setColour(colour.withAlpha(static_cast<juce::uint8>(alpha)));
        }
        g.fillRect(p.area);
    }
    return true;
}

bool CurveRasteriser::strokeColumns(juce::Graphics& g, juce::Array<juce::Point<float>> const& points, float thickness,
                                    int width, int height, juce::Colour colour, juce::Image::BitmapData* pixels)
{
    const auto n = points.size();
    if (!runsForward(points))
        return false;
    const auto clip = g.getClipBounds().getIntersection({0, 0, width, height});
    if (n < 2 || clip.isEmpty() || colour.getAlpha() == 0)
        return true;
    if (pixels != nullptr && pixels->pixelStride != 3 && pixels->pixelStride != 4)
        pixels = nullptr;

    const auto half = 0.5f * juce::jmax(0.0f, thickness);
    const auto opaque = colour.getPixelARGB();
    const auto blend = [&](int column, int row, float coverage)
    {
        // Coverage in 256ths, the whole pixel 255, as the renderer's edge tables count it.
        const auto level = juce::jmin(255, static_cast<int>(coverage * 256.0f + 0.5f));
        if (level <= 0)
            return;
        if (pixels == nullptr)
        {
            g.setColour(level == 255 ? colour : colour.withMultipliedAlpha(static_cast<float>(level) / 255.0f));
            g.fillRect(column, row, 1, 1);
            return;
        }
        // The renderer's own arithmetic: a whole pixel blends the colour, a partial one scales it.
        auto* p = pixels->getPixelPointer(column, row);
        if (pixels->pixelStride == 3 && level == 255)
            reinterpret_cast<juce::PixelRGB*>(p)->blend(opaque);
        else if (pixels->pixelStride == 3)
            reinterpret_cast<juce::PixelRGB*>(p)->blend(opaque, static_cast<juce::uint32>(level));
        else if (level == 255)
            reinterpret_cast<juce::PixelARGB*>(p)->blend(opaque);
        else
            reinterpret_cast<juce::PixelARGB*>(p)->blend(opaque, static_cast<juce::uint32>(level));
    };

    // Each segment's line as the spans below need it, worked out once.
    struct Segment
    {
        float ax, ay, bx, by;
        float slope;   // dy / dx, or 0 where the segment is vertical
        float reach;   // half the band's height on a vertical line
        float cutFrom; // the segment's ends project onto a vertical line at cutFrom + x cutSlope
        float cutSpan;
        float cutSlope;
        bool vertical;
    };
    std::vector<Segment> segments;
    segments.reserve(static_cast<size_t>(n - 1));
    for (auto k = 1; k < n; ++k)
    {
        const auto a = points.getReference(k - 1), b = points.getReference(k);
        const auto ux = b.x - a.x, uy = b.y - a.y;
        const auto length = std::sqrt(ux * ux + uy * uy);
        Segment seg{a.x, a.y, b.x, b.y, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, ux <= 0.0f};
        if (ux > 0.0f)
        {
            seg.slope = uy / ux;
            seg.reach = half * length / ux;
            if (uy != 0.0f)
            {
                // y uy >= a.y uy - (x - a.x) ux, and at most length squared more.
                seg.cutSlope = -ux / uy;
                seg.cutFrom = a.y - a.x * seg.cutSlope;
                seg.cutSpan = length * length / uy;
            }
        }
        segments.push_back(seg);
    }

    // Where the points within half the thickness of x lie on the vertical line at x: the union of
    // each segment's band and the discs at its ends, taken as one span (the curve is a function of
    // x, so the pieces touch). Returns false where the line does not reach.
    size_t first = 0;
    const auto span = [&](float x, float& low, float& high)
    {
        while (first + 1 < segments.size() && segments[first].bx < x - half)
            ++first;
        low = std::numeric_limits<float>::infinity();
        high = -low;
        const auto disc = [&](float ex, float ey)
        {
            const auto dx = x - ex;
            if (std::abs(dx) <= half)
            {
                const auto r = std::sqrt(half * half - dx * dx);
                low = juce::jmin(low, ey - r);
                high = juce::jmax(high, ey + r);
            }
        };
        for (auto k = first; k < segments.size(); ++k)
        {
            auto const& seg = segments[k];
            if (seg.ax > x + half)
                break;
            disc(seg.ax, seg.ay);
            if (k + 1 == segments.size())
                disc(seg.bx, seg.by);
            if (seg.vertical)
            {
                if (std::abs(x - seg.ax) <= half)
                {
                    low = juce::jmin(low, seg.ay, seg.by);
                    high = juce::jmax(high, seg.ay, seg.by);
                }
                continue;
            }
            // The band around the segment's line, cut where the segment's ends project.
            const auto centre = seg.ay + (x - seg.ax) * seg.slope;
            auto from = centre - seg.reach, to = centre + seg.reach;
            if (seg.cutSpan != 0.0f)
            {
                const auto t0 = seg.cutFrom + x * seg.cutSlope, t1 = t0 + seg.cutSpan;
                from = juce::jmax(from, juce::jmin(t0, t1));
                to = juce::jmin(to, juce::jmax(t0, t1));
            }
            else if (x < seg.ax || x > seg.bx)
                continue;
            if (from <= to)
            {
                low = juce::jmin(low, from);
                high = juce::jmax(high, to);
            }
        }
        return low <= high;
    };
    // Whether a segment within reach of the column is steeper than a pixel a pixel: only there
    // does the line need sampling across the column.
    size_t firstSteep = 0;
    const auto steep = [&](int column)
    {
        const auto left = static_cast<float>(column) - half, right = static_cast<float>(column + 1) + half;
        while (firstSteep + 1 < segments.size() && segments[firstSteep].bx < left)
            ++firstSteep;
        for (auto k = firstSteep; k < segments.size() && segments[k].ax <= right; ++k)
            if (segments[k].vertical || std::abs(segments[k].slope) > 1.0f)
                return true;
        return false;
    };

    // Each column is sampled at a few points across, each adding its share of its span's
    // vertical coverage: steep parts come out anti-aliased sideways too.
    constexpr int steepSamples = 8;
    const auto rows = static_cast<size_t>(clip.getHeight()) + 2;
    std::vector<float> partial(rows, 0.0f), whole(rows + 1, 0.0f);
    const auto top = static_cast<float>(clip.getY()), bottom = static_cast<float>(clip.getBottom());
    for (auto column = clip.getX(); column < clip.getRight(); ++column)
    {
        auto used = static_cast<int>(rows), usedEnd = 0;
        const auto samples = steep(column) ? steepSamples : 1;
        const auto share = 1.0f / static_cast<float>(samples);
        for (auto s = 0; s < samples; ++s)
        {
            float low = 0.0f, high = 0.0f;
            if (!span(static_cast<float>(column) + (static_cast<float>(s) + 0.5f) * share, low, high))
                continue;
            low = juce::jmax(low, top);
            high = juce::jmin(high, bottom);
            if (!(low < high))
                continue;
            const auto firstRow = static_cast<int>(std::floor(low)), lastRow = static_cast<int>(std::ceil(high)) - 1;
            const auto i = firstRow - clip.getY(), j = lastRow - clip.getY();
            used = juce::jmin(used, i);
            usedEnd = juce::jmax(usedEnd, j + 1);
            if (i == j)
            {
                partial[static_cast<size_t>(i)] += (high - low) * share;
                continue;
            }
            partial[static_cast<size_t>(i)] += (static_cast<float>(firstRow + 1) - low) * share;
            partial[static_cast<size_t>(j)] += (high - static_cast<float>(lastRow)) * share;
            whole[static_cast<size_t>(i + 1)] += share;
            whole[static_cast<size_t>(j)] -= share;
        }
        auto running = 0.0f;
        for (auto i = used; i < usedEnd; ++i)
        {
            running += whole[static_cast<size_t>(i)];
            blend(column, clip.getY() + i, partial[static_cast<size_t>(i)] + running);
            partial[static_cast<size_t>(i)] = 0.0f;
            whole[static_cast<size_t>(i)] = 0.0f;
        }
        if (usedEnd > used)
            whole[static_cast<size_t>(usedEnd)] = 0.0f;
    }
    return true;
}

} // namespace velmor::audio
