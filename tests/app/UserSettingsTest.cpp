/*
 * Checks how settings travel between property containers and the settings file, and what is kept
 * when reading or saving fails. Saving gathers the listed properties into one XML element under a
 * key, and save then writes the file. Loading goes the other way, into a container that already
 * holds the properties. The tests open a second UserSettings on the same path to prove that a
 * value came from disk. Failures reach a callback given to the constructor, which the tests
 * collect in a list; where no failure is expected they pass null.
 */
#include "app/settings/UserSettings.h"

#include "core/properties/PropertyContainer.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using velmor::app::UserSettings;

namespace
{
using zelvane::test::ScratchFolder;

// A file that is missing or empty gives an empty text, so a comparison with the old content also
// notices a file that was lost.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Notes which properties were told as changed and in what order; the values are read from the
// container itself.
class Recorder : public velmor::PropertyContainer::Listener
{
public:
    void propertyChanged(int id, const velmor::Variant&) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST(UserSettings, TheFileIsInTheConfigurationFolder)
{
    ScratchFolder folder;
    const char* before = std::getenv("XDG_CONFIG_HOME");
    // A copy, because the pointer from getenv may no longer be good once setenv has changed the
    // variable.
    const std::string saved = before != nullptr ? before : "";
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    const auto file = UserSettings::getDefaultFile();
    // Unset and empty are told apart, so the variable is left as it was found for the tests that
    // follow.
    if (before != nullptr)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(file.getFullPathName().toStdString(), folder.path() + "/Velmor Digital/Zelvane2.xml");
}

TEST(UserSettings, PerContainerFormRoundTrips)
{
    ScratchFolder folder;
    const juce::File file(folder.child("settings.xml"));
    velmor::PropertyContainer out;
    out.setProperty(0, std::string("/some/folder"), false);
    out.setProperty(4, 1, false);
    out.setProperty(9, false, false);
    out.setProperty(11, 2.5f, false);
    // Pairs a property id with its element name. The order here sets the order in the file and of
    // the loading. Id 12 is in neither container, so it leaves no element and causes no change.
    const UserSettings::PersistentList list{{0, "TEMPORARYFOLDERPATH"},
                                            {9, "CHECKFORUPDATESONSTART"},
                                            {4, "USERINTERFACELANGUAGE"},
                                            {11, "GAIN"},
                                            {12, "ABSENT"}};
    {
        UserSettings settings(file, nullptr);
        UserSettings::savePropertiesToUserSettings(settings.getFile(), out, "EDITINGSETTINGS", list);
        ASSERT_TRUE(settings.save());
    }
    {
        UserSettings reread(file, nullptr);
        // A bool is written as 0 or 1 and a float with six decimals, so 2.5 becomes 2.500000. A
        // change of this text would concern files already on users' disks.
        EXPECT_EQ(reread.getFile().getValue("EDITINGSETTINGS"),
                  "<EDITINGSETTINGS><TEMPORARYFOLDERPATH Value=\"/some/folder\"/><CHECKFORUPDATESONSTART Value=\"0\"/>"
                  "<USERINTERFACELANGUAGE Value=\"1\"/><GAIN Value=\"2.500000\"/></EDITINGSETTINGS>");
    }

    // The same ids and types with other values, so that each value expected below can only come
    // from the file.
    velmor::PropertyContainer in;
    in.setProperty(0, std::string(), false);
    in.setProperty(4, 0, false);
    in.setProperty(9, true, false);
    in.setProperty(11, 0.0f, false);
    Recorder recorder;
    in.addListener(&recorder);
    UserSettings settings(file, nullptr);
    UserSettings::loadPropertiesFromUserSettings(settings.getFile(), in, "EDITINGSETTINGS", list);
    EXPECT_EQ(in.getProperty<std::string>(0, {}), "/some/folder");
    EXPECT_EQ(in.getProperty<int>(4, -1), 1);
    EXPECT_FALSE(in.getProperty<bool>(9, true));
    EXPECT_FLOAT_EQ(in.getProperty<float>(11, 0.0f), 2.5f);
    // The order is that of the list, 0, 9, 4, 11, and not that of the ids.
    EXPECT_EQ(recorder.ids, (std::vector<int>{0, 9, 4, 11}));
    // The container was declared first and outlives the recorder, so it must not keep a pointer to
    // it.
    in.removeListener(&recorder);
}

TEST(UserSettings, ReadingKeepsWhatIsMissingOrUnreadable)
{
    ScratchFolder folder;
    UserSettings settings(juce::File(folder.child("settings.xml")), nullptr);
    // The root's name need not match the key, the order of the children does not matter, and an
    // element that is not in the list is passed over.
    settings.getFile().setValue(
        "KEY", "<OTHERROOT><B Value=\"x\"/><C/><A Value=\"7\"/><D Value=\"\"/><UNKNOWN Value=\"3\"/></OTHERROOT>");
    // Keys differ by case: had this entry been taken for KEY, A would read 9 and not 7.
    settings.getFile().setValue("key", "<key><A Value=\"9\"/></key>");
    velmor::PropertyContainer container;
    container.setProperty(1, 5, false);
    container.setProperty(2, 6, false);
    container.setProperty(3, std::string("text"), false);
    container.setProperty(4, 1.5, false);
    const UserSettings::PersistentList list{{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}};
    UserSettings::loadPropertiesFromUserSettings(settings.getFile(), container, "KEY", list);
    EXPECT_EQ(container.getProperty<int>(1, 0), 7);
    EXPECT_EQ(container.getProperty<int>(2, 0), 6);                      // "x" is no number
    EXPECT_EQ(container.getProperty<std::string>(3, {}), std::string()); // no "Value": empty text
    EXPECT_DOUBLE_EQ(container.getProperty<double>(4, 0.0), 1.5);        // empty is no number
    // A key that is not in the file changes nothing, so the 7 read before stays.
    UserSettings::loadPropertiesFromUserSettings(settings.getFile(), container, "MISSING", list);
    EXPECT_EQ(container.getProperty<int>(1, 0), 7);
}

TEST(UserSettings, AFailedSaveIsReportedAndKeepsTheOldFile)
{
    ScratchFolder folder;
    const auto path = folder.child("settings.xml");
    std::vector<juce::String> reports;
    const auto report = [&reports](const juce::String& message) { reports.push_back(message); };
    {
        UserSettings settings(juce::File(path), report);
        settings.getFile().setValue("OLD", "kept");
        ASSERT_TRUE(settings.save());
    }
    const auto old = contentOf(path);
    {
        UserSettings settings(juce::File(path), report);
        // 100,000 characters are far beyond the limit of 4096 bytes set next, so the new file
        // cannot be written in full.
        settings.getFile().setValue("NEW", juce::String::repeatedString("x", 100000));
        zelvane::test::FileSizeLimit limit(4096);
        EXPECT_FALSE(settings.save());
        EXPECT_FALSE(settings.save());
        ASSERT_EQ(reports.size(), 1u) << "a failure is reported once, not at every attempt";
        EXPECT_TRUE(reports[0].contains(juce::String(path))) << reports[0];
        EXPECT_EQ(contentOf(path), old);
        // The limit is declared after settings and so is lifted before settings goes. With the
        // large value removed, whatever is written then holds only what the old file held.
        settings.getFile().removeValue("NEW");
    }
    EXPECT_EQ(contentOf(path), old);
}

TEST(UserSettings, AFolderThatCannotBeMadeIsReported)
{
    ScratchFolder folder;
    // A plain file stands where a folder would be needed, so the folders below it cannot be made.
    std::ofstream(folder.child("file")) << "not a folder";
    std::vector<juce::String> reports;
    UserSettings settings(juce::File(folder.child("file") + "/Velmor Digital/Zelvane2.xml"),
                          [&reports](const juce::String& message) { reports.push_back(message); });
    settings.getFile().setValue("KEY", "value");
    EXPECT_FALSE(settings.save());
    EXPECT_EQ(reports.size(), 1u);
}

TEST(UserSettings, ADamagedFileIsReportedAndKeptAside)
{
    ScratchFolder folder;
    const auto path = folder.child("Zelvane2.xml");
    // VALUE is opened but not closed, so the text is not well-formed XML although a value could be
    // seen in it.
    std::ofstream(path) << "<PROPERTIES><VALUE name=\"a\" val=\"1\"></PROPERTIES>";
    std::vector<juce::String> reports;
    UserSettings settings(juce::File(path), [&reports](const juce::String& message) { reports.push_back(message); });
    // The report comes from the constructor: nothing has been read or saved through the object
    // yet.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(settings.getFile().getSetAsideFile().existsAsFile());
    // No value is picked out of the damaged text; the settings start without it.
    EXPECT_FALSE(settings.getFile().containsKey("a"));
}
} // namespace
