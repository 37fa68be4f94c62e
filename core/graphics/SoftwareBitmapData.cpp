/*
 * Keeps bitmap pixels in one vector and lets JUCE draw straight into them through an image whose
 * pixel data only borrows the vector's memory. createBitmapData has to succeed before there is an
 * image to draw into; copyBitmapData and createBitmapDataPointer then read the same bytes the
 * renderer wrote. Calling createBitmapData again replaces the image and may move the buffer, so
 * earlier image and pixel pointers must not be used after it.
 */
#include "core/graphics/SoftwareBitmapData.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velmor::graphics
{
namespace
{
// Image pixels that live in a buffer owned by SoftwareBitmapData, without row padding.
class BufferPixelData : public juce::ImagePixelData
{
public:
    BufferPixelData(juce::Image::PixelFormat format, int width, int height, std::uint8_t* pixels, int pixelStride)
        : juce::ImagePixelData(format, width, height), m_pixels(pixels), m_pixelStride(pixelStride),
          m_lineStride(pixelStride * width)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        // The temporary image takes a counted reference to this object, so the object must already
        // be owned by a counted pointer, as createBitmapData arranges.
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(juce::ImagePixelData::Ptr(this)));
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // The copy owns its memory and so does not depend on the borrowed buffer. It is filled row
        // by row because its line stride may differ from ours.
        juce::Image copy(pixelFormat, width, height, false, juce::SoftwareImageType());
        juce::Image::BitmapData target(copy, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            std::memcpy(target.getLinePointer(y), m_pixels + static_cast<std::size_t>(y) * m_lineStride,
                        static_cast<std::size_t>(m_lineStride));
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = static_cast<std::size_t>(x) * m_pixelStride + static_cast<std::size_t>(y) * m_lineStride;
        bitmap.data = m_pixels + offset;
        // The size is what remains from the first requested pixel to the end of the buffer: for a
        // 10 x 5 four-byte image, x = 2 and y = 3 give offset 128 and size 72.
        bitmap.size = static_cast<std::size_t>(height) * m_lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = m_lineStride;
        bitmap.pixelStride = m_pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

private:
    std::uint8_t* m_pixels;
    int m_pixelStride;
    int m_lineStride;
};
} // namespace

// Defined here because the header only declares juce::Image, and unique_ptr needs the complete
// type to delete it.
SoftwareBitmapData::SoftwareBitmapData() = default;
SoftwareBitmapData::~SoftwareBitmapData() = default;

void SoftwareBitmapData::createBitmapData(int width, int height, BitmapFormat format)
{
    int bytesPerPixel = 0;
    auto pixelFormat = juce::Image::ARGB;
    switch (format)
    {
    case BitmapFormat::Rgb32:
    case BitmapFormat::PremultipliedArgb32:
        // JUCE's ARGB pixels sit in memory as blue, green, red, alpha on little-endian machines.
        bytesPerPixel = 4;
        pixelFormat = juce::Image::ARGB;
        break;
    case BitmapFormat::Alpha8:
        bytesPerPixel = 1;
        pixelFormat = juce::Image::SingleChannel;
        break;
    default:
        throw std::runtime_error("In SoftwareBitmapData::createBitmapData: Bitmap format not supported.");
    }

    // The renderer addresses rows with int strides and offsets.
    const auto maxBytes = static_cast<long long>(std::numeric_limits<int>::max());
    // For example, 30000 x 20000 pixels at four bytes make 2,400,000,000 bytes, above the int
    // limit of 2,147,483,647, while the same size in Alpha8 fits.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * bytesPerPixel * height > maxBytes)
        throw std::runtime_error("In SoftwareBitmapData::createBitmapData: Unable to create graphics context.");

    // The old image points into the buffer, so it goes before resize can move the memory.
    m_image.reset();
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytesPerPixel;
    m_buffer.resize(size);
    m_bytesPerPixel = bytesPerPixel;
    m_width = width;
    m_height = height;
    m_image = std::make_unique<juce::Image>(
        juce::ImagePixelData::Ptr(new BufferPixelData(pixelFormat, width, height, m_buffer.data(), bytesPerPixel)));
}

void SoftwareBitmapData::copyBitmapData(std::uint8_t* destination, int rowBytes)
{
    if (destination == nullptr || rowBytes <= 0 || m_buffer.empty())
        return;

    const auto stride = static_cast<std::size_t>(m_width) * m_bytesPerPixel;
    // A short destination row cuts the source row: with a width of 3 at four bytes, rowBytes = 8
    // copies the first two pixels. The destination rows must still start rowBytes apart.
    const auto count = std::min(stride, static_cast<std::size_t>(rowBytes));
    for (int row = 0; row < m_height; ++row)
    {
        // One-byte bitmaps are read bottom row first, so that destination row j holds y in [j, j + 1).
        const int sourceRow = m_bytesPerPixel == 1 ? m_height - 1 - row : row;
        std::memcpy(destination + static_cast<std::size_t>(row) * rowBytes,
                    m_buffer.data() + static_cast<std::size_t>(sourceRow) * stride, count);
    }
}

std::uint8_t* SoftwareBitmapData::createBitmapDataPointer()
{
    // This is the live buffer and not a copy, so there is nothing for releaseBitmapDataPointer to
    // write back or free.
    return m_buffer.data();
}

void SoftwareBitmapData::releaseBitmapDataPointer() {}
} // namespace velmor::graphics
