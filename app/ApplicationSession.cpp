/*
 * Starts the application's long-lived objects in order of dependence and writes their state back
 * at the end. The settings file is opened first because the media formats, temporary folder,
 * language, audio setup and plug-in list are restored from it. The main window comes after them,
 * since it is given pointers to the audio engine, formats and plug-in list. shutdown removes the
 * window, stores the state, saves the file and then releases the audio engine; the destructor
 * calls it as well.
 */
#include "app/ApplicationSession.h"

#include "app/recovery/TemporaryAudioLeftovers.h"
#include "app/translation/Translation.h"
#include "app/window/MainWindow.h"
#include "chain/plugins/KnownPlugInListReader.h"
#include "core/editing/EditingProperties.h"
#include "core/files/SystemFolders.h"
#include "core/localization/TranslatedText.h"
#include "engine/AudioIO.h"
#include "engine/devices/EnvironmentAudioDevice.h"
#include "files/codec/BaseMediaFileFormat.h"
#include "files/codec/MediaFileFormatManager.h"
#include "wizard/CleaningWizard.h"
#include "wizard/RestorationPlanAhead.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

using velmor::audio::AudioIO;
using velmor::audio::selectAudioDriverFromEnvironment;

using velmor::translatedText;

namespace velmor::app
{

using namespace velmor::wizard;

namespace
{
using namespace velmor::editing;

// The constructor reads under these keys and shutdown writes under them, so a renamed key no
// longer finds what was stored before.
const char* const audioSetupKey = "AUDIOSETUP";
const char* const pluginListKey = "PLUGINLIST64";

// The message always goes to stderr. The alert box needs a message manager and a primary display,
// so a run without a screen only logs.
void reportToUser(const juce::String& message)
{
    std::fprintf(stderr, "Zelvane: %s\n", message.toRawUTF8());
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, juce::translate("Zelvane"),
                                               message);
}

UserSettings::PersistentList listOf(const std::list<std::pair<int, std::string>>& keys)
{
    return {keys.begin(), keys.end()};
}

// Accepts absolute paths only: "tmp" fails without a look at the disk. stat follows symbolic
// links, so a link to a folder counts.
bool isFolder(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/** Whether any driver lists a device; scanning opens none. */
bool hasAudioDevice(juce::AudioDeviceManager& manager)
{
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        // JUCE requires a scan before the device names are asked for. The false below asks for
        // outputs, so a driver with inputs alone does not count.
        type->scanForDevices();
        if (!type->getDeviceNames(false).isEmpty())
            return true;
    }
    return false;
}
} // namespace

// Environment access is a replaceable function, so a caller can supply its own variables for the
// language choice.
ApplicationSession::Options::Options()
    : resourcesFolder(velmor::files::SystemFolders::getResourcesFolder()), report(reportToUser),
      getVariable([](const char* name) -> const char* { return std::getenv(name); })
{
}

