// The MP3 decoder, encoder and format, checked against lame, mpg123, mp3val, ffprobe and
// tags written by mutagen.
#include "files/codec/MediaFileFormatManager.h"
#include "files/metadata/MetaPicture.h"
#include "files/metadata/MetadataIds.h"
#include "files/mp3/Id3v1Tag.h"
#include "files/mp3/LameEncoder.h"
#include "files/mp3/Mp3FileFormat.h"
#include "files/mp3/Mpg123Decoder.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <limits>

namespace mp3Test
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// 45334 samples are 39 full frames of 1152 and 406 more, so the exact length only comes back if
// the padding of the last frame is trimmed.
constexpr int toneLength = 44100 + 1234;

// Tests that run these programs skip themselves if one is missing; those that use only the linked
// libraries run regardless.
bool haveMp3Tools()
{
    return haveProgram("lame") && haveProgram("mpg123") && haveProgram("mp3val") && haveProgram("ffprobe");
}

// The decoder must be open, since the channel count comes from its format. With two channels,
// sample i of channel c ends up at index i * 2 + c.
std::vector<float> decodeAll(Mpg123Decoder& decoder)
{
    return readAllInterleaved(decoder, decoder.getFormat().getNumChannels());
}
} // namespace

// Our file: mpg123 finds the exact length through the LAME tag, mp3val finds nothing wrong,
// and we read it back sample-exact in length and close in content.
TEST(Mp3, OwnFilesPassTheToolsWithTheExactLength)
{
    if (!haveMp3Tools())
        GTEST_SKIP() << "lame, mpg123, mp3val or ffprobe missing";
    ScratchFolder folder;
    const std::string path = folder.child("tones.mp3");
    const auto tones = makeTones(2, toneLength);
    LameEncoder encoder;
    encoder.setProperty(metadata::title, std::string("Tit\xC3\xA9l"), false);
    ASSERT_TRUE(encodeFile(encoder, path, tones));

    const std::string raw = folder.child("mpg123.raw");
    // Asks for raw 32-bit floats on standard output, without a header, so the file size gives the
    // sample count directly.
    ASSERT_EQ(runCommand("mpg123 -q -e f32 -s '" + path + "' > '" + raw + "'"), 0);
    // The channels are interleaved, hence two floats for each sample position.
    EXPECT_EQ(readRawFloats(raw).size(), static_cast<size_t>(toneLength * 2));
    const std::string check = commandOutput("mp3val '" + path + "'");
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    // With csv=p=0 ffprobe prints the bare value and a line break, so the whole output can be
    // compared.
    EXPECT_EQ(commandOutput("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" + path + "'"),
              "Tit\xC3\xA9l\n");

    Mpg123Decoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_EQ(decoder.getFormat().getNumChannels(), 2);
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 44100.0);
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "Tit\xC3\xA9l");
    // MP3 is lossy, so the samples cannot be compared for equality. The correlation also drops if
    // the content is shifted in time, which the length check alone would not show.
    EXPECT_GT(correlation(decodeAll(decoder), interleaved(tones)), 0.99);
}

// One run of the lame program: the options go into its command line as they are, and the channel
// count shapes both the input file and the expected format.
struct LameCase
{
    // Used as the test's name suffix, which allows no spaces or dashes, so the options themselves
    // could not serve.
    const char* name;
    const char* options;
    int channels;
};

class Mp3LameMadeFiles : public testing::TestWithParam<LameCase>
{
};

// Files made by the lame tool import with the exact length (from its gapless header) and the
// content in place.
TEST_P(Mp3LameMadeFiles, ImportWithExactLength)
{
    if (!haveMp3Tools())
        GTEST_SKIP() << "lame, mpg123, mp3val or ffprobe missing";
    const auto& c = GetParam();
    ScratchFolder folder;
    const auto tones = makeTones(c.channels, toneLength);
    const std::string wav = folder.child("in.wav");
    const std::string path = folder.child("made.mp3");
    ASSERT_TRUE(writeToolWav(wav, tones));
    ASSERT_EQ(runCommand(std::string("lame --quiet ") + c.options + " '" + wav + "' '" + path + "'"), 0);
    Mpg123Decoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    // Encoder delay and padding are in the file as extra samples; they must not be counted.
    EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength);
    EXPECT_EQ(decoder.getFormat().getNumChannels(), c.channels);
    EXPECT_GT(correlation(decodeAll(decoder), interleaved(tones)), 0.99) << c.name;
}

