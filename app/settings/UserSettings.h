#pragma once

#include "core/settings/SettingsFile.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmor
{
class PropertyContainer;
}

namespace velmor::app
{

/** The application's settings file, "Zelvane2.xml" in the configuration folder
    ($XDG_CONFIG_HOME, default ~/.config, then "Velmor Digital"). Changes are written 3000 ms
    after they were made and at once by save(); every write replaces the file atomically, and a
    write that fails is reported, never passed over. */
class UserSettings : private juce::Timer
{
public:
    using Reporter = std::function<void(const juce::String& message)>;
    using PersistentList = std::vector<std::pair<int, std::string>>;

    static constexpr int saveDelayMs = 3000;

    /** Opens the file (a damaged one is kept aside and reported). */
    UserSettings(const juce::File& file, Reporter reporter);
    ~UserSettings() override;

    /** The settings file in the configuration folder. */
    static juce::File getDefaultFile();

    velmor::settings::SettingsFile& getFile() { return *m_file; }

    /** Writes every key now; false, reported, when the file cannot be written. */
    bool save();
    /** Writes when something changed since the last write. */
    bool saveIfNeeded();

    /** Stores the listed properties under key as one element with a child per property, named
        by the list and holding the value's text in "Value". */
    static void savePropertiesToUserSettings(velmor::settings::SettingsFile& settings,
                                             velmor::PropertyContainer& container, const juce::String& key,
                                             const PersistentList& list);
    /** Reads what savePropertiesToUserSettings stored into the container's existing properties,
        notifying its listeners; anything missing or unreadable keeps its value. */
    static void loadPropertiesFromUserSettings(velmor::settings::SettingsFile& settings,
                                               velmor::PropertyContainer& container, const juce::String& key,
                                               const PersistentList& list);

private:
    void timerCallback() override;

    std::unique_ptr<velmor::settings::SettingsFile> m_file;
    Reporter m_reporter;
    bool m_lastSaveFailed = false;
};

} // namespace velmor::app
