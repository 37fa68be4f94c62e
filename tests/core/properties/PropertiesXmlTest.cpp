/*
 * Checks that a property container survives the trip to XML and back, and how forgiving the
 * reading side is. Containers are filled with notification off, turned into an element by
 * propertiesToXml, and read back by propertiesFromXml into a container that already holds a value
 * under the ids of interest. That filling beforehand matters, because reading changes existing
 * values and adds none. The first test inspects the element in memory, the second goes through a
 * real file, and the last parses hand-written text.
 */
#include "core/properties/PropertiesXml.h"
#include "core/properties/PropertyContainer.h"
#include "core/xml/XmlReader.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

using velmor::PropertyContainer;
namespace PropertiesXml = velmor::PropertiesXml;

namespace
{
// Counts notifications, so that a test can show that reading XML sends none.
struct Watcher : PropertyContainer::Listener
{
    int calls = 0;
    void propertyChanged(int, const velmor::Variant&) override { ++calls; }
};

std::unique_ptr<juce::XmlElement> parse(const char* text)
{
    velmor::xml::XmlReader reader;
    return reader.parse(juce::String(text));
}
} // namespace

TEST(PropertiesXml, WritesOneChildPerPropertyInIdOrder)
{
    PropertyContainer empty;
    std::unique_ptr<juce::XmlElement> none(PropertiesXml::propertiesToXml("EMPTY", &empty));
    EXPECT_EQ(none->getTagName(), "EMPTY");
    EXPECT_EQ(none->getNumChildElements(), 0);

    PropertyContainer c;
    // Id 3 is set before id 0, so finding 0 first in the output shows that the order comes from
    // the ids and not from the order of the calls.
    c.setProperty(3, std::string("abc"), false);
    c.setProperty(0, 2, false);
    std::unique_ptr<juce::XmlElement> xml(PropertiesXml::propertiesToXml("MAP", &c));
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("ID"), "0");
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("VALUE"), "2");
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("ID"), "3");
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("VALUE"), "abc");
    EXPECT_EQ(xml->getChildElement(0)->getAttributeName(0), "ID");
    EXPECT_EQ(xml->getChildElement(0)->getAttributeName(1), "VALUE");
}

TEST(PropertiesXml, RoundTripIsWellFormedForXmllint)
{
    PropertyContainer c;
    c.setProperty(0, 42, false);
    c.setProperty(1, 0.25f, false);
    c.setProperty(2, true, false);
    // Mixes the characters that XML has to escape with two-byte and three-byte UTF-8 sequences, so
    // one string exercises both escaping and encoding.
    c.setProperty(3, std::string("Tom & \"Jerry\" <live> caf\xC3\xA9 \xE6\x97\xA5"), false);
    c.setProperty(4, 1.0 / 3.0, false);

    std::unique_ptr<juce::XmlElement> xml(PropertiesXml::propertiesToXml("AUDIOSETUP", &c));
    zelvane::test::ScratchFolder folder;
    const juce::File file(folder.child("settings.xml"));
    ASSERT_TRUE(xml->writeTo(file));
    ASSERT_TRUE(zelvane::test::haveProgram("xmllint")) << "the set-up script installs libxml2-utils";
    EXPECT_EQ(zelvane::test::runCommand("xmllint --noout '" + file.getFullPathName().toStdString() + "'"), 0);

    PropertyContainer back;
    // The value already in place decides the type that the text is parsed into, so each id needs a
    // placeholder of the right type. The placeholders differ from the saved values, so a read that
    // did nothing would be noticed.
    back.setProperty(0, 0, false);
    back.setProperty(1, 0.0f, false);
    back.setProperty(2, false, false);
    back.setProperty(3, std::string(), false);
    back.setProperty(4, 0.0, false);
    velmor::xml::XmlReader reader;
    auto reread = reader.readFile(file);
    ASSERT_NE(reread, nullptr);
    PropertiesXml::propertiesFromXml(reread.get(), &back);
    EXPECT_EQ(back.getProperty<int>(0, -1), 42);
    EXPECT_FLOAT_EQ(back.getProperty<float>(1, -1), 0.25f);
    EXPECT_TRUE(back.getProperty<bool>(2, false));
    EXPECT_EQ(back.getProperty<std::string>(3, ""), c.getProperty<std::string>(3, "x"));
    // 1.0 / 3.0 is about 3.3e-7 away from 0.333333, far more than the tolerance, so the full
    // double would fail here.
    EXPECT_NEAR(back.getProperty<double>(4, 0), 0.333333, 1e-9); // six decimals of the text form
}

TEST(PropertiesXml, ReadingIsLenientAndSilent)
{
    PropertyContainer c;
    c.setProperty(1, 5, false);
    c.setProperty(2, 6, false);
    c.setProperty(3, std::string("keep"), false);
    c.setProperty(4, 8, false);
    Watcher watcher;
    c.addListener(&watcher);
    // Copies of a variant share one value, so this one shows whether reading replaces the value of
    // id 2 or changes it.
    const velmor::Variant earlier = c.getVariant(2);

    auto xml = parse("<MAP>"
                     "<property ID=\"1\" VALUE=\"11\"/>" // tag case ignored
                     "<PROPERTY id=\"4\" VALUE=\"44\"/>" // attribute case is not
                     "<PROPERTY ID=\"7\" VALUE=\"1\"/>"  // unknown id: nothing added
                     "<PROPERTY ID=\"-1\" VALUE=\"1\"/>"
                     "<PROPERTY ID=\"2\" VALUE=\"abc\"/>"  // unparsable: skipped
                     "<PROPERTY ID=\" 2x\" VALUE=\"22\"/>" // id read like atoi
                     "<PROPERTY ID=\"3\"/>"                // missing value: empty text
                     "<OTHER ID=\"1\" VALUE=\"99\"/>"
                     "</MAP>");
    PropertiesXml::propertiesFromXml(xml.get(), &c);
    // A null element is accepted and leaves the container as the first call left it.
    PropertiesXml::propertiesFromXml(nullptr, &c);

    EXPECT_EQ(c.getProperty<int>(1, 0), 11);
    EXPECT_EQ(c.getProperty<int>(4, 0), 8);
    EXPECT_FALSE(c.hasProperty(7));
    // Two elements address id 2: "abc" fails without ending the loop, and the later " 2x" is read
    // as id 2, so 22 remains.
    EXPECT_EQ(c.getProperty<int>(2, 0), 22);
    EXPECT_EQ(earlier.get<int>(), 22); // changed in place
    EXPECT_EQ(c.getProperty<std::string>(3, "x"), "");
    EXPECT_EQ(watcher.calls, 0);
}
