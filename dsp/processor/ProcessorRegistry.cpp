/*
 * Maps type identifiers to creator functions, so that a processor can be built from its identifier
 * alone.
 */
#include "dsp/processor/ProcessorRegistry.h"

namespace velmor::audio
{
void ProcessorRegistry::registerType(const UUID& type, Creator creator)
{
    // Registering a type again replaces its earlier creator.
    m_creators[type] = std::move(creator);
}

std::shared_ptr<BaseAudioProcessor> ProcessorRegistry::createProcessor(const UUID& type)
{
    const auto it = m_creators.find(type);
    // An empty creator counts as unknown, since calling an empty std::function would throw.
    if (it == m_creators.end() || !it->second)
        return nullptr;
    return it->second();
}

std::vector<UUID> ProcessorRegistry::getTypes() const
{
    std::vector<UUID> types;
    types.reserve(m_creators.size());
    for (const auto& entry : m_creators)
        types.push_back(entry.first);
    return types;
}
} // namespace velmor::audio
