/*
 * Pins down what a processor base class promises its callers: indexed parameter access, the events
 * listeners receive, format changes, default answers and the two forms of process(). Most tests
 * share a fixture whose listener writes each callback as a string, so that content, number and
 * order of events can be compared at once. Parameters are addressed by the order in which they
 * were added, and an index may hold no parameter. Tests that take the fixture's listener off add
 * it again before they end, as TearDown removes it.
 */
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BoolProcessorParameter.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "tests/dsp/processor/RecordingListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace
{
using namespace velmor::audio;
using zelvane::test::RecordingListener;
using Events = std::vector<std::string>;

/** A level with two decimal places, an empty entry and a switch. */
class ContractProcessor : public BaseAudioProcessor
{
public:
    // The order of the addParameter calls sets the indices used throughout: 0 is the level, 1 the
    // empty entry, 2 the switch. The processor is given pointers to its own members, so a value
    // set on m_level directly is also the one read through index 0.
    ContractProcessor()
    {
        // The range is 0 to 10, the default 1, with two decimals. The tests rely on all of these:
        // 20 is limited to 10, a reset gives 1, and the smallest step is 0.01.
        m_level.initialize("Level", "dB", 0.0f, 10.0f, 1.0f, 2);
        m_flag.initialize("Flag", "", false);
        addParameter(&m_level);
        // A null parameter is accepted and takes up an index, so the switch lands on 2 and the
        // count is 3.
        addParameter(nullptr);
        addParameter(&m_flag);
    }

    TypedProcessorParameter<float> m_level;
    BoolProcessorParameter m_flag;
};

// The order of the speakers is kept and matters: two formats with the same speakers in another
// order are not equal.
AudioFormat makeFormat(std::vector<SpeakerId> speakers, double rate = 48000.0)
{
    AudioFormat format;
    format.setSpeakers(std::move(speakers));
    format.setSampleRate(rate);
    return format;
}

class BaseAudioProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { m_processor.addListener(&m_listener); }
    // m_listener is declared after m_processor and so destroyed before it. Removing it here keeps
    // the processor from holding a pointer to a listener that is gone.
    void TearDown() override { m_processor.removeListener(&m_listener); }

    ContractProcessor m_processor;
    RecordingListener m_listener;
};

TEST_F(BaseAudioProcessorTest, StartsEmpty)
{
    // A plain base object is used because the fixture's processor already has parameters.
    BaseAudioProcessor base;
    EXPECT_EQ(base.getInputFormat().getNumChannels(), 0);
    EXPECT_EQ(base.getInputFormat().getSampleRate(), 0.0);
    // -1 stands for a block size that has not been set.
    EXPECT_EQ(base.getEstimatedBlockSize(), -1);
    EXPECT_FALSE(base.isLoading());
    EXPECT_FALSE(base.getPaused());
    EXPECT_EQ(base.getNumOfParameters(), 0);
    EXPECT_EQ(base.getUniqueIdentifier(), velmor::stock_uuids::emptyUUID);
    EXPECT_EQ(base.getName(), "");
    EXPECT_FALSE(base.hasUserInterface());
    EXPECT_EQ(base.createUserInterface(), nullptr);
    EXPECT_EQ(base.getNumOfInputs(), 1);
    EXPECT_EQ(base.getNumOfOutputs(), 1);
    EXPECT_FALSE(base.allowChannelCountChange());
    const auto info = base.getProcessingInfo();
    EXPECT_EQ(info.processingKind, 0);
    EXPECT_EQ(info.processingDelay, 0);
    EXPECT_EQ(info.latency, 0);
    EXPECT_EQ(info.lengthRatio, 1.0);
    EXPECT_EQ(info.length, 0);
    EXPECT_FALSE(base.analyze(Signal32(1, 4, 0.0f), true));
}

TEST_F(BaseAudioProcessorTest, SetFormatNotifiesOnlyOnChange)
{
    const auto stereo = makeFormat({SpeakerId::left, SpeakerId::right});
    const auto swapped = makeFormat({SpeakerId::right, SpeakerId::left});
    EXPECT_TRUE(m_processor.setFormat(stereo, stereo));
    EXPECT_TRUE(m_processor.setFormat(stereo, stereo));
    // Two identical calls leave a single event, though both return true.
    EXPECT_EQ(m_listener.m_events, (Events{"format 2 2"}));
    EXPECT_TRUE(m_processor.setFormat(swapped, stereo));
    EXPECT_EQ(m_listener.m_events.size(), 2u) << "the same speakers in another order are a change";
    // The input stays as it was and only the output's rate differs, so a change on either side is
    // enough to notify.
    EXPECT_TRUE(m_processor.setFormat(swapped, makeFormat({SpeakerId::left, SpeakerId::right}, 44100.0)));
    EXPECT_EQ(m_listener.m_events.size(), 3u);
    EXPECT_EQ(m_processor.getOutputFormat().getSampleRate(), 44100.0);
}

