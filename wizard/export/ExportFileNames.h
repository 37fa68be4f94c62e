#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace velmor::wizard
{

/** Names of exported files and folders. Every export builds its targets through these, so a
    track or album name can neither leave the destination folder nor name nothing. */
namespace exportnames
{
/** name as one file-name component: path separators and control characters become "_",
    leading dots and surrounding spaces are dropped, and at most 200 bytes of UTF-8 are kept;
    fallback when nothing is left. */
juce::String sanitise(const juce::String& name, const juce::String& fallback);

/** The album's folder inside the destination folder. */
juce::File albumFolder(const juce::File& destination, const juce::String& album);

/** The track's file inside the album folder: its sanitised title, a dot and the extension;
    an empty title is named after the track number (1-based). */
juce::File trackFile(const juce::File& albumFolder, const juce::String& title, int trackNumber,
                     const juce::String& extension);

/** wanted when nothing is there and it is not taken, else the first of "name (2).ext",
    "name (3).ext", ... that is free: an export never replaces a file. */
juce::File unusedFile(const juce::File& wanted, const std::set<juce::String>& taken);
} // namespace exportnames

} // namespace velmor::wizard
