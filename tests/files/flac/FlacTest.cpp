// The FLAC decoder, encoder and format, checked against the flac and metaflac tools and
// against ffmpeg's decoding.
#include "core/streams/MemoryStream.h"
#include "dsp/signal/NumberFormat.h"
#include "files/flac/FlacDecoder.h"
#include "files/flac/FlacEncoder.h"
#include "files/flac/FlacFileFormat.h"
#include "files/metadata/MetadataIds.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
bool haveFlacTools()
{
    return haveProgram("flac") && haveProgram("metaflac") && haveProgram("sox") && haveProgram("ffmpeg");
}

/** Writes the block through a FLAC encoder into a file; true when closing succeeded. */
bool writeFlac(const std::string& path, const audio::Signal32& block, audio::NumberFormat format,
               const std::vector<std::pair<int, std::string>>& texts = {}, int level = 5)
{
    FlacEncoder encoder;
    // The properties go in before createFile because the encoder judges the number format when it
    // is created and refuses one it cannot store.
    encoder.setProperty(metadata::numberFormat, format, false);
    encoder.setProperty(FlacEncoder::compressionLevelProperty, level, false);
    for (const auto& [id, text] : texts)
        encoder.setProperty(id, text, false);
    if (!encoder.createFile(File(path), makeAudioFormat(block.getNumChannels())))
        return false;
    // A short write counts as a failure, so a true result means that the whole block was accepted.
    if (encoder.write(block) != block.getNumSamples())
        return false;
    // The last frame is written only on closing, so this result is part of whether the file is
    // good.
    return encoder.closeEncoder();
}

} // namespace

// One file made by the command line tools, together with what the decoder must report about it.
struct ToolCase
{
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string command; // writes "$OUT"
    int channels;
    bool hasNumberFormat;
    // Compared only when hasNumberFormat is true.
    audio::NumberFormat format;
    // True when the header of the file gives no length, which the test confirms with metaflac
    // before decoding.
    bool piped;
};

class FlacToolMadeFiles : public testing::TestWithParam<ToolCase>
{
};

// Makes the file with the case's command, decodes it, and compares format, length and samples with
// what ffmpeg decodes from the same file.
TEST_P(FlacToolMadeFiles, DecodeSampleExact)
{
    if (!haveFlacTools())
        GTEST_SKIP() << "flac, sox or ffmpeg missing";
    const auto& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.child("made.flac");
    // OUT is set in the same shell command line, so the case's command can name the target as
    // "$OUT" without knowing the scratch folder.
    ASSERT_EQ(runCommand("OUT='" + path + "'; " + c.command), 0) << c.command;
    if (c.piped)
    {
        // FLAC stores a total of 0 for an unknown length. This makes sure the case really tests
        // that situation.
        ASSERT_EQ(commandOutput("metaflac --show-total-samples '" + path + "'"), "0\n");
    }

    FlacDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path))) << c.name;
    EXPECT_EQ(decoder.getFormat().getNumChannels(), c.channels);
    EXPECT_EQ(decoder.hasProperty(metadata::numberFormat), c.hasNumberFormat);
    if (c.hasNumberFormat)
    {
        // The fallback float64 is not expected by any case, so a value that cannot be read does
        // not pass by accident.
        EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float64),
                  c.format);
    }
    const std::vector<float> reference = ffmpegFloats(path, folder.child("ref.f32"));
    ASSERT_FALSE(reference.empty());
    // The reference is interleaved, so its size is samples per channel times channels: half a
    // second of stereo at 44100 Hz gives 22050 * 2 = 44100 values. This holds for the piped files
    // too, where the decoder cannot take the length from the header.
    EXPECT_EQ(decoder.getNumOfSourceSamples() * c.channels, static_cast<int64_t>(reference.size()));
    // FLAC is lossless, so not one sample may differ.
    EXPECT_EQ(countMismatches(readAllInterleaved(decoder, c.channels), reference), 0u) << c.name;
}

