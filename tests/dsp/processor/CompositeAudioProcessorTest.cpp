/*
 * Tests a chain of processors: blocks run through the children in order, while parameters,
 * formats, bypass, solo, properties and saved states are spread over them or gathered from them.
 * ProbeProcessor logs its calls, so a test can tell which children ran and with which bypass flag.
 * State tests take two ways: buildChain gives a nested chain to save and load again, and
 * writeChainState writes the same layout by hand, so that single parts can be damaged. A chain
 * needs its factory before it loads entries, since loading creates the children by type. A failed
 * load must leave the old children in place.
 */
#include "dsp/processor/CompositeAudioProcessor.h"
#include "core/streams/MemoryStream.h"
#include "core/ubf/UbfWriter.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/dsp/processor/TestProcessors.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace compositeAudioProcessorTest
{
namespace
{
using namespace velmor::audio;
using zelvane::test::CurveProcessor;
using zelvane::test::DelayProcessor;
using zelvane::test::GainProcessor;
using zelvane::test::loadStateBytes;
using zelvane::test::saveStateBytes;
using Bytes = std::vector<uint8_t>;

/** Records the bypass flag of every call; may refuse formats, return nothing or change length. */
class ProbeProcessor : public BaseAudioProcessor
{
public:
    // Stores the formats before it answers, so even a refusing probe holds the new ones.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        ++m_formatCalls;
        BaseAudioProcessor::setFormat(input, output);
        return m_acceptFormat;
    }
    // Counts only; the base's reset is not called.
    void reset() override { ++m_resets; }
    // Fixed numbers make sums over several probes easy to check. The kind is needsAnalysis so that
    // it differs from the streaming kind the chain has to report.
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.processingDelay = 10;
        info.latency = 1;
        info.lengthRatio = m_ratio;
        info.processingKind = ProcessingInfo::needsAnalysis;
        return info;
    }
    Signal32 process(const Signal32& input, bool bypass) override
    {
        // One entry per call, so an empty list means that the probe was never called, which a
        // single stored flag couldn't show.
        m_bypasses.push_back(bypass);
        // Signal32() has no samples and plays a child without output for this block. Otherwise the
        // input itself goes back, so its storage stays shared.
        return m_returnNothing ? Signal32() : input;
    }
    // The count shows whether the chain passes on a value that hasn't changed; the base call keeps
    // getPaused right.
    void setPaused(bool paused) override
    {
        ++m_pauseCalls;
        BaseAudioProcessor::setPaused(paused);
    }
    std::string getName() const override { return "Probe"; }

    bool m_acceptFormat = true;
    bool m_returnNothing = false;
    // Only reported by getProcessingInfo; process doesn't stretch or shorten the block to match.
    double m_ratio = 1.0;
    int m_formatCalls = 0;
    int m_resets = 0;
    int m_pauseCalls = 0;
    std::vector<bool> m_bypasses;
};

AudioFormat stereo(double rate = 48000.0)
{
    return zelvane::test::defaultFormat(2, rate);
}

// Makes each sample recognisable by its value, start + n + 1000c: sample 3 of channel 1 with start
// 7 is 1010.
Signal32 ramp(int channels, int samples, float start)
{
    Signal32 signal(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < samples; ++n)
            signal.getWritePointer(c)[n] = start + static_cast<float>(n) + 1000.0f * static_cast<float>(c);
    return signal;
}

class CompositeAudioProcessorTest : public ::testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so no test sees another's registry.
    // Chains get it as a plain pointer; as a member it outlives the chains that are local to a
    // test body.
    std::shared_ptr<ProcessorRegistry> m_registry = zelvane::test::makeTestRegistry();
};

TEST_F(CompositeAudioProcessorTest, IdentityOfTheChain)
{
    CompositeAudioProcessor chain;
    EXPECT_EQ(chain.getName(), "Processor Chain");
    // A saved entry names its child's type by these 16 bytes, so changing them would make stored
    // states with a nested chain unreadable.
    EXPECT_EQ(chain.getUniqueIdentifier().toBytes(),
              (velmor::UUID::Bytes{0x1D, 0x0E, 0x64, 0x15, 0x4B, 0x80, 0xB1, 0x40, 0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D,
                                   0xEA, 0xC9}));
    EXPECT_EQ(composite::processorSoloIndexEntryUuid.toBytes(),
              (velmor::UUID::Bytes{0xAF, 0xD3, 0x2A, 0xFE, 0x51, 0x93, 0x59, 0x4E, 0x8C, 0xC3, 0xD7, 0x70, 0x83, 0x70,
                                   0xD3, 0xE3}));
    EXPECT_EQ(chain.getEstimatedBlockSize(), 2048);
    // -1 stands for no soloed child.
    EXPECT_EQ(chain.getSoloIndex(), -1);
}

