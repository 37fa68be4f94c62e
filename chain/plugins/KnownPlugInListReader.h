#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmor
{
/** Reads the stored known plug-in list (the list's own XML, from the user settings) with the
    hardened XML reader and checks it whole before the list changes: a damaged text leaves the
    list as it was and says why. */
class KnownPlugInListReader
{
public:
    static constexpr int maximumEntries = 20000;

    /** True when the text was sound and the list now holds exactly its entries. */
    static bool restore(const juce::String& text, juce::KnownPluginList& list, juce::String& error);
};
} // namespace velmor
