/*
 * Checks the bytes that saveState writes, how loadState treats complete, partial and malformed
 * input, and the signal form of ProcessorDataElement. Expected states are put together by hand
 * from records, tagBytes and literal bytes, then compared with saveStateBytes or fed to loadState
 * through streamOf. A state is a record count and 8-byte index/value records, followed for custom
 * data by a tag, an element count and the elements. The two processors note what reached them,
 * which lets the tests tell a state refused before anything was applied from one that stopped
 * halfway.
 */
#include "core/streams/MemoryStream.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseCustomData.h"
#include "dsp/processor/TypedProcessorParameter.h"
#include "tests/dsp/processor/RecordingListener.h"
#include "tests/dsp/processor/StateBytes.h"
#include "tests/dsp/processor/TestProcessors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <stdexcept>

namespace
{
using namespace velmor::audio;
using Bytes = std::vector<uint8_t>;
using zelvane::test::CurveProcessor;
using zelvane::test::loadStateBytes;
using zelvane::test::saveStateBytes;

/** Three float parameters 1.5, 2.5 and 3.5; optionally custom data with configurable elements. */
class StateProcessor : public BaseAudioProcessor
{
public:
    explicit StateProcessor(int count = 3)
    {
        // The deque gets its full size before any address goes to addParameter and is not resized
        // later, so the registered pointers stay valid.
        m_parameters.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            m_parameters[static_cast<size_t>(i)].initialize("P" + std::to_string(i), "", -100.0f, 100.0f, 1.5f + i, 2);
            addParameter(&m_parameters[static_cast<size_t>(i)]);
        }
    }

    void setParameterValue(int index, float value, void* sender, bool notify) override
    {
        // Throws ahead of the base call, so the parameter at m_throwAt keeps its value while those
        // set before it stay changed. The default of -1 matches no real index.
        if (index == m_throwAt)
            throw std::out_of_range("Parameter index");
        // Latched from inside the call, because isLoading is false again by the time loadState has
        // returned.
        m_loadingSeen = m_loadingSeen || isLoading();
        BaseAudioProcessor::setParameterValue(index, value, sender, notify);
    }

    std::deque<TypedProcessorParameter<float>> m_parameters;
    int m_throwAt = -1;
    bool m_loadingSeen = false;
};

class CustomStateProcessor : public StateProcessor, public BaseCustomData
{
public:
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override { elements = m_elements; }
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override
    {
        // Counts calls with an empty list too, which separates "called without elements" from "not
        // called".
        ++m_setCalls;
        m_received = elements;
    }

    std::vector<ProcessorDataElement> m_elements;
    std::vector<ProcessorDataElement> m_received;
    int m_setCalls = 0;
};

// Copies the value in the host's byte order; the literal tables below, such as {1, 0, 0, 0} for 1,
// expect that to be little-endian.
void append32(Bytes& bytes, int32_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
}

void appendFloat(Bytes& bytes, float value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
}

// Stands between the records and the element count. Bytes after the records that do not begin with
// all eight are not taken as custom data.
const Bytes tagBytes{0xAF, 0xD0, 0x5D, 0x04, 0xEB, 0x05, 0xA0, 0x96};

// A count of -1 writes the real number of entries; zero or more is written as given, to build
// states whose count is wrong, such as 3 in front of two records.
Bytes records(std::initializer_list<std::pair<int32_t, float>> entries, int32_t count = -1)
{
    Bytes bytes;
    append32(bytes, count >= 0 ? count : static_cast<int32_t>(entries.size()));
    for (const auto& [index, value] : entries)
    {
        append32(bytes, index);
        appendFloat(bytes, value);
    }
    return bytes;
}

// The left side is taken by value, so good + tagBytes leaves good intact for the next case.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::shared_ptr<velmor::files::MemoryStream> streamOf(const Bytes& bytes)
{
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    if (!bytes.empty())
        stream->write(bytes.data(), static_cast<int>(bytes.size()));
    // Rewound so that loadState starts at the first byte.
    stream->setPosition(0);
    return stream;
}

TEST(ProcessorStateTest, ParametersOnlyLayout)
{
    StateProcessor processor;
    const Bytes expected = records({{0, 1.5f}, {1, 2.5f}, {2, 3.5f}});
    // 4 bytes of count and three records of 4 + 4 bytes: 4 + 3 * 8 = 28.
    EXPECT_EQ(expected.size(), 28u);
    EXPECT_EQ(saveStateBytes(processor), expected);
}

