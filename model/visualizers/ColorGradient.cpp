/*
 * Maps a position to a colour by blending linearly between neighbouring stops, and samples that
 * mapping into a table of packed 32-bit colours. The stops must be in ascending order, as the
 * lookup takes the first one not below the position; the constructor does not sort them, and the
 * lists in forPalette are in order. Colour components are given as alpha, red, green, blue.
 */
#include "model/visualizers/ColorGradient.h"

#include <cstddef>
#include <utility>

namespace velmor::graphics
{
ColorGradient::ColorGradient(std::vector<Stop> stops) : m_stops(std::move(stops)) {}

ColorGradient ColorGradient::forPalette(StockPalette palette)
{
    const Color black = StockColors::Black;
    const Color white = StockColors::White;
    // Switching on the number lets any value without a case fall back to plain black to white.
    switch (static_cast<int>(palette))
    {
    case 0:
        return ColorGradient({{0.0f, black},
                              {0.4f, {1.0f, 0.141176f, 0.321569f, 0.517647f}},
                              {0.75f, {1.0f, 0.909804f, 0.560784f, 0.0f}},
                              {0.9f, {1.0f, 1.0f, 0.898039f, 0.0f}},
                              {1.0f, white}});
    case 1:
        return ColorGradient({{0.0f, black}, {0.8f, {1.0f, 0.0f, 1.0f, 0.0f}}, {1.0f, white}});
    case 2:
        return ColorGradient(
            {{0.0f, black}, {0.6f, {1.0f, 1.0f, 0.0f, 0.0f}}, {0.9f, {1.0f, 1.0f, 1.0f, 0.0f}}, {1.0f, white}});
    case 3:
        return ColorGradient({{0.0f, black},
                              {0.33f, {1.0f, 0.0f, 0.5f, 0.0f}},
                              {0.67f, {1.0f, 0.8f, 0.8f, 0.0f}},
                              {1.0f, {1.0f, 1.0f, 0.0f, 0.0f}}});
    case 4:
        return ColorGradient({{0.0f, {1.0f, 0.25098f, 0.243137f, 0.486275f}},
                              {0.2f, {1.0f, 0.54902f, 0.603922f, 0.184314f}},
                              {0.4f, {1.0f, 0.878431f, 0.823529f, 0.007843f}},
                              {0.6f, {1.0f, 0.980392f, 0.611765f, 0.0f}},
                              {0.8f, {1.0f, 0.756863f, 0.247059f, 0.0f}},
                              {1.0f, {1.0f, 0.403922f, 0.054902f, 0.0f}}});
    case 5:
        return ColorGradient({{0.0f, black},
                              {0.33f, {1.0f, 0.25f, 0.25f, 0.25f}},
                              {0.66f, {1.0f, 0.933333f, 0.67451f, 0.094118f}},
                              {1.0f, white}});
    case 6:
        return ColorGradient({{0.0f, white}, {1.0f, black}});
    default:
        return ColorGradient({{0.0f, black}, {1.0f, white}});
    }
}

Color ColorGradient::getColourAt(float position) const
{
    if (m_stops.empty())
        return StockColors::TransparentBlack;
    // Positions before the first stop take its colour, and those after the last stop take the last
    // colour.
    if (position <= m_stops.front().position)
        return m_stops.front().colour;
    for (std::size_t i = 1; i < m_stops.size(); ++i)
    {
        const Stop& upper = m_stops[i];
        if (position > upper.position)
            continue;
        const Stop& lower = m_stops[i - 1];
        const float span = upper.position - lower.position;
        // For stops at 0 (black) and 0.8 (full green), position 0.4 gives t = 0.5 and so half
        // green. The test on span rules out a division by zero.
        const float t = span > 0.0f ? (position - lower.position) / span : 1.0f;
        auto mix = [t](float a, float b) { return a + (b - a) * t; };
        return {mix(lower.colour.alpha, upper.colour.alpha), mix(lower.colour.red, upper.colour.red),
                mix(lower.colour.green, upper.colour.green), mix(lower.colour.blue, upper.colour.blue)};
    }
    return m_stops.back().colour;
}

std::vector<std::uint32_t> ColorGradient::createTable(int count) const
{
    // A count of zero or less gives an empty table.
    std::vector<std::uint32_t> table(static_cast<std::size_t>(count > 0 ? count : 0));
    // Cuts off instead of rounding: 0.5 becomes 127. Components are expected between 0 and 1.
    auto byte = [](float v) { return static_cast<std::uint32_t>(v * 255.0f) & 0xffu; };
    for (int i = 0; i < count; ++i)
    {
        // Entry i stands for i / count, so the last of 4 entries lies at 0.75.
        const Color c = getColourAt(static_cast<float>(i) / static_cast<float>(count));
        // Alpha takes the top byte and blue the lowest: opaque full green becomes 0xFF00FF00.
        table[static_cast<std::size_t>(i)] =
            (byte(c.alpha) << 24) + (byte(c.red) << 16) + (byte(c.green) << 8) + byte(c.blue);
    }
    return table;
}
} // namespace velmor::graphics
