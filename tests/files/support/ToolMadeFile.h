#pragma once

#include "dsp/signal/NumberFormat.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/metadata/MetadataIds.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvane::test
{
/** A file that a tool writes, and what a decoder must find in it. */
struct MadeFile
{
    const char* name;
    std::string command; // writes "$OUT"
    int channels;
    velmor::audio::NumberFormat format;
};

/** Lets the tool write the file under the name, opens it with the decoder and expects the
    channels, the number format and every sample as ffmpeg decodes them. */
inline void expectDecodesLikeFfmpeg(velmor::files::BaseAudioDecoder& decoder, const MadeFile& c,
                                    const std::string& fileName)
{
    ScratchFolder folder;
    const std::string path = folder.child(fileName);
    ASSERT_EQ(runCommand("OUT='" + path + "'; " + c.command), 0) << c.command;
    ASSERT_TRUE(decoder.openFile(velmor::files::File(path))) << c.name;
    EXPECT_EQ(decoder.getFormat().getNumChannels(), c.channels);
    EXPECT_EQ(decoder.getProperty<velmor::audio::NumberFormat>(velmor::files::metadata::numberFormat,
                                                               velmor::audio::NumberFormat::signed8),
              c.format);
    const std::vector<float> reference = ffmpegFloats(path, folder.child("ref.f32"));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(countMismatches(readAllInterleaved(decoder, c.channels), reference), 0u) << c.name;
}

inline std::string madeFileName(const testing::TestParamInfo<MadeFile>& info)
{
    return info.param.name;
}
} // namespace zelvane::test
