/*
 * Runs a processor wrapper around real VST3 fixture bundles and checks formats, latency, saved
 * state, play head, threading and editors. One process-wide host loads three fixtures and keeps
 * their identifiers; a registry-based factory then makes wrappers from an identifier, or empty
 * ones by type id, as a chain does while loading. Much of the evidence comes from inside the
 * plug-in: the fixture's state carries counters and a child element per processed block, so a test
 * processes first and decodes that state afterwards. Stream helpers turn saved state into plain
 * bytes, which lets tests compare records exactly or damage them on purpose.
 */
#include "processors/external/JuceProcessorWrapper.h"
#include "core/streams/MemoryStream.h"
#include "core/types/Range.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "dsp/processor/ProcessorRegistry.h"
#include "processors/external/JuceProcessorFactory.h"
#include "processors/external/PlugInEditorUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/support/MallocCount.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace juceProcessorWrapperTest
{
using namespace velmor::audio;
using velmor::files::MemoryStream;

namespace
{
/** JUCE, a VST3 format and a known-plug-in list that holds the test effect. */
struct Host
{
    // Comes first among the members, so JUCE is initialised before the format manager and the
    // lists are built, and shuts down only after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    // Nothing here adds to this list: a factory over it stands for a machine where the plug-in is
    // not installed.
    juce::KnownPluginList empty;
    // Identifiers as createPlugin expects them. An empty string marks a bundle that did not load,
    // and SetUp fails on it.
    std::string effect;
    std::string stereo;
    std::string instrument;

    Host()
    {
        // The format manager takes ownership of the raw pointer.
        formats.addFormat(new juce::VST3PluginFormat());
        effect = add(ZELVANE_FIXTURE_EFFECT);
        stereo = add(ZELVANE_FIXTURE_STEREO);
        instrument = add(ZELVANE_FIXTURE_INSTRUMENT);
    }

    /** Lists the plug-in of a bundle; its identifier, empty when it did not load. */
    std::string add(const char* bundle)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        juce::VST3PluginFormat().findAllTypesForFile(types, bundle);
        // The first type found speaks for the whole bundle. Returning an empty string instead of
        // throwing lets the host finish its construction, and the failure then shows up as a test
        // failure with the bundle paths in it.
        if (types.isEmpty())
            return {};
        known.addType(*types[0]);
        return types[0]->createIdentifierString().toStdString();
    }
};

// Built on the first call, which comes from the factory member of the first test fixture, and kept
// until the process ends. The bundles are therefore scanned once for the whole run.
Host& host()
{
    static Host instance;
    return instance;
}

// The default rate of 48000 is also the divisor with which the transport test turns samples into
// seconds.
AudioFormat format(int channels, double rate = 48000.0)
{
    AudioFormat result;
    result.setSampleRate(rate);
    result.createDefaultChannelMapping(channels);
    return result;
}

// Each channel has its own slope, so swapped channels show up, and the pattern restarts every 500
// samples to stay bounded. Sample 200 of channel 1 is 2 * 0.001 * 200 = 0.4; sample 700 has the
// same value.
Signal32 ramp(int channels, int samples)
{
    Signal32 signal(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            signal.getWritePointer(c)[i] = float(c + 1) * 0.001f * float(i % 500);
    return signal;
}

/** The fixture's own state: the gain, the counts of forbidden calls and its play-head records.
    The host keeps it base64-coded inside its VST3 state. */
std::unique_ptr<juce::XmlElement> pluginState(JuceProcessorWrapper& wrapper)
{
    juce::MemoryBlock block;
    wrapper.getPluginInstance()->getStateInformation(block);
    // Two layers have to be opened: the host's binary XML, whose IComponent child holds base64
    // text, and inside that the fixture's own binary XML.
    const auto outer = juce::AudioProcessor::getXmlFromBinary(block.getData(), int(block.getSize()));
    const auto* component = outer != nullptr ? outer->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock inner;
    // Any failure gives an element tagged NOSTATE rather than null, so callers may dereference the
    // result. Its missing attributes read as 0, however, so a test that expects a counter of 0
    // must also check for the ZELVANEFIXTURE tag, or it would pass without any state.
    if (component == nullptr || !inner.fromBase64Encoding(component->getAllSubText()))
        return std::make_unique<juce::XmlElement>("NOSTATE");
    auto xml = juce::AudioProcessor::getXmlFromBinary(inner.getData(), int(inner.getSize()));
    return xml != nullptr ? std::move(xml) : std::make_unique<juce::XmlElement>("NOSTATE");
}

/** Creates plug-in processors as the program's factory does, over a given known-plug-in list. */
class PluginFactory : public ProcessorRegistry
{
public:
    // The list is handed on by pointer and has to outlive the factory; both lists used in these
    // tests belong to the static host.
    explicit PluginFactory(juce::KnownPluginList* known)
        : m_plugins(std::make_shared<JuceProcessorFactory>(known, &host().formats))
    {
        // A local copy lets the lambda share ownership of the plug-in factory instead of capturing
        // this, so the registered creator does not depend on the address of this object.
        auto plugins = m_plugins;
        // Wrappers made by type id start with an empty identifier and hence no plug-in; which
        // plug-in they hold is decided later by loadState.
        registerType(JuceProcessorWrapper::m_uuid,
                     [plugins] { return std::make_shared<JuceProcessorWrapper>(plugins, juce::String()); });
    }
    // A wrapper is constructed even for an unknown identifier, so success is judged by whether it
    // got an instance. Callers receive null otherwise, unlike createProcessor, which hands out the
    // empty wrapper.
    std::shared_ptr<BaseAudioProcessor> createPlugin(const std::string& identifier)
    {
        auto wrapper = std::make_shared<JuceProcessorWrapper>(m_plugins, juce::String(identifier));
        return wrapper->getPluginInstance() != nullptr ? wrapper : nullptr;
    }

private:
    std::shared_ptr<JuceProcessorFactory> m_plugins;
};

/** Gives the fixture its own state, wrapped as the host wraps a VST3 state. */
void setPluginState(JuceProcessorWrapper& wrapper, const juce::XmlElement& state)
{
    // Builds the layers in the opposite order to pluginState: the inner XML must be binary first,
    // because its base64 text becomes the content of the outer IComponent element.
    juce::MemoryBlock inner;
    juce::AudioProcessor::copyXmlToBinary(state, inner);
    juce::XmlElement outer("VST3PluginState");
    outer.createNewChildElement("IComponent")->addTextElement(inner.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(outer, block);
    wrapper.getPluginInstance()->setStateInformation(block.getData(), int(block.getSize()));
}

// Null when the plug-in cannot be created, since the cast passes a null pointer on.
std::shared_ptr<JuceProcessorWrapper> makeEffect(PluginFactory& factory)
{
    return std::dynamic_pointer_cast<JuceProcessorWrapper>(factory.createPlugin(host().effect));
}

// The result of saveState is ignored, so a processor that writes nothing gives an empty string.
// The rewind is needed because writing leaves the stream at its end.
std::string bytesOf(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<MemoryStream>();
    processor.saveState(stream);
    std::string bytes(size_t(stream->getLength()), '\0');
    stream->setPosition(0);
    stream->read(bytes.data(), int(bytes.size()));
    return bytes;
}

// Rewound after writing, so that loadState starts at the first byte.
std::shared_ptr<MemoryStream> streamOf(const std::string& bytes)
{
    auto stream = std::make_shared<MemoryStream>();
    stream->write(bytes.data(), int(bytes.size()));
    stream->setPosition(0);
    return stream;
}

// Each test gets a new fixture object and so its own factory, while the loaded plug-in list is
// shared. A fatal failure in SetUp keeps the test body from running, so the bodies can rely on all
// three identifiers being present.
class PluginProcessor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (host().effect.empty() || host().stereo.empty() || host().instrument.empty())
            GTEST_FAIL() << "a test plug-in did not load from " << ZELVANE_FIXTURE_EFFECT << ", "
                         << ZELVANE_FIXTURE_STEREO << " or " << ZELVANE_FIXTURE_INSTRUMENT;
    }
    PluginFactory factory{&host().known};
};
} // namespace

