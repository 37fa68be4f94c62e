#pragma once

#include "core/properties/PropertyContainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmor::wizard
{
class AudioDeviceSettingsComponent;
} // namespace velmor::wizard
namespace velmor::audio
{
class AudioIO;
}
namespace velmor::ui
{
class TabbedPropertyEditor;
} // namespace velmor::ui

namespace velmor::app
{

/** The modal "Preferences" dialog: a "General" page over a working copy of the global editing
    properties (the folder for temporary files and the interface language) and the engine's audio
    device page. Only "OK" copies the working copy back; a changed language offers to quit, which
    goes through the application's normal close (so unsaved work is asked about). */
class PreferencesDialog
{
public:
    /** Asks for a folder, starting at the given path; nothing when the user cancelled. */
    using FolderChooser = std::function<std::optional<juce::String>(const juce::String& start)>;

    /** audio and settings may be null (no device page then). */
    PreferencesDialog(velmor::audio::AudioIO* audio, juce::PropertySet* settings, FolderChooser chooseFolder = {});
    ~PreferencesDialog();

    /** Shows the dialog on the desktop and waits: 1 after "OK", 2 after "Cancel", 0 after the
        window's close button. Gives the focus back to focusOwner, then finishes. */
    int runModal(juce::Component* focusOwner, const std::function<void()>& requestQuit);
    /** What follows the dialog's end: after "OK" the working copy goes back to the global
        properties, and a changed language asks whether to quit now (requestQuit on "Yes"). */
    void finish(int result, const std::function<void()>& requestQuit);

    velmor::ui::TabbedPropertyEditor& getEditor() { return *m_editor; }
    velmor::wizard::AudioDeviceSettingsComponent* getDevicePage() { return m_devicePage.get(); }
    velmor::PropertyContainer& getWorkingCopy() { return m_workingCopy; }

    /** (value, label) of the interface languages offered, labels translated. */
    static std::vector<std::tuple<int, std::string>> languageChoices();
    /** The native folder chooser. */
    static std::optional<juce::String> chooseFolderNatively(const juce::String& start);

private:
    velmor::PropertyContainer m_workingCopy;
    std::unique_ptr<velmor::ui::TabbedPropertyEditor> m_editor;
    std::unique_ptr<velmor::wizard::AudioDeviceSettingsComponent> m_devicePage;
};

} // namespace velmor::app
