// The Ogg Opus decoder, encoder and format, checked against opusenc, opusdec, opusinfo and
// ffmpeg.
#include "files/metadata/MetadataIds.h"
#include "files/opus/OggOpusDecoder.h"
#include "files/opus/OggOpusEncoder.h"
#include "files/opus/OpusFileFormat.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace oggOpusTest
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// Sends synthetic tones through the Ogg Opus encoder and decoder and holds the results against the
// opus tools and ffmpeg. Tests that run outside programs start with haveOpusTools and skip without
// them; the rest use a scratch file or memory streams. Settings are made before the encoder is
// created, and warnings are collected after it is closed. Decoded audio is at 48 kHz whatever the
// source rate was, so expected lengths are counted in 48 kHz samples. The length here is 52321,
// which is 54 frames of 960 samples and 481 more, so the padding of the last frame has to be
// trimmed.
constexpr int toneLength = 48000 + 4321;

// All five programs are required together, so a test never stops halfway for want of one of them.
bool haveOpusTools()
{
    return haveProgram("opusenc") && haveProgram("opusdec") && haveProgram("opusinfo") && haveProgram("ffmpeg") &&
           haveProgram("sox");
}

/** The number of frames opusdec decodes from the file at 48 kHz. */
size_t opusdecFrames(const std::string& path, const std::string& raw, int channels)
{
    // The rate is fixed so that the count doesn't depend on the source rate noted in the file. A
    // failed run gives 0, which matches none of the lengths the callers expect.
    if (runCommand("opusdec --quiet --float --rate 48000 '" + path + "' '" + raw + "'") != 0)
        return 0;
    // The floats of all channels are counted together, so they are divided by the channel count:
    // 104642 floats in stereo are 52321 frames.
    return readRawFloats(raw).size() / static_cast<size_t>(channels);
}
} // namespace

// Our file: opusinfo finds nothing wrong and lists the comments, opusdec decodes the same
// length, and we read back the length and the content.
TEST(OggOpus, OwnFilesPassTheToolsWithTheirComments)
{
    if (!haveOpusTools())
        GTEST_SKIP() << "opus-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("tones.opus");
    const auto tones = makeTones(2, toneLength, 48000.0);
    OggOpusEncoder encoder;
    // Artist is set before title, yet the listing expected below has the title first: the encoder
    // decides the order.
    encoder.setProperty(metadata::artist, std::string("K\xC3\xBCnstler"), false);
    encoder.setProperty(metadata::title, std::string("Title"), false);
    ASSERT_TRUE(encodeFile(encoder, path, tones, 48000.0));

    // The error output is merged in, so a warning is found whichever of the two streams opusinfo
    // uses.
    const std::string info = commandOutput("opusinfo '" + path + "' 2>&1");
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_NE(info.find("\tTITLE=Title\n\tARTIST=K\xC3\xBCnstler\n"), std::string::npos) << info;
    EXPECT_EQ(opusdecFrames(path, folder.child("dec.raw"), 2), static_cast<size_t>(toneLength));

    OggOpusDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 48000.0);
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    // Opus is lossy, so the samples are compared by correlation. A shift, such as a start delay
    // that isn't skipped, would lower it.
    EXPECT_GT(correlation(readAllInterleaved(decoder, 2), interleaved(tones)), 0.99);
    // The comments come back as metadata, so an import passes them on to other formats.
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "Title");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::artist, ""), "K\xC3\xBCnstler");
}

// A 44.1 kHz export reads back at 48 kHz with the length opusdec finds.
TEST(OggOpus, OtherRatesReadBackAt48kHz)
{
    if (!haveOpusTools())
        GTEST_SKIP() << "opus-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("cd.opus");
    OggOpusEncoder encoder;
    // One second of mono: 44100 samples at 44.1 kHz become 48000 at 48 kHz, the number both our
    // decoder and opusdec must find.
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(1, 44100), 44100.0));
    OggOpusDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 48000.0);
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 48000);
    EXPECT_EQ(opusdecFrames(path, folder.child("dec.raw"), 1), 48000u);
}