TEST_F(PluginProcessor, AWrapperWithoutPluginPassesThroughAndSavesNothing)
{
    const auto processor = factory.createProcessor(JuceProcessorWrapper::m_uuid);
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->getName(), "Unavailable Plug-in");
    EXPECT_EQ(processor->getNumOfParameters(), 0);
    EXPECT_EQ(processor->getProcessingInfo().latency, 0);
    processor->setFormat(format(2), format(2));
    const auto input = ramp(2, 300);
    const auto output = processor->process(input, false);
    // Compares addresses, not samples: the returned block shares the input's storage instead of
    // being a copy.
    EXPECT_EQ(output.getReadPointer(1), input.getReadPointer(1));
    EXPECT_TRUE(bytesOf(*processor).empty());
    EXPECT_FALSE(processor->saveState(std::make_shared<MemoryStream>()));
}

TEST_F(PluginProcessor, APluginIsCreatedByItsIdentifierAndReportsItsLatency)
{
    const auto wrapper = makeEffect(factory);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getName(), "Zelvane Fixture Effect");
    EXPECT_EQ(wrapper->getPluginFormatCode(), velmor::audio::HostedPlugin::vst3);
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    // Offsets in the later tests rest on this delay of 64 samples: a click at 10, for instance,
    // comes out at 74.
    EXPECT_EQ(wrapper->getProcessingInfo().latency, 64);
    // The gain, and the bypass switch that every plug-in of JUCE's VST3 client has.
    ASSERT_GE(wrapper->getNumOfParameters(), 1);
    EXPECT_EQ(wrapper->getParameterDescription(0).name, "Gain");
    EXPECT_EQ(factory.createPlugin("VST3-No Such Plug-in-0-0"), nullptr);
}

