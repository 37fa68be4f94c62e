// The stored known plug-in list: a sound text replaces the list, a damaged one leaves it alone
// and says why.
#include "chain/plugins/KnownPlugInListReader.h"

#include <gtest/gtest.h>

using velmor::KnownPlugInListReader;

namespace knownPlugInListReaderTest
{
namespace
{
// The same id serves each name, so the file path, which is built from the name, is what keeps two
// of these apart: addType() treats descriptions with equal file and ids as one plug-in.
juce::PluginDescription type(const char* name)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = juce::String("/plugins/") + name + ".vst3";
    d.uniqueId = d.deprecatedUid = 5;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

// Written by JUCE's own createXml(), so the reader is tested on the text the list really produces:
// two types and one blacklisted file.
juce::String storedText()
{
    juce::KnownPluginList list;
    list.addType(type("A"));
    list.addType(type("B"));
    list.addToBlacklist("/plugins/Bad.vst3");
    return list.createXml()->toString();
}
} // namespace

TEST(KnownPlugInListReader, SoundListRoundTrips)
{
    juce::KnownPluginList list;
    // Already listed so that replacing differs from merging: a merge would leave three types, not
    // two.
    list.addType(type("Old"));
    juce::String error;
    ASSERT_TRUE(KnownPlugInListReader::restore(storedText(), list, error)) << error;
    EXPECT_EQ(list.getNumTypes(), 2);
    EXPECT_EQ(list.getBlacklistedFiles(), juce::StringArray("/plugins/Bad.vst3"));
    // The list writes its types last first; the order does not matter to anyone reading it.
    juce::StringArray names;
    for (const auto& d : list.getTypes())
        names.add(d.createIdentifierString());
    // Both identifiers start with the format and then the name, so sorting puts A before B, as in
    // the expected array.
    names.sort(false);
    EXPECT_EQ(names, juce::StringArray(type("A").createIdentifierString(), type("B").createIdentifierString()));
}

TEST(KnownPlugInListReader, DamagedListsChangeNothing)
{
    // Half of a sound text ends before its root element is closed, so it is no longer well-formed
    // XML.
    const auto good = storedText();
    struct Case
    {
        const char* what;
        juce::String text;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substring(0, good.length() / 2)},
        {"other root", "<PLUGINS/>"},
        {"unknown entry", "<KNOWNPLUGINS><THING/></KNOWNPLUGINS>"},
        {"plug-in without a file", "<KNOWNPLUGINS><PLUGIN name=\"A\" format=\"VST3\"/></KNOWNPLUGINS>"},
        {"negative channels",
         "<KNOWNPLUGINS><PLUGIN name=\"A\" format=\"VST3\" file=\"/a\" numInputs=\"-3\"/></KNOWNPLUGINS>"},
        {"blacklisted without id", "<KNOWNPLUGINS><BLACKLISTED/></KNOWNPLUGINS>"},
        {"document type", "<!DOCTYPE K [<!ENTITY e \"x\">]><KNOWNPLUGINS/>"},
        {"too many entries",
         "<KNOWNPLUGINS>" + juce::String::repeatedString("<BLACKLISTED id=\"/x\"/>", 20001) + "</KNOWNPLUGINS>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::KnownPluginList list;
        // A type and a blacklisted file are both present beforehand, so a restore that clears or
        // fills either part before it finds the damage is noticed.
        list.addType(type("Kept"));
        list.addToBlacklist("/kept/Bad.vst3");
        juce::String error;
        EXPECT_FALSE(KnownPlugInListReader::restore(c.text, list, error));
        EXPECT_TRUE(error.isNotEmpty());
        // Fatal, because the next line reads element 0.
        ASSERT_EQ(list.getNumTypes(), 1);
        EXPECT_EQ(list.getTypes()[0].name, "Kept");
        EXPECT_EQ(list.getBlacklistedFiles(), juce::StringArray("/kept/Bad.vst3"));
    }
}
} // namespace knownPlugInListReaderTest
