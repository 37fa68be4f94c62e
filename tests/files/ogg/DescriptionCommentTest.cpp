// The comment metadata travels as the DESCRIPTION comment in Ogg Vorbis and Ogg Opus files,
// judged by the tools of each format, not by our own name table.
#include "files/metadata/MetadataIds.h"
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"
#include "files/opus/OggOpusEncoder.h"
#include "tests/files/support/CodecTestSupport.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
// Goes into shell commands between single quotes, so it must not contain one itself. The accented
// letter at the end checks that UTF-8 passes unchanged.
const std::string description = "Side B, transferred dry \xC3\xA9";
} // namespace

// Tests the two directions apart: vorbiscomment reads our file, and our decoder reads one made by
// oggenc. A wrong key used on both sides of our code would otherwise cancel out.
TEST(DescriptionComment, VorbisWritesAndReadsDescription)
{
    if (!haveProgram("vorbiscomment") || !haveProgram("oggenc") || !haveProgram("sox"))
        GTEST_SKIP() << "vorbis-tools or sox missing";
    ScratchFolder folder;
    const auto tones = makeTones(2, 22050);

    const std::string ours = folder.child("ours.ogg");
    OggVorbisEncoder encoder;
    encoder.setProperty(OggVorbisEncoder::fixedBitRateProperty, false, false);
    encoder.setProperty(metadata::comment, description, false);
    ASSERT_TRUE(encodeFile(encoder, ours, tones)) << encoder.getError();
    const std::string listed = commandOutput("vorbiscomment -l '" + ours + "'");
    // The line break at the end makes sure that the value is complete and nothing follows it.
    EXPECT_NE(listed.find("DESCRIPTION=" + description + "\n"), std::string::npos) << listed;

    const std::string wav = folder.child("in.wav");
    const std::string made = folder.child("made.ogg");
    ASSERT_TRUE(writeToolWav(wav, tones));
    ASSERT_EQ(runCommand("oggenc -Q -c 'DESCRIPTION=" + description + "' '" + wav + "' -o '" + made + "'"), 0);
    OggVorbisDecoder decoder;
    ASSERT_TRUE(decoder.openFile(File(made)));
    // The fallback differs from the expected text, so a comment that was not found shows up as
    // "none".
    EXPECT_EQ(decoder.getProperty<std::string>(metadata::comment, "none"), description);
}

// The Opus decoder reads no metadata at all, so only writing is checked.
TEST(DescriptionComment, OpusWritesDescription)
{
    if (!haveProgram("opusinfo"))
        GTEST_SKIP() << "opus-tools missing";
    ScratchFolder folder;
    // Half a second at 48000 Hz, the rate Opus works at.
    const auto tones = makeTones(2, 24000, 48000.0);

    const std::string ours = folder.child("ours.opus");
    OggOpusEncoder encoder;
    encoder.setProperty(metadata::comment, description, false);
    ASSERT_TRUE(encodeFile(encoder, ours, tones, 48000.0)) << encoder.getError();
    const std::string listed = commandOutput("opusinfo '" + ours + "'");
    // opusinfo indents each comment with a tab; including it means the key must match from its
    // first letter.
    EXPECT_NE(listed.find("\tDESCRIPTION=" + description + "\n"), std::string::npos) << listed;
}