ApplicationSession::ApplicationSession(Options options) : m_options(std::move(options))
{
    auto& editing = properties::_gPropertiesContainer;
    m_settings = std::make_unique<UserSettings>(m_options.settingsFile, m_options.report);
    auto& settings = m_settings->getFile();

    m_formats = std::make_unique<velmor::files::MediaFileFormatManager>();
    m_formats->registerDefaultFileFormats();
    for (const auto& format : m_formats->getFormats())
        if (!format->getSettingKeys().empty())
            UserSettings::loadPropertiesFromUserSettings(settings, *format, format->getSettingsKey(),
                                                         listOf(format->getSettingKeys()));

    m_pluginFormats.addFormat(new juce::VST3PluginFormat());

    // The system's folder is set as a default before the stored properties are loaded over it, and
    // the result is checked afterwards. If the stored folder has since disappeared, the system's
    // folder takes its place again.
    const auto temporary = velmor::files::SystemFolders::getTemporaryFolder();
    if (isFolder(temporary))
        editing.setProperty(properties::temporaryFolder, temporary, true);
    // Language and update check are also defaults, so they must be set before the load for stored
    // choices to win.
    const auto language = languageForSystemLanguage(Translation::preferredSystemLanguage(m_options.getVariable));
    editing.setProperty(properties::userInterfaceLanguage, static_cast<int>(language), true);
    editing.setProperty(properties::checkForUpdatesOnStart, true, true);
    UserSettings::loadPropertiesFromUserSettings(settings, editing, properties::persistenceKey,
                                                 properties::getPersistentProperties());
    if (!isFolder(editing.getProperty<std::string>(properties::temporaryFolder, std::string())))
        editing.setProperty(properties::temporaryFolder, temporary, true);

    std::string error;
    // Installed once the language setting is known and before the window is built, so its texts
    // can be translated. The result tells the destructor whether there is a translation to
    // uninstall.
    m_translated = Translation::install(
        Translation::fileFor(m_options.resourcesFolder, editing.getProperty<int>(properties::userInterfaceLanguage, 0)),
        error);
    if (!error.empty() && m_options.report)
        m_options.report(juce::String::fromUTF8(error.c_str()));

    // Without a callback to ask the user, leftovers are not even looked for. The folder has been
    // checked by this point.
    if (m_options.removeLeftoverAudio)
        handleLeftoverAudio(editing.getProperty<std::string>(properties::temporaryFolder, std::string()));

    // The driver is chosen before AudioIO receives the device manager together with the stored
    // setup.
    const auto driver = selectAudioDriverFromEnvironment(m_deviceManager);
    if (driver.isNotEmpty())
        std::fprintf(stderr, "Zelvane: %s\n", driver.toRawUTF8());
    m_audio = std::make_unique<AudioIO>(m_deviceManager, AudioIO::Threads::running, settings.getValue(audioSetupKey));
    // A missing device does not stop the start; the window is told through this flag.
    m_audioAvailable = hasAudioDevice(m_deviceManager);
    if (!m_audioAvailable)
        std::fprintf(stderr, "Zelvane: %s\n", juce::translate("No audio device available").toRawUTF8());

    // The stored list is outside input: a damaged one is reported and leaves the list empty.
    juce::String pluginListError;
    if (settings.containsKey(pluginListKey) &&
        !velmor::KnownPlugInListReader::restore(settings.getValue(pluginListKey), m_knownPlugins, pluginListError))
        std::fprintf(stderr, "Zelvane: %s\n", pluginListError.toRawUTF8());

    PanelContext context{m_audio.get(),    settings,        m_formats.get(),
                         &m_pluginFormats, &m_knownPlugins, juce::String::fromUTF8(m_options.resourcesFolder.c_str())};
    m_mainWindow =
        std::make_unique<MainWindow>(applicationName, context, m_options.panels, m_audioAvailable, m_options.quit);

    // On a new machine the restoration chain's FFT plans are made while the user imports, at the
    // wizard's rate and the device's, so that the first preview and export run on them.
    std::vector<double> rates{44100.0};
    // A device at 48000 Hz gives the rates 44100 and 48000. One at 44100, or no device, leaves the
    // single entry, so no rate is planned twice.
    if (auto* device = m_deviceManager.getCurrentAudioDevice(); device != nullptr)
        if (const double rate = device->getCurrentSampleRate(); rate > 0.0 && rate != rates.front())
            rates.push_back(rate);
    velmor::wizard::planRestorationAhead(rates);
}

// The translation is uninstalled after shutdown has destroyed the window.
ApplicationSession::~ApplicationSession()
{
    shutdown();
    if (m_translated)
        Translation::uninstall();
}

void ApplicationSession::handleLeftoverAudio(const std::string& folder)
{
    // Before the wizard's clip creates files of its own there.
    m_leftovers = std::make_unique<TemporaryAudioLeftovers>(juce::File(juce::String::fromUTF8(folder.c_str())));
    // With no files the user is not asked, and a refusal leaves the files where they are.
    if (m_leftovers->getFiles().isEmpty() || !m_options.removeLeftoverAudio(m_leftovers->describe()))
        return;
    if (!m_leftovers->remove() && m_options.report)
        m_options.report(translatedText("Some temporary files in #FOLDER# could not be removed.",
                                        {{"#FOLDER#", m_leftovers->getFolder().getFullPathName()}}));
}

// Once the window is gone there is no document to ask about, so quitting is allowed.
bool ApplicationSession::mayQuit()
{
    return m_mainWindow == nullptr || m_mainWindow->getContent().getDocument().queryClose();
}

// The first call does the work and returns whether the file was saved; later calls return true at
// once.
bool ApplicationSession::shutdown()
{
    if (m_shutDown)
        return true;
    m_shutDown = true;
    auto& settings = m_settings->getFile();
    // The window goes before anything is collected, because it was given pointers to these objects
    // and a setting changed while it closes is still saved.
    m_mainWindow.reset();
    if (const auto plugins = m_knownPlugins.createXml())
        settings.setValue(pluginListKey, plugins.get());
    if (m_audio != nullptr)
    {
        // The unique_ptr takes ownership of the XML that createStateXml returns.
        std::unique_ptr<juce::XmlElement> setup(m_audio->createStateXml());
        settings.setValue(audioSetupKey, setup.get());
    }
    for (const auto& format : m_formats->getFormats())
        if (!format->getSettingKeys().empty())
            UserSettings::savePropertiesToUserSettings(settings, *format, format->getSettingsKey(),
                                                       listOf(format->getSettingKeys()));
    UserSettings::savePropertiesToUserSettings(settings, properties::_gPropertiesContainer, properties::persistenceKey,
                                               properties::getPersistentProperties());
    const bool saved = m_settings->save();
    // The engine is released only now because its state had to be read above.
    m_audio.reset();
    return saved;
}

} // namespace velmor::app