TEST_F(BaseAudioProcessorTest, ChangesOfHalfAStepOrLessAreIgnored)
{
    struct Case
    {
        float value;
        bool applied;
    };
    // Two decimals make a step of 0.01, so half a step is 0.005. As floats, 1.005f and 0.995f both
    // lie just under 0.005 from 1 and are dropped, while 1.0051f lies beyond it. A value that is
    // applied is stored as given, not rounded to 1.01.
    for (const Case& c : {Case{1.005f, false}, Case{0.995f, false}, Case{1.0051f, true}})
    {
        // Each case starts again from 1, and the events are cleared afterwards so that only the
        // call under test is counted.
        m_processor.m_level.setFromFloatValue(1.0f);
        m_listener.m_events.clear();
        m_processor.setParameterValue(0, c.value, nullptr, true);
        EXPECT_EQ(m_processor.getParameterValue(0), c.applied ? c.value : 1.0f) << c.value;
        EXPECT_EQ(m_listener.m_events.size(), c.applied ? 1u : 0u) << c.value;
    }

    // The switch reads back as 0 or 1 only: 0.4 leaves it off and 0.6 turns it on.
    m_processor.setParameterValue(2, 0.4f, nullptr, true);
    EXPECT_EQ(m_processor.getParameterValue(2), 0.0f);
    m_processor.setParameterValue(2, 0.6f, nullptr, true);
    EXPECT_EQ(m_processor.getParameterValue(2), 1.0f);
}

TEST_F(BaseAudioProcessorTest, ListenersHearTheRequestedValueAndTheSender)
{
    int sender = 0;
    m_processor.setParameterValue(0, 20.0f, &sender, true);
    EXPECT_EQ(m_processor.getParameterValue(0), 10.0f);
    // The event carries the 20 that was asked for, although the stored value was limited to 10. A
    // listener that needs the value in force has to read it back.
    EXPECT_EQ(m_listener.m_events, (Events{"changed 0 20.000000 sender"}));
    m_processor.setParameterValue(0, 5.0f, nullptr, false);
    EXPECT_EQ(m_listener.m_events.size(), 1u);
}

TEST_F(BaseAudioProcessorTest, NonFiniteValuesChangeNothingAndTellNobody)
{
    // Infinity is not limited to the end of the range as 20 would be; it is dropped like NaN, and
    // the default of 1 stays.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        m_processor.setParameterValue(0, bad, nullptr, true);
        EXPECT_EQ(m_processor.getParameterValue(0), 1.0f);
    }
    EXPECT_TRUE(m_listener.m_events.empty());
    // The parameter's own change mark must stay unset too, which also shows that initialize()
    // leaves none behind.
    EXPECT_FALSE(m_processor.m_level.fetchChanged());
}

TEST_F(BaseAudioProcessorTest, IndexChecks)
{
    const int count = m_processor.getNumOfParameters();
    EXPECT_EQ(count, 3);
    // Both sides just outside the range are tried. Access to values throws, whereas the queries
    // for description and text answer with "not present" and an empty string.
    for (int bad : {-1, count})
    {
        EXPECT_FALSE(m_processor.hasParameter(bad));
        float minimum = 0.0f;
        float maximum = 0.0f;
        EXPECT_THROW(m_processor.getParameterValue(bad), std::out_of_range);
        EXPECT_THROW(m_processor.setParameterValue(bad, 1.0f, nullptr, true), std::out_of_range);
        EXPECT_THROW(m_processor.resetParameterValue(bad), std::out_of_range);
        EXPECT_THROW(m_processor.getParameterRange(bad, minimum, maximum), std::out_of_range);
        EXPECT_FALSE(m_processor.getParameterDescription(bad).present);
        EXPECT_EQ(m_processor.formatParameterValue(bad, 1.0f), "");
    }
    // EXPECT_THROW checks the type but does not hand over the exception, so the message is read in
    // a separate try block.
    try
    {
        m_processor.getParameterValue(count);
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "Parameter index");
    }
}

TEST_F(BaseAudioProcessorTest, AnEmptyEntryReadsZeroAndIgnoresWrites)
{
    // Index 1 is within range, so nothing throws here: reads give 0 and writes are dropped without
    // an event.
    EXPECT_FALSE(m_processor.hasParameter(1));
    EXPECT_EQ(m_processor.getParameterValue(1), 0.0f);
    m_processor.setParameterValue(1, 5.0f, nullptr, true);
    m_processor.resetParameterValue(1);
    EXPECT_TRUE(m_listener.m_events.empty());
    const auto description = m_processor.getParameterDescription(1);
    EXPECT_FALSE(description.present);
    // The description of an empty entry still carries its defaults, two decimals and automatable,
    // so only present tells it from a real one.
    EXPECT_EQ(description.decimalPlaces, 2);
    EXPECT_TRUE(description.automatable);
    EXPECT_EQ(m_processor.formatParameterValue(1, 1.0f), "");
    EXPECT_EQ(m_processor.formatParameterValue(0, 1.0f), "1.00 dB");
}

