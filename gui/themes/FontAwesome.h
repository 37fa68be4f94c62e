#pragma once

#include "gui/themes/FontAwesomeIcons.h"

namespace juce
{
class Typeface;
}

namespace velmor::ui
{

/** The one icon typeface, made from the embedded Font Awesome 4.7 data. Icons are drawn as text:
    juce::Font (FontAwesome_ptr) at the wanted height, a glyph constant of FontAwesomeIcons as the
    string, in the current colour of the graphics context.

    The typeface is made on first use, from any thread: the framework's font machinery cannot be used
    during static initialisation, and a constant-initialised handle can be read from anywhere. */
class IconTypeface
{
public:
    juce::Typeface* get() const;
    juce::Typeface* operator->() const { return get(); }
    operator juce::ReferenceCountedObjectPtr<juce::Typeface>() const;
};

extern const IconTypeface FontAwesome_ptr;

} // namespace velmor::ui
