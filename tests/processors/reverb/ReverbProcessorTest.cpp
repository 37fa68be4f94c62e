/*
 * Checks what the two reverb processors report about themselves and how the spectral one reacts to
 * its latency property. A table of expected names, type ids and defaults drives one test, which
 * compares each processor with its row when new and again after a reset from changed settings. The
 * other tests set the latency property, read the reported processing delay back and, for unoffered
 * values, push a block through on a second thread so that an endless loop ends the run instead of
 * stalling it.
 */
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

using velmor::audio::BaseAudioProcessor;
using velmor::audio::Reverberation;
using velmor::audio::ReverbProcessor;
using velmor::audio::RoomcastProcessor;

namespace zelvane::test::reverbProcessorTest
{
namespace
{
// One row per processor type. The factory returns the base pointer, so both types go through the
// same checks.
struct Identity
{
    const char* label;
    std::function<std::unique_ptr<RoomcastProcessor>()> create;
    std::string name;
    velmor::UUID type;
    // Expected both as the value of a new processor and as the parameter's described default.
    float algorithm;
    // EQ Low Cut, Low Shelf, High Shelf and High Cut enables.
    float enables[4];
};

const Identity identities[] = {
    {"Roomcast",
     [] { return std::make_unique<RoomcastProcessor>(); },
     "Roomcast 2",
     RoomcastProcessor::m_uuid,
     0.0f,
     {0, 0, 0, 1}},
    {"Reverb",
     [] { return std::make_unique<ReverbProcessor>(); },
     "Reverb",
     ReverbProcessor::m_uuid,
     1.0f,
     {1, 1, 1, 1}},
};
// Parallel to Identity::enables: entry i there is the value of the parameter at index i here.
// Roomcast's {0, 0, 0, 1} therefore expects 0 at 37, 40 and 49, and 1 at 53.
constexpr int enableIndices[] = {37, 40, 49, 53};

void expectIdentity(const Identity& c, const BaseAudioProcessor& p)
{
    EXPECT_EQ(p.getParameterValue(Reverberation::algorithm), c.algorithm);
    EXPECT_EQ(p.getParameterDescription(Reverberation::algorithm).defaultValue, c.algorithm);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(p.getParameterValue(enableIndices[i]), c.enables[i]) << enableIndices[i];
        EXPECT_EQ(p.getParameterDescription(enableIndices[i]).defaultValue, c.enables[i]) << enableIndices[i];
    }
}

/** Processes one block on another thread; false when it has not returned within a minute
    (a stream cut into pieces of no length never returns). */
bool processReturns(BaseAudioProcessor& processor, int length, int& returned)
{
    auto done = std::async(std::launch::async, [&] { return processor.process(noise(2, length, 5), false); });
    // A future from std::async waits for its thread when destroyed, so leaving this function early
    // would block on the same stuck call.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // The thread cannot be joined: end here rather than hang the suite.
        std::fprintf(stderr, "process did not return\n");
        std::abort();
    }
    // get() also rethrows an exception thrown by process, which then fails the calling test.
    returned = done.get().getNumSamples();
    return true;
}
} // namespace

TEST(ReverbProcessors, IdentityAndDefaultsSurviveAReset)
{
    for (const auto& c : identities)
    {
        SCOPED_TRACE(c.label);
        auto p = c.create();
        EXPECT_EQ(p->getName(), c.name);
        EXPECT_TRUE(p->getUniqueIdentifier() == c.type);
        EXPECT_EQ(p->getProcessingInfo().processingDelay, 0);
        EXPECT_EQ(p->getProperty<int>(RoomcastProcessor::latencyProperty), 0);
        expectIdentity(c, *p);
        p->initializePresetHandling(p.get());
        // Every switch is moved off its default, so a reset that does nothing cannot pass:
        // Roomcast's enables become 1, 1, 1, 0 and its algorithm 1.
        for (int i = 0; i < 4; ++i)
            p->setParameterValue(enableIndices[i], 1.0f - c.enables[i], nullptr, false);
        p->setParameterValue(Reverberation::algorithm, 1.0f - c.algorithm, nullptr, false);
        p->resetToDefaultSettings();
        expectIdentity(c, *p);
    }
}

TEST(ReverbProcessors, LatencyPreferenceMovesTheBlocksToThePool)
{
    RoomcastProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
    struct Step
    {
        int latency;
        int reported;
    };
    // The steps share one processor, so each is a change from the one before, including back to 0
    // and up again. The last leaves 8192, which the end of the test relies on.
    for (const Step& s : {Step{2048, 2048}, Step{4096, 4096}, Step{0, 0}, Step{512, 512}, Step{8192, 8192}})
    {
        p.setProperty(RoomcastProcessor::latencyProperty, s.latency, true);
        EXPECT_EQ(p.getProcessingInfo().processingDelay, s.reported) << s.latency;
    }

    std::list<std::shared_ptr<velmor::BasePropertyRepresentation>> preferences;
    p.getPreferencesProperties(preferences);
    ASSERT_EQ(preferences.size(), 2u);
    auto* choice = dynamic_cast<velmor::MultipleChoiceRepresentation<int>*>(preferences.back().get());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getPropertyId(), RoomcastProcessor::latencyProperty);
    std::list<std::tuple<int, std::string>> persistent;
    p.getPersistentProperties(persistent);
    ASSERT_EQ(persistent.size(), 1u);
    EXPECT_EQ(persistent.front(), std::make_tuple(RoomcastProcessor::latencyProperty, std::string("Latency")));

    // A value of the wrong type throws and leaves the earlier latency in force.
    EXPECT_THROW(p.setProperty(RoomcastProcessor::latencyProperty, std::string("1024"), true), std::runtime_error);
    EXPECT_EQ(p.getProcessingInfo().processingDelay, 8192);
}

// A stored "Latency" is outside input: values the preference does not offer (1 would cut the
// stream into pieces of no samples and loop for ever) process on the calling thread.
TEST(ReverbProcessors, UnofferedLatencyProcessesDirectly)
{
    for (const int latency : {1, 2, 3, -512, 1000, 1 << 30})
    {
        SCOPED_TRACE(latency);
        RoomcastProcessor p;
        ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000), defaultFormat(2, 48000)));
        // Starting from 1024 means the zero delay expected below has to come from the second call,
        // not from the initial state.
        p.setProperty(RoomcastProcessor::latencyProperty, 1024, true);
        p.setProperty(RoomcastProcessor::latencyProperty, latency, true);
        EXPECT_EQ(p.getProcessingInfo().processingDelay, 0);
        int returned = -1;
        ASSERT_TRUE(processReturns(p, 700, returned));
        EXPECT_EQ(returned, 700);
    }
}
} // namespace zelvane::test::reverbProcessorTest
