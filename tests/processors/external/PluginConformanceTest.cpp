// The processor conformance suite over the plug-in processor hosting the test effect and every
// built-in processor type.
#include "processors/effects/ChorvaneProcessor.h"
#include "processors/effects/DitherProcessor.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/JuceProcessorWrapper.h"
#include "processors/filters/PhonoFilterProcessor.h"
#include "processors/pitch/TimeStretchProcessor.h"
#include "processors/pitch/TransposeProcessor.h"
#include "processors/restoration/TonemendProcessor.h"
#include "processors/restoration/ViZivodProcessor.h"
#include "processors/restoration/VuZidProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/dsp/processor/ProcessorConformance.h"
#include "tests/dsp/processor/ProcessorStreamConformance.h"
#include "tests/processors/EqualizerDynamicsRegistry.h"
#include "tests/processors/effects/EffectsRegistry.h"
#include "tests/processors/filters/FiltersRegistry.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/processors/pitch/PitchRegistry.h"
#include "tests/processors/restoration/RestorationRegistry.h"
#include "tests/processors/reverb/ReverbRegistry.h"
#include "tests/processors/utility/UtilityRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
using namespace velmor::audio;

// Each call builds a new registry that holds just the plug-in wrapper type. The JUCE state, the
// format list and the scan result live in one static object, so the fixture is scanned once
// however many registries are made.
std::shared_ptr<ProcessorRegistry> pluginRegistry()
{
    struct Plugins
    {
        // Declared first because members are built in declaration order and destroyed in reverse:
        // JUCE is initialised before the format manager and plug-in list exist, and shut down
        // after they are gone. Moving this line down breaks both ends.
        juce::ScopedJuceInitialiser_GUI juce;
        juce::AudioPluginFormatManager formats;
        juce::KnownPluginList known;
        // Stays empty if the scan finds no type. The wrapper type is registered all the same, so a
        // missing fixture shows up in the tests that create it, not here.
        juce::String effect;
        Plugins()
        {
            // The format manager takes ownership of the raw pointer and deletes the format itself.
            formats.addFormat(new juce::VST3PluginFormat());
            juce::OwnedArray<juce::PluginDescription> types;
            // The scan uses a temporary format object of its own. The array owns the descriptions
            // it is filled with and deletes them when the constructor returns, so whatever is
            // needed later has to be copied out of it first.
            juce::VST3PluginFormat().findAllTypesForFile(types, ZELVANE_FIXTURE_EFFECT);
            if (!types.isEmpty())
            {
                // A plug-in file can hold several types; the first one found is the one under
                // test. The list stores its own copy of the description, and the identifier string
                // is what the wrapper is later created with.
                known.addType(*types[0]);
                effect = types[0]->createIdentifierString();
            }
        }
    };
    // Built on the first call and kept until the program exits. The factory below holds plain
    // pointers into this object, so a plain local would leave them dangling as soon as the
    // function returned.
    static Plugins plugins;
    auto factory = std::make_shared<JuceProcessorFactory>(&plugins.known, &plugins.formats);
    auto registry = std::make_shared<ProcessorRegistry>();
    // The lambda holds the factory by shared pointer, which keeps it alive as long as the registry
    // can create processors. The static needs no capture, and its identifier is read anew at each
    // creation.
    registry->registerType(JuceProcessorWrapper::m_uuid,
                           [factory] { return std::make_shared<JuceProcessorWrapper>(factory, plugins.effect); });
    return registry;
}
} // namespace

