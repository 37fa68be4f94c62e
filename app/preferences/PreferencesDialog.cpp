/*
 * Lets the user edit a private copy of the global editing properties and writes it back only when
 * the dialog ends with 1. The constructor fills the copy and builds the pages over it, runModal
 * shows the editor and blocks, and finish settles the language, asks about a restart and copies
 * everything back. The device page stands apart: it works on the audio object and settings it was
 * given, so finish neither applies nor undoes what is done there.
 */
#include "app/preferences/PreferencesDialog.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/properties/TabbedPropertyEditor.h"
#include "gui/themes/FontAwesome.h"
#include "wizard/record/AudioDeviceSettingsComponent.h"

using velmor::audio::AudioIO;

using velmor::wizard::AudioDeviceSettingsComponent;

using velmor::translatedText;

using velmor::ui::PropertyEditor;
using velmor::ui::TabbedPropertyEditor;

namespace
{
using namespace velmor::editing;

/** The audio device page of the dialog: its errors are centred over the whole dialog, not over
    the page below the dialog's tabs. */
class DevicePage : public AudioDeviceSettingsComponent
{
public:
    using AudioDeviceSettingsComponent::AudioDeviceSettingsComponent;

protected:
    void showError(const juce::String& title, const juce::String& message) override
    {
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK"),
                                          getTopLevelComponent());
    }
};

// Overwrites or adds, but removes nothing: a property that only the target holds stays there.
void copyProperties(const velmor::PropertyContainer& from, velmor::PropertyContainer& to)
{
    for (const int id : from.getPropertyIds())
        to.setProperty(id, from.getVariant(id), true);
}
} // namespace

