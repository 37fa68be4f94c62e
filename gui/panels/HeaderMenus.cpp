// The header bar's menus: the main menu (panel commands, help, preferences, about) and what the
// entries of the panel's preset menu do.

#include "core/editing/EditingProperties.h"
#include "core/files/SystemFolders.h"
#include "core/localization/TranslatedText.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/dialogs/NativeFileChooser.h"
#include "gui/panels/AboutDialog.h"
#include "gui/panels/DesktopOpener.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/properties/PropertyEditor.h"

#include <stdexcept>
#include <vector>

using velmor::translatedText;

namespace velmor::ui
{
// Setting an id again replaces its text and state, and the change shows the next time
// buildMainMenu runs. The id must differ from helpId, preferencesId and aboutId, because
// handleMainMenuResult matches those first and the command would never reach the listeners.
void ProcessorHeaderComponent::setAdditionalCommand(int id, const juce::String& text, bool enabled, bool ticked)
{
    m_additionalCommands.set(id, MenuCommand{text, enabled, ticked});
}

void ProcessorHeaderComponent::customMenuCommand(int id)
{
    // Walks from the last listener to the first, so that one which takes itself off the list
    // during its call does not make the loop skip another.
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners.getUnchecked(i)->menuCommand(id);
}

juce::String ProcessorHeaderComponent::getAboutText() const
{
    return translatedText("About #NAME#...", {{"#NAME#", m_title}});
}

juce::PopupMenu& ProcessorHeaderComponent::buildMainMenu()
{
    // The menu is a member and is built anew for each display. Without the clear, every opening
    // would add a second set of entries.
    m_mainMenu.clear();
    if (m_additionalCommands.size() > 0)
    {
        // The map yields its entries by hash slot, not in the order in which they were set, so
        // callers cannot count on a given order in the menu.
        for (juce::HashMap<int, MenuCommand>::Iterator it(m_additionalCommands); it.next();)
            m_mainMenu.addItem(it.getKey(), it.getValue().text, it.getValue().enabled, it.getValue().ticked);
        m_mainMenu.addSeparator();
    }
    m_mainMenu.addItem(helpId, translatedText("Help..."));
    // The two lists serve only to find out whether there is anything to edit; showPreferences
    // collects the entries again. A missing panel or manager leaves its list empty.
    velmor::PropertyRepresentationList panelProperties, managerProperties;
    if (m_panel != nullptr)
        m_panel->getPreferencesProperties(panelProperties);
    if (m_settingsManager != nullptr)
        m_settingsManager->getPreferencesProperties(managerProperties);
    if (!panelProperties.empty() || !managerProperties.empty())
        m_mainMenu.addItem(preferencesId, translatedText("Show Preferences..."));
    m_mainMenu.addSeparator();
    m_mainMenu.addItem(aboutId, getAboutText());
    return m_mainMenu;
}

void ProcessorHeaderComponent::handleMainMenuResult(int result)
{
    switch (result)
    {
    case aboutId:
        showAbout();
        break;
    case helpId:
        showHelp();
        break;
    case preferencesId:
        showPreferences();
        break;
    default:
        // Every result without a case of its own goes to the listeners, including the 0 that JUCE
        // returns when the menu is dismissed. A listener must therefore ignore ids it does not
        // know.
        customMenuCommand(result);
        break;
    }
}

// Returns null when a listener has shown its own window. Otherwise the dialog runs asynchronously
// and deletes itself when it is closed, so the caller must not delete the returned pointer.
juce::DialogWindow* ProcessorHeaderComponent::showAbout()
{
    bool handled = false;
    // All listeners share one flag and each is called even after another has set it, so a listener
    // should set it to true and never back to false.
    for (int i = m_listeners.size(); --i >= 0;)
        m_listeners.getUnchecked(i)->showCustomAboutWindow(handled);
    if (handled)
        return nullptr;

    auto about = std::make_unique<AboutDialog>();
    about->getNameLabel().setText(m_title, juce::dontSendNotification);
    juce::DialogWindow::LaunchOptions options;
    // The release hands the dialog to the options and leaves the pointer empty, so the name label
    // has to be filled in before this.
    options.content.setOwned(about.release());
    options.dialogTitle = translatedText("About #NAME#", {{"#NAME#", m_title}});
    options.dialogBackgroundColour = juce::Colours::white;
    options.componentToCentreAround = getParentComponent();
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.escapeKeyTriggersCloseButton = true;
    auto* window = options.launchAsync();
    if (window != nullptr)
        window->setAlwaysOnTop(true);
    return window;
}

// The codes are folder names below "help", not standard language tags: Japanese gives "jp" where
// ISO 639 has "ja". A changed code needs a renamed folder. English and any language without a case
// give "en".
juce::String ProcessorHeaderComponent::getLanguageCode(int language)
{
    switch (language)
    {
    case velmor::editing::german:
        return "de";
    case velmor::editing::french:
        return "fr";
    case velmor::editing::spanish:
        return "es";
    case velmor::editing::italian:
        return "it";
    case velmor::editing::chineseSimplified:
        return "zh-hans";
    case velmor::editing::chineseTraditional:
        return "zh-hant";
    case velmor::editing::japanese:
        return "jp";
    default:
        return "en";
    }
}

namespace
{
/** The help's page of each family of processors, and the English names of its members. */
struct HelpFamily
{
    // File name inside a language's help folder, the same for all languages.
    const char* page;
    // Must equal the processor's English name exactly, with letter case and version digit:
    // "Roomcast 2" matches, "Roomcast" does not.
    std::vector<const char*> names;
};

// Searched from top to bottom, and the first match wins. A processor that is added or renamed
// without a change here gets the index page instead of its family's page.
const HelpFamily helpFamilies[] = {
    {"processors-restoration.html",
     {"ViZivod 2", "ViZivod:Dialogue", "DuRure 2", "VuZid 2", "DuVirur 2", "DuVirur Light", "DeRoomcast 3",
      "Tonemend"}},
    {"processors-dynamics.html", {"Dynamics", "Multiband Dynamics", "Limit"}},
    {"processors-effects.html", {"Chorvane", "Echo", "Modulate", "Convolve", "Dither", "Signal Generator"}},
    {"processors-equalizer.html", {"Rerorove 2", "Rerorove Light"}},
    {"processors-filters.html", {"Phono Filter", "Rotate Phase"}},
    {"processors-neural.html",
     {"Extract:Dialogue", "DoRerevaz:Dialogue", "VuZududi:Dialogue", "ZaRaza:Dialogue", "ZiVuvu:Dialogue", "RiDoda",
      "Remix", "Reference Canceller"}},
    {"processors-pitch.html", {"Transpose", "Time Stretch", "Harmonize", "Durivoru"}},
    {"processors-reverb.html", {"Roomcast 2", "Reverb"}},
    {"processors-utility.html",
     {"Volume", "Normalize", "Fade", "Volume Curve", "Channel Mixer", "Invert", "Remove DC Offset"}},
};
} // namespace

// Compares the name with each table entry twice, as written and translated. "Limit" gives
// "processors-dynamics.html", while "limit" finds nothing and gives "index.html".
juce::String ProcessorHeaderComponent::getHelpPageName(const juce::String& processorName)
{
    // Some processors name themselves in the interface language.
    for (const auto& family : helpFamilies)
        for (const char* english : family.names)
            if (processorName == english || processorName == translatedText(english))
                return family.page;
    return "index.html";
}

juce::File ProcessorHeaderComponent::getHelpFolder(const juce::String& code)
{
    // The resources path is a UTF-8 std::string, so it is decoded explicitly; otherwise a folder
    // with accented letters would be misread. Nothing here checks that the folder exists.
    return juce::File(juce::String::fromUTF8(velmor::files::SystemFolders::getResourcesFolder().c_str()))
        .getChildFile("help")
        .getChildFile(code);
}

// Falls back within one language: for "de" and "Limit" it tries help/de/processors-dynamics.html,
// then help/de/index.html. The index is returned unchecked, so the caller must test whether it
// exists.
juce::File ProcessorHeaderComponent::getHelpFile(const juce::String& code) const
{
    const auto folder = getHelpFolder(code);
    const auto name = m_processor != nullptr ? juce::String::fromUTF8(m_processor->getName().c_str()) : juce::String();
    const auto page = folder.getChildFile(getHelpPageName(name));
    return page.existsAsFile() ? page : folder.getChildFile("index.html");
}

bool ProcessorHeaderComponent::showHelp()
{
    const auto language = velmor::editing::properties::_gPropertiesContainer.getProperty<velmor::editing::UILanguage>(
        velmor::editing::properties::userInterfaceLanguage, velmor::editing::english);
    auto page = getHelpFile(getLanguageCode(language));
    // English is used only when the language has neither the page nor an index. A language with
    // just an index shows that index rather than the English page.
    if (!page.existsAsFile())
        page = getHelpFile("en");
    // Without a program for web pages the user can still open the page, given where it is.
    const auto tell = [safe = juce::Component::SafePointer<ProcessorHeaderComponent>(this), page]
    {
        if (safe != nullptr && safe->showWarning)
            safe->showWarning(translatedText("Help"),
                              translatedText("No program could be started to show the help page. You can open it "
                                             "yourself: #FILE#",
                                             {{"#FILE#", page.getFullPathName()}}));
    };
    // There are two ways to fail. A false result is reported at once below; a program that starts
    // and then ends with an error calls tell later, when this header may be gone, which is why
    // tell holds a SafePointer and its own copy of the page.
    if (DesktopOpener::openDocument(page, tell))
        return true;
    tell();
    return false;
}

bool ProcessorHeaderComponent::showPreferences()
{
    // The processor is used further down without a test of its own: attach sets it together with
    // the panel, so a panel implies a processor.
    if (m_panel == nullptr || m_settingsManager == nullptr)
        return false;
    velmor::PropertyRepresentationList representations;
    m_panel->getPreferencesProperties(representations);
    m_settingsManager->getPreferencesProperties(representations);
    std::list<std::tuple<int, std::string>> persistent;
    m_settingsManager->getPersistentProperties(persistent);
    // Copies the processor's current values to the panel before the editor for that panel is
    // filled. Ids the processor does not have are skipped. This happens even when there turns out
    // to be nothing to show.
    for (const auto& [id, name] : persistent)
        if (m_processor->hasProperty(id))
            m_panel->setProperty(id, m_processor->getVariant(id), true);
    if (representations.empty())
        return false;

    // The panel keeps the page between calls, so it is created once and afterwards emptied and
    // refilled. Without removeAllRows the rows would pile up at each opening.
    auto* page = m_panel->getPreferencesPage();
    if (page == nullptr)
    {
        auto created =
            std::make_unique<PropertyEditor>(translatedText("Preferences"), m_panel, PropertyEditor::pageMode);
        // The plain pointer is taken before the move, because created is empty afterwards. The
        // panel owns the page from then on.
        page = created.get();
        m_panel->setPreferencesPage(std::move(created));
        page->setAutoResize(false);
        page->updateLayout();
        // Leaves the top 40 pixels to the header bar. A panel 300 high gives a page of 260, and
        // one lower than 40 gives 0 instead of a negative height.
        page->setBounds(0, 40, m_panel->getWidth(), std::max(m_panel->getHeight() - 40, 0));
    }
    else
    {
        page->removeAllRows();
        page->updateLayout();
    }
    page->addRepresentations(representations);
    page->setVisible(true);
    page->toFront(false);
    return true;
}

void ProcessorHeaderComponent::handlePresetMenuResult(int result)
{
    using Ids = velmor::audio::ProcessorUI;
    if (m_settingsManager == nullptr || m_panel == nullptr)
        return;
    const velmor::files::FileFilter presets(translatedText("Preset file").toStdString(), "xml");
    switch (result)
    {
    case Ids::savePresetFileId:
    {
        velmor::ui::NativeFileChooser chooser(
            translatedText("Please choose a file name for the preset file you want to export..."),
            velmor::files::File(""), presets);
        chooser.setDirectory(m_settingsManager->getUserPresetFolder().getFullPathName());
        // Cancelling is not an error: it leaves without a warning and changes nothing.
        if (!chooser.show(velmor::ui::FileChooserMode::saveFile) || chooser.getResults().isEmpty())
            return;
        if (reportPresetResult(m_settingsManager->savePresetFile(juce::File(chooser.getResults()[0]))))
        {
            m_panel->updateParameterControls();
            m_panel->updatePresetMenu();
        }
        return;
    }
    case Ids::loadPresetFileId:
    {
        velmor::ui::NativeFileChooser chooser(translatedText("Please select the preset file you want to import..."),
                                              velmor::files::File(""), presets);
        chooser.setDirectory(m_settingsManager->getUserPresetFolder().getFullPathName());
        if (!chooser.show(velmor::ui::FileChooserMode::openFile) || chooser.getResults().isEmpty())
            return;
        reportPresetResult(m_settingsManager->importPresetFileAsStep(juce::File(chooser.getResults()[0])));
        return;
    }
    case Ids::copyToClipboardId:
        reportPresetResult(m_settingsManager->copySettingsToClipboard());
        return;
    case Ids::pasteFromClipboardId:
        // A paste can fail in two ways: a false result is reported with the manager's last error,
        // while an exception ends in the handler below with a fixed text.
        try
        {
            reportPresetResult(m_settingsManager->pasteSettingsFromClipboard());
        }
        catch (const std::exception&)
        {
            // A document the reader let through but the processor could not take ends the paste.
            if (showWarning)
                showWarning(translatedText("Sorry, an error occurred :("),
                            translatedText("The processor could not take the settings on the clipboard."));
        }
        return;
    default:
        // Preset entries are numbered upwards from firstPresetId, so firstPresetId + 3 selects
        // index 3. Smaller results without a case of their own are ignored.
        if (result >= Ids::firstPresetId)
            reportPresetResult(m_settingsManager->setCurrentPresetIndex(result - Ids::firstPresetId));
        return;
    }
}
} // namespace velmor::ui