namespace
{
std::vector<ToolCase> toolCases()
{
    // sox writes a WAV to its standard output. The trailing pipe lets each case append its own
    // flac call.
    const std::string noise = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.5 whitenoise gain -2 | ";
    std::vector<ToolCase> cases;
    static const char* levelNames[] = {"level0", "level1", "level2", "level3", "level4",
                                       "level5", "level6", "level7", "level8"};
    // The level becomes a flac option of one digit, from -0 to -8. The decoded format must be the
    // same for each level.
    for (int level = 0; level <= 8; ++level)
        cases.push_back({levelNames[level], noise + "flac -s -" + std::to_string(level) + " -o \"$OUT\" -", 2, true,
                         audio::NumberFormat::signed16, false});
    cases.push_back({"s24_mono",
                     "sox -n -r 48000 -c 1 -b 24 -t wav - synth 0.5 whitenoise gain -2 | flac -s -o \"$OUT\" -", 1,
                     true, audio::NumberFormat::signed24, false});
    // 8-bit WAV samples are unsigned, while FLAC stores signed ones. The decoder is expected to
    // report 8-bit files as unsigned8 in spite of the name of this case.
    cases.push_back({"s8", "sox -n -r 8000 -c 1 -b 8 -t wav - synth 0.5 whitenoise gain -2 | flac -s -o \"$OUT\" -", 1,
                     true, audio::NumberFormat::unsigned8, false});
    // Written to a pipe, flac cannot go back to fill in the length.
    const std::string raw = " --force-raw-format --endian=little --sign=signed --channels=2 --sample-rate=44100 ";
    // Raw samples carry no header, so channels, rate, byte order, sign and width must all be told
    // to flac and must agree with the sox options.
    cases.push_back({"piped",
                     "sox -n -r 44100 -c 2 -b 16 -t raw - synth 0.5 whitenoise gain -2 | flac -s" + raw +
                         "--bps=16 -c - 2>/dev/null > \"$OUT\"",
                     2, true, audio::NumberFormat::signed16, true});
    // The same without a length but with 24 bits and level 0. The extra cat makes the output of
    // flac a real pipe instead of a redirected file.
    cases.push_back({"piped_24",
                     "sox -n -r 44100 -c 2 -b 24 -t raw - synth 0.3 whitenoise gain -2 | flac -s -0" + raw +
                         "--bps=24 -c - 2>/dev/null | cat > \"$OUT\"",
                     2, true, audio::NumberFormat::signed24, true});
    return cases;
}
} // namespace

// The lambda replaces the numeric suffix with the case name, giving
// Files/FlacToolMadeFiles.DecodeSampleExact/level0 and so on.
INSTANTIATE_TEST_SUITE_P(Files, FlacToolMadeFiles, testing::ValuesIn(toolCases()),
                         [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Checks the encoder from three sides: flac verifies the stream, metaflac reads the tags and the
// length, and our own decoder must agree with ffmpeg.
TEST(FlacEncoder, FilesPassFlacTestAndTagsReadBack)
{
    if (!haveFlacTools())
        GTEST_SKIP() << "flac tools missing";
    ScratchFolder folder;
    // The track number is set first but is expected last in the export, so the encoder writes tags
    // in its own order, not in the order they were set. The picture entry must not turn up as a
    // tag. The title holds a two-byte UTF-8 character to show that text passes through unchanged.
    const std::vector<std::pair<int, std::string>> texts = {
        {metadata::trackNumber, "4"}, {metadata::title, "T\xC3\xAFtle"},
        {metadata::artist, "A"},      {metadata::album, "B"},
        {metadata::genre, "G"},       {metadata::date, "2024"},
        {metadata::copyright, "C"},   {metadata::comment, "D"},
        {metadata::isrc, "I"},        {metadata::firstPicture, "x"}};
    for (const auto format :
         {audio::NumberFormat::unsigned8, audio::NumberFormat::signed16, audio::NumberFormat::signed24})
    {
        // The same path is used for each format, so createFile must replace the file of the round
        // before.
        const std::string path = folder.child("ours.flac");
        ASSERT_TRUE(writeFlac(path, makeNoise(2, 10001), format, texts, 8));
        // With -t flac decodes the file completely and compares the result with the checksum in
        // the header.
        EXPECT_EQ(runCommand("flac -s -t '" + path + "'"), 0);
        EXPECT_EQ(commandOutput("metaflac --export-tags-to=- '" + path + "'"),
                  "TITLE=T\xC3\xAFtle\nARTIST=A\nALBUM=B\nGENRE=G\nDATE=2024\nCOPYRIGHT=C\nDESCRIPTION=D\nISRC=I\n"
                  "TRACK=4\n");
        // The length is known only after the last write, so a right value shows that the header
        // was filled in on closing.
        EXPECT_EQ(commandOutput("metaflac --show-total-samples '" + path + "'"), "10001\n");

        FlacDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(path)));
        EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, "?"), "T\xC3\xAFtle");
        EXPECT_EQ(countMismatches(readAllInterleaved(decoder, 2), ffmpegFloats(path, folder.child("ref.f32"))), 0u);
    }
}

