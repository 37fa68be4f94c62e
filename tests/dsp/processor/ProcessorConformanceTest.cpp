/*
 * Runs the shared conformance suite over the processors of the dsp library and adds two tests that
 * count allocations. dspProcessors fills a registry with factories, a filled chain joins it, and
 * dspNotes gives, per identifier, the checks that do not apply and why. conformanceCases turns the
 * registry function and the notes into the cases instantiated at the end. A test asks
 * notApplicable for a check by name and skips itself when a reason comes back, so the key strings
 * have to match exactly. Both allocation tests prepare a processor and let it settle before they
 * start to count.
 */
#include "tests/dsp/processor/ProcessorConformance.h"
#include "tests/dsp/processor/ProcessorStreamConformance.h"

#include "dsp/blocks/FftPlanner.h"
#include "tests/dsp/reverb/AllocationCount.h"

#include <array>
#include <chrono>
#include <thread>

#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/MultibandDynamics.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Convolution.h"
#include "dsp/effects/Dithering.h"
#include "dsp/effects/Echo.h"
#include "dsp/effects/Modulation.h"
#include "dsp/filters/FirEqualizer.h"
#include "dsp/filters/FormantScaling.h"
#include "dsp/filters/HighFrequencySynthesis.h"
#include "dsp/filters/PhaseRotation.h"
#include "dsp/filters/PhonoFilter.h"
#include "dsp/filters/PitchScaleModification.h"
#include "dsp/filters/RemoveOffset.h"
#include "dsp/filters/TimeScaleModification.h"
#include "dsp/processor/CompositeAudioProcessor.h"

#include "dsp/restoration/declick/DialogueVizivoder.h"
#include "dsp/restoration/declick/Vizivoder.h"
#include "dsp/restoration/declip/Durureper.h"
#include "dsp/restoration/deconvolve/Deconvolution.h"
#include "dsp/restoration/dehum/Dehummer.h"
#include "dsp/restoration/denoise/Zuvazero.h"
#include "dsp/restoration/dereverb/Dereverberation.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/Reverberation.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "dsp/signal/ChannelFormatConversion.h"
#include "tests/dsp/processor/TestProcessors.h"

namespace zelvane::test
{
namespace
{
// Test identifiers for the processors that have none of their own (they are never created by
// type: their owners make them).
constexpr velmor::UUID sampleRateConversionId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 1}};
// The test identifiers differ only in their last byte, which has to be unique: it ties a factory
// in dspProcessors to its entry in dspNotes. A repeated value would go unnoticed in dspNotes,
// because a std::map built from a list keeps a single entry per key and drops the other.
constexpr velmor::UUID channelFormatConversionId{
    0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 2}};
constexpr velmor::UUID audioFormatConversionId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 3}};

constexpr velmor::UUID phonoFilterId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 4}};
constexpr velmor::UUID phaseRotationId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 5}};
constexpr velmor::UUID firEqualizerId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 6}};

constexpr velmor::UUID fdnReverbId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 7}};
constexpr velmor::UUID randomReverbId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 9}};
// The last bytes do not follow the order of the declarations: 8 comes after 9 here, and the groups
// below start at 10, 40, 20, 30, 50, 80, 90 and 70. Look through the whole list before taking a
// number for a new processor.
constexpr velmor::UUID earlyReflectionsId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 8}};
constexpr velmor::UUID dynamicsId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 10}};
constexpr velmor::UUID limiterId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 11}};
constexpr velmor::UUID vizivoderId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 40}};
constexpr velmor::UUID dehummerId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 41}};
constexpr velmor::UUID durureperId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 42}};
constexpr velmor::UUID dialogueVizivoderId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 43}};
constexpr velmor::UUID multibandDynamicsId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 20}};
constexpr velmor::UUID reverberationId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 30}};
constexpr velmor::UUID ditheringId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 50}};
constexpr velmor::UUID convolutionId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 51}};
constexpr velmor::UUID formantScalingId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 80}};
constexpr velmor::UUID highFrequencySynthesisId{
    0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 81}};
