// The Ogg Vorbis decoder, encoder and format, checked against oggenc, oggdec, ogginfo and
// ffmpeg.
#include "files/metadata/MetadataIds.h"
#include "files/ogg/OggFileFormat.h"
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace oggVorbisTest
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// Runs synthetic tones through the Ogg Vorbis encoder and decoder and compares length, comments,
// channel order and content with what the outside tools make of the same files. Four tests need
// those tools and skip themselves through haveVorbisTools; the others work with the encoder, the
// decoder and in-memory streams alone. Settings go into an encoder before encodeFile or
// createStreamEncoder, and a decoder is asked for its length or samples after a successful open.
// Vorbis is lossy, so content is compared by correlation or by finding tones. The length here is
// 48421, an odd number, so no power-of-two block size divides it and a decoder has to trim the
// last block.
constexpr int toneLength = 44100 + 4321;

// The tests that call this want all five programs, even those they don't run themselves, so a
// machine with part of the set skips them rather than failing halfway.
bool haveVorbisTools()
{
    return haveProgram("oggenc") && haveProgram("oggdec") && haveProgram("ogginfo") && haveProgram("ffmpeg") &&
           haveProgram("sox");
}

} // namespace

// Our file: ogginfo finds nothing wrong and lists the comments in order, oggdec decodes the
// exact length, and we read back the length, the comments and the content.
TEST(OggVorbis, OwnFilesPassTheToolsWithTheirComments)
{
    if (!haveVorbisTools())
        GTEST_SKIP() << "vorbis-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("tones.ogg");
    const auto tones = makeTones(2, toneLength);
    OggVorbisEncoder encoder;
    encoder.setProperty(OggVorbisEncoder::fixedBitRateProperty, false, false);
    // Set in the order track, title, genre, while the expected listing below is title, genre,
    // track: the order in the file is the encoder's and doesn't follow these calls.
    encoder.setProperty(metadata::trackNumber, std::string("5"), false);
    encoder.setProperty(metadata::title, std::string("T\xC3\xAFtle"), false);
    // An empty value is still a comment: it must reach the file as "GENRE=" and come back as a
    // property that exists.
    encoder.setProperty(metadata::genre, std::string(), false);
    // A property that doesn't survive the trip: the decoder must not report a tempo at the end of
    // this test.
    encoder.setProperty(metadata::tempo, 120, false);
    ASSERT_TRUE(encodeFile(encoder, path, tones));

    const std::string info = commandOutput("ogginfo '" + path + "'");
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    // One search string for all three comments, so it checks their order and that nothing stands
    // between them, not just their presence.
    EXPECT_NE(info.find("\tTITLE=T\xC3\xAFtle\n\tGENRE=\n\tTRACK=5\n"), std::string::npos) << info;
    EXPECT_NE(info.find("serial: 00000000"), std::string::npos) << info;
    const std::string raw = folder.child("oggdec.raw");
    // Raw output has no header, so the file size below counts sample data alone.
    ASSERT_EQ(runCommand("oggdec -Q -R -b 16 -o '" + raw + "' '" + path + "'"), 0);
    // 48421 samples * 2 channels * 2 bytes = 193684 bytes. One sample too many or too few changes
    // the size by 4.
    EXPECT_EQ(readFileBytes(raw).size(), static_cast<size_t>(toneLength * 2 * 2));

    OggVorbisDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "T\xC3\xAFtle");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::trackNumber, ""), "5");
    EXPECT_TRUE(decoder.hasProperty(metadata::genre));
    EXPECT_FALSE(decoder.hasProperty(metadata::tempo));
    // The fallback is float32 on purpose unequal to the expected value, so a decoder that sets no
    // number format fails here.
    EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float32),
              audio::NumberFormat::signed16);
    EXPECT_GT(correlation(readAllInterleaved(decoder, 2), interleaved(tones)), 0.99);
}