TEST(ProcessorStateTest, CustomDataLayout)
{
    CustomStateProcessor processor;
    const Bytes noElements = saveStateBytes(processor);
    // 28 bytes of records, 8 of tag and 4 of element count: the tag and a count of zero are
    // written even without elements.
    ASSERT_EQ(noElements.size(), 40u);
    EXPECT_EQ(Bytes(noElements.begin() + 28, noElements.end()), (tagBytes + Bytes{0, 0, 0, 0}));

    const uint8_t data[] = {1, 2};
    processor.m_elements.emplace_back("abc", data, 2);
    // Moved off the start to show that saving writes both data bytes, not just those from the
    // current position on.
    processor.m_elements.back().getData()->setPosition(1);
    const Bytes withElement = saveStateBytes(processor);
    // After the tag: element count 1, name length 3, the name without a terminator, data length 2,
    // the data.
    EXPECT_EQ(Bytes(withElement.begin() + 28, withElement.end()),
              (tagBytes + Bytes{1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 1, 2}));
    EXPECT_EQ(processor.m_elements.back().getData()->getPosition(), 1) << "the element's position is kept";
}

TEST(ProcessorStateTest, LoadAppliesRecordsSilentlyThenTellsSettingsChangedOnce)
{
    StateProcessor processor(5);
    zelvane::test::RecordingListener listener;
    processor.addListener(&listener);
    // The records are out of order and index 7 lies beyond the five parameters; the load still
    // succeeds and applies index 0, which comes after it.
    EXPECT_TRUE(processor.loadState(streamOf(records({{2, 9.0f}, {7, 4.0f}, {0, -1.0f}}))));
    processor.removeListener(&listener);
    EXPECT_EQ(processor.getParameterValue(0), -1.0f);
    EXPECT_EQ(processor.getParameterValue(1), 2.5f) << "missing records leave parameters as they are";
    EXPECT_EQ(processor.getParameterValue(2), 9.0f);
    // Comparing the whole vector also proves that no "changed" event was sent for the two applied
    // values.
    EXPECT_EQ(listener.m_events, std::vector<std::string>{"settings"});
    EXPECT_TRUE(processor.m_loadingSeen);
    EXPECT_FALSE(processor.isLoading());
}

TEST(ProcessorStateTest, OutOfRangeWhileApplyingEndsTheLoadWithFalse)
{
    StateProcessor processor;
    processor.m_throwAt = 1;
    zelvane::test::RecordingListener listener;
    processor.addListener(&listener);
    // Index 0 is applied, index 1 throws and index 2 is not reached: the result is 7.0 and an
    // untouched 3.5. There is no rollback here, unlike with malformed bytes, which are refused
    // before the first value is set.
    EXPECT_FALSE(processor.loadState(streamOf(records({{0, 7.0f}, {1, 8.0f}, {2, 9.0f}}))));
    processor.removeListener(&listener);
    EXPECT_EQ(processor.getParameterValue(0), 7.0f);
    EXPECT_EQ(processor.getParameterValue(2), 3.5f);
    EXPECT_TRUE(listener.m_events.empty());
    EXPECT_FALSE(processor.isLoading());
}

TEST(ProcessorStateTest, CustomDataIsOptionalAndForeignBytesAreLeftUnread)
{
    struct Case
    {
        const char* name;
        Bytes tail;
        bool dataApplied;
        long long positionAfter; // after the 28 bytes of records
    };
    // Without a full tag the position stays at the end of the records, so whatever follows can
    // still be read by the caller. With it, 8 + 4 = 12 bytes are consumed, and one element adds 4
    // + 1 + 4 + 1 = 10, giving 22. A negative element count is treated as zero, while a negative
    // record count is an error.
    const Case cases[] = {
        {"nothing after the records", {}, false, 0},
        {"another object follows", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0},
        {"fewer than 8 bytes follow", {0xAF, 0xD0, 0x5D}, false, 0},
        {"tag with no elements", tagBytes + Bytes{0, 0, 0, 0}, true, 12},
        {"tag with a negative count", tagBytes + Bytes{0xFF, 0xFF, 0xFF, 0xFF}, true, 12},
        {"tag with one element", tagBytes + Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 9}, true, 22},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CustomStateProcessor processor;
        const Bytes state = records({{0, 5.0f}, {1, 6.0f}, {2, 7.0f}}) + c.tail;
        auto stream = streamOf(state);
        EXPECT_TRUE(processor.loadState(stream));
        EXPECT_EQ(processor.getParameterValue(0), 5.0f);
        EXPECT_EQ(processor.m_setCalls, c.dataApplied ? 1 : 0);
        EXPECT_EQ(stream->getPosition(), 28 + c.positionAfter);
    }
}

