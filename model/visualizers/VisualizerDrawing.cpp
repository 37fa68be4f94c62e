#include "model/visualizers/VisualizerDrawing.h"

#include "core/graphics/BitmapImage.h"
#include "core/graphics/Graphics.h"
#include "dsp/processor/BaseAudioReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::audio
{
Signal32 readSourceBlock(BaseAudioReader& reader, long long sourceLength, long long start, int length, int channels)
{
    Signal32 block(channels, std::max(length, 0), 0.0f);
    const long long first = std::max(start, 0LL);
    const long long last = std::min(start + length, sourceLength);
    if (last <= first || channels <= 0)
        return block;
    Signal32 part(channels, static_cast<int>(last - first));
    if (!reader.setPosition(first))
        return block;
    const int got = std::clamp(reader.read(part), 0, part.getNumSamples());
    const auto offset = static_cast<size_t>(first - start);
    for (int c = 0; c < channels; ++c)
        std::memcpy(block.getWritePointer(c) + offset, part.getReadPointer(c),
                    static_cast<size_t>(got) * sizeof(float));
    return block;
}

void strokePolyline(graphics::Graphics& g, const std::vector<graphics::Point>& points, bool closed)
{
    if (points.size() < 2)
        return;
    auto geometry = g.createGeometry();
    bool any = false;
    const size_t segments = closed ? points.size() : points.size() - 1;
    for (size_t i = 0; i < segments; ++i)
    {
        const graphics::Point a = points[i];
        const graphics::Point b = points[(i + 1) % points.size()];
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f))
            continue;
        // Half a pixel to each side, and half a pixel past both ends so that corners close.
        const float nx = -dy / length * 0.5f;
        const float ny = dx / length * 0.5f;
        const float ex = dx / length * 0.5f;
        const float ey = dy / length * 0.5f;
        geometry->beginFigure({a.x - ex + nx, a.y - ey + ny}, graphics::Geometry::FillMode::Winding, true);
        geometry->addLineTo({b.x + ex + nx, b.y + ey + ny});
        geometry->addLineTo({b.x + ex - nx, b.y + ey - ny});
        geometry->addLineTo({a.x - ex - nx, a.y - ey - ny});
        geometry->endFigure(true);
        any = true;
    }
    if (any)
        g.fillGeometry(geometry);
}

namespace
{
float clampUnit(float z)
{
    return std::min(std::max(z, 0.0f), 1.0f);
}

// The integral of clampUnit from 0 to z.
float clampIntegral(float z)
{
    if (z <= 0.0f)
        return 0.0f;
    return z < 1.0f ? 0.5f * z * z : z - 0.5f;
}

// The mean of clampUnit over the straight line from a to b.
float clampMean(float a, float b)
{
    if (a <= 0.0f && b <= 0.0f)
        return 0.0f;
    if (a >= 1.0f && b >= 1.0f)
        return 1.0f;
    if (std::abs(b - a) < 1e-3f)
        return clampUnit(0.5f * (a + b));
    return (clampIntegral(b) - clampIntegral(a)) / (b - a);
}

/** How much of the row from r to r + 1 lies above an edge over one pixel column, as weights of
    the column's parts: level at own, the slope to next, level at next. */
struct ColumnParts
{
    float own, slope, next;

