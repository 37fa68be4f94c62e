/*
 * Checks that the XML reader returns null and an error text for damaged, oversized or hostile
 * documents, and otherwise the same juce::XmlElement tree that JUCE's parser gives. Documents come
 * from memory or from a file, and both ways must agree. The size cap and the counts of the markup
 * scan guard the parser, so the later tests check those counts directly and then use documents
 * near a 32 MiB cap that break or keep the bounds. Helpers build the documents, and one test
 * replaces the global translator for its duration.
 */
#include "core/xml/XmlReader.h"
#include "core/localization/Translator.h"
#include "core/properties/PropertiesXml.h"
#include "core/properties/PropertyContainer.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fstream>

namespace xmlReaderTest
{
using velmor::xml::XmlReader;
namespace localization = velmor::localization;

namespace
{
// Written to a file that the external entity cases point at. Finding it in a tree or an error text
// would show that the reader had opened that file.
const std::string secret = "zelvane-secret-4711";

// Entity lol1 stands for ten "lol" and each further level for ten of the one before, so lol9 would
// expand to 10^9 copies, about 3 GB, from a document under 1 KB.
std::string billionLaughs()
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
    {
        text += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            text += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n<lolz>&lol9;</lolz>";
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before a reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string allText(const juce::XmlElement* element)
{
    // Null gives an empty string, so refused and accepted documents go through the same search.
    return element == nullptr ? std::string() : element->toString().toStdString();
}

struct HostileCase
{
    const char* name;
    std::string bytes;
    bool read; // false: refused
};

std::vector<HostileCase> hostileCases(const std::string& secretFile)
{
    const std::string deep(300, '<');
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "<a>";
    std::string manyAttributes = "<a";
    // The <= gives one attribute more than allowed, a0 to a256 for the limit of 256.
    for (int i = 0; i <= XmlReader::maxAttributes; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"\"";
    manyAttributes += "/>";
    std::string enoughAttributes = "<a";
    // Exactly the limit. Each value holds a further '=', so counting bare '=' signs would find 512
    // and wrongly refuse the document.
    for (int i = 0; i < XmlReader::maxAttributes; ++i)
        enoughAttributes += " a" + std::to_string(i) + "=\"=\"";
    enoughAttributes += "/>";

    // The case with a NUL passes its length, 10, because a string built from the plain literal
    // would end after "<r>a". Cases marked true must give a tree: the inclusion, for instance, is
    // read as an ordinary element and its target is not opened.
    return {
        {"cut character reference", "<S>&#x", false},
        {"cut decimal reference", "<S>&#", false},
        {"text after processing instruction", "<E><?a?>x", false},
        {"text after processing instruction, closed", "<E><?a?>x</E>", true},
        {"byte 0xFF after a tag", std::string("<E>\xFF", 4), false},
        {"billion laughs", billionLaughs(), false},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", false},
        {"external entity to a known file", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secretFile + "\">]><r>&x;</r>",
         false},
        {"external parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secretFile + "\"> %p;]><r/>",
         false},
        {"external document type", "<!DOCTYPE r SYSTEM \"file://" + secretFile + "\"><r/>", false},
        {"network document type", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>", false},
        {"undeclared entity", "<r>&x;</r>", false},
        {"inclusion is not followed",
         "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"file://" + secretFile +
             "\" parse=\"text\"/></r>",
         true},
        {"invalid UTF-8 in text", std::string("<r>\xC3\x28</r>"), false},
        {"overlong UTF-8", std::string("<r>\xC0\xAF</r>"), false},
        {"UTF-8 surrogate", std::string("<r>\xED\xA0\x80</r>"), false},
        {"invalid UTF-8 in an attribute", std::string("<r a=\"\xFE\"/>"), false},
        {"NUL inside", std::string("<r>a\0b</r>", 10), false},
        {"empty", "", false},
        {"only a header", "<?xml version=\"1.0\"?>", false},
        {"unclosed tags", deep, false},
        {"nesting deeper than the parser allows", nested, false},
        {"too many attributes", manyAttributes, false},
        {"as many attributes as allowed, '=' in values", enoughAttributes, true},
        {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", false},
        {"unterminated comment", "<r><!-- x", false},
        {"unterminated CDATA", "<r><![CDATA[ x", false},
        {"junk after the root", "<r/><s/>", false},
    };
}
} // namespace

TEST(XmlReader, HostileDocumentsAreRefusedOrReadSafely)
{
    zelvane::test::ScratchFolder folder;
    const auto secretFile = folder.child("secret.txt");
    writeBytes(secretFile, secret);

    for (const auto& c : hostileCases(secretFile))
    {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so an error text cannot be left over from the case before.
        XmlReader reader;
        const auto fromMemory = reader.parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(fromMemory != nullptr, c.read);
        // The error text is empty exactly when a tree was returned.
        EXPECT_EQ(reader.getLastError().empty(), c.read) << reader.getLastError();
        EXPECT_EQ(allText(fromMemory.get()).find(secret), std::string::npos);
        EXPECT_EQ(reader.getLastError().find(secret), std::string::npos);

        const auto path = folder.child("document.xml");
        // Opening the stream truncates the file, so no bytes of a longer earlier case remain.
        writeBytes(path, c.bytes);
        const auto fromFile = reader.readFile(juce::File(path));
        EXPECT_EQ(fromFile != nullptr, c.read);
        if (fromMemory != nullptr && fromFile != nullptr)
        {
            // The argument false keeps the order of attributes part of the comparison.
            EXPECT_TRUE(fromFile->isEquivalentTo(fromMemory.get(), false));
        }
    }
}

TEST(XmlReader, ReadsWhatJuceLoopsOnAndKeepsItsTextAndInclusions)
{
    XmlReader reader;
    auto element = reader.parse(juce::String("<E><?a?>x</E>"));
    ASSERT_NE(element, nullptr);
    // JUCE holds text as a child element, so the one child is the "x"; the processing instruction
    // leaves none.
    ASSERT_EQ(element->getNumChildElements(), 1);
    EXPECT_EQ(element->getAllSubText(), "x");

    element =
        reader.parse(juce::String("<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"/etc/passwd\" "
                                  "parse=\"text\"/></r>"));
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->getNumChildElements(), 1);
    // The prefix stays part of the tag name, and the namespace declaration below stays an ordinary
    // attribute, as callers of a JUCE tree expect.
    EXPECT_EQ(element->getChildElement(0)->getTagName(), "xi:include");
    EXPECT_EQ(element->getAttributeName(0), "xmlns:xi");
    EXPECT_EQ(element->getAllSubText(), "");
}

TEST(XmlReader, ErrorsNameTheCauseInTheTranslation)
{
    // The translator is global, so it is put back at the end for the tests that expect the plain
    // English text. The checks in between are EXPECTs because a failing ASSERT would return early
    // and leave the replacement in place.
    const auto previous = localization::g_translator;
    // The frame around the text shows that a message went through the translator, and the two
    // bytes of its first letter show that UTF-8 survives.
    localization::g_translator = [](const std::string& text) { return "\xC3\x9C <" + text + ">"; };
    struct Case
    {
        std::string bytes;
        std::size_t cap;
        std::string error;
    };
    // The caps of 100 are out of the way; the third document has 12 bytes and a cap of 11, so only
    // its size is at fault.
    const Case cases[] = {
        {"<S>&#x", 100, "\xC3\x9C <The XML document is damaged (line 1): #REASON#>"},
        {"<!DOCTYPE r><r/>", 100,
         "\xC3\x9C <The XML document has a document type declaration, which is not accepted.>"},
        {"<r>12345</r>", 11, "\xC3\x9C <The XML document is larger than 11 bytes.>"},
        {"", 100, "\xC3\x9C <The XML document is empty.>"},
    };
    for (const auto& c : cases)
    {
        XmlReader reader(c.cap);
        EXPECT_EQ(reader.parse(c.bytes.data(), c.bytes.size()), nullptr);
        const auto& error = reader.getLastError();
        // The parser's own wording is not pinned down: #REASON# marks its place, and only the part
        // before it is compared.
        const auto at = c.error.find("#REASON#");
        if (at == std::string::npos)
        {
            EXPECT_EQ(error, c.error);
        }
        else
        {
            EXPECT_EQ(error.substr(0, at), c.error.substr(0, at));
            // The marker has 8 characters, so an error longer than the rest of the sentence must
            // contain some reason.
            EXPECT_GT(error.size(), c.error.size() - 8) << "a reason follows";
        }
    }
    XmlReader reader;
    EXPECT_EQ(reader.readFile(juce::File("/nonexistent/zelvane.xml")), nullptr);
    EXPECT_EQ(reader.getLastError(), "\xC3\x9C <The file /nonexistent/zelvane.xml cannot be read.>");
    localization::g_translator = previous;
}

TEST(XmlReader, SizeCapCountsEveryByte)
{
    const std::string document = "<r>" + std::string(100, 'x') + "</r>";
    zelvane::test::ScratchFolder folder;
    writeBytes(folder.child("r.xml"), document);
    // The document has 3 + 100 + 4 = 107 bytes. A cap of 106 refuses it and a cap of 107 reads it,
    // from memory and from a file alike.
    for (const std::size_t cap : {document.size() - 1, document.size()})
    {
        XmlReader reader(cap);
        const bool fits = cap >= document.size();
        EXPECT_EQ(reader.parse(document.data(), document.size()) != nullptr, fits);
        EXPECT_EQ(reader.readFile(juce::File(folder.child("r.xml"))) != nullptr, fits);
    }
    XmlReader reader;
    // The content alone fills the default cap, and the tags put the document 7 bytes over it.
    const std::string huge = "<r>" + std::string(XmlReader::defaultMaxBytes, 'x') + "</r>";
    EXPECT_EQ(reader.parse(huge.data(), huge.size()), nullptr);
    EXPECT_EQ(reader.getLastError(), "The XML document is larger than 4194304 bytes.");
}

TEST(XmlReader, EveryCutOfADocumentIsRefused)
{
    velmor::PropertyContainer c;
    c.setProperty(0, 42, false);
    c.setProperty(3, std::string("Tom & \"Jerry\" <live> caf\xC3\xA9 \xE6\x97\xA5"), false);
    // propertiesToXml hands over a new element, so the caller has to own it.
    std::unique_ptr<juce::XmlElement> xml(velmor::PropertiesXml::propertiesToXml("INPUT-CHANNELMAP", &c));
    const std::string text = xml->toString().toStdString();
    // Whatever follows the last '>' is not needed for a whole document. A cut at or after this
    // position must therefore be read, and each shorter one, down to zero bytes, refused.
    const auto end = text.rfind('>') + 1;
    XmlReader reader;
    for (std::size_t n = 0; n < text.size(); ++n)
        EXPECT_EQ(reader.parse(text.data(), n) != nullptr, n >= end) << n;
}

namespace
{
// Builds a settings tree with the kinds of content that are easily lost in writing and reading.
// The root owns each child, so the raw pointers here are valid only as long as it lives.
std::unique_ptr<juce::XmlElement> settingsDocument()
{
    auto root = std::make_unique<juce::XmlElement>("PROPERTIES");
    auto* editing = root->createNewChildElement("VALUE");
    editing->setAttribute("name", "EDITINGSETTINGS");
    auto* group = editing->createNewChildElement("EDITINGSETTINGS");
    // The value holds the five characters "&#38;" as plain text. They have to be escaped on
    // writing and decoded just once on reading, or a bare "&" would come back.
    group->createNewChildElement("TEMPORARYFOLDERPATH")
        ->setAttribute("Value", juce::String::fromUTF8("/home/me/Caf\xC3\xA9 & <Temp> &#38;"));
    group->createNewChildElement("CHECKFORUPDATESONSTART")->setAttribute("Value", "1");
    group->createNewChildElement("USERINTERFACELANGUAGE")->setAttribute("Value", "4");
    auto* album = root->createNewChildElement("VALUE");
    album->setAttribute("name", "CleaningWizardAlbumName");
    // A raw tab or line break in an attribute is turned into a space by an XML parser, so these
    // survive only as character references.
    album->setAttribute("val", juce::String::fromUTF8("Tab\there\nnew line \"quoted\" 'single' \xE6\x97\xA5 &amp;"));
    auto* audio = root->createNewChildElement("VALUE");
    audio->setAttribute("name", "AUDIOSETUP");
    auto* io = audio->createNewChildElement("AUDIO-IO");
    velmor::PropertyContainer map;
    map.setProperty(0, 1, false);
    map.setProperty(1, 0, false);
    // addChildElement takes ownership of the new element. The map itself is only read, so it
    // serves for both calls.
    io->addChildElement(velmor::PropertiesXml::propertiesToXml("INPUT-CHANNELMAP", &map));
    io->addChildElement(velmor::PropertiesXml::propertiesToXml("OUTPUT-CHANNELMAP", &map));
    auto* plugins = root->createNewChildElement("VALUE");
    plugins->setAttribute("name", "PLUGINLIST64");
    auto* known = plugins->createNewChildElement("KNOWNPLUGINS");
    auto* plugin = known->createNewChildElement("PLUGIN");
    for (const char* name : {"name", "format", "category", "manufacturer", "version", "file", "uniqueId",
                             "isInstrument", "fileTime", "infoUpdateTime", "numInputs", "numOutputs", "isShell", "uid"})
        plugin->setAttribute(name, juce::String(name) + " value");
    known->createNewChildElement("BLACKLISTED")->setAttribute("id", "VST3-x-1");
    auto* layout = root->createNewChildElement("VALUE");
    layout->setAttribute("name", "DOCKING-STATE");
    auto* dock = layout->createNewChildElement("DOCK");
    // Text with spaces at both ends, then a child, then more text: trimming or merging the texts
    // would show up in the comparison.
    dock->addTextElement("  text with spaces  ");
    dock->createNewChildElement("Panel")->setAttribute("ID", 3);
    dock->addTextElement("more");
    return root;
}
} // namespace

TEST(XmlReader, GivesTheTreeJuceGivesForOurDocuments)
{
    const auto settings = settingsDocument();
    // Child 2 of the settings is the AUDIOSETUP value and its child 0 the AUDIO-IO element, so the
    // order in which settingsDocument adds its values matters here.
    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        {"settings file", settings->toString()},
        {"settings file on one line", settings->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())},
        {"audio setup value", settings->getChildElement(2)->getChildElement(0)->toString()},
        {"comments, CDATA and white space",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n<A x=\"1\">\n  <!-- c -->\n  <B/>\n  t<!-- c "
         "-->u\n"
         "  <![CDATA[ <raw> & ]]>\n  <![CDATA[]]>\r\n  v &amp; &#x41;&#66; &lt;w&gt;\n<C y='&quot;'/></A>"},
        {"case of names", "<Tag id=\"1\" ID=\"2\" Id=\"3\"><tag/><TAG/></Tag>"},
        {"CRLF line ends", "<A>\r\nline\r\nline\r</A>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto expected = juce::parseXML(c.text);
        // JUCE has to accept the sample itself, or there would be no tree to compare with.
        ASSERT_NE(expected, nullptr);
        XmlReader reader;
        const auto read = reader.parse(c.text);
        ASSERT_NE(read, nullptr) << reader.getLastError();
        EXPECT_TRUE(read->isEquivalentTo(expected.get(), false));
        EXPECT_EQ(read->toString(), expected->toString());
    }
}

TEST(XmlReader, MarkupScanCountsAttributesOfStartTagsOnly)
{
    const struct
    {
        const char* name;
        std::string text;
        std::uint64_t most;
        // The sum of n(n+1)/2 over the tags, where n is a tag's attribute count: tags with 2 and 1
        // attributes give 3 + 1 = 4, and a single tag with 3 gives 6. It grows with the square of
        // n, so it tells a few crowded tags from many small ones.
        std::uint64_t pairs;
    } cases[] = {
        {"plain tag", "<a x=\"1\" y='2'/>", 2, 3},
        {"'=' and '>' in values", "<a x=\"=>\" y='=\"'><b z='1'/></a>", 2, 4},
        {"quote in a comment", "<!-- don't --><a x='1'/>", 1, 1},
        {"quote in a processing instruction", "<?pi it's?><a x='1' y='2' z='3'/>", 3, 6},
        {"quote and '<' in CDATA", "<a><![CDATA[ it's <b x='1'> ]]><c x='1'/></a>", 1, 1},
        {"'=' in text", "<a>x=1 y=2</a>", 0, 0},
        {"quote not after '='", "<a b'c=\"d e=1 f=2\"/>", 1, 1},
        {"unterminated value stops at the next tag", "<a x=\"1 y=2 <b z=1 w=2/>", 2, 4},
        {"unterminated comment", "<a x='1'/><!-- <b y='2'/>", 1, 1},
        {"comment is not closed by its own dashes", "<!--><b y='2'/>-->", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The scan also has to cope with malformed text, since it runs before the parser has
        // judged the document. An unterminated value, for example, must not hide the tag after it.
        const auto markup = XmlReader::scanMarkup(c.text.data(), c.text.size());
        EXPECT_EQ(markup.mostAttributesInATag, c.most);
        EXPECT_EQ(markup.attributePairs, c.pairs);
    }
}

namespace
{
std::string attributes(int count, const std::string& prefix = "a")
{
    std::string text;
    // Each attribute starts with a space, so the result can directly follow a tag name: a count of
    // 2 gives a0 and a1, both with empty values.
    for (int i = 0; i < count; ++i)
        text += " " + prefix + std::to_string(i) + "=\"\"";
    return text;
}

// Repeats `piece` inside <r>…</r> up to `size` bytes.
std::string filled(const std::string& head, const std::string& piece, std::size_t size)
{
    std::string text = "<r>" + head;
    // The 4 is the length of "</r>". The text stays within size and falls short of it by less than
    // one piece, provided the head fits.
    while (text.size() + piece.size() + 4 <= size)
        text += piece;
    return text + "</r>";
}
} // namespace

// Each document would have the parser (or JUCE's string pool) work for minutes to hours if it
// were let through; refusing them takes one pass over the bytes. A refused document never
// reaches the parser, so the bound is structural: the markup scan's counts.
TEST(XmlReader, HostileDocumentsAtThePresetCapAreRefusedBeforeParsing)
{
    constexpr std::size_t cap = 32 * 1024 * 1024;
    std::string uniqueNames = "<r>";
    // The reserve of 1024 bytes leaves room for the last tag, which takes roughly 420 bytes, and
    // for the closing tag. With 32 new names in each tag, the limit of 16384 is reached after 512
    // tags.
    for (int tag = 0; uniqueNames.size() < cap - 1024; ++tag)
        uniqueNames += "<t" + attributes(32, "n" + std::to_string(tag) + "_") + "/>";
    uniqueNames += "</r>";
    // In the first three cases a lone quote precedes the huge tag. A scan that took it for the
    // start of a value would skip the tag and let the document through.
    const struct
    {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"quote in a comment, then one huge tag",
         filled("<!-- don't --><a" + attributes(XmlReader::maxAttributes + 1) + "/>", " ", cap),
         "The XML document has a tag with more than 256 attributes."},
        {"quote in a processing instruction, then one huge tag",
         filled("<?pi it's?><a" + attributes(200000) + "/>", " ", cap),
         "The XML document has a tag with more than 256 attributes."},
        {"quote in CDATA, then one huge tag", filled("<![CDATA[ ' ]]><a" + attributes(200000) + "/>", " ", cap),
         "The XML document has a tag with more than 256 attributes."},
        {"every tag at the attribute cap", filled("", "<a" + attributes(XmlReader::maxAttributes) + "/>", cap),
         "The XML document has too many attributes for its size."},
        {"a new attribute name in every tag", uniqueNames,
         "The XML document has more than 16384 different attribute names."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.text.size(), cap);
        // Together with the check above this keeps every case just under the cap, so the size is
        // not what gets it refused.
        ASSERT_GT(c.text.size(), cap - 4096);
        XmlReader reader(cap);
        EXPECT_EQ(reader.parse(c.text.data(), c.text.size()), nullptr);
        EXPECT_EQ(reader.getLastError(), c.error);
    }
}

TEST(XmlReader, DocumentsAtTheCapWithinTheBoundsAreRead)
{
    constexpr std::size_t cap = 32 * 1024 * 1024;
    // Every tag at 32 attributes with the same names; one value of escaped ampersands up to
    // the parser's own length limit (replacing them one by one in place was quadratic).
    const auto tags = filled("", "<a" + attributes(32) + "/>", cap);
    std::string ampersands = "<r v=\"";
    while (ampersands.size() < 8 * 1024 * 1024)
        ampersands += "&amp;";
    ampersands += "\"/>";
    // Pointers avoid copying texts of up to 32 MiB.
    const std::string* const cases[] = {&tags, &ampersands};
    for (const auto* text : cases)
    {
        const auto markup = XmlReader::scanMarkup(text->data(), text->size());
        // A tag of 32 attributes adds 528 pairs in 218 bytes, about 2.4 a byte, and must fit the
        // budget. A tag of 256 adds 32896 in 1942 bytes, about 17 a byte, and is refused in the
        // test before.
        EXPECT_LE(markup.attributePairs, XmlReader::attributePairBudget(text->size()));
        XmlReader reader(cap);
        const auto root = reader.parse(text->data(), text->size());
        ASSERT_NE(root, nullptr) << reader.getLastError();
    }
}
} // namespace xmlReaderTest