// Covers a constant rate, a variable rate and a single channel, because the length must not be
// derived from the file size and one fixed bit rate.
INSTANTIATE_TEST_SUITE_P(Tools, Mp3LameMadeFiles,
                         testing::Values(LameCase{"cbr128", "-b128", 2}, LameCase{"vbr", "-V2", 2},
                                         LameCase{"mono", "-b64", 1}),
                         [](const testing::TestParamInfo<LameCase>& info) { return info.param.name; });

// Decodes the file once from start to end as the reference, then compares short reads after each
// seek with the same place in it.
TEST(Mp3, SeekingIsSampleExact)
{
    ScratchFolder folder;
    const std::string path = folder.child("seek.mp3");
    LameEncoder encoder;
    ASSERT_TRUE(encodeFile(encoder, path, makeTones(2, toneLength)));
    Mpg123Decoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    const std::vector<float> all = decodeAll(decoder);
    ASSERT_EQ(all.size(), static_cast<size_t>(toneLength * 2));
    // 1151 is the last sample of a 1152-sample frame, so that read crosses a frame border. The
    // final position, 45329, leaves 5 samples for a block of 10. It has to stay last, because the
    // check after the loop relies on the decoder standing at the end.
    for (const int64_t at : {int64_t{0}, int64_t{1}, int64_t{1151}, int64_t{30000}, int64_t{toneLength - 5}})
    {
        ASSERT_TRUE(decoder.setPosition(at));
        EXPECT_EQ(decoder.getPosition(), at);
        audio::Signal32 block(2, 10);
        const int n = decoder.read(block);
        // At 45329 this is min(10, 5) = 5; at the other positions the block is filled.
        EXPECT_EQ(n, static_cast<int>(std::min<int64_t>(10, toneLength - at)));
        // Equality is exact, although a Layer III frame depends on the ones before it: a decoder
        // that starts cold at the target frame would give slightly different values.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(block.getReadPointer(1)[i], all[static_cast<size_t>((at + i) * 2 + 1)]) << at;
        // A short read must clear the rest of the block, so that a caller that uses the whole
        // block does not play old samples.
        for (int i = n; i < 10; ++i)
            EXPECT_EQ(block.getReadPointer(0)[i], 0.0f);
    }
    // After the end every read delivers silence.
    audio::Signal32 block(2, 64);
    EXPECT_EQ(decoder.read(block), 0);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
}

// Tags written by the mutagen that Debian installs (beside mid3v2): ID3v2.4 with UTF-16 texts and a picture, and
// ID3v2.3.
TEST(Mp3, ReadsId3v24TagsWithUtf16AndPictures)
{
    if (!haveMp3Tools() || runCommand("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "mp3 tools or mutagen missing";
    ScratchFolder folder;
    const std::string path = folder.child("tagged.mp3");
    const std::string wav = folder.child("in.wav");
    ASSERT_TRUE(writeToolWav(wav, makeTones(2, 4410)));
    ASSERT_EQ(runCommand("lame --quiet '" + wav + "' '" + path + "'"), 0);
    const std::string script =
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, APIC\n"
        "t = ID3()\n"
        "t.add(TIT2(encoding=1, text='\\u00dcber \\u6f22\\u5b57'))\n"
        "t.add(TPE1(encoding=2, text='K\\u00fcnstler'))\n"
        "t.add(TALB(encoding=3, text='Alb\\u00fcm'))\n"
        "t.add(TRCK(encoding=0, text='7/12'))\n"
        "t.add(APIC(encoding=1, mime='image/png', type=3, desc='c\\u00f6ver', data=b'\\x89PNG0123'))\n"
        "t.save(sys.argv[1], v2_version=int(sys.argv[2]))\n";
    writeFileBytes(folder.child("tag.py"), Bytes(script.begin(), script.end()));
    // Both rounds save to the same file, so the second tag takes the place of the first and the
    // expected texts stay the same.
    for (const int version : {4, 3})
    {
        ASSERT_EQ(
            runCommand("/usr/bin/python3 '" + folder.child("tag.py") + "' '" + path + "' " + std::to_string(version)),
            0);
        Mpg123Decoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path))) << version;
        // The literal is split because "be" after \x9C would be read as further hex digits.
        EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, ""), "\xC3\x9C"
                                                                         "ber \xE6\xBC\xA2\xE5\xAD\x97");
        EXPECT_EQ(decoder.getProperty<std::string>(metadata::artist, ""), "K\xC3\xBCnstler");
        EXPECT_EQ(decoder.getProperty<std::string>(metadata::album, ""), "Alb\xC3\xBCm");
        // The script writes picture type 3, the front cover, and the reader files a picture under
        // firstPicture plus its type.
        const auto cover = decoder.getProperty<MetaPicture>(metadata::firstPicture + MetaPicture::frontCover, {});
        EXPECT_EQ(cover.description, "c\xC3\xB6ver") << version;
        EXPECT_EQ(std::string(cover.data.begin(), cover.data.end()), "\x89PNG0123") << version;
        // The tag in front of the audio, picture included, must not change the length.
        EXPECT_EQ(decoder.getNumOfSourceSamples(), 4410);
    }
}