    float above(float ownEdge, float nextEdge, float r) const
    {
        const float a = ownEdge - r, b = nextEdge - r;
        // A steep edge crosses the whole row, one end above it and the other below: most rows of
        // a column where the waveform jumps. The general sum below gives exactly this there.
        if (a <= 0.0f && b >= 1.0f)
            return next + slope * ((b - 0.5f) / (b - a));
        if (a >= 1.0f && b <= 0.0f)
            return own + slope * (-(a - 0.5f) / (b - a));
        return own * clampUnit(a) + next * clampUnit(b) + slope * clampMean(a, b);
    }
};

#if defined(__SSE2__)
/** The levels of four rows from r on, where an edge from e0 to e1 crosses each of them whole, in
    the same direction, and the other side of each row is the given share: covered is
    share - above for a top edge, above for a bottom one, as a row at a time has it. False, with
    nothing written, where one of the rows is not so. The sums are those of ColumnParts::above
    in the same order, four at once. */
bool steepRows(const ColumnParts& parts, float e0, float e1, float r, bool top, float share, std::uint8_t* out)
{
    const __m128 rows = _mm_add_ps(_mm_set1_ps(r), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
    const __m128 a = _mm_sub_ps(_mm_set1_ps(e0), rows);
    const __m128 b = _mm_sub_ps(_mm_set1_ps(e1), rows);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 above;
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(a, zero), _mm_cmpge_ps(b, one))) == 0xf)
        above = _mm_add_ps(_mm_set1_ps(parts.next),
                           _mm_mul_ps(_mm_set1_ps(parts.slope), _mm_div_ps(_mm_sub_ps(b, half), _mm_sub_ps(b, a))));
    else if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(a, one), _mm_cmple_ps(b, zero))) == 0xf)
    {
        const __m128 negated = _mm_xor_ps(_mm_sub_ps(a, half), _mm_set1_ps(-0.0f));
        above = _mm_add_ps(_mm_set1_ps(parts.own),
                           _mm_mul_ps(_mm_set1_ps(parts.slope), _mm_div_ps(negated, _mm_sub_ps(b, a))));
    }
    else
        return false;
    const __m128 covered = top ? _mm_sub_ps(_mm_set1_ps(share), above) : above;
    const __m128 clamped = _mm_min_ps(_mm_max_ps(covered, zero), one);
    const __m128i levels = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(levels, levels), _mm_setzero_si128());
    const int word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &word, 4);
    return true;
}
#endif

// a b / 255 rounded, for a and b in [0, 255], without a division.
int mul255(int a, int b)
{
    const int x = a * b + 128;
    return (x + (x >> 8)) >> 8;
}
} // namespace

void fillColumnOutline(graphics::BitmapImage& bitmap, int laneTop, int laneHeight, const std::vector<float>& tops,
                       const std::vector<float>& bottoms)
{
    ColumnOutlineBuffers buffers;
    fillColumnOutline(bitmap, laneTop, laneHeight, tops, bottoms, buffers);
}