// A title that is set but empty differs from one that was never set: it still gives a tag, and no
// other tag may appear beside it.
TEST(FlacEncoder, OnlyAnEmptyTitleGivesOneEmptyComment)
{
    if (!haveFlacTools())
        GTEST_SKIP() << "flac tools missing";
    ScratchFolder folder;
    const std::string path = folder.child("title.flac");
    ASSERT_TRUE(writeFlac(path, makeNoise(1, 100), audio::NumberFormat::signed16, {{metadata::title, ""}}));
    EXPECT_EQ(commandOutput("metaflac --export-tags-to=- '" + path + "'"), "TITLE=\n");
}

TEST(FlacEncoder, SamplesAreClampedAndTruncated)
{
    ScratchFolder folder;
    const std::string path = folder.child("values.flac");
    // Scaled by 32768, 1.0 and 2.0 exceed the largest value and become 32767, while -3.0 becomes
    // -32768. 0.99999 gives 32767.67 and is cut to 32767. -1/65536 gives -0.5 and becomes 0, where
    // rounding down would give -1.
    const std::vector<float> values = {1.0f, -1.0f, 0.99999f, -1.0f / 65536.0f, 0.5f, 2.0f, -3.0f};
    const std::vector<float> expected = {32767, -32768, 32767, 0, 16384, 32767, -32768};
    audio::Signal32 block(1, static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), block.getWritePointer(0));
    ASSERT_TRUE(writeFlac(path, block, audio::NumberFormat::signed16));
    FlacDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    const auto got = readAllInterleaved(decoder, 1);
    ASSERT_EQ(got.size(), expected.size());
    // The decoder returns the stored integer divided by 32768. That is a power of two, so
    // multiplying back is exact and plain equality is enough.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i] * 32768.0f, expected[i]) << i;
}

TEST(FlacEncoder, ClippingOnlyAboveFullScale)
{
    // A peak of exactly 1.0 must stay silent although the positive side is clamped to the largest
    // integer. Only a magnitude above 1.0 gives a warning.
    for (const float peak : {1.0f, 1.0001f})
    {
        FlacEncoder encoder;
        ASSERT_TRUE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), makeAudioFormat(2)));
        audio::Signal32 block(2, 10);
        for (int c = 0; c < 2; ++c)
            std::fill(block.getWritePointer(c), block.getWritePointer(c) + 10, 0.0f);
        // One negative sample in the second channel is enough, so the check has to look at the
        // magnitude and at more than the first channel.
        block.getWritePointer(1)[3] = -peak;
        EXPECT_EQ(encoder.write(block), 10);
        std::list<std::string> warnings;
        encoder.getWarnings(warnings);
        EXPECT_EQ(warnings.size(), peak > 1.0f ? 1u : 0u) << peak;
    }
}

// The warnings come from the properties and anchors alone; no stream is created for the encoder
// here.
TEST(FlacEncoder, WarningsForWhatFlacDoesNotKeep)
{
    FlacEncoder encoder;
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->appendAnchor(std::make_shared<Anchor>(AnchorType::label, 5, 0));
    encoder.setAnchorSupport(anchors);
    encoder.setProperty(4120, 1, false);
    // The three properties set here give one warning between them, the one about images. The other
    // comes from the anchors.
    encoder.setProperty(4105, std::string("kept elsewhere"), false);
    encoder.setProperty(metadata::unknownChunks, 1, false);
    std::list<std::string> warnings;
    encoder.getWarnings(warnings);
    // The order counts too: the artwork warning precedes the one for anchors, although the anchors
    // were set first.
    EXPECT_EQ(warnings, (std::list<std::string>{
                            "Images are not supported by the file format and the file was saved without artwork.",
                            "Anchors are not supported by the file format. The file was saved without these."}));
    encoder.setProperty(metadata::midiUnityNote, 60, false);
    // The list still holds the two earlier entries when it is passed in again. The ACID warning
    // must then be at its front.
    encoder.getWarnings(warnings);
    EXPECT_EQ(warnings.front(),
              "The file format does not support ACID meta data. The file was saved without this information.");
}

