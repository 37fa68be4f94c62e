/*
 * Allocates the pixels during construction, so a size or format that createBitmapData rejects
 * leaves no object.
 */
#include "core/graphics/BitmapImage.h"

namespace velmor::graphics
{
BitmapImage::BitmapImage(int width, int height, BitmapFormat format)
    : m_imageWidth(width), m_imageHeight(height), m_format(format)
{
    createBitmapData(width, height, format);
}
} // namespace velmor::graphics