TEST_F(PluginProcessor, AClickLandsLatencySamplesLaterThroughAChain)
{
    CompositeAudioProcessor chain;
    chain.addProcessor(0, makeEffect(factory));
    ASSERT_TRUE(chain.setFormat(format(1), format(1)));
    const int latency = chain.getProcessingInfo().latency;
    EXPECT_EQ(latency, 64);
    Signal32 click(1, 1000, 0.0f);
    // With a latency of 64 the click must come out at sample 164, where i - latency is 100, and
    // every other sample must be exactly zero. The exact 1.0 also requires that the default gain
    // leaves the signal unchanged.
    click.getWritePointer(0)[100] = 1.0f;
    const auto output = chain.process(click, false);
    for (int i = 0; i < output.getNumSamples(); ++i)
        EXPECT_EQ(output.getReadPointer(0)[i], i - latency == 100 ? 1.0f : 0.0f) << i;
}

TEST_F(PluginProcessor, StateAndParametersRoundTripThroughAChainState)
{
    CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    auto wrapper = makeEffect(factory);
    // The note is no parameter of the wrapper, so finding it again after loading proves that the
    // plug-in's own state travelled and not just its parameter values.
    juce::XmlElement state("ZELVANEFIXTURE");
    state.setAttribute("gain", 0.5);
    state.setAttribute("note", "restored");
    setPluginState(*wrapper, state);
    // Confirms that the plug-in took the state before anything is saved; otherwise a failure
    // further down would look like a fault in loading.
    ASSERT_EQ(pluginState(*wrapper)->getStringAttribute("note"), "restored");
    // Set after the state, whose gain is 0.5, so the saved chain must carry the later value of
    // 0.25.
    wrapper->setParameterValue(0, 0.25f, nullptr, true);
    chain.addProcessor(0, wrapper);
    chain.setFormat(format(2), format(2));
    const auto saved = bytesOf(chain);

    CompositeAudioProcessor restored;
    restored.setProcessorFactory(&factory);
    // The format is set before loading, so the plug-in created by loadState has to be prepared as
    // part of the load. The isPrepared check below depends on this order.
    restored.setFormat(format(2), format(2));
    ASSERT_TRUE(restored.loadState(streamOf(saved))) << restored.getLoadError();
    ASSERT_EQ(restored.getNumOfProcessors(), 1);
    auto* copy = dynamic_cast<JuceProcessorWrapper*>(restored.getProcessors()[0].get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "Zelvane Fixture Effect");
    EXPECT_FLOAT_EQ(copy->getParameterValue(0), 0.25f);
    EXPECT_EQ(pluginState(*copy)->getStringAttribute("note"), "restored");
    EXPECT_EQ(copy->getPluginFormatCode(), velmor::audio::HostedPlugin::vst3);
    // Loading creates a new plug-in instance, which must take its transport from the wrapper that
    // now owns it.
    EXPECT_EQ(copy->getPluginInstance()->getPlayHead(), copy);
    EXPECT_TRUE(copy->isPrepared());
    // Saving again must give identical bytes, so nothing is lost, added or reordered by a load.
    EXPECT_EQ(bytesOf(restored), saved);
}

TEST_F(PluginProcessor, AChainRoundTripsUnchangedWhereThePluginIsMissing)
{
    CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    auto wrapper = makeEffect(factory);
    wrapper->setParameterValue(0, 0.5f, nullptr, true);
    chain.addProcessor(0, wrapper);
    const auto saved = bytesOf(chain);

    // Registers the same wrapper type as the normal factory, so the chain can still create the
    // processor; only the lookup of the plug-in fails.
    PluginFactory lacking(&host().empty);
    CompositeAudioProcessor elsewhere;
    elsewhere.setProcessorFactory(&lacking);
    ASSERT_TRUE(elsewhere.loadState(streamOf(saved))) << elsewhere.getLoadError();
    auto* standIn = dynamic_cast<JuceProcessorWrapper*>(elsewhere.getProcessors().at(0).get());
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(standIn->isPluginMissing());
    EXPECT_EQ(standIn->getName(), "Unavailable Plug-in");
    // The chain still takes formats: the stand-in passes the block through.
    EXPECT_TRUE(elsewhere.setFormat(format(2), format(2)));
    EXPECT_FALSE(elsewhere.setFormat(format(2), format(1)));
    const auto input = ramp(2, 100);
    EXPECT_EQ(standIn->process(input, false).getReadPointer(0), input.getReadPointer(0));
    EXPECT_EQ(bytesOf(elsewhere), saved);

    // Back where the plug-in is installed, it returns with its state.
    CompositeAudioProcessor back;
    back.setProcessorFactory(&factory);
    ASSERT_TRUE(back.loadState(streamOf(bytesOf(elsewhere))));
    EXPECT_FLOAT_EQ(back.getProcessors().at(0)->getParameterValue(0), 0.5f);
}

