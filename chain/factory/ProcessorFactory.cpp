/*
 * Maps type identifiers to functions that build processors. The constructor fills the map once,
 * and createProcessor, canCreate and getOfferedTypes all answer from it, so registering a class
 * here is what makes its type both creatable and offered. createPlugin goes around the map: it
 * builds the wrapper for external plug-ins directly, from an identifier string instead of a type.
 */
#include "chain/factory/ProcessorFactory.h"

#include "dsp/filters/RemoveOffset.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/LimitProcessor.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/DitherProcessor.h"
#include "processors/effects/EchoProcessor.h"
#include "processors/effects/ModulateProcessor.h"
#include "processors/effects/SignalGeneratorProcessor.h"
#include "processors/equalizer/EqualizeLightProcessor.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/filters/RotatePhaseProcessor.h"
#include "processors/neural/DoRerevazProcessor.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/ReferenceCancellerProcessor.h"
#include "processors/neural/RemixProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "processors/neural/VuZududiProcessor.h"
#include "processors/neural/ZaRazaProcessor.h"
#include "processors/neural/ZiVuvuProcessor.h"
#include "processors/pitch/DurivoruProcessor.h"
#include "processors/pitch/HarmonizeProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"
#include "processors/restoration/DeRoomcastProcessor.h"
#include "processors/restoration/DuRureProcessor.h"
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "processors/utility/ChannelMixerProcessor.h"
#include "processors/utility/FadeProcessor.h"
#include "processors/utility/InvertProcessor.h"
#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/VolumeCurveProcessor.h"
#include "processors/utility/VolumeProcessor.h"

namespace velmor::audio
{
// T needs a default constructor and a static m_uuid. The identifier is the map key, so a second
// class with the same one would replace the first without notice.
template <typename T> void ProcessorFactory::addProcessor()
{
    // The constructor leaves the processor complete, its settings side bound included.
    m_creators[T::m_uuid] = []() -> std::shared_ptr<BaseAudioProcessor> { return std::make_shared<T>(); };
}

ProcessorFactory::ProcessorFactory(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownPlugins)
    : m_formatManager(formatManager), m_knownPlugins(knownPlugins)
{
    // One line per row of processorTypeTable: the class, whose createUserInterface makes its panel.
    addProcessor<RemoveOffset>();
    // The order of these calls has no effect on the result, because the map sorts its entries by
    // identifier.
    addProcessor<VolumeProcessor>();
    // No parameters, so its constructor leaves presets unbound; its panel binds them if opened.
    addProcessor<InvertProcessor>();
    addProcessor<ChannelMixerProcessor>();
    addProcessor<DuVirurProcessor>();
    addProcessor<DuVirurLightProcessor>();
    addProcessor<ViZivodProcessor>();
    addProcessor<DuRureProcessor>();
    addProcessor<VuZidProcessor>();
    addProcessor<ViZivodDialogueProcessor>();
    addProcessor<DeRoomcastProcessor>();
    // A new chain has no factory of its own: the chain that loads it lends its own.
    addProcessor<CompositeAudioProcessor>();
    addProcessor<LimitProcessor>();
    addProcessor<DynamicsProcessor>();
    addProcessor<MultibandDynamicsProcessor>();
    addProcessor<EqualizeProcessor>();
    addProcessor<EqualizeLightProcessor>();
    addProcessor<ExtractProcessor>();
    addProcessor<ZiVuvuProcessor>();
    addProcessor<VuZududiProcessor>();
    addProcessor<ZaRazaProcessor>();
    addProcessor<DoRerevazProcessor>();
    addProcessor<RiDodaProcessor>();
    addProcessor<EchoProcessor>();
    addProcessor<ChorvaneProcessor>();
    addProcessor<ConvolveProcessor>();
    addProcessor<DitherProcessor>();
    addProcessor<RoomcastProcessor>();
    addProcessor<ReverbProcessor>();
    addProcessor<PhonoFilterProcessor>();
    addProcessor<RotatePhaseProcessor>();
    addProcessor<FadeProcessor>();
    addProcessor<NormalizeProcessor>();
    addProcessor<VolumeCurveProcessor>();
    addProcessor<HarmonizeProcessor>();
    addProcessor<TransposeProcessor>();
    addProcessor<TimeStretchProcessor>();
    addProcessor<DurivoruProcessor>();
    addProcessor<ModulateProcessor>();
    addProcessor<SignalGeneratorProcessor>();
    addProcessor<ReferenceCancellerProcessor>();
    addProcessor<RemixProcessor>();
    addProcessor<TonemendProcessor>();
    // A plug-in processor without plug-in: the state loaded into it names the plug-in.
    m_creators[JuceProcessorWrapper::m_uuid] = [formatManager, knownPlugins]() -> std::shared_ptr<BaseAudioProcessor>
    {
        // The lambda keeps copies of the two pointers and uses them at each creation, long after
        // the constructor has returned. Every wrapper gets a JuceProcessorFactory of its own, and
        // the empty string stands where createPlugin passes an identifier.
        return std::make_shared<JuceProcessorWrapper>(
            std::make_shared<JuceProcessorFactory>(knownPlugins, formatManager), juce::String());
    };
}

// Only the creators go away here. Processors already handed out are held by their own shared
// pointers and live on.
ProcessorFactory::~ProcessorFactory() = default;

std::shared_ptr<BaseAudioProcessor> ProcessorFactory::createProcessor(const UUID& type)
{
    // The lookup uses find because operator[] would insert an empty creator for an unknown type,
    // which canCreate and getOfferedTypes would then report as available.
    const auto found = m_creators.find(type);
    if (found == m_creators.end())
        return nullptr;
    // Each call runs the creator again, so two requests for one type give two independent
    // processors.
    return found->second();
}

std::shared_ptr<BaseAudioProcessor> ProcessorFactory::createPlugin(const std::string& identifier)
{
    auto wrapper =
        std::make_shared<JuceProcessorWrapper>(std::make_shared<JuceProcessorFactory>(m_knownPlugins, m_formatManager),
                                               juce::String::fromUTF8(identifier.c_str()));
    // The wrapper object exists even when its plug-in could not be loaded, so the instance has to
    // be checked. createProcessor makes no such check, since its wrapper starts without a plug-in
    // on purpose.
    if (wrapper->getPluginInstance() == nullptr)
        return nullptr;
    return wrapper;
}

std::vector<UUID> ProcessorFactory::getOfferedTypes() const
{
    std::vector<UUID> offered;
    // The positions in this list are not registry indices. If the second of three known types had
    // no creator, the list would hold the first and third at 0 and 1, while their registry indices
    // stay 0 and 2; menu ids must therefore come from getProcessorMenuId. The wrapper type for
    // external plug-ins is listed as well.
    for (const auto& [type, creator] : m_creators)
        offered.push_back(type);
    return offered;
}
} // namespace velmor::audio