TEST_F(CompositeAudioProcessorTest, EmptyChainPassesThrough)
{
    CompositeAudioProcessor chain;
    const Signal32 block = ramp(2, 16, 0.0f);
    // Shared storage shows that an empty chain hands back the block itself and makes no copy.
    EXPECT_TRUE(chain.process(block, false).sharesStorageWith(block));
    EXPECT_TRUE(chain.process(block, true).sharesStorageWith(block));
    const auto info = chain.getProcessingInfo();
    EXPECT_EQ(info.processingDelay, 0);
    EXPECT_EQ(info.latency, 0);
    // An empty product of ratios is 1, just as the empty sums of delay and latency are 0.
    EXPECT_EQ(info.lengthRatio, 1.0);
    EXPECT_EQ(chain.getNumOfParameters(), 0);
}

TEST_F(CompositeAudioProcessorTest, ParameterIndicesRunThroughTheChildren)
{
    CompositeAudioProcessor chain;
    auto gain = std::make_shared<GainProcessor>();
    auto delay = std::make_shared<DelayProcessor>();
    chain.addProcessor(-1, gain);
    chain.addProcessor(-1, delay);
    // The gain owns indices 0 to 3, its empty entry 1 included, and the delay's only parameter
    // follows as 4. The delay itself sees that one as 4 - 4 = 0, and 5 is the first index without
    // an owner.
    ASSERT_EQ(chain.getNumOfParameters(), 5);

    EXPECT_EQ(chain.getParameterValue(4), 64.0f);
    chain.setParameterValue(4, 100.0f, nullptr, false);
    EXPECT_EQ(delay->m_delay.getValue(), 100);
    chain.resetParameterValue(4);
    EXPECT_EQ(delay->m_delay.getValue(), 64);
    EXPECT_TRUE(chain.hasParameter(0));
    EXPECT_FALSE(chain.hasParameter(1)) << "the gain's empty entry";
    EXPECT_TRUE(chain.hasParameter(4));
    EXPECT_FALSE(chain.hasParameter(5));
    // No child owns 5, so the call has to do nothing; there is no result to check.
    chain.resetParameterValue(5);
    EXPECT_EQ(chain.getParameterDescription(4).name, "Delay-Delay");
    EXPECT_EQ(chain.getParameterDescription(0).name, "Gain-Gain");
    EXPECT_EQ(chain.formatParameterValue(0, -6.0f), "-6.0 dB");
    float minimum = 0.0f;
    float maximum = 0.0f;
    chain.getParameterRange(4, minimum, maximum);
    EXPECT_EQ(maximum, 4800.0f);

    // An index no child owns.
    minimum = 7.0f;
    maximum = 8.0f;
    // The starting values 7 and 8 show that the call leaves its output arguments untouched.
    chain.getParameterRange(5, minimum, maximum);
    EXPECT_EQ(minimum, 7.0f);
    EXPECT_EQ(maximum, 8.0f);
    EXPECT_EQ(chain.getParameterValue(5), 0.0f);
    EXPECT_EQ(chain.getParameterValue(-1), 0.0f);
    EXPECT_FALSE(chain.getParameterDescription(5).present);
    EXPECT_EQ(chain.formatParameterValue(5, 1.0f), "");
    chain.setParameterValue(5, 1.0f, nullptr, true);

    // Notifications reach the child's listeners, not the chain's.
    zelvane::test::RecordingListener chainListener;
    zelvane::test::RecordingListener childListener;
    chain.addListener(&chainListener);
    delay->addListener(&childListener);
    chain.setParameterValue(4, 200.0f, nullptr, true);
    EXPECT_EQ(childListener.m_events.size(), 1u);
    EXPECT_TRUE(chainListener.m_events.empty());
    // Both listeners are locals declared after the chain and the delay, so they are destroyed
    // first. Removing them leaves no pointer to a dead object behind.
    delay->removeListener(&childListener);
    chain.removeListener(&chainListener);
}

TEST_F(CompositeAudioProcessorTest, ProcessesBlockByBlockInOrder)
{
    CompositeAudioProcessor chain;
    auto gain = std::make_shared<GainProcessor>();
    auto delay = std::make_shared<DelayProcessor>();
    chain.addProcessor(-1, gain);
    chain.addProcessor(-1, delay);
    gain->setParameterValue(0, -6.0f, nullptr, false);
    delay->setParameterValue(0, 10.0f, nullptr, false);
    ASSERT_TRUE(chain.setFormat(stereo(), stereo()));
    EXPECT_EQ(chain.getProcessingInfo().processingDelay, 10);

    // -6 dB as a linear factor, about 0.501.
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    std::vector<float> in;
    std::vector<float> out;
    // Blocks of 7 are shorter than the delay of 10, so samples have to be carried from one block
    // to the next: output 10, the fourth sample of the second block, is g times input 0.
    for (int b = 0; b < 5; ++b)
    {
        // Starting at b * 7 makes the five blocks one unbroken ramp.
        const Signal32 block = ramp(2, 7, static_cast<float>(b * 7));
        const Signal32 result = chain.process(block, false);
        ASSERT_EQ(result.getNumSamples(), 7);
        for (int n = 0; n < 7; ++n)
        {
            // Channel 1 starts at 1000, so a sample that comes out too early can't be mistaken for
            // the expected zeros.
            in.push_back(block.getReadPointer(1)[n]);
            out.push_back(result.getReadPointer(1)[n]);
        }
    }
    for (size_t n = 0; n < out.size(); ++n)
        EXPECT_FLOAT_EQ(out[n], n < 10 ? 0.0f : g * in[n - 10]) << n;
}

