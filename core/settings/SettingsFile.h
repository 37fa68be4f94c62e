#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace velmor::settings
{
/** The user settings file in the framework's XML properties layout: a "PROPERTIES" root
    with one "VALUE" child per key, holding the key in "name" and the value either in "val"
    or, when the value is an XML document, as its single child element.

    It is read with velmor::xml::XmlReader and written with JUCE. JUCE's own properties file
    is not used: it reads the file, and on every save re-parses each value, with JUCE's XML
    parser. A file that cannot be read is kept aside under another name, the settings start
    empty, and getLoadError() says what happened; it is never overwritten. */
class SettingsFile : public juce::PropertySet
{
public:
    /** Reads the file when it exists; keys are compared with case. */
    explicit SettingsFile(const juce::File& file);
    /** Saves unsaved changes. */
    ~SettingsFile() override;

    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const juce::File& getFile() const { return m_file; }

    /** Why the stored settings were not used, translated; empty when they were. */
    const std::string& getLoadError() const { return m_loadError; }

    /** Where an unreadable file was moved; a default File when nothing was moved. */
    const juce::File& getSetAsideFile() const { return m_setAside; }

    /** Writes every key; false when the file cannot be written, or when an unreadable file
        could not be moved aside and would be lost. */
    bool save();
    bool saveIfNeeded();
    bool needsToBeSaved() const;

    using juce::PropertySet::setValue;

    /** Stores the element as one line of XML; null stores an empty value. Hides
        PropertySet's version, whose writer fails on some element trees. */
    void setValue(juce::StringRef keyName, const juce::XmlElement* xml);

    /** The value under the key read as XML with XmlReader; null when missing or not XML.
        Hides PropertySet::getXmlValue, which would parse the text with JUCE's parser. */
    std::unique_ptr<juce::XmlElement> getXmlValue(juce::StringRef keyName) const;

    /** The key-value pairs of a settings document, added in key order (a later key of the same
        name wins); false when the root is not "PROPERTIES". */
    static bool readValues(const juce::XmlElement& root, juce::StringPairArray& values);

    /** The settings document for the pairs, as JUCE's properties file writes it. */
    static std::unique_ptr<juce::XmlElement> createDocument(const juce::StringPairArray& values);

protected:
    void propertyChanged() override;

private:
    void load();

    juce::File m_file;
    juce::File m_setAside;
    std::string m_loadError;
    bool m_needsWriting = false;
    bool m_mayWrite = true;
};
} // namespace velmor::settings
