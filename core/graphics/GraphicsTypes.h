#pragma once

namespace velmor::graphics
{
/** A colour with straight (not premultiplied) components, each 0..1. */
struct Color
{
    float alpha = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};

struct Point
{
    float x = 0.0f;
    float y = 0.0f;
};

struct Size
{
    float width = 0.0f;
    float height = 0.0f;
};

struct Rectangle
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

/** Maps x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy. */
struct AffineTransform
{
    float m11 = 1.0f;
    float m12 = 0.0f;
    float m21 = 0.0f;
    float m22 = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
};

/** Only the size is used by the software back end. */
struct FontProperties
{
    float size = 12.0f;
    int style = 0;
    int weight = 0;
};

/** Stroke settings; the software back end strokes with its own fixed pen. */
struct StrokeStyle
{
};

/** Any value other than the three named ones justifies horizontally and means near vertically. */
enum class TextAlignment : int
{
    Near = 0,
    Centre = 1,
    Far = 2,
    Justified = 3
};

enum class BitmapFormat : int
{
    /** 32 bits per pixel, memory order blue, green, red, unused. */
    Rgb32 = 0,
    /** 32 bits per pixel, premultiplied, memory order blue, green, red, alpha. */
    PremultipliedArgb32 = 1,
    /** 8 bits per pixel, coverage only. */
    Alpha8 = 2
};

namespace StockColors
{
inline constexpr Color Black{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Color DarkGray{1.0f, 0.25f, 0.25f, 0.25f};
inline constexpr Color Green{1.0f, 0.0f, 1.0f, 0.0f};
inline constexpr Color Red{1.0f, 1.0f, 0.0f, 0.0f};
inline constexpr Color Yellow{1.0f, 1.0f, 1.0f, 0.0f};
inline constexpr Color TransparentBlack{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Color White{1.0f, 1.0f, 1.0f, 1.0f};
} // namespace StockColors
} // namespace velmor::graphics
