/*
 * Keeps the settings file written while the program runs and moves listed properties between it
 * and a property container. The timer, the destructor and outside callers all write through save,
 * which holds the rule for reporting failures. The two static methods are a pair: the names in the
 * list are the XML tags, so both must be given the same key and names.
 */
#include "app/settings/UserSettings.h"

#include "core/files/SystemFolders.h"
#include "core/localization/Translator.h"
#include "core/properties/PropertyContainer.h"

#include <map>
#include <regex>

namespace
{
bool isNumber(const std::string& text)
{
    // Accepts "7.", ".5" and " -1.5e3 "; refuses an empty text, "1,5" and "0x10". The whole text
    // must match.
    static const std::regex number(R"(\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*)");
    return std::regex_match(text, number);
}
} // namespace

namespace velmor::app
{

UserSettings::UserSettings(const juce::File& file, Reporter reporter)
    : m_file(std::make_unique<velmor::settings::SettingsFile>(file)), m_reporter(std::move(reporter))
{
    // The reporter can be called from here, before the constructor returns.
    if (!m_file->getLoadError().empty() && m_reporter)
        m_reporter(juce::String::fromUTF8(m_file->getLoadError().c_str()));
    // The timer repeats and a change does not restart it: a change made 2 s after one tick is
    // picked up about 1 s later, at the next.
    startTimer(saveDelayMs);
}

UserSettings::~UserSettings()
{
    // Stopped first, so that no tick can come while the file is being written for the last time
    // and released.
    stopTimer();
    saveIfNeeded();
    // The settings file must not try again unseen in its destructor.
    m_file.reset();
}

juce::File UserSettings::getDefaultFile()
{
    return juce::File(juce::String::fromUTF8(velmor::files::SystemFolders::getConfigFolder().c_str()))
        .getChildFile("Zelvane2.xml");
}

bool UserSettings::save()
{
    if (m_file->save())
    {
        // Ends the run of failures, so a later failure is reported again.
        m_lastSaveFailed = false;
        return true;
    }
    // Once per run of failures: a full disk would otherwise raise a message every few seconds.
    if (!m_lastSaveFailed && m_reporter)
    {
        auto text = juce::String::fromUTF8(
            velmor::localization::translate("The settings could not be saved to #FILE#.").c_str());
        m_reporter(text.replace("#FILE#", m_file->getFile().getFullPathName()));
    }
    m_lastSaveFailed = true;
    return false;
}

bool UserSettings::saveIfNeeded()
{
    return !m_file->needsToBeSaved() || save();
}

void UserSettings::timerCallback()
{
    saveIfNeeded();
}

void UserSettings::savePropertiesToUserSettings(velmor::settings::SettingsFile& settings,
                                                velmor::PropertyContainer& container, const juce::String& key,
                                                const PersistentList& list)
{
    // Built afresh each time, so a property dropped from the list or absent from the container
    // leaves no old entry under the key.
    juce::XmlElement element(key);
    for (const auto& [id, name] : list)
    {
        if (!container.hasProperty(id))
            continue;
        element.createNewChildElement(juce::String::fromUTF8(name.c_str()))
            ->setAttribute("Value", juce::String::fromUTF8(container.getVariant(id).toString().c_str()));
    }
    settings.setValue(key, &element);
}

void UserSettings::loadPropertiesFromUserSettings(velmor::settings::SettingsFile& settings,
                                                  velmor::PropertyContainer& container, const juce::String& key,
                                                  const PersistentList& list)
{
    const auto element = settings.getXmlValue(key);
    if (element == nullptr)
        return;
    std::map<juce::String, int> ids;
    // When a name is listed twice, the later id wins.
    for (const auto& [id, name] : list)
        ids[juce::String::fromUTF8(name.c_str())] = id;
    for (auto* child : element->getChildIterator())
    {
        const auto found = ids.find(child->getTagName());
        if (found == ids.end() || !container.hasProperty(found->second))
            continue;
        // The present value is fetched first because its type decides whether the text must read
        // as a number.
        auto value = container.getVariant(found->second);
        // A missing "Value" reads as an empty text, which is no number, so a numeric property
        // keeps what it had.
        const auto text = child->getStringAttribute("Value").toStdString();
        // A number that does not read as one keeps the value it had.
        if (!value.holds<std::string>() && !isNumber(text))
            continue;
        value.fromString(text);
        container.setProperty(found->second, value, true);
    }
}

} // namespace velmor::app
