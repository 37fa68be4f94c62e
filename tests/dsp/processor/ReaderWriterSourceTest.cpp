/*
 * Checks what the reader, writer and media source bases answer when a subclass overrides a single
 * method. The small subclasses supply that method, and the tests call the inherited ones for their
 * defaults.
 */
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BaseMediaSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
using namespace velmor::audio;

class SilenceReader : public BaseAudioReader
{
public:
    int read(Signal32& block) override { return block.getNumSamples(); }
};

class CountingWriter : public BaseAudioWriter
{
public:
    int write(const Signal32& block) override { return block.getNumSamples(); }
};

class LengthOnlySource : public velmor::editing::BaseMediaSource
{
public:
    int64_t getLength() const override { return 100; }
};

TEST(BaseAudioReaderTest, AReaderOverridingOnlyReadCannotSeek)
{
    SilenceReader reader;
    EXPECT_FALSE(reader.canSeek());
    EXPECT_FALSE(reader.setPosition(10));
    // Unlike setPosition, which reports failure with false, getPosition has no value to spare for
    // an error and throws; the text is compared exactly.
    try
    {
        reader.getPosition();
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Call to tell in source that's not seekable");
    }
    EXPECT_EQ(reader.getNumOfSourceSamples(), 0);
    EXPECT_EQ(reader.getFormat().getNumChannels(), 0);
    // Nothing to compare: the call just must not throw on a reader without pause support of its
    // own.
    reader.setPaused(true);
}

TEST(BaseAudioWriterTest, AnEmptyBlockIsNotWritten)
{
    CountingWriter writer;
    // The returned number is the block's sample count: 0 for a default signal, 5 for one channel
    // of five.
    EXPECT_EQ(writer.write(Signal32()), 0);
    EXPECT_EQ(writer.write(Signal32(1, 5, 0.0f)), 5);
}

TEST(BaseMediaSourceTest, ASourceOverridingOnlyTheLengthHasNoReaders)
{
    LengthOnlySource source;
    EXPECT_EQ(source.createAudioReader(0), nullptr);
    EXPECT_EQ(source.createEnvelopeReader(), nullptr);
    EXPECT_EQ(source.getAudioFormat().getNumChannels(), 0);
    EXPECT_EQ(source.getAudioFormat().getSampleRate(), 0.0);
    EXPECT_FALSE(source.isMissing());
    EXPECT_EQ(source.getLength(), 100);
}
} // namespace
