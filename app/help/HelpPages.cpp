#include "app/help/HelpPages.h"

#include "gui/panels/DesktopOpener.h"
#include "gui/panels/ProcessorHeaderComponent.h"

juce::File HelpPages::getHelpFile(const juce::File& resources, const juce::String& code)
{
    return resources.getChildFile("help").getChildFile(code).getChildFile("index.html");
}

juce::File HelpPages::chooseHelpFile(const juce::File& resources, int language)
{
    const auto page = getHelpFile(resources, ProcessorHeaderComponent::getLanguageCode(language));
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