TEST_F(PluginProcessor, DamagedLengthsAreRefusedBeforeAnythingChanges)
{
    const auto wrapper = makeEffect(factory);
    wrapper->setParameterValue(0, 0.75f, nullptr, true);
    const auto good = bytesOf(*wrapper);
    const auto idLength = good.substr(0, 4);
    // Overwrites four bytes, lowest first, in a copy of the record. The cast to unsigned keeps the
    // shifts free of sign extension: -5 becomes 0xfffffffb and is stored as fb ff ff ff.
    const auto setInt = [](std::string bytes, size_t at, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(uint32_t(value) >> (8 * i));
        return bytes;
    };
    const int32_t identifierLength = int32_t(host().effect.size());
    // A record is a four-byte identifier length, the identifier, a four-byte blob length and the
    // blob. The second length therefore starts at 4 plus the identifier's size.
    const size_t blobAt = 4 + size_t(identifierLength);
    // The damaged lengths sit close to the limits as well as far beyond them. After the blob's
    // length field, size - blobAt - 4 bytes remain, so claiming size - blobAt - 3 is one byte too
    // many; the shortened blob reaches the same mismatch from the other side by dropping the last
    // byte.
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"negative identifier length", setInt(good, 0, -1)},
        {"identifier longer than the record", setInt(good, 0, int32_t(good.size()))},
        {"huge identifier length", setInt(good, 0, 0x7fffffff)},
        {"negative blob length", setInt(good, blobAt, -5)},
        {"blob longer than the record", setInt(good, blobAt, int32_t(good.size() - blobAt - 3))},
        {"blob cut short", good.substr(0, good.size() - 1)},
        {"length cut short", good.substr(0, 2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto copy = makeEffect(factory);
        // A value other than the 0.75 in the record, so that a load which applied something before
        // throwing would be noticed.
        copy->setParameterValue(0, 0.125f, nullptr, true);
        EXPECT_THROW(copy->loadState(streamOf(c.bytes)), std::length_error);
        EXPECT_FLOAT_EQ(copy->getParameterValue(0), 0.125f);
        EXPECT_EQ(copy->getName(), "Zelvane Fixture Effect");
    }
    // The undamaged record must load into an equally fresh wrapper, which shows that the cases
    // above were refused for their damage alone.
    auto copy = makeEffect(factory);
    EXPECT_TRUE(copy->loadState(streamOf(good)));
    EXPECT_FLOAT_EQ(copy->getParameterValue(0), 0.75f);
}

TEST_F(PluginProcessor, LongBlocksReachThePluginInPiecesOfThePreparedSize)
{
    const auto wrapper = makeEffect(factory);
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    // One call with 65536 samples should reach the plug-in as 32 pieces of 2048.
    const auto output = wrapper->process(ramp(2, 65536), false);
    EXPECT_EQ(output.getNumSamples(), 65536);
    const auto state = pluginState(*wrapper);
    // Needed before the counter is read: without a real state it would read as 0 and pass.
    ASSERT_TRUE(state->hasTagName("ZELVANEFIXTURE"));
    EXPECT_EQ(state->getIntAttribute("oversizedCalls"), 0);
    // Each piece must start where the previous one ended: 0, 2048, 4096 and so on. The loop would
    // also accept a state with no blocks, which is why the total is compared after it.
    int position = 0;
    for (auto* block : state->getChildWithTagNameIterator("block"))
    {
        EXPECT_EQ(block->getIntAttribute("samples"), 2048);
        EXPECT_EQ(block->getStringAttribute("timeInSamples"), juce::String(position));
        position += 2048;
    }
    EXPECT_EQ(position, 65536);
}

TEST_F(PluginProcessor, AnUnpreparedOrReleasedPluginIsNeverCalled)
{
    const auto wrapper = makeEffect(factory);
    const auto input = ramp(2, 512);
    EXPECT_EQ(wrapper->process(input, false).getReadPointer(0), input.getReadPointer(0));
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    // Different sample rates on the two sides are refused, and the refusal also ends the
    // preparation made by the previous successful call.
    EXPECT_FALSE(wrapper->setFormat(format(2, 48000.0), format(2, 44100.0)));
    EXPECT_FALSE(wrapper->isPrepared());
    EXPECT_EQ(wrapper->process(input, true).getReadPointer(0), input.getReadPointer(0));
    // Neither a new block size nor a reset may bring the released plug-in back into use; the next
    // block must still bypass it.
    wrapper->setEstimatedBlockSize(1024);
    wrapper->reset();
    wrapper->process(input, false);
    // The counter catches calls without preparation, and the absence of child elements shows that
    // no block arrived at all. The tag check makes sure both zeros come from a state that was
    // really read.
    EXPECT_EQ(pluginState(*wrapper)->getIntAttribute("unpreparedCalls"), 0);
    EXPECT_EQ(pluginState(*wrapper)->getNumChildElements(), 0);
    EXPECT_TRUE(pluginState(*wrapper)->hasTagName("ZELVANEFIXTURE"));
}