TEST(ProcessorStateTest, MalformedStatesAreRefusedWholeWithAClearError)
{
    struct Case
    {
        const char* name;
        Bytes state;
    };
    const Bytes good = records({{0, 5.0f}, {1, 6.0f}, {2, 7.0f}});
    // Each length or count here promises more than the stream holds, or is negative or cut off.
    // For example, 0xE8, 0x03 announces 1000 elements with 9 bytes left, and a name length of
    // 0x40000000 has 4 bytes behind it. Such numbers must be checked against the remaining bytes
    // before memory is reserved for them.
    const Case cases[] = {
        {"empty", {}},
        {"count cut", {3, 0}},
        {"negative count", Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge count", records({{0, 5.0f}}, 0x7FFFFFFF)},
        {"records cut", Bytes(good.begin(), good.end() - 2)},
        {"one record missing", records({{0, 5.0f}, {1, 6.0f}}, 3)},
        {"element count missing", good + tagBytes},
        {"element count beyond the bytes", good + tagBytes + Bytes{0xE8, 0x03, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0}},
        {"negative name length", good + tagBytes + Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"name beyond the bytes", good + tagBytes + Bytes{1, 0, 0, 0, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}},
        {"negative data length", good + tagBytes + Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'x', 0xFF, 0xFF, 0xFF, 0xFF}},
        {"data beyond the bytes", good + tagBytes + Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'x', 9, 0, 0, 0, 1, 2}},
        {"second element cut", good + tagBytes + Bytes{2, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 7, 1, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CustomStateProcessor processor;
        zelvane::test::RecordingListener listener;
        processor.addListener(&listener);
        // Caught by hand rather than with EXPECT_THROW, since the start of the message is checked
        // as well; rfind from position 0 matches only a prefix.
        try
        {
            processor.loadState(streamOf(c.state));
            ADD_FAILURE() << "loaded";
        }
        catch (const std::length_error& error)
        {
            EXPECT_EQ(std::string(error.what()).rfind("Processor state: ", 0), 0u) << error.what();
        }
        processor.removeListener(&listener);
        // In the element cases the records themselves are valid, yet parameter 0 keeps 1.5 instead
        // of 5.0: the whole state has to be parsed before any value is set. Likewise, a good first
        // element is not delivered when the second is cut.
        EXPECT_EQ(processor.getParameterValue(0), 1.5f) << "nothing is applied";
        EXPECT_EQ(processor.m_setCalls, 0);
        EXPECT_TRUE(listener.m_events.empty());
        EXPECT_FALSE(processor.isLoading());
    }
}

TEST(ProcessorStateTest, ElementsArriveAtPositionZeroAndUnknownNamesAreIgnored)
{
    CurveProcessor source;
    source.m_curve = {9, 8, 7, 6};
    source.m_level.setFromFloatValue(12.5f);
    const Bytes state = saveStateBytes(source);

    // Starts with the curve {1, 2, 3} and a level of 50, so the values expected below can only
    // come from the load.
    CurveProcessor target;
    ASSERT_TRUE(loadStateBytes(target, state));
    EXPECT_EQ(target.m_curve, (std::vector<char>{9, 8, 7, 6}));
    EXPECT_EQ(target.getParameterValue(0), 12.5f);

    // An element of another name leaves the curve alone.
    Bytes foreign = records({{0, 3.0f}}) + tagBytes + Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'Q', 1, 0, 0, 0, 5};
    ASSERT_TRUE(loadStateBytes(target, foreign));
    EXPECT_EQ(target.m_curve, (std::vector<char>{9, 8, 7, 6}));
}

TEST(ProcessorDataElementTest, SignalElementLayoutAndReadBack)
{
    Signal32 signal(2, 3);
    // Gives each sample its own value, 12.5 for channel 1, sample 2, so swapped channels or
    // shifted samples would show.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 3; ++n)
            signal.getWritePointer(c)[n] = static_cast<float>(c * 10 + n) + 0.5f;
    ProcessorDataElement element("NoiseMagnitudes", signal);
    // Two 4-byte counts and 2 * 3 floats: 8 + 24 = 32.
    EXPECT_EQ(element.getData()->getLength(), 32);
    EXPECT_EQ(element.getData()->getPosition(), 0);

    const Signal32 back = element.readSignal();
    ASSERT_EQ(back.getNumChannels(), 2);
    ASSERT_EQ(back.getNumSamples(), 3);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(back.getReadPointer(c)[n], signal.getReadPointer(c)[n]);
    EXPECT_EQ(element.getData()->getPosition(), 32);

    // As the stream is shared, reading through one copy moves the position that the others see.
    ProcessorDataElement copy = element;
    EXPECT_EQ(copy.getData(), element.getData()) << "copies share the stream";
}

TEST(ProcessorDataElementTest, MalformedSignalsAreRefused)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool throws;
    };
    // The bytes are a channel count, a sample count and then the floats. Two channels of three
    // samples need 24 bytes, but only 4 follow. The last case needs no sample bytes at all, so
    // comparing sizes alone would let its enormous channel count through; zero channels, in
    // contrast, give an empty signal.
    const Case cases[] = {
        {"no counts", {}, true},
        {"no channels", {0, 0, 0, 0, 5, 0, 0, 0}, false},
        {"negative samples", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"more samples than bytes", {2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, true},
        {"huge counts", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, true},
        {"huge channel count without samples", {0x02, 0x00, 0x00, 0x0D, 0, 0, 0, 0}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorDataElement element("x", c.bytes.data(), static_cast<int>(c.bytes.size()));
        if (c.throws)
        {
            EXPECT_THROW(element.readSignal(), std::length_error);
        }
        else
            EXPECT_EQ(element.readSignal().getNumChannels(), 0);
    }
}
} // namespace
