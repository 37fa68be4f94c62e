#pragma once

#include "app/settings/UserSettings.h"
#include "app/window/PanelRegistry.h"
#include "engine/devices/EngineDeviceManager.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
class AudioIO;
}
namespace velmor::app
{
class MainWindow;
class TemporaryAudioLeftovers;
} // namespace velmor::app
namespace velmor::files
{
class MediaFileFormatManager;
}

namespace velmor::app
{

/** Everything the running application owns, built in its fixed order: the settings, the file
    formats, the plug-in formats and known plug-ins, the editing settings, the translation, the
    audio engine (its device opens only when first needed) and the main window. Destroying it,
    or shutdown(), stores every setting and saves the file. */
class ApplicationSession
{
public:
    struct Options
    {
        juce::File settingsFile = UserSettings::getDefaultFile();
        /** Where the ".loc" translation files are. */
        std::string resourcesFolder;
        std::vector<PanelDescription> panels = getApplicationPanels();
        /** Shows messages the user must see; by default an alert window and the error stream. */
        UserSettings::Reporter report;
        /** Asked by the main window's close button. */
        std::function<void()> quit;
        /** Asked, before the main window is built, whether the temporary audio left by a run that
            ended abnormally may be removed; true removes it. Without it nothing is looked for. */
        std::function<bool(const juce::String& question)> removeLeftoverAudio;
        /** Reads the environment (the preferred language, the audio driver). */
        std::function<const char*(const char*)> getVariable;
        Options();
    };

    explicit ApplicationSession(Options options);
    ~ApplicationSession();

    /** Deletes the main window, stores every setting and saves the file; false when the file
        could not be written (reported). Does nothing the second time. */
    bool shutdown();

    /** The normal close's question: whether the document lets the program quit (it may ask the
        user about unsaved work). */
    bool mayQuit();

    MainWindow* getMainWindow() const { return m_mainWindow.get(); }
    UserSettings& getSettings() { return *m_settings; }
    velmor::audio::AudioIO& getAudio() { return *m_audio; }
    juce::AudioDeviceManager& getDeviceManager() { return m_deviceManager; }

    /** Whether some driver offers a device; without one, recording and playback are off. */
    bool isAudioAvailable() const { return m_audioAvailable; }
    bool canRecord() const { return m_audioAvailable; }
    bool canPlay() const { return m_audioAvailable; }
    /** Whether a translation was installed. */
    bool isTranslated() const { return m_translated; }

    static constexpr const char* applicationName = "Zelvane";
    static constexpr const char* applicationVersion = "2.1.4";

private:
    void handleLeftoverAudio(const std::string& folder);

    Options m_options;
    std::unique_ptr<UserSettings> m_settings;
    /** Holds this run's claim on the temporary folder. */
    std::unique_ptr<TemporaryAudioLeftovers> m_leftovers;
    std::unique_ptr<velmor::files::MediaFileFormatManager> m_formats;
    juce::AudioPluginFormatManager m_pluginFormats;
    juce::KnownPluginList m_knownPlugins;
    velmor::audio::EngineDeviceManager m_deviceManager;
    std::unique_ptr<velmor::audio::AudioIO> m_audio;
    std::unique_ptr<MainWindow> m_mainWindow;
    bool m_audioAvailable = false;
    bool m_translated = false;
    bool m_shutDown = false;
};

} // namespace velmor::app
