/*
 * Builds the icon typeface from embedded font data in a function-local static, which C++
 * initialises once even when threads race, and serves both accessors from that one object.
 */
#include "gui/themes/FontAwesome.h"

#include <FontData.h>
#include <juce_graphics/juce_graphics.h>

namespace velmor::ui
{

const IconTypeface FontAwesome_ptr;

namespace
{
juce::Typeface::Ptr const& iconTypeface()
{
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(
        FontData::fontawesomewebfont_ttf, static_cast<size_t>(FontData::fontawesomewebfont_ttfSize));
    return typeface;
}
} // namespace

juce::Typeface* IconTypeface::get() const
{
    // The static keeps its own reference, so callers need not hold one.
    return iconTypeface().get();
}

IconTypeface::operator juce::ReferenceCountedObjectPtr<juce::Typeface>() const
{
    return iconTypeface();
}

} // namespace velmor::ui
