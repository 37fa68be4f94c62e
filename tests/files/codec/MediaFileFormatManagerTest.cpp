/*
 * Tests the registry that picks a decoder for a file by its extension and hands files no format
 * claims to an ffmpeg-based fallback. Most tests write a file, ask the manager for a decoder and
 * check its type, its length or the exact error text. Some files are patched byte by byte after
 * sox made them, to state header values that sox would not write. Other tests cover the formats'
 * descriptions, settings and encoders. Several look formats up by index and so depend on the order
 * of registration.
 */
#include "files/codec/MediaFileFormatManager.h"
#include "core/localization/Translator.h"
#include "files/aiff/AiffDecoder.h"
#include "files/aiff/AiffFileFormat.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/BaseAudioEncoder.h"
#include "files/ffmpeg/FfmpegDecoder.h"
#include "files/flac/FlacDecoder.h"
#include "files/metadata/MetadataIds.h"
#include "files/mp3/Mpg123Decoder.h"
#include "files/ogg/OggVorbisDecoder.h"
#include "files/opus/OggOpusDecoder.h"
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "files/wav/WaveFileFormat.h"
#include "files/wave64/Wave64Decoder.h"
#include "model/content/AnchorSupport.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;
using namespace velmor::files;

namespace
{
/** A format that claims an extension but cannot make a decoder. */
class NoDecoderFormat : public BaseMediaFileFormat
{
public:
    // The name given here turns up in the error text when this format is asked for a decoder. The
    // class overrides no decoder factory, so it relies on what the base class answers.
    NoDecoderFormat() : BaseMediaFileFormat("Sound Designer") {}
    FileFilter getFileFilter() const override
    {
        return FileFilter("Sound Designer Files", std::vector<std::string>{"sd2"});
    }
    bool checkForMediaType(MediaFormatType type) const override { return type == MediaFormatType::audio; }
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};

// Writes stereo noise of the given length. The ASSERT macros need a void function and leave only
// this helper, so a caller goes on after a failure here.
void writeWave(const std::string& path, int frames)
{
    WaveEncoder encoder;
    ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(2)));
    ASSERT_EQ(encoder.write(zelvane::test::makeNoise(2, frames)), frames);
    ASSERT_TRUE(encoder.closeEncoder());
}

TEST(MediaFileFormatManager, ExtensionsCompareWithoutCase)
{
    zelvane::test::ScratchFolder folder;
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    // The names mix upper and lower case and cover both extensions of the Wave format, wav and
    // bwf.
    for (const char* name : {"Song.WAV", "take.wav", "broadcast.Bwf"})
    {
        writeWave(folder.child(name), 100);
        std::string error = "untouched";
        auto decoder = manager.createAudioDecoderFromFile(File(folder.child(name)), error, nullptr);
        ASSERT_TRUE(decoder) << name;
        EXPECT_TRUE(std::dynamic_pointer_cast<WaveDecoder>(decoder));
        EXPECT_EQ(decoder->getNumOfSourceSamples(), 100);
        // A successful call must leave the caller's error text as it was.
        EXPECT_EQ(error, "untouched");
    }
}

TEST(MediaFileFormatManager, MissingFileNamesOnlyTheFileName)
{
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    EXPECT_FALSE(manager.createAudioDecoderFromFile(File("/no/such/folder/gone.wav"), error, nullptr));
    // Only the last part of the path may appear in the message, not the folders.
    EXPECT_EQ(error, "The file gone.wav does not exist.");
}

TEST(MediaFileFormatManager, UnparsableFilesAreReportedByName)
{
    zelvane::test::ScratchFolder folder;
    // Sixty-four equal bytes hold no RIFF header, so the extension picks the WAV format but the
    // content cannot be parsed.
    zelvane::test::writeFileBytes(folder.child("fake.wav"), zelvane::test::Bytes(64, 0x55));
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    EXPECT_FALSE(manager.createAudioDecoderFromFile(File(folder.child("fake.wav")), error, nullptr));
    EXPECT_EQ(error, "Unable to parse the file fake.wav. Its content is not audio in a format that can be read.");
}

