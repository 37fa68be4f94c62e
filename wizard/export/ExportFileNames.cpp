/*
 * Turns free text such as album and track titles into single path components and finds a target
 * that is still unoccupied. The folder and track builders both pass their text through the
 * sanitiser together with a translated fallback. The search for an unused file only looks: it
 * neither creates the file nor adds it to the set, so the caller records each result before asking
 * for the next.
 */
#include "wizard/export/ExportFileNames.h"

#include "core/localization/TranslatedText.h"

namespace velmor::wizard
{

namespace exportnames
{
juce::String sanitise(const juce::String& name, const juce::String& fallback)
{
    juce::String cleaned;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        cleaned << ((c < 32 || c == 127 || c == '/' || c == '\\') ? juce::juce_wchar('_') : c);
    }
    cleaned = cleaned.trim();
    // Spaces are trimmed again after each dot, so ". .name" becomes "name" and ".." becomes empty
    // and yields the fallback.
    while (cleaned.startsWithChar('.'))
        cleaned = cleaned.substring(1).trimStart();
    // Shortened by whole characters until the UTF-8 form fits.
    while (cleaned.getNumBytesAsUTF8() > 200)
        cleaned = cleaned.dropLastCharacters(1);
    // The shortening can end on a space, so the end is trimmed once more.
    cleaned = cleaned.trimEnd();
    return cleaned.isEmpty() ? fallback : cleaned;
}

juce::File albumFolder(const juce::File& destination, const juce::String& album)
{
    return destination.getChildFile(sanitise(album, translatedText("Untitled Album")));
}

juce::File trackFile(const juce::File& albumFolder, const juce::String& title, int trackNumber,
                     const juce::String& extension)
{
    const auto fallback =
        translatedText("Track #NUMBER#", {{"#NUMBER#", juce::String(trackNumber).paddedLeft('0', 2)}});
    // The dot and extension come on top of the 200-byte limit.
    return albumFolder.getChildFile(sanitise(title, fallback) + "." + extension);
}

juce::File unusedFile(const juce::File& wanted, const std::set<juce::String>& taken)
{
    const auto free = [&taken](const juce::File& file)
    { return !file.exists() && taken.count(file.getFullPathName()) == 0; };
    if (free(wanted))
        return wanted;
    const auto folder = wanted.getParentDirectory();
    const auto name = wanted.getFileNameWithoutExtension();
    const auto extension = wanted.getFileExtension();
    for (int n = 2;; ++n)
    {
        const auto candidate = folder.getChildFile(name + " (" + juce::String(n) + ")" + extension);
        if (free(candidate))
            return candidate;
    }
}
} // namespace exportnames

} // namespace velmor::wizard