namespace velmor::app
{

PreferencesDialog::PreferencesDialog(AudioIO* audio, juce::PropertySet* settings, FolderChooser chooseFolder)
{
    // The whole container is copied, not just the two properties shown, and "OK" copies all of it
    // back. A global property changed elsewhere while this object lives is therefore overwritten
    // with its older value.
    copyProperties(properties::_gPropertiesContainer, m_workingCopy);
    if (!chooseFolder)
        chooseFolder = chooseFolderNatively;

    // The button's callback keeps this pointer to a member, so the editor holding the callback
    // must not outlive this object. The chooser is captured by copy, because the parameter is gone
    // once the constructor returns.
    auto* workingCopy = &m_workingCopy;
    auto pickFolder = [workingCopy, chooseFolder]
    {
        const auto start = workingCopy->getProperty<std::string>(properties::temporaryFolder, std::string());
        // A cancelled choice gives nothing, and the folder in the working copy stays as it was.
        if (const auto folder = chooseFolder(juce::String::fromUTF8(start.c_str())))
            workingCopy->setProperty(properties::temporaryFolder, folder->toStdString(), true);
    };
    velmor::PropertyRepresentationList rows;
    rows.push_back(std::make_shared<velmor::TextEditorRepresentation>(
        properties::temporaryFolder, velmor::localization::translate("Folder for temporary files")));
    // The button carries the same property id as the text row above, since its callback writes
    // that property.
    rows.push_back(std::make_shared<velmor::ButtonRepresentation>(properties::temporaryFolder,
                                                                  std::string(FontAwesomeIcons::FOLDER), pickFolder));
    // The language is held as an int, as start-up and the settings file keep it.
    rows.push_back(std::make_shared<velmor::MultipleChoiceRepresentation<int>>(
        properties::userInterfaceLanguage, velmor::localization::translate("UI Language"), languageChoices()));

    m_editor = std::make_unique<TabbedPropertyEditor>();
    m_editor->addPage(translatedText("General"), &m_workingCopy, rows);
    if (audio != nullptr)
    {
        m_devicePage = std::make_unique<DevicePage>(audio, settings, PropertyEditor::embeddedMode);
        // The last argument, false, leaves ownership with m_devicePage; with true the tabs would
        // delete the page as well.
        m_editor->getTabs().addTab(m_devicePage->getName(), juce::Colour(0x1affffff), m_devicePage.get(), false);
    }
    m_editor->setName(translatedText("Preferences"));
    m_editor->setOpaque(true);
}

PreferencesDialog::~PreferencesDialog()
{
    // The tabs hold only a plain pointer to the device page, so they must let go of it before the
    // page is destroyed.
    if (m_devicePage != nullptr)
        m_editor->getTabs().clearTabs();
    m_devicePage.reset();
    m_editor.reset();
}

int PreferencesDialog::runModal(juce::Component* focusOwner, const std::function<void()>& requestQuit)
{
    auto& editor = *m_editor;
    // Only the position comes from the display; the editor keeps the size it already has. Without
    // a primary display its bounds stay untouched.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        editor.setBounds(display->userArea.withSizeKeepingCentre(editor.getWidth(), editor.getHeight()));
    editor.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    editor.setAlwaysOnTop(true);
    editor.setVisible(true);
    editor.toFront(true);
    const int result = editor.runModalLoop();
    // The window is taken away before finish runs, so this always-on-top dialog cannot cover the
    // restart question.
    editor.removeFromDesktop();
    // The owner may have been hidden or closed while the loop ran, and a component that is not on
    // screen cannot take the keyboard focus.
    if (focusOwner != nullptr && (focusOwner->isShowing() || focusOwner->isOnDesktop()))
        focusOwner->grabKeyboardFocus();
    finish(result, requestQuit);
    return result;
}

void PreferencesDialog::finish(int result, const std::function<void()>& requestQuit)
{
    // "Cancel" (2) and the close button (0) both end here, with the global properties unchanged.
    if (result != 1)
        return;
    auto& global = properties::_gPropertiesContainer;
    // A language that cannot be chosen here shows no choice; confirming that stores English.
    const auto language = m_workingCopy.getProperty<int>(properties::userInterfaceLanguage, english);
    if (language != english && language != german)
        m_workingCopy.setProperty(properties::userInterfaceLanguage, static_cast<int>(english), true);
    bool quitNow = false;
    // Must be compared before the copy back below, after which both containers would hold the same
    // language. The shared default of 0 makes a property missing on both sides count as unchanged.
    if (global.getProperty<int>(properties::userInterfaceLanguage, 0) !=
        m_workingCopy.getProperty<int>(properties::userInterfaceLanguage, 0))
        quitNow = juce::AlertWindow::showOkCancelBox(
            juce::MessageBoxIconType::WarningIcon, translatedText("Restart Required"),
            translatedText(
                "You will need to restart Zelvane in order to switch user interface language. Would you like to quit "
                "Zelvane now?"),
            translatedText("Yes"), translatedText("No"), nullptr, nullptr);
    // Done whichever answer was given: "No" keeps the new language too and only puts off the
    // quitting.
    copyProperties(m_workingCopy, global);
    // The normal close: the document may still ask to keep unsaved work.
    if (quitNow && requestQuit)
        requestQuit();
}

std::vector<std::tuple<int, std::string>> PreferencesDialog::languageChoices()
{
    // Without a translator installed the English label is used as it stands. Inside the lambda the
    // parameter hides the language constant of the same name.
    const auto label = [](const char* english)
    { return velmor::localization::g_translator ? velmor::localization::g_translator(english) : std::string(english); };
    return {{english, label("English (US)")}, {german, label("German (DE)")}};
}

std::optional<juce::String> PreferencesDialog::chooseFolderNatively(const juce::String& start)
{
    // The starting text may have been typed by the user and need not be an absolute path, which
    // the ordinary File constructor expects.
    juce::FileChooser chooser(translatedText("Please choose a folder"),
                              juce::File::createFileWithoutCheckingPath(start), {}, true, false, nullptr);
    if (!chooser.showDialog(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                            nullptr))
        return std::nullopt;
    return chooser.getResult().getFullPathName();
}

} // namespace velmor::app