// A file from oggenc: exact length, content, and the comment rules (last one wins, any case,
// empty values kept, unknown or nameless comments ignored).
TEST(OggVorbis, OggencFilesImportWithTheirComments)
{
    if (!haveVorbisTools())
        GTEST_SKIP() << "vorbis-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    const auto tones = makeTones(2, toneLength);
    const std::string wav = folder.child("in.wav");
    const std::string path = folder.child("made.ogg");
    ASSERT_TRUE(writeToolWav(wav, tones));
    // Title is given twice in different case and must end as "B"; "ARTIST=" is empty and "=x" has
    // no name. TRACKNUMBER is a name the decoder doesn't take, as our own files use TRACK.
    ASSERT_EQ(runCommand("oggenc -Q -q5 -c title=A -c Title=B -c ARTIST= -c TRACKNUMBER=3 -c =x '" + wav + "' -o '" +
                         path + "'"),
              0);
    OggVorbisDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "B");
    EXPECT_TRUE(decoder.hasProperty(metadata::artist));
    // With "x" as the fallback, an empty result proves that the empty comment was stored; a
    // dropped one would give "x".
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::artist, "x"), "");
    EXPECT_FALSE(decoder.hasProperty(metadata::trackNumber));
    EXPECT_GT(correlation(readAllInterleaved(decoder, 2), interleaved(tones)), 0.99);
}

// Channels of 3 to 8 channel files reach the program in its own (WAV) order, both ways: oggenc
// and ffmpeg convert between the WAV order and the stream's.
TEST(OggVorbis, SurroundChannelsAreMappedToTheProgramOrder)
{
    if (!haveVorbisTools())
        GTEST_SKIP() << "vorbis-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    // Four channels have the same order in WAV and Vorbis, so a mapping error could not show
    // there; seven are tested in SevenChannelOrderTest.cpp. With three, Vorbis stores left,
    // centre, right and WAV has left, right, centre, so the last two must swap.
    for (const int channels : {3, 5, 6, 8})
    {
        const auto tones = channelTones(channels, 22050);
        const std::string wav = folder.child("in.wav");
        const std::string made = folder.child("made.ogg");
        ASSERT_TRUE(writeToolWav(wav, tones));
        ASSERT_EQ(runCommand("oggenc -Q '" + wav + "' -o '" + made + "'"), 0);
        OggVorbisDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(made)));
        // Must hold before the samples are read: with another channel count the interleaved data
        // would be split at the wrong places and the tone checks would mean nothing.
        ASSERT_EQ(decoder.getFormat().getNumChannels(), channels);
        const auto decoded = readAllInterleaved(decoder, channels);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(toneChannel(decoded, channels, c), c) << channels << " channels read";

        const std::string ours = folder.child("ours.ogg");
        OggVorbisEncoder encoder;
        encoder.setProperty(OggVorbisEncoder::fixedBitRateProperty, false, false);
        ASSERT_TRUE(encodeFile(encoder, ours, tones)) << channels << ": " << encoder.getError();
        // ffmpeg is the judge of our file. Reading it back with our own decoder could hide a wrong
        // order, as the same mistake in both directions cancels out.
        const auto reference = ffmpegFloats(ours, folder.child("ref.f32"));
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(toneChannel(reference, channels, c), c) << channels << " channels written";
    }
}