TEST_F(PluginProcessor, RePreparationWaitsForTheBlockInProgress)
{
    const auto wrapper = makeEffect(factory);
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    std::atomic<bool> done{false};
    // The thread uses locals by reference and must be joined before this scope ends. Destroying a
    // joinable std::thread terminates the program, so no ASSERT, which returns early, may stand
    // between here and the join.
    std::thread processing(
        [&]
        {
            const auto input = ramp(2, 2048);
            for (int i = 0; i < 100; ++i)
                wrapper->process(input, false);
            done = true;
        });
    // Alternates between 512 and 256, so each call asks for a size other than the last one, and
    // goes on until the other thread has finished its 100 blocks. Those blocks are 2048 samples
    // long, more than either size.
    for (int size = 256; !done; size = size == 256 ? 512 : 256)
        wrapper->setEstimatedBlockSize(size);
    // The state is read only after the join, when the counters can no longer change.
    processing.join();
    const auto state = pluginState(*wrapper);
    ASSERT_TRUE(state->hasTagName("ZELVANEFIXTURE"));
    EXPECT_EQ(state->getIntAttribute("preparedDuringProcess"), 0);
    // No piece longer than the size the plug-in was prepared for when it got it.
    EXPECT_EQ(state->getIntAttribute("oversizedCalls"), 0);
}

TEST_F(PluginProcessor, BothProcessFormsGiveTheSameStream)
{
    const auto single = makeEffect(factory);
    const auto many = makeEffect(factory);
    // Given one vector as inputs and outputs: the result replaces the input it was made from.
    const auto inPlace = makeEffect(factory);
    // All three start with the same gain and format, and below they get the same blocks in the
    // same order. Their outputs are comparable only because of this, since the 64-sample delay
    // carries the end of one block into the next.
    for (auto* wrapper : {single.get(), many.get(), inPlace.get()})
    {
        wrapper->setParameterValue(0, 0.3f, nullptr, false);
        ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    }
    std::vector<Signal32> inputs(1);
    std::vector<Signal32> outputs;
    std::vector<Signal32> replaced;
    Signal32 fromSingle;
    // Sizes below, at and above the prepared 2048 samples, and the caller's vectors kept.
    for (int samples : {300, 2048, 5000, 1})
    {
        SCOPED_TRACE(samples);
        inputs[0] = ramp(2, samples);
        // Made anew for every size, because the in-place call has overwritten it with output.
        replaced.assign(1, ramp(2, samples));
        // With 2048 samples prepared, the 5000 samples need pieces of 2048, 2048 and 904, while
        // 300 and 1 fit into a single shorter one.
        fromSingle = single->process(inputs[0], false);
        many->process(inputs, outputs, false);
        inPlace->process(replaced, replaced, false);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_EQ(replaced.size(), 1u);
        ASSERT_EQ(outputs[0].getNumChannels(), 2);
        ASSERT_EQ(outputs[0].getNumSamples(), samples);
        ASSERT_EQ(replaced[0].getNumChannels(), 2);
        ASSERT_EQ(replaced[0].getNumSamples(), samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
            {
                ASSERT_EQ(outputs[0].getReadPointer(c)[i], fromSingle.getReadPointer(c)[i]) << c << " " << i;
                ASSERT_EQ(replaced[0].getReadPointer(c)[i], fromSingle.getReadPointer(c)[i]) << c << " " << i;
            }
        // In this first block, sample 200 of the output comes from sample 136 of the input.
        // Equality with the input would mean the block had passed by the plug-in.
        if (samples == 300)
        {
            // 64 samples late: not the input.
            EXPECT_NE(outputs[0].getReadPointer(0)[200], inputs[0].getReadPointer(0)[200]);
        }
    }
    // The plug-in did the work in both: it saw every piece.
    EXPECT_EQ(pluginState(*many)->getNumChildElements(), pluginState(*single)->getNumChildElements());
    // Two states without any blocks would satisfy the comparison above, so at least one is
    // required.
    EXPECT_GT(pluginState(*many)->getNumChildElements(), 0);
}

TEST_F(PluginProcessor, RefusedChannelLayoutsAreExplained)
{
    const auto wrapper = makeEffect(factory);
    for (int channels = 1; channels <= 10; ++channels)
    {
        EXPECT_TRUE(wrapper->setFormat(format(channels), format(channels)));
        EXPECT_EQ(wrapper->getLayoutMessage(), "") << channels;
        EXPECT_EQ(wrapper->getPluginInstance()->getTotalNumInputChannels(), channels);
    }
    // The loop leaves the plug-in at ten channels. Going back to stereo first fixes the layout it
    // falls back to, which the message below names.
    wrapper->setFormat(format(2), format(2));
    // The wrapper still accepts the format when the plug-in does not: it reports success, keeps
    // the plug-in's old layout and explains the difference through the message.
    EXPECT_TRUE(wrapper->setFormat(format(11), format(11)));
    EXPECT_NE(wrapper->getLayoutMessage().find("does not accept 11 input channels; it keeps 2"), std::string::npos)
        << wrapper->getLayoutMessage();
    // Eleven in, eleven out: the plug-in's two channels, then the input's own.
    const auto input = ramp(11, 200);
    const auto output = wrapper->process(input, false);
    ASSERT_EQ(output.getNumChannels(), 11);
    // Channel 10 lies beyond the plug-in's two and is carried over from the input without delay,
    // so sample 150 is found at 150 and not at 214.
    EXPECT_EQ(output.getReadPointer(10)[150], input.getReadPointer(10)[150]);
}

TEST_F(PluginProcessor, ThePlayHeadReportsTheTransport)
{
    const auto wrapper = makeEffect(factory);
    wrapper->setProperty(JuceProcessorWrapper::tempoPropertyId, 90.0f, false);
    wrapper->setProperty(JuceProcessorWrapper::numeratorPropertyId, 3, false);
    wrapper->setProperty(JuceProcessorWrapper::denominatorPropertyId, 8, false);
    wrapper->setProperty(JuceProcessorWrapper::playRangePropertyId, velmor::types::Range<int64_t>(96000, 200000),
                         false);
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    // Moves the position to the start of the play range, so the range has to be set before this
    // call.
    wrapper->reset();
    for (int i = 0; i < 3; ++i)
        wrapper->process(ramp(2, 480), false);
    const auto state = pluginState(*wrapper);
    // Three blocks of 480 should report 96000, 96480 and 96960, which at 48000 Hz are 2.0, 2.01
    // and 2.02 seconds.
    int64_t expected = 96000;
    int blocks = 0;
    for (auto* block : state->getChildWithTagNameIterator("block"))
    {
        EXPECT_EQ(block->getStringAttribute("timeInSamples"), juce::String(expected));
        EXPECT_DOUBLE_EQ(block->getDoubleAttribute("timeInSeconds"), double(expected) / 48000.0);
        EXPECT_DOUBLE_EQ(block->getDoubleAttribute("bpm"), 90.0);
        EXPECT_EQ(block->getIntAttribute("numerator"), 3);
        EXPECT_EQ(block->getIntAttribute("denominator"), 8);
        EXPECT_TRUE(block->getBoolAttribute("playing"));
        expected += 480;
        ++blocks;
    }
    EXPECT_EQ(blocks, 3);
}

TEST_F(PluginProcessor, AStereoOnlyPluginRefusesOtherLayoutsWithAMessage)
{
    const auto wrapper = std::dynamic_pointer_cast<JuceProcessorWrapper>(factory.createPlugin(host().stereo));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->setFormat(format(2), format(2)));
    EXPECT_EQ(wrapper->getLayoutMessage(), "");
    EXPECT_TRUE(wrapper->setFormat(format(1), format(1)));
    // Inputs and outputs are refused separately, with one line each, and the noun follows the
    // count: "1 input channel" here, but "11 input channels" for the effect.
    EXPECT_EQ(wrapper->getLayoutMessage(), "\"Zelvane Fixture Stereo\" does not accept 1 input channel; it keeps 2.\n"
                                           "\"Zelvane Fixture Stereo\" does not accept 1 output channel; it keeps 2.");
    // Mono in, mono out: the plug-in's first output channel, 64 samples late.
    Signal32 click(1, 256, 0.0f);
    click.getWritePointer(0)[10] = 0.5f;
    const auto output = wrapper->process(click, false);
    ASSERT_EQ(output.getNumChannels(), 1);
    EXPECT_EQ(output.getReadPointer(0)[74], 0.5f);
    // Silence at the click's original place rules out that the input was passed on or mixed in
    // undelayed.
    EXPECT_EQ(output.getReadPointer(0)[10], 0.0f);
}

