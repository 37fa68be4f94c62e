#include "gui/graphs/SoftwareTarget.h"

#include <algorithm>
#include <cstring>

namespace velmor::audio
{
namespace
{
/** Reaches the software renderer's state: the picture it draws into, the component's origin in it
    and its clip. */
struct SoftwareTarget : juce::LowLevelGraphicsSoftwareRenderer
{
    using State = juce::RenderingHelpers::SoftwareRendererSavedState;
    using ListRegion = juce::RenderingHelpers::ClipRegions<State>::RectangleListRegion;

    static State* stateOf(juce::LowLevelGraphicsContext& context)
    {
        auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context);
        return renderer != nullptr ? &*(renderer->*(&SoftwareTarget::stack)) : nullptr;
    }
};

/** One row of opaque RGB pixels as the renderer stores them over an ARGB picture, full alpha. */
void rgbRowToArgb(const juce::uint8* from, juce::uint8* to, int count)
{
    int i = 0;
#if JUCE_LITTLE_ENDIAN && !JUCE_MAC && !JUCE_ANDROID
    // Blue, green and red in that order: a word read at a pixel is the ARGB pixel but for its top
    // byte (the next pixel's blue), which the alpha replaces. The last pixel has no next one.
    for (; i + 1 < count; ++i)
    {
        juce::uint32 word;
        std::memcpy(&word, from + 3 * i, sizeof(word));
        word |= 0xff000000u;
        std::memcpy(to + 4 * i, &word, sizeof(word));
    }
#endif
    for (; i < count; ++i)
        reinterpret_cast<juce::PixelARGB*>(to + 4 * i)->set(*reinterpret_cast<const juce::PixelRGB*>(from + 3 * i));
}
} // namespace

bool copyOpaqueToSoftwareTarget(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, int pictureY)
{
    auto* state = SoftwareTarget::stateOf(g.getInternalContext());
    if (state == nullptr || !state->transform.isOnlyTranslated || state->clip == nullptr ||
        picture.getFormat() != juce::Image::RGB || !state->fillType.isColour() || !state->fillType.colour.isOpaque())
        return false;
    const auto* region = dynamic_cast<const SoftwareTarget::ListRegion*>(state->clip.get());
    const auto& target = state->image;
    if (region == nullptr || (target.getFormat() != juce::Image::ARGB && target.getFormat() != juce::Image::RGB))
        return false;
    const auto onTarget = area + state->transform.offset;
    const juce::Image::BitmapData in(picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(target, juce::Image::BitmapData::readWrite);
    const int outStride = target.getFormat() == juce::Image::ARGB ? 4 : 3;
    if (in.pixelStride != 3 || out.pixelStride != outStride)
        return false;
    // Only where the picture has pixels, as the renderer's copy of a part of it.
    const auto covered = onTarget.withSize(std::min(area.getWidth(), picture.getWidth()),
                                           std::min(area.getHeight(), picture.getHeight() - pictureY));
    for (const auto& r : region->clip)
    {
        const auto part = r.getIntersection(covered).getIntersection(target.getBounds());
        for (int y = part.getY(); y < part.getBottom(); ++y)
        {
            const auto* from = in.getPixelPointer(part.getX() - onTarget.getX(), pictureY + y - onTarget.getY());
            auto* to = out.getPixelPointer(part.getX(), y);
            if (outStride == 3)
                std::memcpy(to, from, size_t(part.getWidth()) * 3);
            else
                rgbRowToArgb(from, to, part.getWidth());
        }
    }
    return true;
}

void drawOpaquePicture(juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area, int pictureY)
{
    g.setColour(juce::Colours::black);
    if (!copyOpaqueToSoftwareTarget(g, picture, area, pictureY))
        g.drawImage(picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, pictureY, area.getWidth(),
                    area.getHeight());
}

} // namespace velmor::audio