TEST_F(CompositeAudioProcessorTest, BypassedChildrenKeepFollowingTheStream)
{
    CompositeAudioProcessor chain;
    auto delay = std::make_shared<DelayProcessor>();
    delay->setParameterValue(0, 4.0f, nullptr, false);
    chain.addProcessor(-1, delay);
    ASSERT_TRUE(chain.setFormat(stereo(), stereo()));

    chain.setBypass(0, true);
    const Signal32 first = ramp(2, 8, 1.0f);
    const Signal32 passed = chain.process(first, false);
    // The child gives back the block itself, but it has been called with the bypass flag and has
    // kept the samples.
    EXPECT_TRUE(passed.sharesStorageWith(first));

    chain.setBypass(0, false);
    // With a delay of 4, the first four outputs are the last four samples of the bypassed block, 5
    // to 8. They would be missing if the chain left a bypassed child out instead of calling it.
    const Signal32 second = chain.process(ramp(2, 8, 9.0f), false);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(second.getReadPointer(0)[n], first.getReadPointer(0)[4 + n]) << "history from the bypassed block";

    // The chain's own bypass calls no child at all.
    auto probe = std::make_shared<ProbeProcessor>();
    chain.addProcessor(-1, probe);
    // This flag belongs to the whole chain and skips the children, unlike setBypass, which still
    // calls the child and tells it to bypass.
    chain.process(ramp(2, 8, 0.0f), true);
    EXPECT_TRUE(probe->m_bypasses.empty());
}

TEST_F(CompositeAudioProcessorTest, SoloBypassesTheOthers)
{
    CompositeAudioProcessor chain;
    std::vector<std::shared_ptr<ProbeProcessor>> probes;
    for (int i = 0; i < 3; ++i)
    {
        probes.push_back(std::make_shared<ProbeProcessor>());
        chain.addProcessor(-1, probes.back());
    }
    // Solo doesn't lift a child's own bypass: in the first block child 1 is soloed and bypassed,
    // so all three get true. Once its flag is cleared, it alone runs.
    chain.setBypass(1, true);
    chain.setSoloIndex(1);
    chain.process(ramp(1, 4, 0.0f), false);
    chain.setBypass(1, false);
    chain.process(ramp(1, 4, 0.0f), false);
    EXPECT_EQ(probes[0]->m_bypasses, (std::vector<bool>{true, true}));
    EXPECT_EQ(probes[1]->m_bypasses, (std::vector<bool>{true, false}));
    EXPECT_EQ(probes[2]->m_bypasses, (std::vector<bool>{true, true}));
}

