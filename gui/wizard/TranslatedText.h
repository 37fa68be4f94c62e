#pragma once

#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>

/** The displayed form of an English text of the toolkit. */
inline juce::String translatedText(const char* english)
{
    return juce::String::fromUTF8(velmor::localization::translate(english).c_str());
}
