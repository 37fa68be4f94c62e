#include "app/help/HelpPages.h"

#include "gui/panels/DesktopOpener.h"

juce::String HelpPages::codeFor(int language)
{
    // The folder names of the shipped help; "jp" is what the pages have always been filed under.
    static const char* const codes[] = {"en", "de", "fr", "es", "it", "zh-hans", "zh-hant", "jp"};
    return language >= 0 && language < 8 ? codes[language] : "en";
}

juce::File HelpPages::getHelpFile(const juce::File& resources, const juce::String& code)
{
    return resources.getChildFile("help").getChildFile(code).getChildFile("index.html");
}

juce::File HelpPages::chooseHelpFile(const juce::File& resources, int language)
{
    const auto page = getHelpFile(resources, codeFor(language));
    if (page.getFullPathName().isEmpty() || !page.existsAsFile())
        return getHelpFile(resources, "en");
    return page;
}

bool HelpPages::open(const juce::File& page, const Launcher& launch)
{
    // Only a plain, non-executable page is handed over: xdg-open would run anything else.
    if (!launch || !DesktopOpener::isDocument(page))
        return false;
    return launch(juce::StringArray{"xdg-open", page.getFullPathName()});
}

HelpPages::Launcher HelpPages::systemLauncher()
{
    return [](const juce::StringArray& arguments) { return DesktopOpener::start(arguments); };
}