TEST(FlacEncoder, RefusesWhatLibFlacCannotStore)
{
    struct Case
    {
        // Kept as an int so that the table can also hold numbers to be cast to the enum, such as
        // 9.
        int numberFormat;
        int channels;
        double rate;
    };
    // The first four cases vary the number format with ordinary channels and rate. The last three
    // keep format 2 and break one other thing: nine channels, where FLAC allows eight, then a rate
    // of zero, then one of 700000 Hz.
    for (const auto& c : {Case{5, 2, 44100}, Case{4, 2, 44100}, Case{6, 2, 44100}, Case{9, 2, 44100}, Case{2, 9, 44100},
                          Case{2, 2, 0.0}, Case{2, 2, 700000}})
    {
        FlacEncoder encoder;
        encoder.setProperty(metadata::numberFormat, static_cast<audio::NumberFormat>(c.numberFormat), false);
        EXPECT_FALSE(encoder.createStreamEncoder(std::make_shared<MemoryStream>(), makeAudioFormat(c.channels, c.rate)))
            << c.numberFormat << " " << c.channels << " " << c.rate;
    }
}

// The last frame is written when the stream is finished: a failure there must reach the caller.
TEST(FlacEncoder, FailureWhileFinishingIsReported)
{
    // The stream accepts data until refuse is set, so creating the encoder and writing succeed and
    // only the closing step can fail.
    auto stream = std::make_shared<RefusingStream>();
    FlacEncoder encoder;
    ASSERT_TRUE(encoder.createStreamEncoder(stream, makeAudioFormat(2)));
    // All 1000 samples are reported as taken although they have not all reached the stream yet, so
    // this result alone cannot reveal the later failure.
    ASSERT_EQ(encoder.write(makeNoise(2, 1000)), 1000);
    stream->refuse = true;
    EXPECT_FALSE(encoder.closeEncoder());
}

TEST(FlacEncoder, AFileIsCompleteWhenClosed)
{
    ScratchFolder folder;
    const std::string path = folder.child("closed.flac");
    FlacEncoder encoder;
    // FLAC headers hold whole-number rates, so 44100.4 must be accepted and read back as 44100.
    ASSERT_TRUE(encoder.createFile(File(path), makeAudioFormat(2, 44100.4)));
    ASSERT_EQ(encoder.write(makeNoise(2, 5000)), 5000);
    ASSERT_TRUE(encoder.closeEncoder());
    // The encoder object still exists while the file is read, so closeEncoder alone must have
    // completed it, not the destructor.
    FlacDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    EXPECT_EQ(decoder.getNumOfSourceSamples(), 5000);
    EXPECT_EQ(decoder.getFormat().getSampleRate(), 44100.0);
}

TEST(FlacDecoder, CommentsAndSeeking)
{
    if (!haveFlacTools())
        GTEST_SKIP() << "flac tools missing";
    ScratchFolder folder;
    const std::string path = folder.child("tagged.flac");
    ASSERT_TRUE(writeFlac(path, makeNoise(2, 20000), audio::NumberFormat::signed24));
    // The first command includes a tag without an equals sign, which metaflac may reject. In that
    // case the second command sets the three proper tags alone, so the checks below hold either
    // way.
    ASSERT_EQ(runCommand("metaflac --remove-all-tags --set-tag=title=lower --set-tag=ARTIST=first "
                         "--set-tag=Artist=second --set-tag=BROKEN '" +
                         path +
                         "' 2>/dev/null || metaflac --remove-all-tags --set-tag=title=lower "
                         "--set-tag=ARTIST=first --set-tag=Artist=second '" +
                         path + "'"),
              0);
    FlacDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(path)));
    // Field names are matched without regard to case: the lower-case "title" is found, and ARTIST
    // and Artist count as the same field, where the later value wins.
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::title, "?"), "lower");
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::artist, "?"), "second");
    EXPECT_EQ(decoder.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float32),
              audio::NumberFormat::signed24);

    const std::vector<float> all = readAllInterleaved(decoder, 2);
    ASSERT_EQ(all.size(), 40000u);
    // After the full read, the starts jump back to 0, forward to 12345, back to 4096 and forward
    // to the last sample. At 19999 only one sample is left, so n is 1 and the other 99 must be
    // silence.
    for (const int64_t start : {0LL, 12345LL, 4096LL, 19999LL})
    {
        EXPECT_TRUE(decoder.setPosition(start));
        audio::Signal32 block(2, 100);
        const int n = decoder.read(block);
        EXPECT_EQ(n, static_cast<int>(std::min<int64_t>(100, 20000 - start)));
        // The reference is interleaved stereo, so channel 1 of sample p is at 2p + 1: start 12345
        // begins at index 24691.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(block.getReadPointer(1)[i], all[static_cast<size_t>((start + i) * 2 + 1)]) << start;
        for (int i = n; i < 100; ++i)
            ASSERT_EQ(block.getReadPointer(0)[i], 0.0f);
    }
    // At the end and beyond: silence, position unchanged.
    EXPECT_FALSE(decoder.setPosition(30000));
    audio::Signal32 block(2, 10);
    // The failed setPosition still moves the position to 30000. A read from there returns 0,
    // clears the block and does not move on.
    EXPECT_EQ(decoder.read(block), 0);
    EXPECT_EQ(decoder.getPosition(), 30000);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
}