constexpr velmor::UUID pitchScaleModificationId{
    0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 82}};
constexpr velmor::UUID timeScaleModificationId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 83}};
constexpr velmor::UUID echoId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 90}};
constexpr velmor::UUID modulationId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 91}};
constexpr velmor::UUID chorusId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 92}};
constexpr velmor::UUID dereverberationId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 70}};
constexpr velmor::UUID deconvolutionId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 71}};

/** Early reflections need a late reverb to build from; their owner always gives them one. */
class EarlyReflectionsWithLateReverb : public velmor::audio::EarlyReflections
{
public:
    // Members are constructed before the constructor body runs, so the inherited pointer is set to
    // a complete reverb.
    EarlyReflectionsWithLateReverb() { m_lateReverb = &m_late; }

private:
    // Held by value, so each instance has a late reverb of its own and two cases cannot disturb
    // each other through it. It is destroyed before the base part, which therefore must not use
    // the pointer in its destructor.
    velmor::audio::FdnReverb m_late;
};

// Each note set maps the name of a check to the reason for leaving it out. The sets are shared by
// processors in the same situation and are copied into dspNotes, so editing one changes the checks
// of every processor listed with it.
const ConformanceNotes ownedByItsUser{{"identifier", "made by its owner, never created by type"}};
const ConformanceNotes coreOfAProcessor{{"identifier", "the core of a processor that carries the identifier"}};
const ConformanceNotes baseOfAProcessor{{"identifier", "the processor that derives from it has the identifier"}};
const ConformanceNotes delaysItsBypass{
    {"identifier", "the processor that derives from it has the identifier"},
    {"bypass", "passes the input delayed by its reported latency, so that switching keeps the timing"}};
const ConformanceNotes bandSplitter{
    {"identifier", "the processor that derives from it has the identifier"},
    {"ranges", "the crossover frequencies are also kept in order, so each is bounded by its neighbours"}};
// A bypass check that expects the input back cannot hold for a reverb that returns only its tail,
// so this set leaves that check out as well as the identifier.
const ConformanceNotes lateReverb{{"identifier", "made by its owner, never created by type"},
                                  {"bypass", "a late reverb returns only its tail, silent under bypass"}};
const ConformanceNotes reverberation{
    {"identifier", "the processor that derives from it has the identifier"},
    {"bypass", "the first bypassed block still carries the reverb and resets it; the later ones pass the input"}};
const ConformanceNotes reflections{{"identifier", "made by its owner, never created by type"},
                                   {"bypass", "returns only the reflections, silent under bypass"}};
// Has to stay above the two sets that copy it: objects at namespace scope in one file are
// initialized in the order of their definitions, and a later position would have them read a
// string not yet constructed.
const std::string resynthesisedBypass = "resynthesises the unchanged spectra: the input within rounding";
// The key here is "bypass within rounding", which is a different entry from the "bypass" used in
// the reverb sets. A lookup of plain "bypass" finds nothing in this set.
const ConformanceNotes ownedAndResynthesised{{"identifier", "made by its owner, never created by type"},
                                             {"bypass within rounding", resynthesisedBypass}};
const ConformanceNotes baseAndResynthesised{{"identifier", "the processor that derives from it has the identifier"},
                                            {"bypass within rounding", resynthesisedBypass}};