namespace zelvane::test
{
namespace pluginConformanceTest
{
using Notes = std::map<velmor::UUID, std::map<std::string, std::string>>;

/** Checks of the call-size and change suites that some types do not pass yet, with the reason:
    a type leaves this table when it does. */
const Notes& streamNotes()
{
    using namespace velmor::audio;
    // One reason shared by the two types below whose output depends on when a background build
    // finishes.
    const std::string updater =
        "takes over what its updater thread built when it is ready: the stream depends on that thread's timing";
    // Keyed by type, then by the name of the check, with the reason as the value. Being local, the
    // table is filled on the first call, not during the program's static initialisation.
    static const Notes notes{
        {ChorvaneProcessor::m_uuid,
         {{"block size", glidesOverTheFirstCall + ": the effect level glides up from silence over the first call after "
                                                  "a reset, as every level change glides over one call"}}},
        {RoomcastProcessor::m_uuid, {{"block size", updater}}},
        {TonemendProcessor::m_uuid, {{"block size", updater}}},
        {DitherProcessor::m_uuid,
         {{"block size",
           "0.001 the dither noise is drawn from a new seed at each format: two runs differ by the shaped dither"}}}};
    return notes;
}

/** The plug-in processor's checks that the test plug-in itself keeps from passing. */
Notes pluginNotes()
{
    // These notes go to the suite without withStreamNotes, since the stream table has no entry for
    // the wrapper type.
    return {{JuceProcessorWrapper::m_uuid,
             {{"change allocation", "the test plug-in's own VST3 client allocates in every processBlock call: it "
                                    "copies its channel maps for each block"}}}};
}

/** The notes of a folder's registry with the stream notes of its types added. */
Notes withStreamNotes(Notes notes)
{
    // The map is taken by value, so the caller's notes stay as they are. Indexing creates an entry
    // for a type the folder has no notes on, and insert leaves existing keys alone: if the folder
    // already explains "block size" for a type, its reason wins over the one in the stream table.
    for (const auto& [type, checks] : streamNotes())
        notes[type].insert(checks.begin(), checks.end());
    return notes;
}
} // namespace pluginConformanceTest

using pluginConformanceTest::withStreamNotes;

// The registry function itself is passed, not a registry. The first macro argument becomes the
// prefix of the test names, so it has to differ between the instantiations of this one suite.
INSTANTIATE_TEST_SUITE_P(Plugin, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(pluginRegistry,
                                                                             pluginConformanceTest::pluginNotes())),
                         zelvane::test::conformanceCaseName);
// The suite is defined once per test program, so the built-in processors are instantiated here too.
INSTANTIATE_TEST_SUITE_P(Utility, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(utilityRegistry, withStreamNotes({}))),
                         zelvane::test::conformanceCaseName);
// This folder has notes of its own, so they are the starting map; folders without any start from
// an empty one.
INSTANTIATE_TEST_SUITE_P(EqualizerDynamics, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(
                             equalizerDynamicsRegistry, withStreamNotes(equalizerDynamicsNotes()))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Restoration, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(restorationRegistry, withStreamNotes({}))),
                         zelvane::test::conformanceCaseName);
// No notes are passed, neither a folder's nor the stream table. A stream note added for a neural
// type would have no effect until this call is changed as well.
INSTANTIATE_TEST_SUITE_P(NeuralWithoutModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(neuralRegistry)),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(NeuralWithModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(neuralModelRegistry)),
                         zelvane::test::conformanceCaseName);
// The separation types run twice, here and with a model below, with the same notes both times: a
// reason listed there has to hold for both setups.
INSTANTIATE_TEST_SUITE_P(SeparationWithoutModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(separationRegistry,
                                                                             withStreamNotes(separationNotes()))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(SeparationWithModel, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(separationModelRegistry,
                                                                             withStreamNotes(separationNotes()))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Effects, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(effectsRegistry, withStreamNotes({}))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Reverb, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(reverbRegistry,
                                                                             withStreamNotes(reverbNotes()))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Filters, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(filtersRegistry, withStreamNotes({}))),
                         zelvane::test::conformanceCaseName);
INSTANTIATE_TEST_SUITE_P(Pitch, ProcessorConformanceTest,
                         ::testing::ValuesIn(zelvane::test::conformanceCases(pitchRegistry,
                                                                             withStreamNotes(pitchNotes()))),
                         zelvane::test::conformanceCaseName);
} // namespace zelvane::test
