#include "gui/panels/DesktopOpener.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace
{
// Started openers are kept until they end, so that none is left as a zombie.
std::vector<std::unique_ptr<juce::ChildProcess>>& runningOpeners()
{
    static std::vector<std::unique_ptr<juce::ChildProcess>> openers;
    return openers;
}
} // namespace

bool DesktopOpener::isWebPageAddress(const juce::String& address)
{
    const auto trimmed = address.trim();
    return trimmed == address && address.startsWithIgnoreCase("https://") && address.length() > 8 &&
           !address.containsAnyOf(" \t\r\n");
}

bool DesktopOpener::isDocument(const juce::File& file)
{
    static const juce::StringArray documentExtensions{".html", ".htm", ".xhtml", ".pdf", ".txt"};
    if (file.getFullPathName().isEmpty() || !documentExtensions.contains(file.getFileExtension(), true))
        return false;
    struct stat info
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return !file.exists();
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

bool DesktopOpener::openWebPage(const juce::String& address)
{
    return isWebPageAddress(address) && launch(address);
}

bool DesktopOpener::openDocument(const juce::File& file)
{
    return isDocument(file) && launch(file.getFullPathName());
}

bool DesktopOpener::openFolder(const juce::File& folder)
{
    return folder.isDirectory() && launch(folder.getFullPathName());
}

bool DesktopOpener::launch(const juce::String& argument)
{
    return start(juce::StringArray{"xdg-open", argument});
}

bool DesktopOpener::start(const juce::StringArray& arguments)
{
    auto& openers = runningOpeners();
    for (auto it = openers.begin(); it != openers.end();)
        it = (*it)->isRunning() ? it + 1 : openers.erase(it);
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start(arguments, 0))
        return false;
    openers.push_back(std::move(process));
    return true;
}

bool DesktopOpener::openMailMessage(const juce::String& link)
{
    if (!link.startsWithIgnoreCase("mailto:") || link.length() <= 7)
        return false;
    for (auto c = link.getCharPointer(); !c.isEmpty(); ++c)
        if (*c <= 0x20 || *c == 0x7f)
            return false;
    return launch(link);
}