/** Every processor type of the dsp library, and the test processors. Add new dsp processors
    here; each then runs the whole conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> dspProcessors()
{
    // Starts from the test processors, so they go through the same suite as the library ones.
    auto registry = makeTestRegistry();
    registry->addProcessor<velmor::audio::CompositeAudioProcessor>();

    // addProcessor is handed no identifier, so it suits types that carry their own. The others go
    // through registerType with one of the test identifiers above, and then also need an entry in
    // dspNotes, since the identifier they report is not the one they are registered under.
    registry->addProcessor<velmor::audio::RemoveOffset>();
    // The factory makes a new object at each call, so no state passes from one created processor
    // to the next.
    registry->registerType(phonoFilterId, [] { return std::make_shared<velmor::audio::PhonoFilter>(); });
    registry->registerType(phaseRotationId, [] { return std::make_shared<velmor::audio::PhaseRotation>(); });
    registry->registerType(firEqualizerId, [] { return std::make_shared<velmor::audio::FirEqualizer>(); });
    registry->addProcessor<velmor::audio::Zuvazero>();
    registry->registerType(sampleRateConversionId,
                           [] { return std::make_shared<velmor::audio::SampleRateConversion>(); });
    registry->registerType(channelFormatConversionId,
                           [] { return std::make_shared<velmor::audio::ChannelFormatConversion>(); });
    registry->registerType(audioFormatConversionId,
                           [] { return std::make_shared<velmor::audio::AudioFormatConversion>(); });

    registry->registerType(fdnReverbId, [] { return std::make_shared<velmor::audio::FdnReverb>(); });
    registry->registerType(randomReverbId, [] { return std::make_shared<velmor::audio::RandomReverb>(); });
    // Registers the wrapper instead of the library class, so that the late reverb is already in
    // place when the suite receives the object.
    registry->registerType(earlyReflectionsId, [] { return std::make_shared<EarlyReflectionsWithLateReverb>(); });
    registry->registerType(dynamicsId, [] { return std::make_shared<velmor::audio::Dynamics>(); });
    registry->registerType(limiterId, [] { return std::make_shared<velmor::audio::Limiter>(); });
    registry->registerType(vizivoderId, [] { return std::make_shared<velmor::audio::Vizivoder>(); });
    registry->registerType(dehummerId, [] { return std::make_shared<velmor::audio::Dehummer>(); });
    registry->registerType(durureperId, [] { return std::make_shared<velmor::audio::Durureper>(); });
    registry->registerType(dialogueVizivoderId, [] { return std::make_shared<velmor::audio::DialogueVizivoder>(); });
    registry->registerType(multibandDynamicsId, [] { return std::make_shared<velmor::audio::MultibandDynamics>(); });
    registry->registerType(reverberationId, [] { return std::make_shared<velmor::audio::Reverberation>(); });
    registry->registerType(ditheringId, [] { return std::make_shared<velmor::audio::Dithering>(); });
    registry->registerType(convolutionId, [] { return std::make_shared<velmor::audio::Convolution>(); });
    registry->registerType(formantScalingId, [] { return std::make_shared<velmor::audio::FormantScaling>(); });
    registry->registerType(highFrequencySynthesisId,
                           [] { return std::make_shared<velmor::audio::HighFrequencySynthesis>(); });
    registry->registerType(pitchScaleModificationId,
                           [] { return std::make_shared<velmor::audio::PitchScaleModification>(); });
    registry->registerType(timeScaleModificationId,
                           [] { return std::make_shared<velmor::audio::TimeScaleModification>(); });
    registry->registerType(echoId, [] { return std::make_shared<velmor::audio::Echo>(); });
    registry->registerType(modulationId, [] { return std::make_shared<velmor::audio::Modulation>(); });
    registry->registerType(chorusId, [] { return std::make_shared<velmor::audio::Chorus>(); });
    registry->registerType(dereverberationId, [] { return std::make_shared<velmor::audio::Dereverberation>(); });
    registry->registerType(deconvolutionId, [] { return std::make_shared<velmor::audio::Deconvolution>(); });
    return registry;
}

/** notes with one more check left out, and why. */
ConformanceNotes withNote(ConformanceNotes notes, const std::string& check, const std::string& why)
{
    // notes is a copy, so the shared set passed in stays as it was. An existing reason for the
    // same check is replaced; a new check is added. For example, lateReverb with "block size"
    // added yields three entries: identifier, bypass and block size.
    notes[check] = why;
    return notes;
}

// A note under this key skips the test that changes parameters while processing but leaves the
// steady state test running. A note under "allocation" skips both.
const std::string changeAllocation = "change allocation";