// Bytes 125 and 126 of an ID3v1 tag have two meanings. A zero followed by a nonzero byte is a
// track number; otherwise both belong to the comment, which then has 30 bytes instead of 28.
struct Id3v1Case
{
    const char* name;
    unsigned char byte125;
    unsigned char byte126;
    unsigned char genre;
    const char* track; // nullptr: none
    // The comment expected back, which includes bytes 125 and 126 if they are text.
    const char* comment;
    const char* genreName; // nullptr: none
};

class Mp3Id3v1 : public testing::TestWithParam<Id3v1Case>
{
};

TEST_P(Mp3Id3v1, ReadsTheTagAtTheEnd)
{
    const auto& c = GetParam();
    Bytes tag(128, 0);
    // Copies the text without a terminator; what it does not cover keeps the zeros of the tag.
    const auto put = [&tag](size_t at, const std::string& s)
    { std::copy(s.begin(), s.end(), tag.begin() + static_cast<std::ptrdiff_t>(at)); };
    put(0, "TAG");
    // Exactly 30 characters, so the artist follows without a zero between them and the reader must
    // stop at the field's width.
    put(3, "A title of exactly thirty char");
    put(33, "Artist");
    put(63, "Album");
    put(93, "1999");
    // Fills bytes 97 to 124 and ends right before the two bytes that vary by case.
    put(97, "A comment that fills 28 byte");
    tag[125] = c.byte125;
    tag[126] = c.byte126;
    tag[127] = c.genre;
    // The filler in front makes the reader look for the tag 128 bytes before the end, not at the
    // start.
    Bytes file(300 + tag.size(), 0x55);
    std::copy(tag.begin(), tag.end(), file.begin() + 300);
    auto stream = streamOf(file);
    PropertyContainer properties;
    ASSERT_TRUE(readId3v1Tag(*stream, properties));
    EXPECT_EQ(properties.getProperty<std::string>(metadata::title, ""), "A title of exactly thirty char");
    EXPECT_EQ(properties.getProperty<std::string>(metadata::artist, ""), "Artist");
    EXPECT_EQ(properties.getProperty<std::string>(metadata::date, ""), "1999");
    EXPECT_EQ(properties.getProperty<std::string>(metadata::comment, ""), c.comment);
    // Asks for presence separately, because reading with a default cannot tell a missing property
    // from an empty one.
    EXPECT_EQ(properties.hasProperty(metadata::trackNumber), c.track != nullptr);
    if (c.track != nullptr)
    {
        EXPECT_EQ(properties.getProperty<std::string>(metadata::trackNumber, ""), c.track);
    }
    EXPECT_EQ(properties.hasProperty(metadata::genre), c.genreName != nullptr);
    if (c.genreName != nullptr)
    {
        EXPECT_EQ(properties.getProperty<std::string>(metadata::genre, ""), c.genreName);
    }

    // Genre 0 is a valid entry, so the refusal below is owed to the damaged marker alone.
    file.back() = 0;
    // This is the T of TAG, at 428 - 128 = 300. Without the marker the reader must return false
    // and leave the container empty.
    file[file.size() - 128] = 'X';
    PropertyContainer none;
    EXPECT_FALSE(readId3v1Tag(*streamOf(file), none));
    EXPECT_TRUE(none.getPropertyIds().empty());
}

// Genre 17 is in the table, while 255 is past its end and must give no genre property at all.
INSTANTIATE_TEST_SUITE_P(Cases, Mp3Id3v1,
                         testing::Values(Id3v1Case{"track", 0, 7, 17, "7", "A comment that fills 28 byte", "Rock"},
                                         Id3v1Case{"noTrack", 'x', 'y', 255, nullptr, "A comment that fills 28 bytexy",
                                                   nullptr}),
                         [](const testing::TestParamInfo<Id3v1Case>& info) { return info.param.name; });

