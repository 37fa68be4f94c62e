#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velmor::ui
{

/** Hands web pages, documents and folders to the user's preferred application through
    xdg-open. The program is started with an argument vector, never through a shell, so that no
    character of an address or a path (which may come from a translation) is read as a command.
    Only https: addresses, mailto: links, existing folders and document files are handed over:
    nothing that could be run. */
class DesktopOpener
{
public:
    /** Starts xdg-open for an https: address; false (nothing started) for any other scheme or
        when the program could not be started. */
    static bool openWebPage(const juce::String& address);
    /** Starts xdg-open for a document file (by extension; an existing file must be a plain file
        without execute permission). A missing document is handed over all the same, so that the
        desktop reports it in its own way. */
    static bool openDocument(const juce::File& file, std::function<void()> onFailure = {});
    /** Starts xdg-open for an existing folder. */
    static bool openFolder(const juce::File& folder);
    /** Starts xdg-open for a mailto: link without blanks or control characters (escaped ones are
        fine), which opens a new message in the user's mail program. */
    static bool openMailMessage(const juce::String& link);

    /** Starts a program with an argument vector (no shell); false when it could not be started.
        It is waited for on the message thread, so that none is left as a defunct process; when it
        ends with a failure (xdg-open found no program for the file, for one), onFailure runs there. */
    static bool start(const juce::StringArray& arguments, std::function<void()> onFailure = {});
    /** How many started programs have not been waited for yet. */
    static int getNumRunning();

    static bool isWebPageAddress(const juce::String& address);
    static bool isDocument(const juce::File& file);

private:
    static bool launch(const juce::String& argument, std::function<void()> onFailure = {});
};

} // namespace velmor::ui
