// Chains whose links the decoding libraries cannot tell apart (the links share a serial number,
// or one comes back) are read link by link: every link's samples in order, exactly as each
// link's own file decodes alone. A chain cut off in its last link keeps every sample before the
// cut, with a warning that names where the audio ends.
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/MediaFileFormatManager.h"
#include "files/metadata/MetadataIds.h"
#include "tests/files/support/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oggChainReaderTest
{
using namespace velmor;
using namespace velmor::files;
using namespace zelvane::test;

struct ChainCase
{
    const char* name;
    const char* extension;
    // Writes the link files 1.<extension>, 2.<extension>, ... in the order they are joined; the
    // first is titled "First".
    std::string command;
    int links;
    bool cutLast; // the last link keeps only the first half of its bytes
};

void PrintTo(const ChainCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const sources = "sox -n -r 44100 -c 2 -b 16 long.wav synth 3 sine 440 sine 660 gain -6 && "
                            "sox -n -r 44100 -c 2 -b 16 short.wav synth 2 sine 550 sine 770 gain -6 && "
                            "sox -n -r 44100 -c 2 -b 16 rich.wav synth 3 pinknoise pinknoise gain -8";

const ChainCase cases[] = {
    {"vorbis_one_serial", "ogg", "oggenc -Q -s 7 -t First long.wav -o 1.ogg && oggenc -Q -s 7 short.wav -o 2.ogg", 2,
     false},
    {"vorbis_serial_comes_back", "ogg",
     "oggenc -Q -s 1 -t First long.wav -o 1.ogg && oggenc -Q -s 2 short.wav -o 2.ogg && cp 1.ogg 3.ogg", 3, false},
    // Noise fills the cut link's pages, so that half of it holds audio.
    {"vorbis_one_serial_cut", "ogg", "oggenc -Q -s 7 -t First long.wav -o 1.ogg && oggenc -Q -s 7 rich.wav -o 2.ogg", 2,
     true},
    {"opus_one_serial", "opus",
     "opusenc --quiet --serial 7 --title First long.wav 1.opus && opusenc --quiet --serial 7 short.wav 2.opus", 2,
     false},
    {"opus_serial_comes_back", "opus",
     "opusenc --quiet --serial 1 --title First long.wav 1.opus && opusenc --quiet --serial 2 short.wav 2.opus && cp "
     "1.opus 3.opus",
     3, false},
    {"opus_one_serial_cut", "opus",
     "opusenc --quiet --serial 7 --title First long.wav 1.opus && opusenc --quiet --serial 7 rich.wav 2.opus", 2, true},
};

class OggChainOfLinks : public testing::TestWithParam<ChainCase>
{
};

TEST_P(OggChainOfLinks, ReadsEveryLinkAsItsOwnFileDecodes)
{
    const ChainCase& c = GetParam();
    for (const char* tool : {"sox", "oggenc", "opusenc"})
        if (!haveProgram(tool))
            GTEST_SKIP() << tool << " missing";
    ScratchFolder folder;
    const std::string ext = c.extension;
    std::string join = "cat";
    for (int link = 1; link <= c.links; ++link)
        join += " " + std::to_string(link) + "." + ext;
    std::string cut = "true";
    if (c.cutLast)
    {
        const std::string last = std::to_string(c.links) + "." + ext;
        cut = "head -c $(( $(stat -c %s " + last + ") / 2 )) " + last + " > t && mv t " + last;
    }
    ASSERT_EQ(runCommand("cd '" + folder.path() + "' && " + sources + " && " + c.command + " && " + cut + " && " +
                         join + " > chain." + ext),
              0);

    MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    std::string error;
    std::vector<float> expected;
    for (int link = 1; link <= c.links; ++link)
    {
        auto alone =
            manager.createAudioDecoderFromFile(File(folder.child(std::to_string(link) + "." + ext)), error, nullptr);
        ASSERT_NE(alone, nullptr) << error;
        ASSERT_EQ(alone->getFormat().getNumChannels(), 2);
        const auto samples = readAllInterleaved(*alone, 2);
        ASSERT_FALSE(samples.empty()) << link;
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    const auto frames = static_cast<int64_t>(expected.size() / 2);

    auto chain = manager.createAudioDecoderFromFile(File(folder.child("chain." + ext)), error, nullptr);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_EQ(chain->getFormat().getNumChannels(), 2);
    EXPECT_EQ(chain->getNumOfSourceSamples(), frames);
    const auto decoded = readAllInterleaved(*chain, 2);
    EXPECT_EQ(static_cast<int64_t>(decoded.size() / 2), frames);
    EXPECT_EQ(countMismatches(decoded, expected), 0u);
    EXPECT_EQ(chain->getPosition(), frames);
    EXPECT_EQ(chain->getProperty<std::string>(metadata::title, ""), "First");
    if (c.cutLast)
    {
        ASSERT_EQ(chain->getWarnings().size(), 1u);
        EXPECT_NE(chain->getWarnings().front().find("(sample " + std::to_string(frames) + ")"), std::string::npos)
            << chain->getWarnings().front();
    }
    else
    {
        EXPECT_TRUE(chain->getWarnings().empty()) << chain->getWarnings().front();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OggChainOfLinks, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });
} // namespace oggChainReaderTest