TEST_F(CompositeAudioProcessorTest, SoloIndexFollowsInsertionAndRemoval)
{
    struct Case
    {
        const char* name;
        bool insert;
        int position;
        int soloAfter;
    };
    // The solo index stays with its child, at first number 2 of four. Inserting at 2 or before
    // moves it to 3, removing before it moves it to 1, and changes behind it leave it at 2.
    // Removing the soloed child ends solo with -1; position 9 is past the end, so nothing is
    // removed.
    const Case cases[] = {
        {"insert at 0", true, 0, 3},    {"insert at 2", true, 2, 3},   {"insert at 3", true, 3, 2},
        {"append", true, 4, 2},         {"append at -1", true, -1, 2}, {"remove the soloed", false, 2, -1},
        {"remove before", false, 0, 1}, {"remove after", false, 3, 2}, {"remove nothing", false, 9, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompositeAudioProcessor chain;
        for (int i = 0; i < 4; ++i)
            chain.addProcessor(-1, std::make_shared<ProbeProcessor>());
        chain.setSoloIndex(2);
        if (c.insert)
            chain.addProcessor(c.position, std::make_shared<ProbeProcessor>());
        else
            chain.removeProcessor(c.position);
        EXPECT_EQ(chain.getSoloIndex(), c.soloAfter);
    }
}

TEST_F(CompositeAudioProcessorTest, InsertionKeepsBypassFlagsWithTheirChildren)
{
    CompositeAudioProcessor chain;
    auto a = std::make_shared<ProbeProcessor>();
    auto b = std::make_shared<ProbeProcessor>();
    chain.addProcessor(-1, a);
    chain.setBypass(0, true);
    // Pushes the first child from index 0 to 1. Its flag must move along, or the new child would
    // start out bypassed in its place.
    chain.addProcessor(0, b);
    EXPECT_EQ(chain.getProcessors(), (std::vector<std::shared_ptr<BaseAudioProcessor>>{b, a}));
    EXPECT_FALSE(chain.getBypass(0));
    EXPECT_TRUE(chain.getBypass(1));
    chain.removeProcessor(0);
    EXPECT_TRUE(chain.getBypass(0));
    // An index past the end reads as not bypassed instead of failing.
    EXPECT_FALSE(chain.getBypass(5));
}

TEST_F(CompositeAudioProcessorTest, AChildReturningNothingEndsTheBlock)
{
    CompositeAudioProcessor chain;
    auto first = std::make_shared<ProbeProcessor>();
    auto second = std::make_shared<ProbeProcessor>();
    first->m_returnNothing = true;
    chain.addProcessor(-1, first);
    chain.addProcessor(-1, second);
    // The chain stops at the first signal without samples, so the second probe must not be called
    // with an empty block.
    EXPECT_EQ(chain.process(ramp(1, 4, 0.0f), false).getNumSamples(), 0);
    EXPECT_EQ(first->m_bypasses.size(), 1u);
    EXPECT_TRUE(second->m_bypasses.empty());
}

TEST_F(CompositeAudioProcessorTest, FormatsReachEveryChildAndResetThem)
{
    CompositeAudioProcessor chain;
    auto a = std::make_shared<ProbeProcessor>();
    auto b = std::make_shared<ProbeProcessor>();
    auto c = std::make_shared<ProbeProcessor>();
    chain.addProcessor(-1, a);
    chain.addProcessor(-1, b);
    chain.addProcessor(-1, c);
    zelvane::test::RecordingListener listener;
    // Added after the children, so that the one event expected below comes from setFormat and not
    // from building the chain.
    chain.addListener(&listener);

    EXPECT_TRUE(chain.setFormat(stereo(), stereo()));
    EXPECT_EQ(listener.m_events.size(), 1u);
    EXPECT_EQ(c->getInputFormat(), stereo());
    EXPECT_EQ(a->m_resets, 1);

    // The middle child stores the format and refuses it, which ends the walk: the first has the
    // new rate, and the last, not asked any more, stays at 48000. The first child's reset count
    // stays at 1, since children are reset only after a format that all of them accept.
    b->m_acceptFormat = false;
    EXPECT_FALSE(chain.setFormat(stereo(44100.0), stereo(44100.0)));
    EXPECT_EQ(chain.getInputFormat().getSampleRate(), 44100.0) << "the chain's own formats are the new ones";
    EXPECT_EQ(c->getInputFormat().getSampleRate(), 48000.0) << "later children keep theirs";
    EXPECT_EQ(a->m_resets, 1) << "nothing is reset";
    chain.removeListener(&listener);
}

TEST_F(CompositeAudioProcessorTest, ProcessingInfoAddsDelaysAndMultipliesActiveRatios)
{
    CompositeAudioProcessor chain;
    auto a = std::make_shared<ProbeProcessor>();
    auto b = std::make_shared<ProbeProcessor>();
    auto c = std::make_shared<ProbeProcessor>();
    a->m_ratio = 2.0;
    b->m_ratio = 3.0;
    c->m_ratio = 5.0;
    chain.addProcessor(-1, a);
    chain.addProcessor(-1, b);
    chain.addProcessor(-1, c);
    // A bypassed child leaves the length alone, so its ratio of 2 drops out and 3 * 5 = 15
    // remains. Its delay and latency still count: 3 * 10 = 30 and 3 * 1 = 3.
    chain.setBypass(0, true);

    auto info = chain.getProcessingInfo();
    // The chain answers for itself here, although each of its children reports needsAnalysis.
    EXPECT_EQ(info.processingKind, ProcessingInfo::streaming);
    EXPECT_EQ(info.processingDelay, 30);
    EXPECT_EQ(info.latency, 3);
    EXPECT_EQ(info.lengthRatio, 15.0);
    // Soloing the last child bypasses the other two, so just its own ratio is left.
    chain.setSoloIndex(2);
    EXPECT_EQ(chain.getProcessingInfo().lengthRatio, 5.0);
}

TEST_F(CompositeAudioProcessorTest, BlockSizeAndPauseReachTheChildren)
{
    CompositeAudioProcessor chain;
    auto probe = std::make_shared<ProbeProcessor>();
    chain.addProcessor(-1, probe);
    chain.setEstimatedBlockSize(512);
    EXPECT_EQ(probe->getEstimatedBlockSize(), 512);
    EXPECT_EQ(chain.getEstimatedBlockSize(), 512);

    // A new chain isn't paused, so this call changes nothing.
    chain.setPaused(false);
    EXPECT_EQ(probe->m_pauseCalls, 0) << "an unchanged value is not passed on";
    chain.setPaused(true);
    EXPECT_TRUE(probe->getPaused());
}

TEST_F(CompositeAudioProcessorTest, PropertiesReachEveryChildAndDescendant)
{
    CompositeAudioProcessor outer;
    // Set while there are no children yet: addProcessor has to hand on what the chain already
    // holds, here through the inner chain down to its child.
    outer.setProperty(7, std::string("before"), true);
    auto inner = std::make_shared<CompositeAudioProcessor>();
    auto child = std::make_shared<ProbeProcessor>();
    inner->addProcessor(-1, child);
    outer.addProcessor(-1, inner);
    EXPECT_EQ(child->getProperty<std::string>(7, ""), "before");

    outer.setProperty(8, 42, true);
    EXPECT_EQ(child->getProperty<int>(8, 0), 42);
    outer.setProperty(9, 1, false);
    EXPECT_FALSE(child->hasProperty(9)) << "only properties set with notification travel";
}

/** A chain with a bypassed gain, a delay, a curve and a nested chain holding a gain. */
std::shared_ptr<CompositeAudioProcessor> buildChain(BaseProcessorFactory* factory)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    // A plain pointer, so the caller has to keep the factory alive as long as the chain may load.
    chain->setProcessorFactory(factory);
    auto gain = std::make_shared<GainProcessor>();
    gain->setParameterValue(0, -12.5f, nullptr, false);
    gain->setParameterValue(3, 2.0f, nullptr, false);
    auto delay = std::make_shared<DelayProcessor>();
    delay->setParameterValue(0, 33.0f, nullptr, false);
    auto curve = std::make_shared<CurveProcessor>();
    curve->m_curve = {5, 4, 3, 2, 1};
    // Gets no factory, as this chain is only saved and saving creates no children.
    auto inner = std::make_shared<CompositeAudioProcessor>();
    auto innerGain = std::make_shared<GainProcessor>();
    innerGain->setParameterValue(2, 1.0f, nullptr, false);
    inner->addProcessor(-1, innerGain);
    // Inner and outer chain solo different indices, 0 and 1, so a mix-up between the two levels
    // would show.
    inner->setSoloIndex(0);

    chain->addProcessor(-1, gain);
    chain->addProcessor(-1, delay);
    chain->addProcessor(-1, curve);
    chain->addProcessor(-1, inner);
    chain->setBypass(0, true);
    chain->setSoloIndex(1);
    return chain;
}

