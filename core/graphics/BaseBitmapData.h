#pragma once

#include "core/graphics/GraphicsTypes.h"

#include <cstdint>

namespace velmor::graphics
{
/** Pixel storage of an off-screen bitmap that a graphics context draws into. */
class BaseBitmapData
{
public:
    virtual ~BaseBitmapData() = default;

    /** Sizes the pixel storage for the format; throws std::runtime_error for a format or size that
        cannot be drawn into. */
    virtual void createBitmapData(int width, int height, BitmapFormat format) = 0;

    /** Copies every row into consecutive destination rows of rowBytes bytes each. One-byte bitmaps
        deliver their bottom row (y = 0) first, the others their top row first. */
    virtual void copyBitmapData(std::uint8_t* destination, int rowBytes) = 0;

    virtual std::uint8_t* createBitmapDataPointer() = 0;
    virtual void releaseBitmapDataPointer() = 0;
};
} // namespace velmor::graphics
