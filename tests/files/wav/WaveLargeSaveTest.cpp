// A WAV file long enough that its safe save syncs it in the background while it is written.
#include "files/wav/WaveEncoder.h"
#include "tests/files/support/CodecTestSupport.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace velmor;
using namespace zelvane::test;

// Writes a known 16-bit pattern through the encoder over an existing file, then has sox turn the
// result into raw samples that must match byte for byte.
TEST(WaveLargeSave, ReplacesTheOldFileAndReadsInSoxAsWritten)
{
    if (!haveProgram("sox"))
        GTEST_SKIP() << "sox missing";
    ScratchFolder folder;
    const std::string path = folder.child("long.wav");
    // These bytes are no WAV file, so sox would fail below if closing the encoder left them in
    // place.
    writeFileBytes(path, Bytes(1000, 7));

    // Exact 16-bit values, so that no rounding rule can differ; 14 MB of samples.
    constexpr int frames = 3'500'000;
    constexpr int blockLength = 65536;
    std::vector<int16_t> expected(static_cast<size_t>(frames) * 2);
    // 7919 is odd, so each run of 65536 entries holds every 16-bit value once: entry 0 is -32768,
    // entry 1 is -24849.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int16_t>(static_cast<int>((i * 7919) % 65536) - 32768);

    files::WaveEncoder encoder;
    ASSERT_TRUE(encoder.createFile(files::File(path), makeAudioFormat(2, 44100.0)));
    audio::Signal32 block(2, blockLength);
    for (int start = 0; start < frames; start += blockLength)
    {
        const int n = std::min(blockLength, frames - start);
        // The last block is shorter: 53 full blocks leave 26592 frames.
        block.ensureDimensions(2, n);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
                block.getWritePointer(c)[i] =
                    static_cast<float>(expected[static_cast<size_t>(start + i) * 2 + static_cast<size_t>(c)]) /
                    32768.0f;
        }
        ASSERT_EQ(encoder.write(block), n);
    }
    ASSERT_TRUE(encoder.closeEncoder());

    const std::string raw = folder.child("long.raw");
    ASSERT_EQ(runCommand("sox '" + path + "' -t raw -e signed-integer -b 16 '" + raw + "'"), 0);
    const Bytes got = readFileBytes(raw);
    // Both sides must be 14,000,000 bytes, or the memcmp would read past the shorter one.
    ASSERT_EQ(got.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0);
}
