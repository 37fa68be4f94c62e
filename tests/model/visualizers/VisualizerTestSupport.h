#pragma once

#include "core/graphics/BitmapImage.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace zelvane::test
{
inline std::unique_ptr<velmor::graphics::BitmapImage> makeBitmap(int width, int height)
{
    return std::make_unique<velmor::graphics::BitmapImage>(width, height,
                                                           velmor::graphics::BitmapFormat::PremultipliedArgb32);
}

/** The packed pixel (alpha, red, green, blue from the top byte) at column x of memory row y. */
inline std::uint32_t pixelAt(velmor::graphics::BitmapImage& bitmap, int x, int y)
{
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(bitmap.createBitmapDataPointer());
    const std::uint32_t value = pixels[static_cast<size_t>(y) * static_cast<size_t>(bitmap.getWidth()) + x];
    bitmap.releaseBitmapDataPointer();
    return value;
}

inline int alphaAt(velmor::graphics::BitmapImage& bitmap, int x, int y)
{
    return static_cast<int>(pixelAt(bitmap, x, y) >> 24);
}

/** Sets every byte, so that a test can see whether a drawing touched the bitmap. */
inline void fillBytes(velmor::graphics::BitmapImage& bitmap, std::uint8_t value)
{
    std::memset(bitmap.createBitmapDataPointer(), value, bitmap.getBufferSize());
    bitmap.releaseBitmapDataPointer();
}
} // namespace zelvane::test