TEST_F(BaseAudioProcessorTest, GesturesBracketTheChange)
{
    m_processor.setParameterValueAndNotifyAsGesture(0, 3.0f);
    // A reset is told as a gesture as well, with its own start and end around the return to 1.
    m_processor.resetParameterValue(0);
    EXPECT_EQ(m_processor.getParameterValue(0), 1.0f);
    EXPECT_EQ(m_listener.m_events,
              (Events{"start 0", "changed 0 3.000000", "end 0", "start 0", "changed 0 1.000000", "end 0"}));
    m_listener.m_events.clear();
    EXPECT_THROW(m_processor.setParameterValueAndNotifyAsGesture(7, 1.0f), std::out_of_range);
    // The start is told before the index is checked, so the exception leaves it as the only event.
    EXPECT_EQ(m_listener.m_events, (Events{"start 7"}));
}

TEST_F(BaseAudioProcessorTest, ListenerAddedTwiceIsToldTwiceAndRemovedAtOnce)
{
    // SetUp has already added this listener, so it is now registered twice and one change gives
    // two events. The single removal below takes off both entries.
    m_processor.addListener(&m_listener);
    m_processor.setParameterValue(0, 2.0f, nullptr, true);
    EXPECT_EQ(m_listener.m_events.size(), 2u);
    m_processor.removeListener(&m_listener);
    m_processor.setParameterValue(0, 3.0f, nullptr, true);
    EXPECT_EQ(m_listener.m_events.size(), 2u);
    m_processor.addListener(&m_listener);
}

TEST_F(BaseAudioProcessorTest, ListenerRemovingItselfWhileToldLeavesTheOthersToldOnce)
{
    m_processor.removeListener(&m_listener);
    struct SelfRemoving : RecordingListener
    {
        BaseAudioProcessor* owner = nullptr;
        void parameterChanged(int index, float value, void* sender) override
        {
            RecordingListener::parameterChanged(index, value, sender);
            // The list changes while it is being walked. Were the walk to go by index over the
            // live list, the second listener would move into the first one's place and be skipped.
            owner->removeListener(this);
        }
    } first;
    first.owner = &m_processor;
    RecordingListener second, third;
    // The one that removes itself is added first, so that its removal shifts the two behind it.
    m_processor.addListener(&first);
    m_processor.addListener(&second);
    m_processor.addListener(&third);

    m_processor.setParameterValue(0, 2.0f, nullptr, true);
    m_processor.setParameterValue(0, 3.0f, nullptr, true);
    EXPECT_EQ(first.m_events, (Events{"changed 0 2.000000"}));
    EXPECT_EQ(second.m_events, (Events{"changed 0 2.000000", "changed 0 3.000000"}));
    EXPECT_EQ(third.m_events, (Events{"changed 0 2.000000", "changed 0 3.000000"}));
    // These listeners are locals and die before the fixture's processor, so they must be taken off
    // here.
    m_processor.removeListener(&second);
    m_processor.removeListener(&third);
    m_processor.addListener(&m_listener);
}

TEST_F(BaseAudioProcessorTest, BaseProcessPassesThroughBothForms)
{
    Signal32 block(2, 8, 0.25f);
    const auto output = m_processor.process(block, false);
    EXPECT_TRUE(output.sharesStorageWith(block));

    std::vector<Signal32> outputs;
    // outputs starts empty and must come back with one block for each input.
    m_processor.process({block, block}, outputs, true);
    EXPECT_EQ(outputs.size(), 2u);
}

TEST_F(BaseAudioProcessorTest, PausedAndBlockSizeAreStored)
{
    m_processor.setPaused(true);
    EXPECT_TRUE(m_processor.getPaused());
    m_processor.setEstimatedBlockSize(512);
    EXPECT_EQ(m_processor.getEstimatedBlockSize(), 512);
}

/** Overrides only the many-input form. */
class ManyInputProcessor : public BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    // Overriding one form of process() hides the other by name. The using declaration brings the
    // single-block form back; without it the call in the test below would not compile.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override
    {
        // Doubling tells this override from the base class, which would pass the block through
        // unchanged. front() needs at least one input.
        outputs = {inputs.front() * 2.0f};
    }
};

TEST(BaseAudioProcessorProcessTest, SingleBlockGoesThroughTheManyInputOverride)
{
    ManyInputProcessor processor;
    // Only the many-input form is overridden, so the base's single-block form has to wrap the
    // block, call the override and return its output: 1 becomes 2.
    const auto output = processor.process(Signal32(1, 4, 1.0f), false);
    ASSERT_EQ(output.getNumSamples(), 4);
    EXPECT_EQ(output.getReadPointer(0)[3], 2.0f);
}
} // namespace