TEST(FlacDecoder, RefusesOrEndsOnBadInput)
{
    ScratchFolder folder;
    const std::string path = folder.child("cut.flac");
    ASSERT_TRUE(writeFlac(path, makeNoise(2, 30000), audio::NumberFormat::signed16));
    const Bytes whole = readFileBytes(path);
    // Not FLAC at all, only the header, and a stream cut in the middle of its frames.
    EXPECT_FALSE(FlacDecoder().openStream(streamOf(Bytes(100, 0x55))));
    EXPECT_FALSE(FlacDecoder().openStream(streamOf(Bytes())));
    FlacDecoder cut;
    // The first half keeps the header, so the file opens and still promises 30000 samples.
    ASSERT_TRUE(cut.openStream(streamOf(Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)))));
    EXPECT_EQ(cut.getNumOfSourceSamples(), 30000);
    // The frames that are not there count as silence; reading ends at the promised length.
    audio::Signal32 block(2, 1001);
    int64_t decoded = 0;
    int reads = 0;
    // The limit of 100 ends the test if the position should ever stop moving.
    while (cut.getPosition() < cut.getNumOfSourceSamples() && reads < 100)
    {
        decoded += cut.read(block);
        ++reads;
    }
    // 29 blocks of 1001 reach 29029 and the 30th covers the last 971 samples. The position must
    // therefore advance through the missing part as well.
    EXPECT_EQ(reads, 30);
    // The return values count only samples really decoded. Noise compresses poorly, so half the
    // bytes hold very roughly half the samples, and the bounds are wide to allow for that.
    EXPECT_GT(decoded, 8000);
    EXPECT_LT(decoded, 30000);
}

TEST(FlacFileFormat, SettingsAndNumberFormatRule)
{
    FlacFileFormat format;
    EXPECT_EQ(format.getName(), "FLAC Audio");
    EXPECT_EQ(format.getFileFilter().getExtensions(), std::vector<std::string>{"flac"});
    EXPECT_EQ(format.getSettingKeys(),
              (std::list<BaseMediaFileFormat::SettingKey>{{4109, "NUMBER-FORMAT"}, {0, "COMPRESSION-LEVEL"}}));
    EXPECT_EQ(format.getProperty<int>(0, -1), 5);
    // Pairs of the chosen number and the one read back: 0, 2 and 3 stay, 4 to 6 become 3, and 1, 7
    // and -1 fall back to 0.
    const std::pair<int, int> rule[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 0}, {-1, 0}};
    for (const auto& [chosen, stored] : rule)
    {
        format.setProperty(metadata::numberFormat, static_cast<audio::NumberFormat>(chosen), true);
        EXPECT_EQ(static_cast<int>(
                      format.getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float64)),
                  stored)
            << chosen;
    }
    // There is one representation for each of the two setting keys. The compression level is the
    // last, with nine choices for levels 0 to 8.
    const auto representations = format.getEncoderSettingsRepresentations(makeAudioFormat(2));
    ASSERT_EQ(representations.size(), 2u);
    const auto* levels = dynamic_cast<MultipleChoiceBase*>(representations.back().get());
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->getLabel(), "Compression level");
    EXPECT_EQ(levels->getChoices().size(), 9u);
    auto encoder = format.createAudioEncoder();
    ASSERT_TRUE(std::dynamic_pointer_cast<FlacEncoder>(encoder));
    // The encoder takes over the settings of the format object, here the default level.
    EXPECT_EQ(encoder->getProperty<int>(0, -1), 5);
}