TEST_F(CompositeAudioProcessorTest, SaveAndRestoreIsByteExactAndRebuildsNestedChains)
{
    const auto source = buildChain(m_registry.get());
    const Bytes state = saveStateBytes(*source);
    ASSERT_EQ(std::string(state.begin(), state.begin() + 4), "UBRF");

    CompositeAudioProcessor target;
    target.setProcessorFactory(m_registry.get());
    // Format and block size are set before loading, because the children that the load creates
    // have to take them over from the chain.
    ASSERT_TRUE(target.setFormat(stereo(), stereo()));
    target.setEstimatedBlockSize(300);
    ASSERT_TRUE(loadStateBytes(target, state)) << target.getLoadError();
    EXPECT_EQ(target.getLoadError(), "");
    // Saving again must give the same bytes, which checks order, flags, solo index and nested
    // states in one go. The checks below look at the loaded objects themselves, since a value lost
    // in the same way on both sides would not show in the bytes.
    EXPECT_EQ(saveStateBytes(target), state);

    const auto children = target.getProcessors();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0]->getUniqueIdentifier(), GainProcessor::m_uuid);
    EXPECT_TRUE(target.getBypass(0));
    EXPECT_FALSE(target.getBypass(1));
    EXPECT_EQ(target.getSoloIndex(), 1);
    EXPECT_EQ(children[0]->getParameterValue(0), -12.5f);
    EXPECT_EQ(children[1]->getParameterValue(0), 33.0f);
    EXPECT_EQ(std::dynamic_pointer_cast<CurveProcessor>(children[2])->m_curve, (std::vector<char>{5, 4, 3, 2, 1}));
    EXPECT_EQ(children[1]->getInputFormat(), stereo()) << "children get the chain's formats";
    EXPECT_EQ(children[1]->getEstimatedBlockSize(), 300);

    auto inner = std::dynamic_pointer_cast<CompositeAudioProcessor>(children[3]);
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->getProcessors().size(), 1u) << "the nested chain is restored, not left empty";
    EXPECT_EQ(inner->getProcessors()[0]->getParameterValue(2), 1.0f);
    EXPECT_EQ(inner->getSoloIndex(), 0);
}