// Links that keep the format are read as one stream; a chain with a link that changes it is
// refused with a reason.
TEST(OggVorbis, ChainedLinksThatChangeFormatAreRefused)
{
    if (!haveVorbisTools())
        GTEST_SKIP() << "vorbis-tools, ffmpeg or sox missing";
    ScratchFolder folder;
    // Each link has a serial number of its own, as in a real chain.
    ASSERT_TRUE(writeToolWav(folder.child("stereo.wav"), makeTones(2, 10000)));
    // Mono at 22050 Hz differs from the stereo file in both channel count and sample rate.
    ASSERT_TRUE(writeToolWav(folder.child("mono.wav"), makeTones(1, 7000), 22050));
    // Encodes one input as a complete Ogg file and returns its bytes. The serial also names the
    // output, so calls with different serials don't overwrite each other. It uses EXPECT because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    const auto make = [&folder](const char* input, int serial)
    {
        const std::string out = folder.child(std::to_string(serial) + ".ogg");
        EXPECT_EQ(runCommand("oggenc -Q --serial " + std::to_string(serial) + " '" + folder.child(input) + "' -o '" +
                             out + "'"),
                  0);
        return readFileBytes(out);
    };
    const Bytes a = make("stereo.wav", 1);
    const Bytes a2 = make("stereo.wav", 2);
    const Bytes b = make("mono.wav", 3);

    // A negative length marks a chain that must be refused; otherwise it is the total number of
    // samples per channel over all links.
    struct Case
    {
        const char* name;
        Bytes bytes;
        int64_t length;
    };
    // Ogg files are chained by plain concatenation. Two links of 10000 samples give the 20000
    // expected below.
    Bytes twice = a;
    twice.insert(twice.end(), a2.begin(), a2.end());
    // The format changes in the middle and then returns to that of the first link, so comparing
    // just the first and last links would not notice it.
    Bytes changing = a;
    changing.insert(changing.end(), b.begin(), b.end());
    changing.insert(changing.end(), a2.begin(), a2.end());
    // A link of another format is refused with a reason: cutting the stream there would lose
    // the links after it without a word.
    const Case cases[] = {{"sameFormat", twice, 20000}, {"formatChanges", changing, -1}};
    for (const auto& c : cases)
    {
        OggVorbisDecoder decoder;
        if (c.length < 0)
        {
            EXPECT_FALSE(decoder.openStream(streamOf(c.bytes))) << c.name;
            EXPECT_NE(decoder.getError().find("change the sample rate or the number of channels"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(decoder.openStream(streamOf(c.bytes))) << c.name;
        EXPECT_EQ(decoder.getNumOfSourceSamples(), c.length) << c.name;
        const auto decoded = readAllInterleaved(decoder, 2);
        EXPECT_EQ(decoded.size(), static_cast<size_t>(c.length * 2)) << c.name;
        // The position runs on across the joint between the links: it ends at 20000, not at the
        // 10000 of the last link.
        EXPECT_EQ(decoder.getPosition(), c.length) << c.name;
    }
}

// Reads across the end of a 5096-sample file. From 4096 a block of 4096 gets 1000 real samples,
// and the other 3096 must be zeroed by read, whose return value counts the real ones.
TEST(OggVorbis, ReadingPastTheEndDeliversSilence)
{
    ScratchFolder folder;
    const std::string path = folder.child("short.ogg");
    OggVorbisEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(2, 5096)));
    OggVorbisDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    ASSERT_TRUE(decoder.setPosition(4096));
    audio::Signal32 block(2, 4096);
    EXPECT_EQ(decoder.read(block), 1000);
    EXPECT_EQ(decoder.getPosition(), 5096);
    // Index 999 is the last real sample, 4096 + 999 = 5095 in the file. Together with the loop
    // below it pins the border between sound and silence.
    EXPECT_NE(block.getReadPointer(0)[999], 0.0f);
    for (int i = 1000; i < 4096; ++i)
        ASSERT_EQ(block.getReadPointer(1)[i], 0.0f) << i;
    // The block still holds the result of the previous read, so this also checks that a read at
    // the end clears it instead of leaving old sound behind.
    EXPECT_EQ(decoder.read(block), 0);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);

    // Seeking is sample-exact.
    ASSERT_TRUE(decoder.setPosition(0));
    const auto all = readAllInterleaved(decoder, 2);
    // An odd position, so it can't coincide with the start of a block of even length.
    ASSERT_TRUE(decoder.setPosition(3333));
    audio::Signal32 small(2, 5);
    ASSERT_EQ(decoder.read(small), 5);
    // Frame 3333 of channel 1 is at 3333 * 2 + 1 = 6667 in the interleaved data. The floats must
    // be equal, not just close: a seek has to give the very samples of a straight read.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(small.getReadPointer(1)[i], all[static_cast<size_t>((3333 + i) * 2 + 1)]);
}

// Damage in the middle of the data is skipped over or ends the stream; it never hangs and
// never delivers more than the length.
TEST(OggVorbis, DamagedDataEndsOrIsSkipped)
{
    ScratchFolder folder;
    const std::string path = folder.child("damaged.ogg");
    OggVorbisEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(2, 88200)));
    const Bytes good = readFileBytes(path);
    // Damage at a third, at half and 200 bytes before the end. The last offset is unsigned, so the
    // file must be longer than 200 bytes.
    for (const size_t at : {good.size() / 3, good.size() / 2, good.size() - 200})
    {
        Bytes bad = good;
        // XOR with a nonzero mask alters every byte it touches, so the 100 bytes are sure to
        // differ from the good ones.
        for (size_t i = at; i < at + 100 && i < bad.size(); ++i)
            bad[i] = static_cast<unsigned char>(bad[i] ^ 0x5A);
        OggVorbisDecoder decoder;
        // Refusing the damaged stream on opening is an accepted outcome; the limits below apply to
        // a stream that opens.
        if (!decoder.openStream(streamOf(bad)))
            continue;
        const auto decoded = readAllInterleaved(decoder, 2);
        EXPECT_LE(decoded.size(), static_cast<size_t>(decoder.getNumOfSourceSamples() * 2)) << at;
        EXPECT_GT(decoded.size(), 0u) << at;
    }
}