TEST_F(PluginProcessor, AnInstrumentFillsItsOutputs)
{
    const auto wrapper = std::dynamic_pointer_cast<JuceProcessorWrapper>(factory.createPlugin(host().instrument));
    ASSERT_NE(wrapper, nullptr);
    // Three outputs against two inputs: the third can be filled neither by the plug-in nor from an
    // input channel of the same index, so it must be silent.
    ASSERT_TRUE(wrapper->setFormat(format(2), format(3)));
    const auto output = wrapper->process(ramp(2, 300), false);
    ASSERT_EQ(output.getNumChannels(), 3);
    EXPECT_EQ(output.getReadPointer(0)[299], 0.25f);
    EXPECT_EQ(output.getReadPointer(1)[0], 0.25f);
    EXPECT_EQ(output.getReadPointer(2)[299], 0.0f);
}

TEST_F(PluginProcessor, PluginsTheScannerLeftOutAreMissingNotLoaded)
{
    // A plug-in that aborts or hangs when loaded never enters the known list; a chain naming it
    // gets a stand-in without the plug-in ever being opened here.
    for (const char* bundle : {ZELVANE_FIXTURE_ABORT, ZELVANE_FIXTURE_HANG})
    {
        SCOPED_TRACE(bundle);
        ASSERT_TRUE(juce::File(bundle).exists());
        // Filled in by hand, because asking the format to describe the bundle would mean opening
        // it.
        juce::PluginDescription description;
        description.pluginFormatName = "VST3";
        description.name = juce::File(bundle).getFileNameWithoutExtension();
        description.fileOrIdentifier = bundle;
        description.uniqueId = 1234;
        description.deprecatedUid = 1234;
        const auto identifier = description.createIdentifierString().toStdString();
        EXPECT_EQ(factory.createPlugin(identifier), nullptr);

        std::string record;
        const auto put = [&record](int32_t value)
        {
            for (int i = 0; i < 4; ++i)
                record += char(uint32_t(value) >> (8 * i));
        };
        put(int32_t(identifier.size()));
        record += identifier;
        put(3);
        record += "abc";
        const auto standIn = factory.createProcessor(JuceProcessorWrapper::m_uuid);
        // A missing plug-in is no load error: loadState succeeds, and the absence is reported only
        // by isPluginMissing.
        ASSERT_TRUE(standIn->loadState(streamOf(record)));
        EXPECT_TRUE(dynamic_cast<JuceProcessorWrapper&>(*standIn).isPluginMissing());
        EXPECT_EQ(bytesOf(*standIn), record);
    }
}

