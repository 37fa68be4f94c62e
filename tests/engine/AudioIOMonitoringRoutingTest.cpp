/*
 * Runs a table of channel map pairs, each through a fresh engine, and checks sample for sample
 * which device input reaches which output while monitoring is on. The maps are filled before the
 * source is connected and the input armed. One block is then run with the source connected but
 * never played, so the capture holds the monitored input alone.
 */
#include "tests/engine/ChannelSignals.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace audioIOMonitoringRoutingTest
{
using namespace zelvane::test;

namespace
{
constexpr int L = 2, R = 3;

} // namespace

// What is heard while recording goes through the input map and then the output map, each on its own.
TEST(AudioIOMonitoringRouting, EachOutputHearsTheDeviceInputBothMapsLeadTo)
{
    struct Case
    {
        const char* name;
        int deviceChannels;
        std::map<int, int> inputMap;
        std::map<int, int> outputMap;
        std::vector<int> heardFrom; // device input per opened output, in ascending output order
    };
    // In the last case output 0 is fed by R, which takes device input 3, and output 1 by L, which
    // takes input 2, hence {3, 2}.
    const Case cases[] = {
        {"default maps", 2, {}, {}, {0, 1}},
        {"swapped inputs", 2, {{L, 1}, {R, 0}}, {}, {1, 0}},
        {"swapped outputs", 2, {}, {{L, 1}, {R, 0}}, {1, 0}},
        {"both swapped", 2, {{L, 1}, {R, 0}}, {{L, 1}, {R, 0}}, {0, 1}},
        {"upper inputs reversed", 4, {{L, 3}, {R, 2}}, {}, {3, 2}},
        {"upper outputs reversed", 4, {}, {{L, 3}, {R, 2}}, {1, 0}},
        {"different pairs", 4, {{L, 2}, {R, 3}}, {{L, 1}, {R, 0}}, {3, 2}},
    };
    for (const auto& c : cases)
    {
        TestDeviceConfig config = deviceAt48k(512);
        config.inputs = c.deviceChannels;
        config.outputs = c.deviceChannels;
        TestEngine engine(config);
        for (const auto& [id, value] : c.inputMap)
            engine.io->m_inputChannelMap.setProperty(id, value, false);
        for (const auto& [id, value] : c.outputMap)
            engine.io->m_outputChannelMap.setProperty(id, value, false);
        ASSERT_TRUE(engine.io->connectSource(std::make_shared<RampReader>(2, 48000, 1 << 20))) << c.name;
        ASSERT_TRUE(engine.io->arm(formatOf(2, 48000), std::make_shared<CapturingWriter>())) << c.name;
        engine.device().setInputGenerator(channelLevelInput(engine.device().getActiveInputChannels()));
        engine.io->m_monitoring.store(true);
        engine.device().startCapture();
        // Taken before the cycle, since the expected run is counted from the first frame of the
        // captured block.
        const int64_t start = engine.device().getFrame();
        engine.cycle();
        const auto& capture = engine.device().getCapture();
        // The capture is indexed by opened output, not by device channel: with outputs 2 and 3
        // mapped it still has two entries. A wrong count must end the test before capture[k] is
        // read.
        ASSERT_EQ(capture.size(), c.heardFrom.size()) << c.name;
        for (size_t k = 0; k < c.heardFrom.size(); ++k)
            EXPECT_EQ(capture[k], channelLevelRun(start, 512, c.heardFrom[k])) << c.name << " output " << k;
    }
}
} // namespace audioIOMonitoringRoutingTest