// Reads a file our encoder had no part in, so an error shared by our encoder and decoder can't
// hide. The length must be exact although the tones don't fill the last frame.
TEST(OggOpus, OpusencFilesImportWithExactLength)
{
    if (!haveOpusTools())
        GTEST_SKIP() << "opus-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    const auto tones = makeTones(2, toneLength, 48000.0);
    const std::string wav = folder.child("in.wav");
    const std::string path = folder.child("made.opus");
    // The WAV has to be marked with the rate of the tones. With another rate opusenc would
    // resample, and the length would no longer be toneLength.
    ASSERT_TRUE(writeToolWav(wav, tones, 48000));
    ASSERT_EQ(runCommand("opusenc --quiet --bitrate 160 '" + wav + "' '" + path + "'"), 0);
    OggOpusDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_GT(correlation(readAllInterleaved(decoder, 2), interleaved(tones)), 0.99);
}

// Channels of surround files reach the program in its own order, both ways; three or more
// channels are written with mapping family 1.
TEST(OggOpus, SurroundChannelsAreMappedToTheProgramOrder)
{
    if (!haveOpusTools())
        GTEST_SKIP() << "opus-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    for (const int channels : {3, 6, 8})
    {
        // Half a second at 48 kHz, with a tone per channel that toneChannel can recognise after
        // lossy coding.
        const auto tones = channelTones(channels, 24000, 48000.0);
        const std::string wav = folder.child("in.wav");
        const std::string made = folder.child("made.opus");
        ASSERT_TRUE(writeToolWav(wav, tones, 48000));
        // 400 kbit/s leaves 50 for each channel at eight channels, enough for the tones to stay
        // recognisable.
        ASSERT_EQ(runCommand("opusenc --quiet --bitrate 400 '" + wav + "' '" + made + "'"), 0);
        OggOpusDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(made)));
        // An ASSERT, as reading with a wrong channel count would mix the channels and make the
        // tone checks below meaningless.
        ASSERT_EQ(decoder.getFormat().getNumChannels(), channels);
        const auto decoded = readAllInterleaved(decoder, channels);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(toneChannel(decoded, channels, c, 48000.0), c) << channels << " channels read";

        const std::string ours = folder.child("ours.opus");
        OggOpusEncoder encoder;
        encoder.setProperty(OggOpusEncoder::bitRateProperty, 400, false);
        ASSERT_TRUE(encodeFile(encoder, ours, tones, 48000.0)) << encoder.getError();
        EXPECT_NE(commandOutput("opusinfo '" + ours + "'").find("Channel Mapping Family: 1"), std::string::npos);
        // The order in our file is judged by ffmpeg, since our decoder would undo a wrong mapping
        // that it shares with the encoder.
        const auto reference = ffmpegFloats(ours, folder.child("ref.f32"));
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(toneChannel(reference, channels, c, 48000.0), c) << channels << " channels written";
    }
}

// Settings libopus refuses are not dropped without a word: the export warns about each.
TEST(OggOpus, RefusedSettingsAreWarnedAbout)
{
    // The warnings field holds the complete list expected; an empty one means that the setting is
    // accepted silently.
    struct Case
    {
        const char* name;
        int property;
        int value;
        std::list<std::string> warnings;
    };
    const std::string bitRate = "The Opus encoder cannot use the bit rate setting; it used its own value.";
    // Complexity in libopus runs from 0 to 10, so 11 is the first value above the range. For the
    // bit rate, zero and a negative number are both refused with the same text.
    const Case cases[] = {
        {"default bit rate", OggOpusEncoder::bitRateProperty, 128, {}},
        {"bit rate 0", OggOpusEncoder::bitRateProperty, 0, {bitRate}},
        {"negative bit rate", OggOpusEncoder::bitRateProperty, -3, {bitRate}},
        {"complexity 11",
         OggOpusEncoder::complexityProperty,
         11,
         {"The Opus encoder cannot use the complexity setting; it used its own value."}},
    };
    for (const auto& c : cases)
    {
        OggOpusEncoder encoder;
        encoder.setProperty(c.property, c.value, false);
        auto stream = std::make_shared<MemoryStream>();
        // Unlike the Vorbis encoder, which fails on settings it can't use, this one must still be
        // created and finish its stream; the warning is the sole sign of the refusal.
        ASSERT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(2, 48000.0))) << c.name;
        ASSERT_EQ(encoder.write(makeTones(2, 4800, 48000.0)), 4800);
        ASSERT_TRUE(encoder.closeEncoder());
        std::list<std::string> warnings;
        // Read after closing, so warnings from any stage of the export are included. The whole
        // list is compared, and a repeated or extra warning fails too.
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

