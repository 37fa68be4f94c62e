/*
 * Finds the local help page for a language number and hands it to the desktop to show. A page
 * picked by chooseHelpFile goes to open together with a launcher; the launcher from systemLauncher
 * shows a message box when the start fails, while a page that open itself refuses gives only
 * false.
 */
#include "app/help/HelpPages.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/DesktopOpener.h"
#include "gui/panels/ProcessorHeaderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

using velmor::translatedText;

using velmor::ui::DesktopOpener;
using velmor::ui::ProcessorHeaderComponent;

namespace velmor::app
{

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
    return [](const juce::StringArray& arguments)
    {
        // Relies on the argument order built in open: with two arguments, index 2 - 1 = 1 is the
        // page's path.
        const juce::File page(arguments[arguments.size() - 1]);
        return DesktopOpener::start(arguments, [page] { tellWhereThePageIs(page); });
    };
}

void HelpPages::tellWhereThePageIs(const juce::File& page)
{
    // Returns at once; the box does not hold up the caller.
    juce::AlertWindow::showMessageBoxAsync(
        juce::MessageBoxIconType::WarningIcon, translatedText("Help"),
        translatedText("No program could be started to show the help page. You can open it yourself: #FILE#",
                       {{"#FILE#", page.getFullPathName()}}),
        translatedText("OK"));
}

} // namespace velmor::app
