#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseProcessorFactory.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmor::audio
{
/** A factory made of registered constructors, keyed by type identifier in identifier order.
    Processor classes are registered by their owner, for example a chain that must restore
    any of a known set of processors. */
class ProcessorRegistry : public BaseProcessorFactory
{
public:
    using Creator = std::function<std::shared_ptr<BaseAudioProcessor>()>;

    /** Registers (or replaces) the creator of a type. */
    void registerType(const UUID& type, Creator creator);

    /** Registers T under T::m_uuid, built with its default constructor. */
    template <typename T> void addProcessor()
    {
        registerType(T::m_uuid, [] { return std::make_shared<T>(); });
    }

    /** A new, independent processor with its parameters at their defaults, or none when the
        type is not registered. */
    std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& type) override;

    bool isRegistered(const UUID& type) const { return m_creators.count(type) != 0; }
    /** The registered identifiers in identifier order. */
    std::vector<UUID> getTypes() const;
    const std::map<UUID, Creator>& getCreators() const { return m_creators; }

private:
    std::map<UUID, Creator> m_creators;
};
} // namespace velmor::audio