// Every link of a chain is read: a mono link amid stereo ones is converted to stereo, with a
// warning; a link the clip's channels cannot take (surround after stereo) is refused with a
// reason, never cut off.
TEST(OggOpus, ChainedLinksAreReadWholeOrRefused)
{
    if (!haveOpusTools())
        GTEST_SKIP() << "opus-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    ASSERT_TRUE(writeToolWav(folder.child("stereo.wav"), makeTones(2, 9600, 48000.0), 48000));
    ASSERT_TRUE(writeToolWav(folder.child("mono.wav"), makeTones(1, 4800, 48000.0), 48000));
    ASSERT_TRUE(writeToolWav(folder.child("six.wav"), makeTones(6, 4800, 48000.0), 48000));
    // Returns the bytes of one encoded link. Serials 1 to 4 give the links distinct stream numbers
    // and also distinct file names.
    const auto make = [&folder](const char* input, int serial)
    {
        const std::string out = folder.child(std::to_string(serial) + ".opus");
        EXPECT_EQ(runCommand("opusenc --quiet --serial " + std::to_string(serial) + " '" + folder.child(input) + "' '" +
                             out + "'"),
                  0);
        return readFileBytes(out);
    };
    const Bytes a = make("stereo.wav", 1);
    const Bytes a2 = make("stereo.wav", 2);
    const Bytes b = make("mono.wav", 3);
    const Bytes six = make("six.wav", 4);
    // Joins whole files byte after byte, which is how Ogg links are chained. It takes pointers
    // because an initializer list of Bytes would copy each link first.
    const auto chain = [](std::initializer_list<const Bytes*> links)
    {
        Bytes out;
        for (const Bytes* link : links)
            out.insert(out.end(), link->begin(), link->end());
        return out;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        int64_t length; // -1: refused
        bool converted;
    };
    // Lengths are the sums of the links: 9600 + 9600 = 19200, and 9600 + 4800 + 9600 = 24000. The
    // mono link counts with its 4800 frames, since conversion to stereo changes the channels and
    // not the duration.
    const Case cases[] = {{"sameChannels", chain({&a, &a2}), 19200, false},
                          {"monoAmidStereo", chain({&a, &b, &a2}), 24000, true},
                          {"surroundAfterStereo", chain({&a, &six}), -1, false}};
    for (const auto& c : cases)
    {
        OggOpusDecoder decoder;
        if (c.length < 0)
        {
            EXPECT_FALSE(decoder.openStream(streamOf(c.bytes))) << c.name;
            EXPECT_NE(decoder.getError().find("change the sample rate or the number of channels"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(decoder.openStream(streamOf(c.bytes))) << c.name;
        EXPECT_EQ(decoder.getNumOfSourceSamples(), c.length) << c.name;
        // One warning for the converted link, and none where the channels agree.
        EXPECT_EQ(decoder.getWarnings().size(), c.converted ? 1u : 0u) << c.name;
        const auto all = readAllInterleaved(decoder, 2);
        // Two floats per frame throughout, the mono part included: 24000 frames give 48000 floats.
        EXPECT_EQ(all.size(), static_cast<size_t>(c.length * 2)) << c.name;
        EXPECT_EQ(decoder.getPosition(), c.length) << c.name;
        if (c.converted)
        {
            // The mono link sits from 9600 to 14400 and is the same on both sides.
            for (size_t i = 9700; i < 14300; i += 37)
                ASSERT_EQ(all[2 * i], all[2 * i + 1]) << i;
            // Silence would also be equal on both sides, so some sound has to be there. Two
            // neighbouring frames are added up because a single one may fall on a zero crossing.
            EXPECT_GT(std::abs(all[2 * 12000]) + std::abs(all[2 * 12001]), 0.0f);
        }
    }
}

// Seeks to 12345 in a file of 20000 samples and reads a block of 10000, so the end falls inside
// it: 7655 real samples, then silence. Unlike the Vorbis seek test, it doesn't ask for identical
// samples.
TEST(OggOpus, SeekingLandsOnTheSampleAndTheEndIsSilent)
{
    ScratchFolder folder;
    const std::string path = folder.child("seek.opus");
    OggOpusEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(2, 20000, 48000.0), 48000.0));
    OggOpusDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    const auto all = readAllInterleaved(decoder, 2);
    ASSERT_EQ(all.size(), 40000u);
    ASSERT_TRUE(decoder.setPosition(12345));
    audio::Signal32 block(2, 10000);
    EXPECT_EQ(decoder.read(block), 20000 - 12345);
    // Opus decodes a pre-roll before the target, so the samples converge on those of a
    // straight read rather than match them bit for bit.
    std::vector<float> straight;
    std::vector<float> sought;
    for (int i = 0; i < 20000 - 12345; ++i)
    {
        // Channel 1 of frame 12345 + i; for i = 0 that is index 24691. The same channel is taken
        // from the block, so both vectors cover the same stretch.
        straight.push_back(all[static_cast<size_t>((12345 + i) * 2 + 1)]);
        sought.push_back(block.getReadPointer(1)[i]);
    }
    EXPECT_GT(correlation(sought, straight), 0.99);
    // The last slot lies well behind the 7655 real samples and must have been zeroed.
    EXPECT_EQ(block.getReadPointer(0)[9999], 0.0f);
    EXPECT_EQ(decoder.read(block), 0);
}

// Three kinds of input must fail on opening: nothing at all, text that begins with the Ogg page
// marker but has no valid page after it, and 4096 zero bytes without the marker. The size tells
// them apart in a failure message.
TEST(OggOpus, RefusesWhatIsNotOpus)
{
    const std::string text = "OggS but not really an Opus stream";
    const Bytes inputs[] = {Bytes(), Bytes(text.begin(), text.end()), Bytes(4096, 0)};
    for (const auto& bytes : inputs)
    {
        OggOpusDecoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(bytes))) << bytes.size();
    }
}

