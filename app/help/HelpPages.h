#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velmor::app
{

/** The local help: one start page per interface language, "help/<code>/index.html" in the
    program's resources folder, opened in the user's preferred application through xdg-open. */
class HelpPages
{
public:
    /** Starts a program with an argument vector; false when it could not be started. */
    using Launcher = std::function<bool(const juce::StringArray& arguments)>;

    /** The start page of a language code; only builds the path. */
    static juce::File getHelpFile(const juce::File& resources, const juce::String& code);
    /** The language's page (its folder named as the processors' help names it) when it exists, the English one
     * otherwise (which is not checked). */
    static juce::File chooseHelpFile(const juce::File& resources, int language);
    /** Hands the page to xdg-open as one argument; false when nothing was started. */
    static bool open(const juce::File& page, const Launcher& launch);
    /** Starts the program for real, never through a shell; when it fails, tells where the page is. */
    static Launcher systemLauncher();
    /** A message box saying that no program could show the page, and where the page is. */
    static void tellWhereThePageIs(const juce::File& page);
};

} // namespace velmor::app