TEST_F(CompositeAudioProcessorTest, LoadingReplacesTheChildren)
{
    // Has no factory, as it is only saved; the loading chain is the one that has to create
    // processors.
    CompositeAudioProcessor four;
    for (int i = 0; i < 4; ++i)
        four.addProcessor(-1, std::make_shared<GainProcessor>());
    // Holds more children than the state and of another type, so any left over would show in the
    // count.
    CompositeAudioProcessor six;
    six.setProcessorFactory(m_registry.get());
    for (int i = 0; i < 6; ++i)
        six.addProcessor(-1, std::make_shared<DelayProcessor>());
    ASSERT_TRUE(loadStateBytes(six, saveStateBytes(four)));
    EXPECT_EQ(six.getProcessors().size(), 4u);

    CompositeAudioProcessor empty;
    // A saved empty chain is a valid state, and loading it removes the children rather than
    // keeping them.
    ASSERT_TRUE(loadStateBytes(six, saveStateBytes(empty)));
    EXPECT_TRUE(six.getProcessors().empty());
}

TEST_F(CompositeAudioProcessorTest, AStateWithoutSoloKeepsTheSoloIndex)
{
    CompositeAudioProcessor source;
    source.addProcessor(-1, std::make_shared<GainProcessor>());
    Bytes state = saveStateBytes(source);
    // The solo object is a 24-byte header, 16 bytes of UUID and 8 of length, followed by the
    // 4-byte index. Cutting exactly these 28 bytes ends the state on an object boundary, so it
    // counts as one without solo and not as damaged.
    state.resize(state.size() - (24 + 4)); // the solo object is last

    CompositeAudioProcessor target;
    target.setProcessorFactory(m_registry.get());
    for (int i = 0; i < 3; ++i)
        target.addProcessor(-1, std::make_shared<GainProcessor>());
    target.setSoloIndex(2);
    ASSERT_TRUE(loadStateBytes(target, state));
    EXPECT_EQ(target.getSoloIndex(), 2);
}

