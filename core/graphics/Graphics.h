#pragma once

#include "core/graphics/SoftwareGraphicsContext.h"

namespace velmor::graphics
{
/** The drawing context the program creates on a bitmap. */
class Graphics : public SoftwareGraphicsContext
{
public:
    using SoftwareGraphicsContext::SoftwareGraphicsContext;

    /** Clips later drawing to rect, in drawing coordinates mapped by the current transform. */
    void setClippingRectangle(const Rectangle& rect);
};
} // namespace velmor::graphics
