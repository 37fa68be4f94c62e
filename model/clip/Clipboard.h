#pragma once

#include "core/properties/Variant.h"

namespace velmor
{
/** The audio clipboard: empty, or a Variant holding an audio::AudioClip. Anything else held
    counts as empty. The clip shares the temporary files of the clip it was copied from, which
    therefore live at least as long as the entry. */
struct Clipboard
{
    Variant m_content;
};
} // namespace velmor