// Every type registered under a test identifier has an entry here, and each entry contains at
// least the "identifier" note. Types that carry their own identifier, such as RemoveOffset,
// Zuvazero and FilledChain, have none, so this table exempts them from nothing.
const std::map<velmor::UUID, ConformanceNotes> dspNotes{
    {sampleRateConversionId, ownedByItsUser},
    {channelFormatConversionId, ownedByItsUser},
    {audioFormatConversionId, ownedByItsUser},
    {phonoFilterId, baseOfAProcessor},
    {phaseRotationId, baseOfAProcessor},
    {firEqualizerId, baseOfAProcessor},
    {fdnReverbId, lateReverb},
    {randomReverbId, withNote(lateReverb, "block size", takesOverWhatItsUpdaterBuilt)},
    {earlyReflectionsId, reflections},
    {dynamicsId, coreOfAProcessor},
    {limiterId, coreOfAProcessor},
    {vizivoderId, coreOfAProcessor},
    {dehummerId, baseOfAProcessor},
    {durureperId, baseOfAProcessor},
    {dialogueVizivoderId, coreOfAProcessor},
    {multibandDynamicsId, bandSplitter},
    {reverberationId, withNote(reverberation, "block size", takesOverWhatItsUpdaterBuilt)},
    {ditheringId, withNote(baseOfAProcessor, "block size", ditherSeededAtEachFormat)},
    {convolutionId, baseOfAProcessor},
    {formantScalingId, ownedAndResynthesised},
    {highFrequencySynthesisId, baseAndResynthesised},
    {pitchScaleModificationId, baseAndResynthesised},
    {timeScaleModificationId, baseOfAProcessor},
    {echoId, baseOfAProcessor},
    {modulationId, baseOfAProcessor},
    {chorusId, withNote(baseOfAProcessor, "block size", takesOverWhatItsUpdaterBuilt)},
    {dereverberationId, baseOfAProcessor},
    {deconvolutionId, withNote(baseOfAProcessor, "block size", takesOverWhatItsUpdaterBuilt)}};

/** A chain holding some of each test processor, as the chain's conformance case. */
class FilledChain : public velmor::audio::CompositeAudioProcessor
{
public:
    // Public and static because addProcessor<FilledChain>() receives no identifier. It differs
    // from the identifier of the plain chain, so both can stand in one registry as separate cases.
    static constexpr velmor::UUID m_uuid{0x0A51E004, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x69}};

    FilledChain()
    {
        // The order matters: the registry has to exist before its pointer is handed to the chain,
        // and the factory is set before processors are added.
        m_registry = makeTestRegistry();
        setProcessorFactory(m_registry.get());
        addProcessor(-1, std::make_shared<GainProcessor>());
        addProcessor(-1, std::make_shared<DelayProcessor>());
        addProcessor(-1, std::make_shared<CurveProcessor>());
        // Addresses a processor by position, so it comes after the adds. One bypassed member among
        // others makes the suite cover a chain in a mixed state, not just one where everything
        // runs.
        setBypass(1, true);
    }

    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

private:
    // Keeps the registry alive for as long as the chain exists. setProcessorFactory was given a
    // raw pointer, which does not share ownership.
    std::shared_ptr<velmor::audio::ProcessorRegistry> m_registry;
};

// Handed to conformanceCases as a function, not as a finished registry; each call builds a new
// registry with new factories.
std::shared_ptr<velmor::audio::ProcessorRegistry> dspProcessorsAndAFilledChain()
{
    auto registry = dspProcessors();
    registry->addProcessor<FilledChain>();
    return registry;
}
} // namespace

// The allocation checks live here rather than in the shared suite: they count allocations
// through the operators this test program replaces.

