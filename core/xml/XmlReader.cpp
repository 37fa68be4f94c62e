#include "core/xml/XmlReader.h"

#include "core/localization/Translator.h"

#include <juce_core/juce_core.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace velmor::xml
{
namespace
{
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string placeholder(std::string text, const std::string& name, const std::string& value)
{
    const auto at = text.find(name);
    if (at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

bool isXmlWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWith(const char* data, std::size_t size, std::size_t at, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return size - at >= length && std::memcmp(data + at, prefix, length) == 0;
}

// Where `terminator` ends at or after `from`, or `size` when the document ends first.
std::size_t skipPast(const char* data, std::size_t size, std::size_t from, const char* terminator)
{
    const std::size_t length = std::strlen(terminator);
    for (std::size_t i = from; i + length <= size; ++i)
        if (data[i] == terminator[0] && std::memcmp(data + i, terminator, length) == 0)
            return i + length;
    return size;
}
} // namespace

XmlReader::Markup XmlReader::scanMarkup(const void* document, std::size_t size)
{
    // The parser checks each attribute's name against every earlier one of its tag, and so
    // does JUCE's setAttribute: a tag costs about attributes squared. An upper bound of the
    // attributes the parser can collect in a tag is the number of '=' from its '<' to the
    // '>' that ends it; a quote opens a value only after '=', as for the parser, and no value
    // holds '<', so a tag never reaches past the next '<'. Comments, processing instructions
    // and CDATA hold no attributes.
    const auto* data = static_cast<const char*>(document);
    Markup markup;
    std::size_t i = 0;
    while (i < size)
    {
        if (data[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith(data, size, i, "<!--"))
        {
            i = skipPast(data, size, i + 4, "-->");
            continue;
        }
        if (startsWith(data, size, i, "<?"))
        {
            i = skipPast(data, size, i + 2, "?>");
            continue;
        }
        if (startsWith(data, size, i, "<![CDATA["))
        {
            i = skipPast(data, size, i + 9, "]]>");
            continue;
        }
        std::uint64_t equals = 0;
        char quote = 0;
        bool afterEquals = false;
        for (++i; i < size && data[i] != '<'; ++i)
        {
            const char c = data[i];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '>')
            {
                ++i;
                break;
            }
            else if (c == '=')
            {
                ++equals;
                afterEquals = true;
            }
            else if (afterEquals && (c == '"' || c == '\''))
            {
                quote = c;
                afterEquals = false;
            }
            else if (!isXmlWhitespace(c))
                afterEquals = false;
        }
        markup.mostAttributesInATag = std::max(markup.mostAttributesInATag, equals);
        markup.attributePairs += equals * (equals + 1) / 2;
    }
    return markup;
}

namespace
{
/** Builds JUCE elements from the parser's events. Children are collected per open element
    and linked when it closes: appending one by one walks the whole child list each time. */
struct TreeBuilder
{
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        std::string text;
    };

    xmlParserCtxtPtr context = nullptr;
    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    bool refusedDocumentType = false;
    bool tooManyAttributeNames = false;
    std::unordered_set<std::string> attributeNames;

    // Without entity substitution the parser hands every '&' of a value over as "&#38;"; a
    // value cannot hold any other reference, since no entity can be declared.
    static juce::String attributeValue(const xmlChar* value)
    {
        const char* from = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        std::string text;
        text.reserve(std::strlen(from));
        while (*from != 0)
        {
            if (std::strncmp(from, "&#38;", 5) == 0)
            {
                text += '&';
                from += 5;
            }
            else
                text += *from++;
        }
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    }

    static TreeBuilder& of(void* userData) { return *static_cast<TreeBuilder*>(userData); }

    void flushText(OpenElement& element)
    {
        const auto& text = element.text;
        bool blank = true;
        for (const char c : text)
            blank = blank && isXmlWhitespace(c);
        if (!blank)
            element.children.emplace_back(juce::XmlElement::createTextElement(
                juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))));
        element.text.clear();
    }

    static void startElement(void* userData, const xmlChar* name, const xmlChar** attributes)
    {
        auto& self = of(userData);
        if (!self.open.empty())
            self.flushText(self.open.back());
        OpenElement element;
        element.element =
            std::make_unique<juce::XmlElement>(juce::String::fromUTF8(reinterpret_cast<const char*>(name)));
        for (auto* a = attributes; a != nullptr && a[0] != nullptr; a += 2)
        {
            // Every new name grows JUCE's global string pool, one sorted insertion each.
            if (self.attributeNames.size() < XmlReader::maxAttributeNames)
                self.attributeNames.emplace(reinterpret_cast<const char*>(a[0]));
            else if (self.attributeNames.count(reinterpret_cast<const char*>(a[0])) == 0)
            {
                self.tooManyAttributeNames = true;
                xmlStopParser(self.context);
                return;
            }
            element.element->setAttribute(juce::String::fromUTF8(reinterpret_cast<const char*>(a[0])),
                                          attributeValue(a[1]));
        }
        self.open.push_back(std::move(element));
    }

    static void endElement(void* userData, const xmlChar*)
    {
        auto& self = of(userData);
        if (self.open.empty())
            return;
        auto closing = std::move(self.open.back());
        self.open.pop_back();
        self.flushText(closing);
        for (auto child = closing.children.rbegin(); child != closing.children.rend(); ++child)
            closing.element->prependChildElement(child->release());
        if (self.open.empty())
            self.root = std::move(closing.element);
        else
            self.open.back().children.push_back(std::move(closing.element));
    }

    static void characters(void* userData, const xmlChar* text, int length)
    {
        auto& self = of(userData);
        if (!self.open.empty())
            self.open.back().text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }

    static void cdata(void* userData, const xmlChar* text, int length)
    {
        auto& self = of(userData);
        if (self.open.empty())
            return;
        self.flushText(self.open.back());
        self.open.back().children.emplace_back(
            juce::XmlElement::createTextElement(juce::String::fromUTF8(reinterpret_cast<const char*>(text), length)));
    }

    // Called before the internal subset is read: stopping here means no entity is ever declared.
    static void internalSubset(void* userData, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        auto& self = of(userData);
        self.refusedDocumentType = true;
        xmlStopParser(self.context);
    }

    static xmlEntityPtr getEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

    // The parser keeps the last error in the context; nothing is printed.
    static void quiet(void*, const char*, ...) {}
};
} // namespace

