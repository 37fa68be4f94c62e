// Reads the input as a ".loc" translation file. A refused file must say why; a read one must hold
// unique, non-empty sources with non-empty translations, and the framework's table made from it
// must translate only texts of the file, each exactly as the file says.
#include "app/translation/LocFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using velmor::app::LocFile;

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto table = LocFile::read(data, size, error);
    if (table == nullptr)
    {
        check(!error.empty());
        return 0;
    }
    std::map<std::string, std::string> pairs;
    for (const auto& [source, translation] : table->pairs)
    {
        check(!source.empty() && !translation.empty());
        check(pairs.emplace(source, translation).second);
    }
    const auto strings = LocFile::createLocalisedStrings(*table);
    check(strings != nullptr);
    const auto& mappings = strings->getMappings();
    for (int i = 0; i < mappings.size(); ++i)
    {
        const auto found = pairs.find(mappings.getAllKeys()[i].toStdString());
        check(found != pairs.end());
        check(found->second == mappings.getAllValues()[i].toStdString());
    }
    return 0;
}