TEST_F(CompositeAudioProcessorTest, FailedLoadsKeepTheChainAndSayWhy)
{
    auto original = buildChain(m_registry.get());
    const Bytes good = saveStateBytes(*original);

    // Knows the gain but not the delay, so loading gets past the first entry and fails at the
    // second. The gain must not end up in the target all the same.
    ProcessorRegistry withoutDelay;
    withoutDelay.addProcessor<GainProcessor>();
    withoutDelay.addProcessor<CompositeAudioProcessor>();

    struct Case
    {
        const char* name;
        BaseProcessorFactory* factory;
        Bytes state;
        std::string messagePart;
    };
    Bytes notUbf = good;
    notUbf[0] = 'X';
    // Each case breaks one thing, and the message part proves that the load failed for that
    // reason. The cut state keeps its first 200 bytes, so its magic is still right and the damage
    // lies further on.
    const Case cases[] = {
        {"no factory", nullptr, good, "no processor factory"},
        {"not UBF", m_registry.get(), notUbf, "not a UBF stream"},
        {"unknown type", &withoutDelay, good, "unknown processor type " + DelayProcessor::m_uuid.toString()},
        {"cut short", m_registry.get(), Bytes(good.begin(), good.begin() + 200), "damaged"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompositeAudioProcessor target;
        target.setProcessorFactory(c.factory);
        // Finding this very object afterwards shows that the old children were kept, not removed
        // and built again.
        auto kept = std::make_shared<ProbeProcessor>();
        target.addProcessor(-1, kept);
        target.setSoloIndex(0);
        EXPECT_FALSE(loadStateBytes(target, c.state));
        EXPECT_NE(target.getLoadError().find(c.messagePart), std::string::npos) << target.getLoadError();
        ASSERT_EQ(target.getProcessors().size(), 1u);
        EXPECT_EQ(target.getProcessors()[0], kept);
        EXPECT_EQ(target.getSoloIndex(), 0);
    }
}

/** Writes a chain state by hand: each entry's type, bypass value and state bytes. */
struct HandEntry
{
    velmor::UUID type;
    // Stored as four bytes right after the type; 0 is off and 1 is on.
    int32_t bypass;
    Bytes state;
    // When false, the entry has no description at all, so a loader can't know its type.
    bool withDescription = true;
    // When not empty, written in place of the usual 20 bytes, for example 10 bytes to cut the
    // description short.
    Bytes descriptionOverride = {};
    // Name and bytes of each custom data element; when empty, no custom data list is written.
    std::vector<std::pair<std::string, Bytes>> customData = {};
};

// Writes a list of entries, each with a description, a state and perhaps custom data, and then the
// solo object. A null solo leaves that object out; otherwise its bytes go in as they are, so a
// wrong length can be tried. Passing -1 as listCount keeps the count that the writer stored.
Bytes writeChainState(const std::vector<HandEntry>& entries, int listCount, const Bytes* solo)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    {
        // Lives in its own scope, so the writer is gone before the stream's length is taken and
        // its bytes are read back.
        velmor::files::UbfWriter writer(stream);
        writer.enterObjectList(composite::processorListUuid);
        for (const auto& entry : entries)
        {
            // Enter and exit calls pair up like brackets; a missing exit would put the next entry
            // inside this one.
            writer.enterObjectList(composite::processorEntryUuid);
            if (entry.withDescription)
            {
                auto description = writer.enterSingleObject(composite::processorDescriptionUuid);
                if (!entry.descriptionOverride.empty())
                    description->write(entry.descriptionOverride.data(),
                                       static_cast<int>(entry.descriptionOverride.size()));
                else
                {
                    const auto bytes = entry.type.toBytes();
                    // 16 bytes of type and 4 of bypass value make the 20 bytes of a description.
                    description->write(bytes.data(), 16);
                    description->write(&entry.bypass, 4);
                }
                writer.exitSingleObject();
            }
            // Written even when there are no state bytes; the object is then present but empty.
            auto state = writer.enterSingleObject(composite::processorStateUuid);
            if (!entry.state.empty())
                state->write(entry.state.data(), static_cast<int>(entry.state.size()));
            writer.exitSingleObject();
            if (!entry.customData.empty())
            {
                writer.enterObjectList(composite::processorCustomDataListUuid);
                for (const auto& [name, data] : entry.customData)
                {
                    auto element = writer.enterSingleObject(composite::processorCustomDataEntryUuid);
                    // Both lengths go in as 32-bit values ahead of their bytes, so no terminator
                    // is needed: the name Curve with two data bytes takes 4 + 5 + 4 + 2 = 15
                    // bytes.
                    const int32_t nameLength = static_cast<int32_t>(name.size());
                    const int32_t dataLength = static_cast<int32_t>(data.size());
                    element->write(&nameLength, 4);
                    element->write(name.data(), nameLength);
                    element->write(&dataLength, 4);
                    element->write(data.data(), dataLength);
                    writer.exitSingleObject();
                }
                writer.exitObjectList();
            }
            writer.exitObjectList();
        }
        writer.exitObjectList();
        if (solo != nullptr)
        {
            auto object = writer.enterSingleObject(composite::processorSoloIndexEntryUuid);
            object->write(solo->data(), static_cast<int>(solo->size()));
            writer.exitSingleObject();
        }
    }
    Bytes bytes(static_cast<size_t>(stream->getLength()));
    // The read has to begin at the start of the stream, wherever writing left the position.
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));
    if (listCount >= 0)
    {
        // The list count sits after the magic, the list header and the element type.
        const int32_t count = listCount;
        // The count lies at offset 44. The entries stay as they are, so count and content
        // disagree, for example 2 in front of a single entry.
        std::memcpy(bytes.data() + 4 + 24 + 16, &count, 4);
    }
    return bytes;
}

TEST_F(CompositeAudioProcessorTest, CustomDataEntriesOfAnEntryReachTheChild)
{
    GainProcessor gain;
    const Bytes gainState = saveStateBytes(gain);
    CurveProcessor curve;
    const Bytes curveState = saveStateBytes(curve);
    // Four 0xFF bytes are -1 as a 32-bit integer, so nothing is soloed.
    const Bytes solo{0xFF, 0xFF, 0xFF, 0xFF};
    // The state bytes come from a new CurveProcessor, and the Curve element with 7, 7 has to win
    // over them. The element named Other must not make the load fail.
    const Bytes state =
        writeChainState({{CurveProcessor::m_uuid, 0, curveState, true, {}, {{"Curve", {7, 7}}, {"Other", {1}}}},
                         {GainProcessor::m_uuid, 1, gainState}},
                        -1, &solo);

    CompositeAudioProcessor target;
    target.setProcessorFactory(m_registry.get());
    ASSERT_TRUE(loadStateBytes(target, state)) << target.getLoadError();
    // at throws when there are no children, so an empty chain fails the test instead of being read
    // past its end.
    auto loaded = std::dynamic_pointer_cast<CurveProcessor>(target.getProcessors().at(0));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->m_curve, (std::vector<char>{7, 7}));
    EXPECT_TRUE(target.getBypass(1));
}

