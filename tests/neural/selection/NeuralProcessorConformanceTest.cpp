#include "tests/dsp/processor/ProcessorConformance.h"

#include "neural/selection/FilteringProcessor.h"
#include "neural/selection/RetouchProcessor.h"

namespace zelvane::test
{
namespace
{
// Test identifiers: the selection processors are made by the tasks that use them, never by type.
constexpr velmor::UUID filteringId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 1}};
constexpr velmor::UUID retouchId{0x0A51E020, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0, 2}};

/** Every processor type of the neural library. Add new ones here. */
std::shared_ptr<velmor::audio::ProcessorRegistry> neuralProcessors()
{
    auto registry = std::make_shared<velmor::audio::ProcessorRegistry>();
    registry->registerType(filteringId, [] { return std::make_shared<velmor::audio::FilteringProcessor>(); });
    registry->registerType(retouchId, [] { return std::make_shared<velmor::audio::RetouchProcessor>(); });
    return registry;
}

const ConformanceNotes madeByItsTask{{"identifier", "made by its task, never created by type"}};
// The filter hands bypass to the processor it hosts; alone, with its default gains (dry 0,
// processed 1), it gives the selected part, which an empty selection makes silence.
const ConformanceNotes hostsItsBypass{{"identifier", "made by its task, never created by type"},
                                      {"bypass", "bypass goes to the hosted region processor"}};
const std::map<velmor::UUID, ConformanceNotes> neuralNotes{{filteringId, hostsItsBypass}, {retouchId, madeByItsTask}};
} // namespace

INSTANTIATE_TEST_SUITE_P(Neural, ProcessorConformanceTest,
                         ::testing::ValuesIn(conformanceCases(neuralProcessors(), neuralNotes)), conformanceCaseName);
} // namespace zelvane::test
