/*
 * Checks the decoder that turns an audio file into an impulse response, first called directly and
 * then plugged into a convolution. The sound files are made by the sox command, so it must be
 * installed.
 */
#include "files/codec/ImpulseResponseDecoder.h"

#include "tests/files/support/FilesTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelvane::test
{
namespace
{
using velmor::audio::Convolution;
using velmor::files::File;

// A sox-made response loads whole into a convolution core through the registry's decoder.
TEST(ImpulseResponseDecoder, LoadsASoxMadeFileIntoTheConvolution)
{
    ScratchFolder folder;
    const std::string path = folder.child("room.wav");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 24 '" + path + "' synth 0.5 whitenoise fade 0 0.5 0.5").c_str()),
              0);
    const Convolution::Decoder decoder = velmor::files::makeImpulseResponseDecoder();
    const Convolution::DecodedResponse decoded = decoder(File(path), Convolution::maximumResponseSeconds);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.samples.getNumChannels(), 2);
    // Half a second at 44100 Hz is 22050 samples. The level check below rules out a response of
    // the right length that holds only silence.
    EXPECT_EQ(decoded.samples.getNumSamples(), 22050);
    EXPECT_EQ(decoded.format.getSampleRate(), 44100.0);
    EXPECT_GT(decoded.samples.getRmsLevel(), 0.01f);

    Convolution c;
    c.setDecoder(decoder);
    ASSERT_TRUE(c.setFormat(makeAudioFormat(2, 48000.0), makeAudioFormat(2, 48000.0)));
    std::string error;
    EXPECT_TRUE(c.loadFile(0, File(path), error)) << error;
    // The convolution runs at 48000 Hz, so the response is resampled to keep its half second:
    // 22050 * 48000 / 44100 = 24000.
    EXPECT_EQ(c.getResponses()[0].getNumSamples(), 24000);
    EXPECT_TRUE(c.isFilterReady());
}

TEST(ImpulseResponseDecoder, RefusesMissingAndOverlongFiles)
{
    ScratchFolder folder;
    const std::string path = folder.child("long.wav");
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 1 '" + path + "' synth 2 sine 100").c_str()), 0);
    const Convolution::Decoder decoder = velmor::files::makeImpulseResponseDecoder();
    // The file lasts 2 seconds at 8000 Hz, or 16000 samples. A limit of 1 second refuses it and
    // returns no samples, while a limit of exactly 2 seconds lets it through, so the limit is
    // inclusive.
    EXPECT_EQ(decoder(File(path), 1.0).error, "The impulse response is too long.");
    EXPECT_EQ(decoder(File(path), 1.0).samples.getNumSamples(), 0);
    EXPECT_EQ(decoder(File(path), 2.0).samples.getNumSamples(), 16000);
    EXPECT_EQ(decoder(File(folder.child("none.wav")), 60.0).error, "The file none.wav does not exist.");
}
} // namespace
} // namespace zelvane::test