TEST_F(PluginProcessor, ABypassedBlockAdvancesThePlayHead)
{
    const auto wrapper = makeEffect(factory);
    ASSERT_TRUE(wrapper->setFormat(format(2), format(2)));
    wrapper->reset();
    wrapper->process(ramp(2, 480), true);
    wrapper->process(ramp(2, 480), false);
    const auto state = pluginState(*wrapper);
    // Two blocks were processed but only one was recorded, so the bypassed block did not reach the
    // plug-in. The recorded one starts at 480, so the bypassed samples still counted as time.
    ASSERT_EQ(state->getNumChildElements(), 1);
    EXPECT_EQ(state->getChildElement(0)->getStringAttribute("timeInSamples"), "480");

    // A play range of another type is refused, and the position stays.
    wrapper->setProperty(JuceProcessorWrapper::playRangePropertyId, std::string("not a range"), false);
    EXPECT_ANY_THROW(wrapper->reset());
    // The position stood at 480 + 480 = 960 before the failed reset, and this block must start
    // there.
    wrapper->process(ramp(2, 100), false);
    const auto after = pluginState(*wrapper);
    ASSERT_EQ(after->getNumChildElements(), 2);
    EXPECT_EQ(after->getChildElement(1)->getStringAttribute("timeInSamples"), "960");
}

// An output format with fewer or more channels than the plug-in has: steady blocks, each let go
// when the next comes as a chain lets them go, allocate no more than the same plug-in does under
// a matching format, and every block's channels are the plug-in's, then the input's, then silence.
TEST_F(PluginProcessor, AnOutputOfAnotherChannelCountAllocatesNothingOfItsOwn)
{
    struct Run
    {
        long allocations = 0;
        // Holds the previous block until the next is assigned, so two outputs exist for a moment
        // in each step, as in a chain.
        Signal32 last;
    };
    const auto run = [this](const std::string& plugin, int inputs, int outputs)
    {
        const auto wrapper = std::dynamic_pointer_cast<JuceProcessorWrapper>(factory.createPlugin(plugin));
        Run result;
        // From the stereo layout, which a plug-in refusing the format keeps.
        if (wrapper == nullptr || !wrapper->setFormat(format(2), format(2)) ||
            !wrapper->setFormat(format(inputs), format(outputs)))
            return result;
        const auto input = ramp(inputs, 256);
        // Four blocks run uncounted, so that buffers set up on first use do not enter the figure.
        for (int b = 0; b < 4; ++b)
            result.last = wrapper->process(input, false);
        // Created only after the warm-up, so the count covers the 16 steady blocks below and not
        // the set-up.
        const zelvane::test::MallocCount count;
        for (int b = 0; b < 16; ++b)
            result.last = wrapper->process(input, false);
        result.allocations = count.getAllocations();
        return result;
    };
    struct Case
    {
        const char* what;
        std::string plugin;
        int inputs;
        int outputs;
    };
    const Case cases[] = {{"stereo plug-in, mono format", host().stereo, 1, 1},
                          {"effect refusing eleven channels", host().effect, 11, 11},
                          {"instrument with a third output", host().instrument, 2, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The stereo run is the yardstick for both the allocation count and the samples. Both runs
        // end on their twentieth block and the ramp's first channels do not depend on the channel
        // count, so the plug-in's output can be compared directly.
        const auto matching = run(c.plugin, 2, 2);
        const auto other = run(c.plugin, c.inputs, c.outputs);
        ASSERT_EQ(other.last.getNumChannels(), c.outputs);
        ASSERT_EQ(other.last.getNumSamples(), 256);
        EXPECT_EQ(other.allocations, matching.allocations);
        const auto input = ramp(c.inputs, 256);
        for (int channel = 0; channel < c.outputs; ++channel)
            for (int i = 0; i < 256; ++i)
            {
                // With eleven channels, 0 and 1 come from the plug-in and 2 to 10 from the input.
                // For the instrument, channel 2 is not below its two inputs, so silence is
                // expected.
                const float expected = channel < 2          ? matching.last.getReadPointer(channel)[i]
                                       : channel < c.inputs ? input.getReadPointer(channel)[i]
                                                            : 0.0f;
                ASSERT_EQ(other.last.getReadPointer(channel)[i], expected) << channel << " " << i;
            }
    }
}

TEST_F(PluginProcessor, TheEditorIsThePluginsOrAMessageWithoutPlugin)
{
    const auto standIn =
        std::dynamic_pointer_cast<JuceProcessorWrapper>(factory.createProcessor(JuceProcessorWrapper::m_uuid));
    // Even without a plug-in there is something to show, so a caller asking this first will still
    // reach the message.
    EXPECT_TRUE(standIn->hasUserInterface());
    const auto label = standIn->createPluginEditor();
    auto* text = dynamic_cast<juce::Label*>(label.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getName(), "errorLabel");
    EXPECT_EQ(text->getText(), "Plug-in not found");
    EXPECT_EQ(text->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));

    // The effect has no editor of its own: a generic one shows its parameters.
    const auto wrapper = makeEffect(factory);
    // Declared after the wrapper and so destroyed before it: JUCE requires an editor to be deleted
    // before its processor.
    const auto editor = wrapper->createPluginEditor();
    EXPECT_NE(dynamic_cast<juce::AudioProcessorEditor*>(editor.get()), nullptr);
}