// Settings libvorbis refuses (reachable from the free-text fields) fail the creation with a
// message, and nothing is written.
TEST(OggVorbis, RefusedSettingsFailWithAMessage)
{
    // With fixed set, the bit rate is the value under test, otherwise the quality or the channel
    // count; the remaining fields hold ordinary values.
    struct Case
    {
        const char* name;
        bool fixed;
        int bitRate;
        float quality;
        int channels;
    };
    const Case cases[] = {{"bitRate1", true, 1, 50.0f, 2},
                          {"bitRate0", true, 0, 50.0f, 2},
                          {"bitRateHuge", true, 100000, 50.0f, 2},
                          {"quality500", false, 128, 500.0f, 2},
                          {"noChannels", false, 128, 50.0f, 0}};
    for (const auto& c : cases)
    {
        OggVorbisEncoder encoder;
        encoder.setProperty(OggVorbisEncoder::fixedBitRateProperty, c.fixed, false);
        encoder.setProperty(OggVorbisEncoder::bitRateProperty, c.bitRate, false);
        encoder.setProperty(OggVorbisEncoder::vbrQualityProperty, c.quality, false);
        // Kept in a shared pointer, so the length can still be checked after the encoder has
        // refused. It must be 0: the settings are judged before any header is written.
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, makeAudioFormat(c.channels))) << c.name;
        EXPECT_EQ(stream->getLength(), 0) << c.name;
        EXPECT_EQ(
            encoder.getError(),
            "The Ogg Vorbis encoder cannot encode with these settings. Please choose another bit rate or quality.")
            << c.name;
    }
    // The counterpart: settings that are accepted must leave the error text empty.
    OggVorbisEncoder fixed;
    fixed.setProperty(OggVorbisEncoder::bitRateProperty, 96, false);
    ASSERT_TRUE(fixed.createStreamEncoder(std::make_shared<MemoryStream>(), makeAudioFormat(2)));
    EXPECT_EQ(fixed.getError(), "");
}

// A page that does not reach the stream fails its block; one that fails while the stream is
// finished fails closeEncoder.
TEST(OggVorbis, WriteAndFinishingErrorsAreReported)
{
    // The same template checks the Opus encoder, so a change to it affects both formats.
    expectStreamErrorsReported<OggVorbisEncoder>(44100.0, 441000);
}

TEST(OggVorbis, FormatDescriptionAndSettings)
{
    OggFileFormat format;
    EXPECT_EQ(format.getName(), "Ogg Vorbis Audio");
    EXPECT_EQ(format.getFileFilter().getDescription(), "Ogg Vorbis Audio Files");
    EXPECT_EQ(format.getFileFilter().getExtensions(), (std::vector<std::string>{"ogg"}));
    // Lists are compared in order, so moving a key fails just as a changed number or name does.
    // The labels below follow the same order: fixed rate, bit rate, quality.
    EXPECT_EQ(format.getSettingKeys(),
              (std::list<BaseMediaFileFormat::SettingKey>{{1, "FIXED-BITRATE"}, {0, "BITRATE"}, {2, "VBR-QUALITY"}}));
    const auto representations = format.getEncoderSettingsRepresentations(makeAudioFormat(2));
    std::vector<std::string> labels;
    for (const auto& r : representations)
        labels.push_back(r->getLabel());
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Enable fixed rate", "Fixed bitrate (kbps)", "Variable bitrate quality (%)"}));
    auto encoder = format.createAudioEncoder();
    // The fallbacks here, true and 0.0f, differ from the expected defaults, so a property the
    // format never set can't pass.
    EXPECT_FALSE(encoder->getProperty<bool>(OggVorbisEncoder::fixedBitRateProperty, true));
    EXPECT_EQ(encoder->getProperty<float>(OggVorbisEncoder::vbrQualityProperty, 0.0f), 50.0f);
    EXPECT_TRUE(std::dynamic_pointer_cast<OggVorbisDecoder>(format.createAudioDecoder()));
}
} // namespace oggVorbisTest
