/*
 * Checks the one-line XML writer by parsing sample texts with XmlReader, writing the trees, and
 * comparing the result with JUCE's own single-line output or with the source text.
 */
#include "core/xml/SingleLineXml.h"
#include "core/xml/XmlReader.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

using velmor::xml::toSingleLine;
using velmor::xml::XmlReader;

TEST(SingleLineXml, WritesWhatJuceWrites)
{
    // The samples cover empty and nested elements, escaped characters and line breaks in
    // attributes and text, and text before or after a child.
    const char* const documents[] = {
        "<A/>",
        "<A x=\"1\" y=\"a &amp; b &lt;c&gt; &quot;d&quot; 'e' &#233; &#26085; &#9; &#10;\"/>",
        "<A><B><C z=\"\"/></B><D/></A>",
        "<A>text &amp; &lt;more&gt; caf&#233;\nline</A>",
        "<A><B>x</B>tail</A>",
        ("<PROPERTIES><VALUE name=\"EDITINGSETTINGS\"><EDITINGSETTINGS><TEMPORARYFOLDERPATH Value=\"/tmp/a b\"/>"
         "</EDITINGSETTINGS></VALUE></PROPERTIES>"),
    };
    // The header is left out because toSingleLine writes none.
    const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    for (const char* text : documents)
    {
        SCOPED_TRACE(text);
        XmlReader reader;
        const auto element = reader.parse(juce::String::fromUTF8(text));
        ASSERT_NE(element, nullptr) << reader.getLastError();
        EXPECT_EQ(toSingleLine(*element), element->toString(oneLine));
    }
}

TEST(SingleLineXml, WritesAnElementWithChildrenAfterText)
{
    // JUCE's writer dereferences a null line break here.
    XmlReader reader;
    // Text stands before, between and after children, so an added space or line break would change
    // the content.
    const auto element = reader.parse(juce::String("<A>x<B><C/></B>y<D>z</D></A>"));
    ASSERT_NE(element, nullptr);
    const auto text = toSingleLine(*element);
    EXPECT_EQ(text, "<A>x<B><C/></B>y<D>z</D></A>");
    const auto back = reader.parse(text);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEquivalentTo(element.get(), false));
}
