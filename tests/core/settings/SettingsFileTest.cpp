/*
 * Checks a settings store that writes the same layout as JUCE's PropertiesFile but treats bad
 * input more strictly. Values are set in memory, mark the object as needing a save, and reach the
 * disk through save() or when the object is destroyed. A file that cannot be read is moved aside
 * under a new name and the settings start empty; if it cannot be moved, saving is refused. Several
 * tests therefore close a scope first and look at the disk afterwards.
 */
#include "core/settings/SettingsFile.h"
#include "core/localization/Translator.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <fstream>
#include <iterator>

using velmor::settings::SettingsFile;
namespace localization = velmor::localization;

namespace
{
void writeBytes(const juce::File& file, const std::string& bytes)
{
    // Binary mode keeps bytes exactly as given. The temporary stream closes at the end of the
    // statement, so the file is complete before anyone opens it.
    std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << bytes;
}

std::string readBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

juce::PropertiesFile::Options juceOptions()
{
    juce::PropertiesFile::Options options;
    // A negative delay turns off JUCE's timed saving, so no timer writes the file behind the
    // test's back.
    options.millisecondsBeforeSaving = -1;
    return options;
}

// Takes the common base class, so the same calls fill both stores and their files can be compared
// byte for byte. The values cover escaped characters, a tab, a number, nested XML and an empty
// string.
void setSampleValues(juce::PropertySet& settings)
{
    settings.setValue("CleaningWizardAlbumName", juce::String::fromUTF8("Caf\xC3\xA9 & <Live> \"1\"\ttab"));
    settings.setValue("CleaningWizardFileFilterIndex", 2);
    juce::XmlElement group("EDITINGSETTINGS");
    group.createNewChildElement("TEMPORARYFOLDERPATH")->setAttribute("Value", "/tmp/a b");
    group.createNewChildElement("USERINTERFACELANGUAGE")->setAttribute("Value", "1");
    settings.setValue("EDITINGSETTINGS", &group);
    settings.setValue("empty", "");
}
} // namespace

TEST(SettingsFile, WritesAndReadsTheFrameworkLayout)
{
    zelvane::test::ScratchFolder folder;
    const juce::File ours(folder.child("sub/Zelvane2.xml"));
    const juce::File theirs(folder.child("Juce.xml"));
    {
        SettingsFile settings(ours);
        // A file that does not exist yet is no load error, unlike the existing but empty file in
        // the next test.
        EXPECT_TRUE(settings.getLoadError().empty());
        EXPECT_FALSE(settings.needsToBeSaved());
        setSampleValues(settings);
        EXPECT_TRUE(settings.needsToBeSaved());
        ASSERT_TRUE(settings.save());
        EXPECT_FALSE(settings.needsToBeSaved());

        juce::PropertiesFile juceSettings(theirs, juceOptions());
        setSampleValues(juceSettings);
        ASSERT_TRUE(juceSettings.save());
    }
    // Equal bytes, not just equal values, are required, so that the two classes can read each
    // other's files.
    EXPECT_EQ(readBytes(ours), readBytes(theirs));
    EXPECT_EQ(zelvane::test::runCommand("xmllint --noout '" + ours.getFullPathName().toStdString() + "'"), 0);

    SettingsFile back(ours);
    EXPECT_TRUE(back.getLoadError().empty());
    juce::PropertiesFile juceBack(ours, juceOptions());
    EXPECT_EQ(back.getAllProperties(), juceBack.getAllProperties());
    EXPECT_EQ(back.getValue("CleaningWizardAlbumName"), juce::String::fromUTF8("Caf\xC3\xA9 & <Live> \"1\"\ttab"));
    EXPECT_EQ(back.getIntValue("CleaningWizardFileFilterIndex"), 2);
    const auto group = back.getXmlValue("EDITINGSETTINGS");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getChildByName("USERINTERFACELANGUAGE")->getStringAttribute("Value"), "1");
    // Text that merely contains a tag gives null, the same answer as a missing key.
    EXPECT_EQ(back.getXmlValue("CleaningWizardAlbumName"), nullptr);
    EXPECT_EQ(back.getXmlValue("missing"), nullptr);
}

