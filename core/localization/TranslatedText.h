#pragma once

#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace velmor
{

/** The displayed form of an English text of the toolkit. */
inline juce::String translatedText(const char* english)
{
    return juce::String::fromUTF8(velmor::localization::translate(english).c_str());
}

/** The displayed form of an English text with named placeholders ("#NAME#") filled in after
    translation. The translation is only searched for the names given, in one pass, so a
    translation can neither ask for more values nor read a value as a placeholder or a format. */
inline juce::String translatedText(const char* english,
                                   std::initializer_list<std::pair<const char*, juce::String>> values)
{
    const auto text = translatedText(english);
    juce::String result;
    for (int i = 0; i < text.length();)
    {
        bool replaced = false;
        for (const auto& [name, value] : values)
        {
            if (text.substring(i).startsWith(name))
            {
                result << value;
                i += juce::String(name).length();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += juce::String::charToString(text[i++]);
    }
    return result;
}

} // namespace velmor