TEST(OggOpus, RefusedFormatsFailWithAMessage)
{
    // The counts on either side of the valid range: mapping family 1 covers one to eight channels.
    for (const int channels : {0, 9})
    {
        OggOpusEncoder encoder;
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, makeAudioFormat(channels, 48000.0))) << channels;
        // Refusal comes before the first page, so the target stays empty.
        EXPECT_EQ(stream->getLength(), 0);
        EXPECT_EQ(encoder.getError(), "The Opus encoder cannot encode audio of this sample rate or channel count.");
    }
}

// A page that does not reach the stream fails its block or closeEncoder.
TEST(OggOpus, WriteAndFinishingErrorsAreReported)
{
    // Ten seconds' worth of samples at 48 kHz, matching the ten at 44.1 kHz in the Vorbis test.
    expectStreamErrorsReported<OggOpusEncoder>(48000.0, 480000);
}

// Two orders are fixed here and they differ: the setting keys run from 0 to 4, while the controls
// are listed as 2, 1, 0, 3, 4, which is VBR, bit rate, complexity, bit depth and signal type.
TEST(OggOpus, FormatDescriptionAndSettings)
{
    OpusFileFormat format;
    EXPECT_EQ(format.getName(), "Opus Audio");
    EXPECT_EQ(format.getFileFilter().getExtensions(), (std::vector<std::string>{"opus"}));
    EXPECT_EQ(format.getSettingKeys(),
              (std::list<BaseMediaFileFormat::SettingKey>{
                  {0, "COMPLEXITY"}, {1, "BITRATE"}, {2, "VBR"}, {3, "BITDEPTH"}, {4, "SIGNAL-TYPE"}}));
    std::vector<int> ids;
    for (const auto& r : format.getEncoderSettingsRepresentations(makeAudioFormat(2)))
        ids.push_back(r->getPropertyId());
    EXPECT_EQ(ids, (std::vector<int>{2, 1, 0, 3, 4}));
    // The cast gives null for any other decoder type, so this checks which class the format
    // creates.
    EXPECT_TRUE(std::dynamic_pointer_cast<OggOpusDecoder>(format.createAudioDecoder()));
    // The fallback 0 differs from 24, so the default has to come from the encoder itself.
    EXPECT_EQ(format.createAudioEncoder()->getProperty<int>(OggOpusEncoder::bitDepthProperty, 0), 24);
}
} // namespace oggOpusTest
