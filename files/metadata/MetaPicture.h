#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::files
{
/** An attached picture (cover art) as the picture metadata properties hold it. */
struct MetaPicture
{
    enum ImageKind : std::int32_t
    {
        png = 0,
        jpeg = 1
    };

    /** The highest picture type that has a property id of its own; others count as "other" (0). */
    static constexpr int lastPictureType = 21;
    static constexpr int frontCover = 3;

    std::string description;
    int pictureType = 0;
    /** Anything but png is taken as JPEG. */
    std::int32_t imageKind = png;
    std::vector<std::uint8_t> data;

    bool operator==(const MetaPicture& other) const
    {
        return description == other.description && pictureType == other.pictureType && imageKind == other.imageKind &&
               data == other.data;
    }
    bool operator!=(const MetaPicture& other) const { return !(*this == other); }
};
} // namespace velmor::files