TEST(Mp3, RefusesWhatIsNotMpegAudio)
{
    ScratchFolder folder;
    Bytes noise(20000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>(noiseSample(static_cast<int64_t>(i), 0) * 127.0f);
    const std::string text = "This is not an MPEG stream at all, just words.\n";
    // An empty stream, plain words and a run of zeros: none holds a frame header, so opening must
    // fail instead of giving a decoder of length zero.
    const Bytes inputs[] = {Bytes(), Bytes(text.begin(), text.end()), Bytes(4096, 0)};
    for (const auto& bytes : inputs)
    {
        Mpg123Decoder decoder;
        EXPECT_FALSE(decoder.openStream(streamOf(bytes))) << bytes.size();
    }
}

// Six channels at 24000 Hz break both rules, and the message must be the one about channels.
TEST(Mp3, FormatChecksChannelsBeforeRates)
{
    struct Case
    {
        int channels;
        double rate;
        bool accepted;
        const char* messageStart;
    };
    // 44099.6 passes, so a rate need not be exactly a listed one. An accepted format leaves the
    // error text as it was.
    const Case cases[] = {{2, 24000.0, false, "MP3 files must have one of the following sample rates"},
                          {6, 24000.0, false, "MP3 files can only be mono or stereo."},
                          {2, 44099.6, true, "untouched"},
                          {1, 8000.0, true, "untouched"},
                          {2, 96000.0, false, "MP3 files must have"}};
    Mp3FileFormat format;
    for (const auto& c : cases)
    {
        std::string error = "untouched";
        EXPECT_EQ(format.checkAudioFormat(makeAudioFormat(c.channels, c.rate), error), c.accepted);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind(c.messageStart, 0), 0u) << error;
    }
}

TEST(Mp3, FormatDescriptionAndSettings)
{
    Mp3FileFormat format;
    EXPECT_EQ(format.getName(), "MPEG Layer 3 Audio Files");
    EXPECT_EQ(format.getFileFilter().getExtensions(), (std::vector<std::string>{"mp3", "mp2", "mpg", "mpeg"}));
    EXPECT_EQ(format.getSettingKeys(),
              (std::list<BaseMediaFileFormat::SettingKey>{
                  {0, "BITRATE"}, {1, "BITRATE-MODE"}, {2, "CHANNEL-MODE"}, {3, "VBR-QUALITY"}}));
    const auto representations = format.getEncoderSettingsRepresentations(makeAudioFormat(2));
    ASSERT_EQ(representations.size(), 4u);
    std::vector<int> ids;
    for (const auto& r : representations)
        ids.push_back(r->getPropertyId());
    // The order of display differs from the order of the keys: the channel mode comes before the
    // bit rate mode.
    EXPECT_EQ(ids, (std::vector<int>{0, 2, 1, 3}));
    const auto* rates = dynamic_cast<MultipleChoiceBase*>(representations.front().get());
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->getChoices().size(), 13u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Mpg123Decoder>(format.createAudioDecoder()));
    auto encoder = format.createAudioEncoder();
    // The fallback is the other mode, so the check fails if a new encoder does not have the
    // property set.
    EXPECT_EQ(
        encoder->getProperty<LameEncoder::BitRateMode>(LameEncoder::bitRateModeProperty, LameEncoder::variableBitRate),
        LameEncoder::constantBitRate);
}

// The settings reach LAME: ffprobe reads the stream's bit rate and channel count.
TEST(Mp3, BitRateModesAndMonoReachTheFile)
{
    if (!haveMp3Tools())
        GTEST_SKIP() << "lame, mpg123, mp3val or ffprobe missing";
    struct Case
    {
        const char* name;
        LameEncoder::BitRateMode mode;
        int bitRate;
        int quality;
        int channels;
        std::string probe; // "channels,bit_rate" of the stream, or only channels for variable rate
    };
    // LAME takes kilobits and ffprobe prints bits, so 192 becomes 192000. The variable case has no
    // fixed rate to compare, so its expected text stops after the channel count.
    const Case cases[] = {{"cbr192", LameEncoder::constantBitRate, 192, 0, 2, "2,192000\n"},
                          {"cbr64mono", LameEncoder::constantBitRate, 64, 9, 1, "1,64000\n"},
                          {"vbr", LameEncoder::variableBitRate, 320, 9, 2, "2,"}};
    ScratchFolder folder;
    for (const auto& c : cases)
    {
        const std::string path = folder.child(std::string(c.name) + ".mp3");
        LameEncoder encoder;
        encoder.setProperty(LameEncoder::bitRateModeProperty, c.mode, false);
        encoder.setProperty(LameEncoder::bitRateProperty, c.bitRate, false);
        encoder.setProperty(LameEncoder::vbrQualityProperty, c.quality, false);
        // Also set for the mono case, where the format's single channel must win over the stereo
        // mode.
        encoder.setProperty(LameEncoder::channelModeProperty, JOINT_STEREO, false);
        ASSERT_TRUE(encodeFile(encoder, path, makeTones(c.channels, toneLength))) << c.name;
        const std::string probe = commandOutput(
            "ffprobe -v error -select_streams a -show_entries stream=channels,bit_rate -of csv=p=0 '" + path + "'");
        EXPECT_EQ(probe.rfind(c.probe, 0), 0u) << c.name << ": " << probe;
        Mpg123Decoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path)));
        // The exact length must survive in each mode, not just with the default settings.
        EXPECT_EQ(decoder.getNumOfSourceSamples(), toneLength) << c.name;
    }
}

