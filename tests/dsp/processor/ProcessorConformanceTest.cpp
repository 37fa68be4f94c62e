#include "tests/dsp/processor/ProcessorConformance.h"

#include "dsp/blocks/SampleRateConversion.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/restoration/Zuvazero.h"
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
constexpr velmor::UUID channelFormatConversionId{
    0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 2}};
constexpr velmor::UUID audioFormatConversionId{0x0A51E010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 3}};

const ConformanceNotes ownedByItsUser{{"identifier", "made by its owner, never created by type"}};

/** Every processor type of the dsp library, and the test processors. Add new dsp processors
    here; each then runs the whole conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> dspProcessors()
{
    auto registry = makeTestRegistry();
    registry->addProcessor<velmor::audio::CompositeAudioProcessor>();
    registry->addProcessor<velmor::audio::Zuvazero>();
    registry->registerType(sampleRateConversionId,
                           [] { return std::make_shared<velmor::audio::SampleRateConversion>(); });
    registry->registerType(channelFormatConversionId,
                           [] { return std::make_shared<velmor::audio::ChannelFormatConversion>(); });
    registry->registerType(audioFormatConversionId,
                           [] { return std::make_shared<velmor::audio::AudioFormatConversion>(); });
    return registry;
}

const std::map<velmor::UUID, ConformanceNotes> dspNotes{{sampleRateConversionId, ownedByItsUser},
                                                        {channelFormatConversionId, ownedByItsUser},
                                                        {audioFormatConversionId, ownedByItsUser}};

/** A chain holding some of each test processor, as the chain's conformance case. */
class FilledChain : public velmor::audio::CompositeAudioProcessor
{
public:
    static constexpr velmor::UUID m_uuid{0x0A51E004, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x69}};

    FilledChain()
    {
        m_registry = makeTestRegistry();
        setProcessorFactory(m_registry.get());
        addProcessor(-1, std::make_shared<GainProcessor>());
        addProcessor(-1, std::make_shared<DelayProcessor>());
        addProcessor(-1, std::make_shared<CurveProcessor>());
        setBypass(1, true);
    }

    velmor::UUID getUniqueIdentifier() const override { return m_uuid; }

private:
    std::shared_ptr<velmor::audio::ProcessorRegistry> m_registry;
};

std::shared_ptr<velmor::audio::ProcessorRegistry> dspProcessorsAndAFilledChain()
{
    auto registry = dspProcessors();
    registry->addProcessor<FilledChain>();
    return registry;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Dsp, ProcessorConformanceTest,
                         ::testing::ValuesIn(conformanceCases(dspProcessorsAndAFilledChain(), dspNotes)),
                         conformanceCaseName);
} // namespace zelvane::test
