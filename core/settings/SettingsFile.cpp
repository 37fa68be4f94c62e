/*
 * Holds the settings as a property set that is filled from an XML file on construction and written
 * back whole on request or on destruction. Loading turns the document into pairs through
 * readValues(), saving turns the pairs into a document through createDocument(), so the two must
 * agree on the layout. A change reported by the base class marks the set as unsaved, and a
 * successful save clears the mark. When a file is present but unusable, it is renamed out of the
 * way; if that fails too, saving stays off for the life of the object.
 */
#include "core/settings/SettingsFile.h"

#include "core/localization/Translator.h"
#include "core/xml/SingleLineXml.h"
#include "core/xml/XmlReader.h"

#include <map>

namespace velmor::settings
{
namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// Replaces the first placeholder only; the 6 is its length. Text without one comes back unchanged.
std::string withFile(const std::string& text, const juce::File& file)
{
    auto result = text;
    const auto at = result.find("#FILE#");
    if (at != std::string::npos)
        result.replace(at, 6, file.getFullPathName().toStdString());
    return result;
}
} // namespace

SettingsFile::SettingsFile(const juce::File& file) : juce::PropertySet(false), m_file(file)
{
    load();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

void SettingsFile::load()
{
    // A missing file is no error: the set stays empty and writable, and the first save creates the
    // file.
    if (!m_file.existsAsFile())
        return;
    xml::XmlReader reader;
    juce::StringPairArray values(false);
    const auto document = reader.readFile(m_file);
    std::string reason = reader.getLastError();
    if (document != nullptr && readValues(*document, values))
    {
        // Assigning the pairs directly bypasses setValue(), so propertyChanged() is not called and
        // freshly loaded settings do not count as unsaved.
        getAllProperties() = values;
        return;
    }
    if (reason.empty())
        reason = localization::translate("It is not a settings file.");

    // For "app.xml" this gives "app-damaged.xml", or a free numbered name when that exists, so a
    // copy kept earlier survives.
    const auto aside =
        m_file.getSiblingFile(m_file.getFileNameWithoutExtension() + "-damaged" + m_file.getFileExtension())
            .getNonexistentSibling(false);
    if (m_file.moveFileTo(aside))
    {
        m_setAside = aside;
        m_loadError = withFile(localization::translate("The settings file could not be read and was kept as #FILE#. "
                                                       "The settings start from their defaults."),
                               aside);
    }
    else
    {
        // The unreadable file is still at m_file, where a save would replace it; save() checks
        // this flag first.
        m_mayWrite = false;
        m_loadError = withFile(localization::translate("The settings file #FILE# could not be read. The settings start "
                                                       "from their defaults and will not be saved."),
                               m_file);
    }
    m_loadError += "\n" + reason;
}

bool SettingsFile::readValues(const juce::XmlElement& root, juce::StringPairArray& values)
{
    if (!root.hasTagName(fileTag))
        return false;
    // Collected in a map and added at once: setting keys one by one looks each up among all
    // before it, which makes a file of many keys take minutes. A later key replaces an earlier.
    std::map<juce::String, juce::String> read;
    for (auto* e : root.getChildWithTagNameIterator(valueTag))
    {
        const auto name = e->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;
        // A child element takes precedence over the "val" attribute.
        if (auto* child = e->getFirstChildElement())
            read[name] = xml::toSingleLine(*child);
        else
            read[name] = e->getStringAttribute(valueAttribute);
    }
    values.addMap(read);
    return true;
}

std::unique_ptr<juce::XmlElement> SettingsFile::createDocument(const juce::StringPairArray& values)
{
    auto document = std::make_unique<juce::XmlElement>(fileTag);
    const auto& keys = values.getAllKeys();
    const auto& texts = values.getAllValues();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = document->createNewChildElement(valueTag);
        e->setAttribute(nameAttribute, keys[i]);
        // A value that is an XML document is stored as an element, as JUCE does.
        xml::XmlReader reader;
        // Text that starts with '<' but does not parse falls back to the attribute, so it is still
        // stored. The element takes ownership of the child, hence release().
        if (auto child = texts[i].trimStart().startsWithChar('<') ? reader.parse(texts[i]) : nullptr)
            e->addChildElement(child.release());
        else
            e->setAttribute(valueAttribute, texts[i]);
    }
    return document;
}

bool SettingsFile::save()
{
    // The lock is re-entrant, so saveIfNeeded() can already hold it. Holding it until the mark is
    // cleared keeps a change made meanwhile on another thread from being taken for saved.
    const juce::ScopedLock lock(getLock());
    if (!m_mayWrite || m_file == juce::File() || m_file.isDirectory() || !m_file.getParentDirectory().createDirectory())
        return false;
    // The mark stays set after a failed write, so the next saveIfNeeded() tries again.
    if (!createDocument(getAllProperties())->writeTo(m_file, {}))
        return false;
    m_needsWriting = false;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock lock(getLock());
    return !m_needsWriting || save();
}

bool SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock lock(getLock());
    return m_needsWriting;
}

void SettingsFile::setValue(juce::StringRef keyName, const juce::XmlElement* xml)
{
    // Passing a juce::var selects the inherited overload; a juce::XmlElement pointer would call
    // this method again.
    setValue(keyName, xml == nullptr ? juce::var() : juce::var(xml::toSingleLine(*xml)));
}

std::unique_ptr<juce::XmlElement> SettingsFile::getXmlValue(juce::StringRef keyName) const
{
    const auto text = getValue(keyName);
    // The same test as in createDocument(): plain or empty text returns null without running the
    // parser.
    if (!text.trimStart().startsWithChar('<'))
        return nullptr;
    xml::XmlReader reader;
    return reader.parse(text);
}

void SettingsFile::propertyChanged()
{
    const juce::ScopedLock lock(getLock());
    m_needsWriting = true;
}
} // namespace velmor::settings
