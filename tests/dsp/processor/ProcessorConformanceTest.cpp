#include "tests/dsp/processor/ProcessorConformance.h"

#include "dsp/processor/CompositeAudioProcessor.h"
#include "tests/dsp/processor/TestProcessors.h"

namespace zelvane::test
{
namespace
{
/** Every processor type of the dsp library, and the test processors. Add new dsp processors
    here; each then runs the whole conformance suite. */
std::shared_ptr<velmor::audio::ProcessorRegistry> dspProcessors()
{
    auto registry = makeTestRegistry();
    registry->addProcessor<velmor::audio::CompositeAudioProcessor>();
    return registry;
}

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
                         ::testing::ValuesIn(conformanceCases(dspProcessorsAndAFilledChain())), conformanceCaseName);
} // namespace zelvane::test
