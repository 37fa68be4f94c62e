#pragma once

#include "core/graphics/BaseBitmapData.h"

#include <memory>
#include <vector>

namespace juce
{
class Image;
}

namespace velmor::graphics
{
/** Bitmap pixels in a buffer of our own that JUCE's software renderer draws into.

    Rows are stored top row first without padding (stride = width x bytes per pixel). Drawing
    coordinates have their origin at the bottom left with y growing upward, so y in [0, 1) is the
    last row in memory.
*/
class SoftwareBitmapData : public BaseBitmapData
{
public:
    SoftwareBitmapData();
    ~SoftwareBitmapData() override;

    SoftwareBitmapData(const SoftwareBitmapData&) = delete;
    SoftwareBitmapData& operator=(const SoftwareBitmapData&) = delete;

    void createBitmapData(int width, int height, BitmapFormat format) override;
    /** Copies at most one source row's bytes per destination row; the rest of a longer
        destination row is left as it was. */
    void copyBitmapData(std::uint8_t* destination, int rowBytes) override;
    std::uint8_t* createBitmapDataPointer() override;
    void releaseBitmapDataPointer() override;

    int getBitmapWidth() const noexcept { return m_width; }
    int getBitmapHeight() const noexcept { return m_height; }
    int getBytesPerPixel() const noexcept { return m_bytesPerPixel; }
    std::size_t getBufferSize() const noexcept { return m_buffer.size(); }

    /** The image the renderer draws into; absent until createBitmapData has succeeded. */
    juce::Image* getImage() const noexcept { return m_image.get(); }

private:
    std::vector<std::uint8_t> m_buffer;
    // Declared after the buffer it points into, so that it goes first.
    std::unique_ptr<juce::Image> m_image;
    int m_bytesPerPixel = 0;
    int m_height = 0;
    int m_width = 0;
};
} // namespace velmor::graphics