void fillColumnOutline(graphics::BitmapImage& bitmap, int laneTop, int laneHeight, const std::vector<float>& tops,
                       const std::vector<float>& bottoms, ColumnOutlineBuffers& buffers)
{
    const int width = std::min({bitmap.getWidth(), static_cast<int>(tops.size()), static_cast<int>(bottoms.size())});
    const int bytes = bitmap.getBytesPerPixel();
    const int firstRow = std::max(laneTop, 0);
    const int endRow = std::min(laneTop + laneHeight, bitmap.getHeight());
    if (width <= 0 || firstRow >= endRow || bytes <= 0)
        return;
    // Coverage levels column by column, each column's rows side by side, so that a column is
    // written in order and its covered run in one go; copied over the bitmap's rows afterwards.
    const int rows = endRow - firstRow;
    auto& levels = buffers.levels;
    levels.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
    // Every column's rows that may be covered, from the lane's first row.
    auto& spans = buffers.spans;
    spans.assign(static_cast<size_t>(width), {rows, 0});
    const float lowest = static_cast<float>(firstRow - laneTop);
    const float highest = static_cast<float>(endRow - laneTop);
    for (int c = 0; c < width; ++c)
    {
        const auto at = static_cast<size_t>(c);
        const bool last = c == static_cast<int>(tops.size()) - 1;
        const float t0 = tops[at], b0 = bottoms[at];
        const float t1 = last ? t0 : tops[at + 1], b1 = last ? b0 : bottoms[at + 1];
        if (!(t0 == t0 && t1 == t1 && b0 == b0 && b1 == b1))
            continue;
        // The first column slopes from its left side on; the last has its own quarter alone.
        const ColumnParts parts = last     ? ColumnParts{0.25f, 0.0f, 0.0f}
                                  : c == 0 ? ColumnParts{0.0f, 0.75f, 0.25f}
                                           : ColumnParts{0.25f, 0.5f, 0.25f};
        const float full = parts.own + parts.slope + parts.next;
        // Rows from the lower top to the upper bottom lie between the edges all the way across.
        const float from = std::max(std::floor(std::min(t0, t1)), lowest);
        const float to = std::min(std::ceil(std::max(b0, b1)), highest);
        const float wholeFrom = std::max(std::ceil(std::max(t0, t1)), from);
        const float wholeTo = std::min(std::floor(std::min(b0, b1)), to);
        if (from < to)
            spans[at] = {static_cast<int>(from - lowest), static_cast<int>(to - lowest)};
        std::uint8_t* column = levels.data() + at * static_cast<size_t>(rows) - static_cast<size_t>(lowest);
        const auto partial = [&](float r)
        {
            // Above the upper bottom the bottom edge is past the row, below the lower top the top edge.
            const float below = r + 1.0f <= std::min(b0, b1) ? full : parts.above(b0, b1, r);
            const float above = r >= std::max(t0, t1) ? 0.0f : parts.above(t0, t1, r);
            const float covered = std::min(std::max(below - above, 0.0f), 1.0f);
            column[static_cast<size_t>(r)] = static_cast<std::uint8_t>(static_cast<int>(covered * 255.0f + 0.5f));
        };
        if (wholeFrom < wholeTo && full >= 1.0f)
        {
            float r = from;
#if defined(__SSE2__)
            // Where the waveform jumps most of a column's rows are crossed whole by one edge, with
            // the other edge past them: four such rows at once.
            for (; r + 4.0f <= wholeFrom && r + 4.0f <= std::min(b0, b1); r += 4.0f)
                if (!steepRows(parts, t0, t1, r, true, full, column + static_cast<size_t>(r)))
                    for (float k = 0.0f; k < 4.0f; ++k)
                        partial(r + k);
#endif
            for (; r < wholeFrom; ++r)
                partial(r);
            std::memset(column + static_cast<size_t>(wholeFrom), 255, static_cast<size_t>(wholeTo - wholeFrom));
            r = wholeTo;
#if defined(__SSE2__)
            for (; r + 4.0f <= to && r >= std::max(t0, t1) && r + 1.0f > std::min(b0, b1); r += 4.0f)
                if (!steepRows(parts, b0, b1, r, false, 0.0f, column + static_cast<size_t>(r)))
                    for (float k = 0.0f; k < 4.0f; ++k)
                        partial(r + k);
#endif
            for (; r < to; ++r)
                partial(r);
        }
        else
            for (float r = from; r < to; ++r)
                partial(r);
    }

    // Over the bitmap's rows in tiles: a tile's columns are read in order and turned into rows
    // within the first-level cache, and each row of it is blended without a branch.
    std::uint8_t* pixels = bitmap.createBitmapDataPointer();
    const size_t stride = static_cast<size_t>(bitmap.getWidth()) * static_cast<size_t>(bytes);
    constexpr int tile = 16;
    static_assert(tile == 2 * sizeof(std::uint64_t), "a tile row is read as two words");
    std::uint8_t turned[tile][tile];
    for (int c0 = 0; c0 < width; c0 += tile)
    {
        const int columns = std::min(tile, width - c0);
        int top = rows, bottom = 0;
        for (int c = c0; c < c0 + columns; ++c)
        {
            top = std::min(top, spans[static_cast<size_t>(c)].first);
            bottom = std::max(bottom, spans[static_cast<size_t>(c)].second);
        }
        for (int r0 = top - top % tile; r0 < bottom; r0 += tile)
        {
            const int tileRows = std::min(tile, rows - r0);
            for (int c = 0; c < columns; ++c)
            {
                const std::uint8_t* in =
                    levels.data() + static_cast<size_t>(c0 + c) * static_cast<size_t>(rows) + static_cast<size_t>(r0);
                for (int r = 0; r < tileRows; ++r)
                    turned[r][c] = in[r];
            }
            for (int r = 0; r < tileRows; ++r)
            {
                std::uint8_t* row = pixels + static_cast<size_t>(firstRow + r0 + r) * stride +
                                    static_cast<size_t>(c0) * static_cast<size_t>(bytes);
                // White at a coverage over a pixel, byte by byte, as the renderer blends it.
                std::uint64_t held[2] = {1, 1};
                if (bytes == 1 && columns == tile)
                    std::memcpy(held, row, tile);
                // Over clear pixels (a bitmap cleared before the waveform) the levels are the pixels.
                if ((held[0] | held[1]) == 0)
                    std::memcpy(row, turned[r], tile);
                else if (bytes == 1)
                    for (int c = 0; c < columns; ++c)
                        row[c] = static_cast<std::uint8_t>(turned[r][c] + mul255(row[c], 255 - turned[r][c]));
                else
                    for (int c = 0; c < columns; ++c)
                        for (int b = 0; b < bytes; ++b)
                        {
                            auto& pixel = row[c * bytes + b];
                            pixel = static_cast<std::uint8_t>(turned[r][c] + mul255(pixel, 255 - turned[r][c]));
                        }
            }
        }
    }
    bitmap.releaseBitmapDataPointer();
}
} // namespace velmor::audio
