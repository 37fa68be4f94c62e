#pragma once

#include "chain/factory/ProcessorTypes.h"
#include "dsp/processor/BaseProcessorFactory.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce

namespace velmor::audio
{
/** Creates every processor type whose class exists from its identifier, and external plug-ins
    from their identifier strings. A type without a class yet has no creator: it is neither
    created nor offered, and keeps its registry index for when it arrives.

    Built and used on the message thread; the registry does not change after construction. */
class ProcessorFactory : public BaseProcessorFactory
{
public:
    using Creator = std::function<std::shared_ptr<BaseAudioProcessor>()>;

    /** Neither pointer is owned nor checked; they must outlive every plug-in processor created. */
    ProcessorFactory(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPlugins);
    ~ProcessorFactory() override;

    /** A new processor with its defaults, or none for a type without creator. */
    std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& type) override;

    /** A plug-in processor hosting the installed plug-in named by its identifier string, or none
        when no such plug-in can be loaded. */
    std::shared_ptr<BaseAudioProcessor> createPlugin(const std::string& identifier);

    /** The creators by identifier, in key order. */
    const std::map<UUID, Creator>& getCreators() const { return m_creators; }
    bool canCreate(const UUID& type) const { return m_creators.count(type) != 0; }
    /** The types that can be created, in key order (the add menu's order). */
    std::vector<UUID> getOfferedTypes() const;

private:
    /** Registers T, built in one shared allocation by its constructor alone. */
    template <typename T> void addProcessor();

    juce::AudioPluginFormatManager* m_formatManager;
    juce::KnownPluginList* m_knownPlugins;
    std::map<UUID, Creator> m_creators;
};
} // namespace velmor::audio