TEST(MediaFileFormatManager, FilesNoFormatClaimsGoToTheFallbackDecoder)
{
    zelvane::test::ScratchFolder folder;
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    manager.registerFileFormat(std::make_shared<NoDecoderFormat>());
    struct Case
    {
        std::string path;
        std::string error;
    };
    zelvane::test::writeFileBytes(folder.child("noise.xyz"), zelvane::test::Bytes(8, 1));
    zelvane::test::writeFileBytes(folder.child("noext"), zelvane::test::Bytes(8, 1));
    zelvane::test::writeFileBytes(folder.child("track.Sd2"), zelvane::test::Bytes(8, 1));
    const std::string unread = ". Its content is not audio in a format that can be read.";
    // The first two files have an unclaimed extension or none, so the fallback tries them and
    // fails on the content. The third is claimed by NoDecoderFormat, despite the capital S, and
    // the error names that format instead.
    const Case cases[] = {{folder.child("noise.xyz"), "Unable to parse the file noise.xyz" + unread},
                          {folder.child("noext"), "Unable to parse the file noext" + unread},
                          {folder.child("track.Sd2"), "Unable to create Sound Designer decoder"}};
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_FALSE(manager.createAudioDecoderFromFile(File(c.path), error, nullptr));
        EXPECT_EQ(error, c.error);
    }
}

