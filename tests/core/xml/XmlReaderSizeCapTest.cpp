#include "core/xml/XmlReader.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fstream>

using velmor::xml::XmlReader;

// A document one byte over the cap is refused as oversized even when its first bytes, up to
// the cap, are a whole well-formed document: the cap is not met by reading only that far.
TEST(XmlReaderSizeCap, OneByteOverTheCapIsRefusedEvenWhenTheCappedPartIsWellFormed)
{
    const std::string document = "<r>" + std::string(100, 'x') + "</r>";
    zelvane::test::ScratchFolder folder;
    for (const std::string extra : {"\n", " ", "x", "<"})
    {
        const std::string path = folder.child("r.xml");
        std::ofstream(path, std::ios::binary) << document + extra;
        XmlReader reader(document.size());
        const std::string oversized = "The XML document is larger than " + std::to_string(document.size()) + " bytes.";
        EXPECT_EQ(reader.readFile(juce::File(path)), nullptr) << "file with " << int(extra[0]);
        EXPECT_EQ(reader.getLastError(), oversized) << "file with " << int(extra[0]);
        const std::string bytes = document + extra;
        EXPECT_EQ(reader.parse(bytes.data(), bytes.size()), nullptr) << "bytes with " << int(extra[0]);
        EXPECT_EQ(reader.getLastError(), oversized) << "bytes with " << int(extra[0]);
        EXPECT_EQ(reader.parse(juce::String(bytes)), nullptr) << "text with " << int(extra[0]);
        EXPECT_EQ(reader.getLastError(), oversized) << "text with " << int(extra[0]);
        // The document alone, exactly at the cap, is read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << document;
        EXPECT_NE(reader.readFile(juce::File(path)), nullptr) << reader.getLastError();
    }

    // The default cap: a well-formed 4 MiB file and one trailing line break.
    const std::string path = folder.child("big.xml");
    const std::string big = "<r>" + std::string(XmlReader::defaultMaxBytes - 7, 'x') + "</r>";
    ASSERT_EQ(big.size(), XmlReader::defaultMaxBytes);
    std::ofstream(path, std::ios::binary) << big;
    XmlReader reader;
    EXPECT_NE(reader.readFile(juce::File(path)), nullptr) << reader.getLastError();
    std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
    EXPECT_EQ(reader.readFile(juce::File(path)), nullptr);
    EXPECT_EQ(reader.getLastError(), "The XML document is larger than 4194304 bytes.");
}