XmlReader::XmlReader(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

std::unique_ptr<juce::XmlElement> XmlReader::parse(const void* data, std::size_t size)
{
    return parse(data, size, false);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse(const juce::String& text)
{
    return parse(text.toRawUTF8(), text.getNumBytesAsUTF8(), true);
}

std::unique_ptr<juce::XmlElement> XmlReader::readFile(const juce::File& file)
{
    m_lastError.clear();
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        m_lastError = placeholder(localization::translate("The file #FILE# cannot be read."), "#FILE#",
                                  file.getFullPathName().toStdString());
        return nullptr;
    }
    juce::MemoryBlock bytes;
    // One byte more than allowed tells an oversized file without reading all of it.
    in.readIntoMemoryBlock(bytes, static_cast<ssize_t>(m_maxBytes + 1));
    return parse(bytes.getData(), bytes.getSize(), false);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse(const void* data, std::size_t size, bool textIsUtf8)
{
    m_lastError.clear();
    if (size > m_maxBytes)
    {
        m_lastError = placeholder(localization::translate("The XML document is larger than #SIZE# bytes."), "#SIZE#",
                                  std::to_string(m_maxBytes));
        return nullptr;
    }
    const auto* bytes = static_cast<const char*>(data);
    const auto markup = scanMarkup(bytes, size);
    if (markup.mostAttributesInATag > static_cast<std::uint64_t>(maxAttributes))
    {
        m_lastError =
            placeholder(localization::translate("The XML document has a tag with more than #COUNT# attributes."),
                        "#COUNT#", std::to_string(maxAttributes));
        return nullptr;
    }
    if (markup.attributePairs > attributePairBudget(size))
    {
        m_lastError = localization::translate("The XML document has too many attributes for its size.");
        return nullptr;
    }
    if (size == 0)
    {
        m_lastError = localization::translate("The XML document is empty.");
        return nullptr;
    }

    initialiseLibrary();
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(
        xmlCreateMemoryParserCtxt(bytes, static_cast<int>(size)), &xmlFreeParserCtxt);
    if (context == nullptr)
    {
        m_lastError = localization::translate("Not enough memory to read the XML document.");
        return nullptr;
    }
    // No entity substitution, no DTD loading, no network, default limits (no huge documents).
    int options = XML_PARSE_NONET | XML_PARSE_NOXINCNODE;
    if (textIsUtf8)
        options |= XML_PARSE_IGNORE_ENC;
    xmlCtxtUseOptions(context.get(), options);

    // Plain start and end events: names and attributes exactly as written, in their order,
    // as JUCE's elements keep them (namespace declarations stay ordinary attributes).
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.initialized = 1; // not XML_SAX2_MAGIC: the namespace-free events
    handler.startElement = &TreeBuilder::startElement;
    handler.endElement = &TreeBuilder::endElement;
    handler.characters = &TreeBuilder::characters;
    handler.ignorableWhitespace = &TreeBuilder::characters;
    handler.cdataBlock = &TreeBuilder::cdata;
    handler.internalSubset = &TreeBuilder::internalSubset;
    handler.getEntity = &TreeBuilder::getEntity;
    handler.warning = &TreeBuilder::quiet;
    handler.error = &TreeBuilder::quiet;
    handler.fatalError = &TreeBuilder::quiet;
    *context->sax = handler;

    TreeBuilder builder;
    builder.context = context.get();
    context->userData = &builder;
    {
        // Encoding errors go to the library's generic channel, which prints by default.
        const auto previousHandler = xmlGenericError;
        void* const previousContext = xmlGenericErrorContext;
        xmlSetGenericErrorFunc(nullptr, &TreeBuilder::quiet);
        xmlParseDocument(context.get());
        xmlSetGenericErrorFunc(previousContext, previousHandler);
    }
    // After an early error the parser may still have made a document for declarations it read.
    if (context->myDoc != nullptr)
    {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }

    if (builder.refusedDocumentType)
    {
        m_lastError =
            localization::translate("The XML document has a document type declaration, which is not accepted.");
        return nullptr;
    }
    if (builder.tooManyAttributeNames)
    {
        m_lastError =
            placeholder(localization::translate("The XML document has more than #COUNT# different attribute names."),
                        "#COUNT#", std::to_string(maxAttributeNames));
        return nullptr;
    }
    if (!context->wellFormed || builder.root == nullptr)
    {
        const xmlError* error = xmlCtxtGetLastError(context.get());
        std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
        while (!reason.empty() && isXmlWhitespace(reason.back()))
            reason.pop_back();
        const int line = error != nullptr ? error->line : 0;
        m_lastError =
            placeholder(placeholder(localization::translate("The XML document is damaged (line #LINE#): #REASON#"),
                                    "#LINE#", std::to_string(line)),
                        "#REASON#", reason);
        return nullptr;
    }
    return std::move(builder.root);
}
} // namespace velmor::xml
