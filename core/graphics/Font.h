#pragma once

#include "core/graphics/GraphicsTypes.h"

#include <string>

namespace velmor::graphics
{
/** A typeface at a size, as created by a graphics context. */
class Font
{
public:
    virtual ~Font() = default;

    virtual Size measureText(const std::string& utf8Text) const = 0;
};
} // namespace velmor::graphics
