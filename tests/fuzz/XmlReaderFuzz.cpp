// Reads the input as an outside XML document, then as a settings file and as properties of
// every kind of value, so that whatever the reader lets through reaches the code that uses it.
// What JUCE writes from an accepted tree must read back, and so must XML held in a settings
// value.
#include "core/editing/EditingProperties.h"
#include "core/properties/PropertiesXml.h"
#include "core/properties/PropertyContainer.h"
#include "core/settings/SettingsFile.h"
#include "core/xml/XmlReader.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
void fill(velmor::PropertyContainer& c)
{
    c.setProperty(0, 0, false);
    c.setProperty(1, 0.0f, false);
    c.setProperty(2, 0.0, false);
    c.setProperty(3, false, false);
    c.setProperty(4, std::string(), false);
    c.setProperty(5, velmor::editing::english, false);
    c.setProperty(6, 0LL, false); // no text form
}

void mustReadBack(const juce::XmlElement& element)
{
    velmor::xml::XmlReader reader;
    if (reader.parse(element.toString()) == nullptr)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velmor::xml::XmlReader reader(1u << 20);
    const auto root = reader.parse(data, size);
    if (root == nullptr)
    {
        if (reader.getLastError().empty())
            std::abort();
        return 0;
    }
    mustReadBack(*root);

    juce::StringPairArray values(false);
    if (velmor::settings::SettingsFile::readValues(*root, values))
    {
        mustReadBack(*velmor::settings::SettingsFile::createDocument(values));
        // Settings values hold XML of their own (audio setup, layouts): read each as a document.
        for (const auto& value : values.getAllValues())
        {
            velmor::xml::XmlReader inner(1u << 20);
            const auto nested = inner.parse(value);
            if (nested == nullptr)
            {
                if (inner.getLastError().empty())
                    std::abort();
                continue;
            }
            mustReadBack(*nested);
        }
    }

    velmor::PropertyContainer container;
    fill(container);
    velmor::PropertiesXml::propertiesFromXml(root.get(), &container);
    for (auto* child : root->getChildIterator())
        velmor::PropertiesXml::propertiesFromXml(child, &container);
    std::unique_ptr<juce::XmlElement> written(velmor::PropertiesXml::propertiesToXml("MAP", &container));
    mustReadBack(*written);
    return 0;
}