// A WAV whose block alignment the WAV decoder refuses goes to the fallback decoder, which goes
// on past the frames that do not decode, as ffmpeg's command line does, instead of taking the
// first error for the end.
TEST(MediaFileFormatManager, TheFallbackDecoderGoesOnPastDecodingErrors)
{
    if (zelvane::test::runCommand("command -v ffmpeg >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg missing";
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("align.wav");
    ASSERT_EQ(zelvane::test::runCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 321930s sine 440 gain -6"), 0);
    auto bytes = zelvane::test::readFileBytes(path);
    // With the fmt chunk at byte 12, its fields start at byte 20 and the block alignment lies at
    // 32 and 33. Checking this first keeps the patch from hitting some other field.
    ASSERT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "fmt ");
    // States a block alignment of 65535 instead of the 4 bytes that two 16-bit channels need.
    bytes[32] = 0xff;
    bytes[33] = 0xff;
    zelvane::test::writeFileBytes(path, bytes);
    const std::string raw = folder.child("align.raw");
    ASSERT_EQ(zelvane::test::runCommand("ffmpeg -nostdin -v quiet -y -i '" + path + "' -f s16le '" + raw + "'"), 0);
    // The raw output has two channels of two bytes, so four bytes make one frame. This count from
    // the ffmpeg command is the length the decoder has to match.
    const long long reference = static_cast<long long>(zelvane::test::readFileBytes(raw).size() / 4);
    // Makes sure that the reference itself ran on past the errors; a very short one would prove
    // nothing.
    ASSERT_GT(reference, 200000);

    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    const auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
    ASSERT_NE(decoder, nullptr) << error;
    EXPECT_NE(dynamic_cast<FfmpegDecoder*>(decoder.get()), nullptr);
    EXPECT_NEAR(static_cast<double>(decoder->getNumOfSourceSamples()), static_cast<double>(reference), 1.0);
    audio::Signal32 block(2, 8192);
    long long read = 0;
    // Reads until a block comes back short. got starts at 8192 only to enter the loop, and each
    // result is added after its read; if the length is a multiple of 8192, a last read of 0 ends
    // the loop and adds nothing.
    for (int got = 8192; got == 8192; read += got)
        got = decoder->read(block);
    EXPECT_EQ(read, decoder->getNumOfSourceSamples());
}

namespace mediaFileFormatManagerTest
{
/** A sox-made file of the type whose header states the rate instead of 8000 Hz. */
std::string fileStatingRate(const zelvane::test::ScratchFolder& folder, const std::string& type, double rate)
{
    // The name depends on the type alone, so a later call with the same type overwrites the file.
    // EXPECT is used because ASSERT cannot return from a function that returns a value.
    const std::string path = folder.child("rate." + type);
    EXPECT_EQ(zelvane::test::runCommand("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.1 sine 440"), 0);
    auto bytes = zelvane::test::readFileBytes(path);
    const auto whole = static_cast<unsigned long long>(rate);
    if (type == "wav")
    {
        // The WAV rate is a 32-bit little-endian number at byte 24: 768000 is 0x000bb800 and is
        // stored as 00 b8 0b 00. The largest rate tested, 4294967295, just fills the field.
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t>(24 + i)] = static_cast<unsigned char>(whole >> (8 * i));
    }
    else if (type == "aiff")
    {
        // From the COMM tag, the tag and size take 8 bytes, the channel count 2, the frame count 4
        // and the sample size 2, so the rate begins 16 bytes in.
        const auto comm = std::string(bytes.begin(), bytes.end()).find("COMM") + 16;
        int exponent = 0;
        // AIFF keeps the rate as an 80-bit extended float: a biased exponent in two bytes, then a
        // 64-bit mantissa with its top bit set, both big-endian. frexp gives 96000 an exponent of
        // 17, so the biased exponent is 16383 + 17 - 1 = 16399, or 40 0f, and the mantissa starts
        // with bb 80.
        std::frexp(rate, &exponent);
        const auto mantissa = static_cast<unsigned long long>(std::ldexp(rate, 64 - exponent));
        // frexp returns a fraction from 0.5 up to 1, while the format counts from 1 up to 2, hence
        // the exponent less one. Zero has no such form and is stored as all zero bytes.
        const int biased = rate > 0.0 ? 16383 + exponent - 1 : 0;
        bytes[comm] = static_cast<unsigned char>(biased >> 8);
        bytes[comm + 1] = static_cast<unsigned char>(biased);
        for (int i = 0; i < 8; ++i)
            bytes[comm + 2 + static_cast<size_t>(i)] =
                rate > 0.0 ? static_cast<unsigned char>(mantissa >> (56 - 8 * i)) : 0;
    }
    else
    {
        // The FLAC rate is a 20-bit big-endian number that starts at byte 18: 192000 is 0x2ee00,
        // which gives 2e, e0 and a high half of 0 in byte 20. The low half of that byte belongs to
        // the channel count and sample size and must be kept.
        bytes[18] = static_cast<unsigned char>(whole >> 12);
        bytes[19] = static_cast<unsigned char>(whole >> 4);
        bytes[20] = static_cast<unsigned char>(((whole & 0x0f) << 4) | (bytes[20] & 0x0f));
    }
    zelvane::test::writeFileBytes(path, bytes);
    return path;
}
} // namespace mediaFileFormatManagerTest

// A header may state any rate; only those the program can store and play are read, and the
// others are refused with the rate and the range in the reason.
TEST(MediaFileFormatManager, StatedRatesOutsideTheSupportedRangeAreRefused)
{
    zelvane::test::ScratchFolder folder;
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    struct Case
    {
        const char* type;
        double rate;
        bool read;
    };
    // The WAV cases test both edges: 999 and 768001 are refused, 1000 and 768000 are read. The
    // FLAC rates stay below 1048576, the first number that does not fit its 20 bits.
    const Case cases[] = {{"wav", 0.0, false},        {"wav", 1.0, false},           {"wav", 999.0, false},
                          {"wav", 1000.0, true},      {"wav", 768000.0, true},       {"wav", 768001.0, false},
                          {"wav", 7000000.0, false},  {"wav", 4294967295.0, false},  {"aiff", 1.0, false},
                          {"aiff", 7000000.0, false}, {"aiff", 4294967295.0, false}, {"aiff", 96000.0, true},
                          {"flac", 1.0, false},       {"flac", 1000000.0, false},    {"flac", 192000.0, true}};
    for (const auto& c : cases)
    {
        const std::string what = std::string(c.type) + " at " + std::to_string(c.rate);
        const auto path = mediaFileFormatManagerTest::fileStatingRate(folder, c.type, c.rate);
        std::string error;
        const auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
        if (c.read)
        {
            ASSERT_NE(decoder, nullptr) << what << ": " << error;
            EXPECT_EQ(decoder->getFormat().getSampleRate(), c.rate) << what;
            continue;
        }
        EXPECT_EQ(decoder, nullptr) << what;
        EXPECT_FALSE(error.empty()) << what;
        // For a rate of zero only some error is required, not this wording.
        if (c.rate > 0.0)
        {
            // Searches for the sentence instead of comparing the whole text, so the message may
            // say more around it.
            EXPECT_NE(error.find("The file's sample rate of " + std::to_string(static_cast<long long>(c.rate)) +
                                 " Hz is not supported: rates from 1000 to 768000 Hz can be read."),
                      std::string::npos)
                << what << ": " << error;
        }
    }
}

TEST(MediaFileFormatManager, AnchorsReachTheDecoder)
{
    zelvane::test::ScratchFolder folder;
    const std::string path = folder.child("marked.wav");
    {
        // The label is written in its own scope, and the read below starts from a new, empty
        // AnchorSupport, so the position 10 can only have come from the file.
        WaveEncoder encoder;
        auto anchors = std::make_shared<AnchorSupport>();
        auto label = std::make_shared<Anchor>(AnchorType::label, 10, 0);
        label->setProperty(Anchor::nameProperty, std::string("here"), false);
        anchors->appendAnchor(label);
        encoder.setAnchorSupport(anchors);
        ASSERT_TRUE(encoder.createFile(File(path), zelvane::test::makeAudioFormat(1)));
        encoder.write(zelvane::test::makeNoise(1, 50));
        ASSERT_TRUE(encoder.closeEncoder());
    }
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    auto anchors = std::make_shared<AnchorSupport>();
    std::string error;
    ASSERT_TRUE(manager.createAudioDecoderFromFile(File(path), error, anchors));
    ASSERT_EQ(anchors->getAnchorList().size(), 1u);
    EXPECT_EQ(anchors->getAnchorList()[0]->m_position, 10);
}

TEST(MediaFileFormatManager, WaveFormatDescription)
{
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    const auto formats = manager.getFormats();
    ASSERT_FALSE(formats.empty());
    // Relies on the Wave format being registered first.
    const auto& wave = formats[0];
    EXPECT_EQ(wave->getName(), "Wave Audio");
    EXPECT_EQ(wave->getFileFilter().getDescription(), "Wave Audio Files");
    EXPECT_EQ(wave->getFileFilter().getExtensions(), (std::vector<std::string>{"wav", "bwf"}));
    EXPECT_TRUE(wave->checkForMediaType(MediaFormatType::audio));
    EXPECT_FALSE(wave->checkForMediaType(static_cast<MediaFormatType>(1)));
    std::string error = "untouched";
    EXPECT_TRUE(wave->checkAudioFormat(zelvane::test::makeAudioFormat(8), error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(wave->canLoad());
    EXPECT_TRUE(wave->canSave());
    EXPECT_EQ(wave->getSettingKeys(), (std::list<BaseMediaFileFormat::SettingKey>{{4109, "NUMBER-FORMAT"}}));
    // The fallback passed in is float64, so getting signed16 shows that the format holds a value
    // of its own.
    EXPECT_EQ(wave->getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::float64),
              audio::NumberFormat::signed16);

    const auto representations = wave->getEncoderSettingsRepresentations(zelvane::test::makeAudioFormat(2));
    ASSERT_EQ(representations.size(), 1u);
    // The pointer is borrowed from the representations list and is valid only while that list
    // lives.
    const auto* choice = dynamic_cast<MultipleChoiceBase*>(representations.front().get());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->getPropertyId(), metadata::numberFormat);
    EXPECT_EQ(choice->getLabel(), "Number format");
    EXPECT_EQ(choice->getChoices().size(), 6u);
}

// An encoder made by a format takes over the format's current settings. The fallback differs from
// the value set, so a property that was not copied would show.
TEST(MediaFileFormatManager, EncodersStartWithTheFormatSettings)
{
    WaveFileFormat format;
    format.setProperty(metadata::numberFormat, audio::NumberFormat::float32, false);
    auto encoder = format.createAudioEncoder();
    ASSERT_TRUE(std::dynamic_pointer_cast<WaveEncoder>(encoder));
    EXPECT_EQ(encoder->getProperty<audio::NumberFormat>(metadata::numberFormat, audio::NumberFormat::signed16),
              audio::NumberFormat::float32);
}

TEST(MediaFileFormatManager, SettingsKeysComeFromTheEnglishName)
{
    const auto previous = localization::g_translator;
    // The replacement translator changes every text it is given and adds a non-ASCII letter. Names
    // must show the change, but settings keys must not, or saved settings would be lost when the
    // language changes.
    localization::g_translator = [](const std::string& text) { return "\xC3\x9C <" + text + ">"; };
    WaveFileFormat wave;
    AiffFileFormat aiff;
    EXPECT_EQ(wave.getName(), "\xC3\x9C <Wave Audio>");
    EXPECT_EQ(wave.getSettingsKey(), "WAVE-AUDIO");
    // The key is the English name in capitals, with hyphens for the spaces and without the
    // parentheses.
    EXPECT_EQ(aiff.getSettingsKey(), "AUDIO-INTERCHANGE-FILE-FORMAT-AIFF");
    // The translator is global, so it has to be put back for later tests. The checks above are
    // EXPECTs, which do not leave the test early and so cannot skip this line.
    localization::g_translator = previous;
}
} // namespace