TEST_F(CompositeAudioProcessorTest, MalformedChainStatesFailCleanly)
{
    GainProcessor gain;
    const Bytes gainState = saveStateBytes(gain);
    const Bytes solo{0, 0, 0, 0};
    // Two bytes where the index takes four.
    const Bytes shortSolo{1, 0};
    const Bytes damagedChildState{0xFF, 0xFF, 0xFF, 0x7F};

    struct Case
    {
        const char* name;
        Bytes state;
        bool loads;
    };
    // States that must load are mixed in to show that the hand-written layout itself is right;
    // without them, a failure could come from any slip in it. The magic alone counts as an empty
    // chain. A custom data name the child doesn't know is no error, but a description of 10 bytes
    // instead of 20 is.
    const Case cases[] = {
        {"magic only", {'U', 'B', 'R', 'F'}, true},
        {"one good entry", writeChainState({{GainProcessor::m_uuid, 0, gainState}}, -1, &solo), true},
        {"count beyond the entries", writeChainState({{GainProcessor::m_uuid, 0, gainState}}, 2, &solo), false},
        {"huge count", writeChainState({{GainProcessor::m_uuid, 0, gainState}}, 0x7FFFFFFF, &solo), false},
        {"negative count", writeChainState({{GainProcessor::m_uuid, 0, gainState}}, -5, &solo), true},
        {"entry without description", writeChainState({{GainProcessor::m_uuid, 0, gainState, false}}, -1, &solo),
         false},
        {"cut description", writeChainState({{GainProcessor::m_uuid, 0, gainState, true, Bytes(10, 1)}}, -1, &solo),
         false},
        {"damaged child state", writeChainState({{GainProcessor::m_uuid, 0, damagedChildState}}, -1, &solo), false},
        {"custom data of an unknown name",
         writeChainState({{CurveProcessor::m_uuid, 0, {}, true, {}, {{std::string(3, 'x'), Bytes{}}}}}, -1, &solo),
         true},
        {"short solo", writeChainState({{GainProcessor::m_uuid, 0, gainState}}, -1, &shortSolo), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompositeAudioProcessor target;
        target.setProcessorFactory(m_registry.get());
        // The entries above name a gain or a curve, so a delay found after a failure can only be
        // the old child.
        target.addProcessor(-1, std::make_shared<DelayProcessor>());
        const bool loaded = loadStateBytes(target, c.state);
        EXPECT_EQ(loaded, c.loads) << target.getLoadError();
        if (!loaded)
        {
            // A failed load has to give a reason, whichever part was wrong.
            EXPECT_FALSE(target.getLoadError().empty());
            ASSERT_EQ(target.getProcessors().size(), 1u);
            EXPECT_EQ(target.getProcessors()[0]->getUniqueIdentifier(), DelayProcessor::m_uuid);
        }
    }

    // A length field that points outside the stream marks the state damaged.
    Bytes corrupt = writeChainState({{GainProcessor::m_uuid, 0, gainState}}, -1, &solo);
    // The 1LL makes this a 64-bit shift, as a 32-bit int can't be shifted by 40. The result, about
    // 1.1e12 bytes, lies far beyond the stream.
    const int64_t hugeLength = 1LL << 40;
    // Offset 20 skips the 4-byte magic and the list's 16-byte UUID; the 8 bytes after them are the
    // list's length.
    std::memcpy(corrupt.data() + 4 + 16, &hugeLength, 8);
    CompositeAudioProcessor target;
    target.setProcessorFactory(m_registry.get());
    EXPECT_FALSE(loadStateBytes(target, corrupt));
    EXPECT_NE(target.getLoadError().find("damaged"), std::string::npos) << target.getLoadError();
}

TEST_F(CompositeAudioProcessorTest, DeeplyNestedChainsAreRefused)
{
    auto outer = std::make_shared<CompositeAudioProcessor>();
    // Moves inwards: each round adds a chain to the innermost one so far, which ends with 40
    // levels below the outer chain.
    auto current = outer;
    for (int i = 0; i < 40; ++i)
    {
        auto inner = std::make_shared<CompositeAudioProcessor>();
        current->addProcessor(-1, inner);
        current = inner;
    }
    // Saving accepts this depth; it is loading that has to refuse, so that a state can't make
    // chains load within chains without bound.
    const Bytes state = saveStateBytes(*outer);

    CompositeAudioProcessor target;
    target.setProcessorFactory(m_registry.get());
    EXPECT_FALSE(loadStateBytes(target, state));
    EXPECT_NE(target.getLoadError().find("levels deep"), std::string::npos) << target.getLoadError();

    // A reasonable depth loads.
    auto shallow = std::make_shared<CompositeAudioProcessor>();
    // One nested level, loaded into the target that has just refused the deep state: a failed load
    // must leave nothing behind that stops the next one.
    shallow->addProcessor(-1, std::make_shared<CompositeAudioProcessor>());
    EXPECT_TRUE(loadStateBytes(target, saveStateBytes(*shallow))) << target.getLoadError();
}
} // namespace
} // namespace compositeAudioProcessorTest