/** Steady state allocates nothing, at the defaults and with every parameter moved. */
TEST_P(ProcessorConformanceTest, SteadyProcessingAllocatesNothing)
{
    // notApplicable returns a pointer to the reason, or null when the check applies. GTEST_SKIP
    // returns from the test, so a skipped processor is not even created.
    if (const auto* why = notApplicable("allocation"))
        GTEST_SKIP() << *why;
    auto processor = create();
    ASSERT_TRUE(processor);
    ASSERT_TRUE(prepare(*processor, 512));
    // The many-input form: the single-block form of the base wraps the block in vectors.
    RealTimeDriver driver(*processor, 512, false);
    // Both passes use the same processor and driver. The defaults come first because the second
    // pass moves the parameters and does not put them back.
    for (bool moved : {false, true})
    {
        SCOPED_TRACE(moved ? "every parameter moved" : "defaults");
        // Indices may have gaps, so hasParameter is asked before each change. The changes are made
        // outside the counted scope: this test is about the blocks that follow them, not about
        // setting a value.
        if (moved)
            for (int i = 0; i < processor->getNumOfParameters(); ++i)
                if (processor->hasParameter(i))
                    processor->setParameterValue(i, otherThanDefault(processor->getParameterDescription(i)), nullptr,
                                                 false);
        // Lets one-time work, such as taking over the moved parameters, finish before the count
        // starts. Without it, the count would include the transition and not just the steady
        // state.
        driver.run(4);
        settle(driver);
        // Declared outside the scope so that the number is read before EXPECT_EQ runs. What the
        // test framework allocates for a message then stays out of the result.
        long count = 0;
        {
            const AllocationCount allocations;
            driver.run(16);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0) << "allocations in 16 blocks";
    }
}

// Changes one parameter at a time, first to another value and then back to its default, so each
// parameter is tested with the others at their defaults. Only the blocks after a change are
// counted, not the call that sets the value. Each change waits at least 15 ms, so a processor with
// 10 parameters takes 20 changes and at least 300 ms.
TEST_P(ProcessorConformanceTest, ParameterChangesAllocateNothingWhileProcessing)
{
    if (const auto* why = notApplicable("allocation"))
        GTEST_SKIP() << *why;
    // A second key, so that a processor can be exempt here and still have to pass the steady state
    // test.
    if (const auto* why = notApplicable(changeAllocation))
        GTEST_SKIP() << *why;
    auto processor = create();
    ASSERT_TRUE(processor);
    ASSERT_TRUE(prepare(*processor, 512));
    RealTimeDriver driver(*processor, 512, false);
    driver.run(4);
    settle(driver);
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
    {
        if (!processor->hasParameter(i))
            continue;
        const auto description = processor->getParameterDescription(i);
        // The default has to come last: it restores the starting point for the next parameter.
        for (float value : {otherThanDefault(description), description.defaultValue})
        {
            processor->setParameterValue(i, value, nullptr, false);
            long count = 0;
            {
                const AllocationCount allocations;
                driver.run(1);
                // The first block meets the change at once; the three pauses then give a rebuild
                // time to finish, and the block after each pause can take it over while the count
                // is still running.
                for (int k = 0; k < 3; ++k)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    driver.run(1);
                }
                count = allocations.get();
            }
            // A rebuild slower than the wait is taken over in the next change's blocks, which are
            // counted as well, or in the last settling below.
            EXPECT_EQ(count, 0) << "parameter " << i << " (" << description.name << ") at " << value
                                << ", or the change before it";
        }
    }
    // The final change has no successor whose blocks could count a late takeover, so the settling
    // itself is counted.
    long count = 0;
    {
        const AllocationCount allocations;
        settle(driver);
        count = allocations.get();
    }
    EXPECT_EQ(count, 0) << "taking over the last rebuilds";
}

// Applies to every TEST_P of this fixture in the program, the shared ones as well as the two
// above. The names take the form
// Dsp/ProcessorConformanceTest.SteadyProcessingAllocatesNothing/case, where conformanceCaseName
// supplies the last part; that helps when filtering for one processor.
INSTANTIATE_TEST_SUITE_P(Dsp, ProcessorConformanceTest,
                         ::testing::ValuesIn(conformanceCases(dspProcessorsAndAFilledChain, dspNotes)),
                         conformanceCaseName);
} // namespace zelvane::test
