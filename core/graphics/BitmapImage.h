#pragma once

#include "core/graphics/SoftwareBitmapData.h"

namespace velmor::graphics
{
/** An off-screen bitmap of a fixed size and format. */
class BitmapImage : public SoftwareBitmapData
{
public:
    /** Throws std::runtime_error for an unsupported format or a size that cannot be drawn into. */
    BitmapImage(int width, int height, BitmapFormat format);

    int getWidth() const noexcept { return m_imageWidth; }
    int getHeight() const noexcept { return m_imageHeight; }
    BitmapFormat getFormat() const noexcept { return m_format; }

private:
    int m_imageWidth;
    int m_imageHeight;
    BitmapFormat m_format;
};
} // namespace velmor::graphics