// Settings LAME refuses fail at once instead of producing a broken file.
TEST(Mp3, RefusedSettingsFailCreation)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int bitRate;
    };
    // The bit rate is an ordinary one throughout, so only the channel count or the sample rate can
    // cause the refusal.
    const Case cases[] = {{"threeChannels", 3, 44100.0, 128}, {"rate96k", 2, 96000.0, 128}, {"rate7k", 1, 7000.0, 128}};
    for (const auto& c : cases)
    {
        LameEncoder encoder;
        encoder.setProperty(LameEncoder::bitRateProperty, c.bitRate, false);
        auto stream = std::make_shared<MemoryStream>();
        EXPECT_FALSE(encoder.createStreamEncoder(stream, makeAudioFormat(c.channels, c.rate))) << c.name;
        // A refused setup must not leave the start of a tag or header behind in the stream.
        EXPECT_EQ(stream->getLength(), 0) << c.name;
    }
}

// A stream that stops taking bytes fails the block, and a failure while finishing (the last
// frames, the ID3v1 tag) fails closeEncoder.
TEST(Mp3, WriteAndFinishingErrorsAreReported)
{
    expectStreamErrorsReported<LameEncoder>(44100.0, 44100);
}

// Only the anchors and real clipping may produce warnings; the meter property that is also set
// must not add one.
TEST(Mp3, WarningsForClippingAndAnchorsOnly)
{
    LameEncoder encoder;
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 10, 0));
    encoder.setAnchorSupport(anchors);
    encoder.setProperty(metadata::meterDenominator, 4, false);
    ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), makeAudioFormat(1)));
    audio::Signal32 block = makeTones(1, 100);
    // Exactly full scale is still valid and must not count as clipping.
    block.getWritePointer(0)[3] = 1.0f;
    ASSERT_EQ(encoder.write(block), 100);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings, (std::list<std::string>{
                            "Anchors are not supported by the file format. The file was saved without these."}));
    // Above full scale, so from now on the encoder has clipping to report.
    block.getWritePointer(0)[3] = 1.5f;
    ASSERT_EQ(encoder.write(block), 100);
    // The list still holds the anchor warning from the first call. Two entries afterwards, with
    // clipping in front, mean that it is not listed twice.
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings.front().rfind("Clipping occurred", 0), 0u);
}

// Samples that are not numbers or infinite (a broken effect upstream) must not stop LAME.
TEST(Mp3, NonFiniteSamplesDoNotStopTheEncoder)
{
    auto block = makeTones(2, 4096);
    // Both channels get bad values, and both signs of infinity are covered.
    block.getWritePointer(0)[10] = std::numeric_limits<float>::quiet_NaN();
    block.getWritePointer(1)[20] = std::numeric_limits<float>::infinity();
    block.getWritePointer(1)[30] = -std::numeric_limits<float>::infinity();
    auto stream = std::make_shared<MemoryStream>();
    LameEncoder encoder;
    ASSERT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(2)));
    // The block must be taken whole; leaving out the bad samples would shift the audio and shorten
    // the file.
    EXPECT_EQ(encoder.write(block), 4096);
    // Has to come before decoding, since closing writes the last frames.
    EXPECT_TRUE(encoder.closeEncoder());
    // The encoder leaves the stream at its end, and the decoder reads from the same object.
    stream->setPosition(0);
    Mpg123Decoder decoder;
    ASSERT_TRUE(decoder.openStream(stream));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 4096);
}
} // namespace mp3Test
