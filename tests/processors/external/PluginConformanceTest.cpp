// The processor conformance suite over the plug-in processor hosting the test effect.
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "tests/dsp/processor/ProcessorConformance.h"
#include "tests/processors/EqualizerDynamicsRegistry.h"
#include "tests/processors/effects/EffectsRegistry.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/processors/pitch/PitchRegistry.h"
#include "tests/processors/restoration/RestorationRegistry.h"
#include "tests/processors/reverb/ReverbRegistry.h"
#include "tests/processors/utility/UtilityRegistry.h"
#include "tests/processors/filters/FiltersRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
using namespace velmor::audio;

std::shared_ptr<ProcessorRegistry> pluginRegistry()
{
    struct Plugins
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::AudioPluginFormatManager formats;
        juce::KnownPluginList known;
        juce::String effect;
        Plugins()
        {
            formats.addFormat(new juce::VST3PluginFormat());
            juce::OwnedArray<juce::PluginDescription> types;
            juce::VST3PluginFormat().findAllTypesForFile(types, ZELVANE_FIXTURE_EFFECT);
            if (!types.isEmpty())
            {
                known.addType(*types[0]);
                effect = types[0]->createIdentifierString();
            }
        }
    };
    static Plugins plugins;
    auto factory = std::make_shared<JuceProcessorFactory>(&plugins.known, &plugins.formats);
    auto registry = std::make_shared<ProcessorRegistry>();
    registry->registerType(JuceProcessorWrapper::m_uuid,
                           [factory] { return std::make_shared<JuceProcessorWrapper>(factory, plugins.effect); });
    return registry;
}
} // namespace

namespace zelvane::test
{
INSTANTIATE_TEST_SUITE_P(Plugin, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(pluginRegistry)),
                         zelvane::test::conformanceCaseName);
// The suite is defined once per test program, so the built-in processors are instantiated here too.
INSTANTIATE_TEST_SUITE_P(Utility, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(utilityRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(EqualizerDynamics, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(equalizerDynamicsRegistry,
                                                                             equalizerDynamicsNotes())),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Restoration, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(restorationRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(NeuralWithoutModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(neuralRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(NeuralWithModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(neuralModelRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(SeparationWithoutModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(separationRegistry, separationNotes())),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(SeparationWithModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(separationModelRegistry,
                                                                             separationNotes())),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Effects, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(effectsRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Reverb, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(reverbRegistry, reverbNotes())),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Filters, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(filtersRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Pitch, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(pitchRegistry, pitchNotes())),
                         zelvane::test::conformanceCaseName);
} // namespace zelvane::test