TEST(SettingsFile, ADamagedFileIsKeptAsideAndTheSettingsStartEmpty)
{
    // Here &b; would expand to six times ten characters. The document is otherwise well formed and
    // has the right root, so it is the entities that make it count as damaged.
    const std::string billionLaughs =
        "<!DOCTYPE PROPERTIES [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
        "]><PROPERTIES><VALUE name=\"x\" val=\"&b;\"/></PROPERTIES>";
    // The cases range from broken syntax to a well-formed document with the wrong root element,
    // which must be set aside as well.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut character reference", "<S>&#x"},
        {"text after processing instruction", "<E><?a?>x"},
        {"byte 0xFF", std::string("<E>\xFF", 4)},
        {"entities", billionLaughs},
        {"truncated", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n"},
        {"another document", "<OTHER><VALUE name=\"a\" val=\"1\"/></OTHER>"},
        {"empty", ""},
    };
    // The translator is global, so it is put back after the loop. The loop uses EXPECT and not
    // ASSERT, because an early return would skip that step. The replacement puts brackets around
    // each translated text to make it visible in the message.
    const auto previous = localization::g_translator;
    localization::g_translator = [](const std::string& text) { return "<" + text + ">"; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        zelvane::test::ScratchFolder folder;
        const juce::File file(folder.child("Zelvane2.xml"));
        // Occupies a name that the class could pick for the damaged file, so it has to find a free
        // one and leave this file alone.
        const juce::File earlierAside(folder.child("Zelvane2-damaged.xml"));
        writeBytes(earlierAside, "kept from before");
        writeBytes(file, c.bytes);
        {
            SettingsFile settings(file);
            EXPECT_EQ(settings.getAllProperties().size(), 0);
            EXPECT_FALSE(file.exists());
            const auto aside = settings.getSetAsideFile();
            EXPECT_EQ(aside.getParentDirectory(), file.getParentDirectory());
            EXPECT_NE(aside, earlierAside);
            EXPECT_EQ(readBytes(aside), c.bytes);
            // The message begins with one translated text holding the new path, and a second one
            // follows on the next line. Only the opening bracket of the second is compared.
            const std::string expected = "<The settings file could not be read and was kept as " +
                                         aside.getFullPathName().toStdString() +
                                         ". The settings start from their defaults.>\n<";
            EXPECT_EQ(settings.getLoadError().substr(0, expected.size()), expected);
            // There is no call to save(): the destructor at the end of the scope writes the value,
            // and reading the file again below proves it.
            settings.setValue("a", "2");
        }
        EXPECT_EQ(readBytes(earlierAside), "kept from before");
        SettingsFile again(file);
        EXPECT_TRUE(again.getLoadError().empty());
        EXPECT_EQ(again.getValue("a"), "2");
    }
    localization::g_translator = previous;
}

TEST(SettingsFile, AFileThatCannotBeSetAsideIsNeverOverwritten)
{
    zelvane::test::ScratchFolder folder;
    // The longest name a folder allows: no longer name for the damaged copy can be made.
    const juce::File file(folder.child(std::string(251, 'z') + ".xml"));
    writeBytes(file, "<S>&#x");
    // Stops the test if the long name could not be written, since the checks below would then say
    // nothing about a damaged file.
    ASSERT_EQ(readBytes(file), "<S>&#x");
    {
        SettingsFile settings(file);
        EXPECT_EQ(settings.getSetAsideFile(), juce::File());
        EXPECT_NE(settings.getLoadError().find("will not be saved"), std::string::npos);
        settings.setValue("a", "1");
        EXPECT_FALSE(settings.save());
    }
    // Read after the scope has closed, so this also covers the destructor, which must not write
    // either.
    EXPECT_EQ(readBytes(file), "<S>&#x");
}

TEST(SettingsFile, ValuesThatLookLikeXmlNeverReachJucesParser)
{
    // Each of these stops or over-reads JUCE's parser when its properties file saves them.
    const struct
    {
        const char* value;
        // Tells whether getXmlValue should return an element. A leading "<" is not enough, as "<My
        // Album>" shows, while blanks before the root are accepted.
        bool isXml;
    } cases[] = {
        {"<S>&#x", false}, {"<E><?a?>x", false}, {"<E><?a?>x</E>", true}, {"  <E/>", true}, {"<My Album>", false},
    };
    zelvane::test::ScratchFolder folder;
    const juce::File file(folder.child("Zelvane2.xml"));
    {
        SettingsFile settings(file);
        for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
            settings.setValue("k" + juce::String(i), cases[i].value);
        ASSERT_TRUE(settings.save());
    }
    SettingsFile back(file);
    ASSERT_TRUE(back.getLoadError().empty()) << back.getLoadError();
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
    {
        SCOPED_TRACE(cases[i].value);
        const auto key = "k" + juce::String(i);
        EXPECT_EQ(back.getXmlValue(key) != nullptr, cases[i].isXml);
        // Values that are no XML must come back letter for letter; the others are judged by their
        // element alone.
        if (!cases[i].isXml)
        {
            EXPECT_EQ(back.getValue(key), cases[i].value);
        }
    }
    // Key k2 holds "<E><?a?>x</E>": the text after the processing instruction must not get lost.
    EXPECT_EQ(back.getXmlValue("k2")->getAllSubText(), "x");
}

TEST(SettingsFile, StoresXmlValuesOfAnyShapeOnOneLine)
{
    zelvane::test::ScratchFolder folder;
    const juce::File file(folder.child("Zelvane2.xml"));
    // The value is a child element here instead of a val attribute. It mixes text with elements,
    // where added line breaks or indents would become part of the content.
    const std::string document = "<PROPERTIES><VALUE name=\"DOCKING-STATE\"><A>x<B><C/></B></A></VALUE></PROPERTIES>";
    writeBytes(file, document);
    SettingsFile settings(file);
    ASSERT_TRUE(settings.getLoadError().empty());
    EXPECT_EQ(settings.getValue("DOCKING-STATE"), "<A>x<B><C/></B></A>");

    const auto layout = settings.getXmlValue("DOCKING-STATE");
    ASSERT_NE(layout, nullptr);
    settings.setValue("copy", layout.get());
    EXPECT_EQ(settings.getValue("copy"), "<A>x<B><C/></B></A>");
    // A null element stores an empty text and does not remove the key, so the default "missing" is
    // not used.
    settings.setValue("copy", static_cast<const juce::XmlElement*>(nullptr));
    EXPECT_EQ(settings.getValue("copy", "missing"), "");
}
