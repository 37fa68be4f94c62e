// AIFF files whose sound data chunk starts its samples after an offset: sox, ffmpeg and our
// encoder all write offset 0, so the files are sox's with the offset patched in.
#include "files/aiff/AiffDecoder.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

namespace
{
uint32_t be32At(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

void putBe32(Bytes& out, uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/** The file with offset junk bytes put between the SSND chunk's offset and block-size fields
    and its samples, and the offset field saying so; every other chunk copied as it is. */
Bytes withSoundDataOffset(const Bytes& file, uint32_t offset)
{
    Bytes out(file.begin(), file.begin() + 12);
    for (size_t at = 12; at + 8 <= file.size();)
    {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
        const uint32_t size = be32At(file, at + 4);
        const auto body = file.begin() + static_cast<long>(at + 8);
        Bytes chunk(body, body + size);
        if (id == "SSND")
        {
            EXPECT_EQ(be32At(chunk, 0), 0u) << "the tool wrote an offset of its own";
            Bytes patched;
            putBe32(patched, offset);
            putBe32(patched, 0);
            for (uint32_t k = 0; k < offset; ++k)
                patched.push_back(static_cast<unsigned char>(0x5A + 37 * k)); // junk that is not silence
            patched.insert(patched.end(), chunk.begin() + 8, chunk.end());
            chunk = std::move(patched);
        }
        out.insert(out.end(), id.begin(), id.end());
        putBe32(out, static_cast<uint32_t>(chunk.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (chunk.size() & 1)
            out.push_back(0);
        at += 8 + size + (size & 1);
    }
    const auto formSize = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(formSize >> (8 * (3 - i)));
    return out;
}
} // namespace

// Every sample after the offset, as ffmpeg reads the same file and as sox wrote them, from the
// start and after a seek; an odd offset makes the chunk odd-sized and padded.
TEST(AiffSoundDataOffset, SamplesStartAfterTheOffset)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    struct Case
    {
        const char* name;
        std::string soxOptions;
        int channels;
        uint32_t offset;
    };
    const Case cases[] = {
        {"16-bit stereo, offset 4", "-r 44100 -c 2 -b 16", 2, 4},
        {"16-bit stereo, odd offset", "-r 44100 -c 2 -b 16", 2, 3},
        {"24-bit mono, offset 1000", "-r 48000 -c 1 -b 24", 1, 1000},
        {"AIFF-C 16-bit, offset 7", "-r 44100 -c 2 -b 16 -t aifc", 2, 7},
    };
    for (const auto& c : cases)
    {
        ScratchFolder folder;
        const std::string original = folder.child("sox.aif");
        ASSERT_EQ(runCommand("sox -n " + c.soxOptions + " '" + original + "' synth 0.3 whitenoise gain -1"), 0);
        const std::vector<float> reference = ffmpegFloats(original, folder.child("ref.f32"));
        ASSERT_FALSE(reference.empty()) << c.name;

        const std::string patched = folder.child("offset.aif");
        writeFileBytes(patched, withSoundDataOffset(readFileBytes(original), c.offset));
        // An outside reader finds the same samples in the patched file.
        ASSERT_EQ(countMismatches(ffmpegFloats(patched, folder.child("patched.f32")), reference), 0u) << c.name;

        AiffDecoder decoder;
        ASSERT_TRUE(decoder.openFile(File(patched))) << c.name;
        const auto frames = static_cast<int64_t>(reference.size()) / c.channels;
        EXPECT_EQ(decoder.getNumOfSourceSamples(), frames) << c.name;
        EXPECT_EQ(countMismatches(readAllInterleaved(decoder, c.channels), reference), 0u) << c.name;

        const int64_t middle = frames / 2 + 1;
        ASSERT_TRUE(decoder.setPosition(middle)) << c.name;
        const std::vector<float> tail(reference.begin() + static_cast<long>(middle * c.channels), reference.end());
        EXPECT_EQ(countMismatches(readAllInterleaved(decoder, c.channels), tail), 0u) << c.name;
    }
}
