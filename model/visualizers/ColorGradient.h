#pragma once

#include "core/graphics/GraphicsTypes.h"

#include <cstdint>
#include <vector>

namespace velmor::graphics
{
/** The colour palettes a spectrogram can be shown in. */
enum class StockPalette : std::int32_t
{
    Palette0 = 0,
    Palette1,
    Palette2,
    Palette3,
    Palette4,
    Palette5,
    Palette6,
    Palette7
};

/** Colours at positions in [0, 1], interpolated linearly between neighbouring stops. */
class ColorGradient
{
public:
    struct Stop
    {
        float position = 0.0f;
        Color colour;
    };

    ColorGradient() = default;
    /** Stops in ascending position order. */
    explicit ColorGradient(std::vector<Stop> stops);

    /** The gradient of a palette; any value outside 0..6 gives black to white. */
    static ColorGradient forPalette(StockPalette palette);

    /** The colour at position, the end stops' colours outside them; transparent without stops. */
    Color getColourAt(float position) const;

    /** count colours at i / count, each packed as alpha, red, green, blue bytes from the top
        (channel times 255, truncated). */
    std::vector<std::uint32_t> createTable(int count) const;

    const std::vector<Stop>& getStops() const noexcept { return m_stops; }

private:
    std::vector<Stop> m_stops;
};
} // namespace velmor::graphics