// Asked as any processor is, the wrapper gives a panel that holds the plug-in's editor (or the
// message) and is always its size.
TEST_F(PluginProcessor, ThePanelHoldsTheEditorAtItsSize)
{
    // Held as the base type, so the panel is requested through the interface that all processors
    // share.
    const std::shared_ptr<velmor::audio::BaseAudioProcessor> standIn =
        factory.createProcessor(JuceProcessorWrapper::m_uuid);
    const auto message = std::dynamic_pointer_cast<velmor::audio::PlugInEditorUI>(standIn->createUserInterface());
    ASSERT_NE(message, nullptr);
    ASSERT_NE(message->getEditor(), nullptr);
    EXPECT_EQ(message->getEditor()->getName(), "errorLabel");
    EXPECT_EQ(message->getEditor()->getParentComponent(), message.get());
    EXPECT_EQ(message->getBounds(), juce::Rectangle<int>(0, 0, 400, 200));

    const std::shared_ptr<velmor::audio::BaseAudioProcessor> wrapper = makeEffect(factory);
    const auto panel = std::dynamic_pointer_cast<velmor::audio::PlugInEditorUI>(wrapper->createUserInterface());
    ASSERT_NE(panel, nullptr);
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(panel->getEditor());
    ASSERT_NE(editor, nullptr);
    // The editor's bounds are relative to the panel, so this equality covers its position at the
    // origin as well as its size.
    EXPECT_EQ(panel->getLocalBounds(), editor->getBounds());
    // The editor resizes itself, smaller and larger: the panel follows.
    for (const auto& size : {juce::Point<int>(180, 90), juce::Point<int>(620, 410)})
    {
        // The panel is checked right after this call without running a message loop, so it has to
        // follow within setSize itself.
        editor->setSize(size.x, size.y);
        EXPECT_EQ(panel->getWidth(), size.x);
        EXPECT_EQ(panel->getHeight(), size.y);
    }
}
// The panel in the gallery like every other panel: the plug-in's editor (for the test effect,
// which has none of its own, the generic one the host makes) and the stand-in of a plug-in that is
// not there, each drawn at the editor's size.
TEST_F(PluginProcessor, ThePanelInTheGallery)
{
    const std::shared_ptr<velmor::audio::BaseAudioProcessor> wrapper = makeEffect(factory);
    const std::shared_ptr<velmor::audio::BaseAudioProcessor> standIn =
        factory.createProcessor(JuceProcessorWrapper::m_uuid);
    const std::pair<std::shared_ptr<velmor::audio::BaseAudioProcessor>, const char*> shots[] = {
        {wrapper, "plugin-editor-panel"}, {standIn, "plugin-editor-panel-unavailable"}};
    for (const auto& [processor, name] : shots)
    {
        SCOPED_TRACE(name);
        const auto panel = std::dynamic_pointer_cast<velmor::audio::PlugInEditorUI>(processor->createUserInterface());
        ASSERT_NE(panel, nullptr);
        // Without an area there would be nothing to draw, and the failure would otherwise appear
        // only in the colour count.
        ASSERT_FALSE(panel->getLocalBounds().isEmpty());
        const auto image = zelvane::test::writeShot(*panel, name);
        EXPECT_EQ(image.getBounds(), panel->getLocalBounds());
        // The editor drew itself: more than its background.
        std::set<juce::uint32> colours;
        // Looks at every second pixel in both directions, a quarter of the image: 20000 samples
        // for a 400 by 200 panel.
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                colours.insert(image.getPixelAt(x, y).getARGB());
        // A flat fill gives a single colour, so at least three are needed to count as drawn
        // content.
        EXPECT_GT(colours.size(), 2u);
    }
}
} // namespace juceProcessorWrapperTest