namespace
{
// Each instance has the same signature, so the table below can hold the expected decoder type as a
// plain function pointer. A null decoder gives false.
template <typename Decoder> bool isA(const std::shared_ptr<BaseAudioDecoder>& decoder)
{
    return std::dynamic_pointer_cast<Decoder>(decoder) != nullptr;
}
} // namespace

// Each built-in format writes through the registry's encoder and reads back through the decoder
// its extension picks.
TEST(MediaFileFormatManager, EveryBuiltInFormatRoundTripsThroughItsExtension)
{
    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::vector<std::string> names;
    for (const auto& format : manager.getFormats())
        names.push_back(format->getEnglishName());
    // Pins the registration order, which the format indexes in the table below depend on.
    EXPECT_EQ(names, (std::vector<std::string>{"Wave Audio", "Opus Audio", "Ogg Vorbis Audio", "MPEG-4 Audio",
                                               "MPEG Layer 3 Audio Files", "FLAC Audio",
                                               "Audio Interchange File Format (AIFF)", "Wave64 Audio"}));

    struct Case
    {
        const char* name;
        // Index into getFormats(), used to pick the encoder; the decoder is picked from the file
        // name alone.
        size_t format;
        bool (*check)(const std::shared_ptr<BaseAudioDecoder>&);
        // Frames the decoder must report. For MP3, 1234 is no multiple of the 1152-sample frame,
        // so padding has to be left out of the count.
        int64_t length;
    };
    // Opus decodes at 48 kHz.
    const Case cases[] = {{"a.flac", 5, isA<FlacDecoder>, 1234},    {"b.AIF", 6, isA<AiffDecoder>, 1234},
                          {"c.aifc", 6, isA<AiffDecoder>, 1234},    {"d.aiff", 6, isA<AiffDecoder>, 1234},
                          {"e.w64", 7, isA<Wave64Decoder>, 1234},   {"f.mp3", 4, isA<Mpg123Decoder>, 1234},
                          {"g.MP2", 4, isA<Mpg123Decoder>, 1234},   {"h.ogg", 2, isA<OggVorbisDecoder>, 1234},
                          {"i.opus", 1, isA<OggOpusDecoder>, 1344}, {"j.m4a", 3, isA<FfmpegDecoder>, 1234},
                          {"k.mp4", 3, isA<FfmpegDecoder>, 1234}};
    zelvane::test::ScratchFolder folder;
    for (const auto& c : cases)
    {
        const std::string path = folder.child(c.name);
        auto encoder = manager.getFormats()[c.format]->createAudioEncoder();
        ASSERT_TRUE(encoder->createFile(File(path), zelvane::test::makeAudioFormat(2)));
        ASSERT_EQ(encoder->write(zelvane::test::makeNoise(2, 1234)), 1234);
        ASSERT_TRUE(encoder->closeEncoder());
        std::string error = "untouched";
        auto decoder = manager.createAudioDecoderFromFile(File(path), error, nullptr);
        ASSERT_TRUE(decoder) << c.name;
        // The length alone could also match if another decoder had opened the file, so the type is
        // checked as well.
        EXPECT_TRUE(c.check(decoder)) << c.name;
        EXPECT_EQ(decoder->getNumOfSourceSamples(), c.length) << c.name;
        EXPECT_EQ(error, "untouched");
    }
}
