#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/ConvolveUI.h"

#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvane::test
{
namespace
{
using velmor::audio::BaseAudioProcessor;
using velmor::audio::ConvolveProcessor;
using velmor::audio::ConvolveUI;
using velmor::audio::ProcessorDataElement;
using velmor::audio::Signal32;
using velmor::files::File;

void makeResponse(const std::string& path)
{
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + path + "' synth 0.1 whitenoise fade 0 0.1 0.1").c_str()), 0);
}

std::vector<uint8_t> elementBytes(ConvolveProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    EXPECT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].getName(), "ImpulseResponseFiles");
    auto& stream = *elements[0].getData();
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.getLength()));
    stream.read(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

ProcessorDataElement elementOf(const std::vector<std::string>& paths)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(paths.size()), 0};
    for (const std::string& path : paths)
    {
        const uint32_t n = static_cast<uint32_t>(path.size());
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(n >> (8 * b)));
        bytes.insert(bytes.end(), path.begin(), path.end());
    }
    return ProcessorDataElement("ImpulseResponseFiles", bytes.data(), static_cast<int>(bytes.size()));
}

/** Makes the folder current for the scope: stored paths that moved are looked for there. */
struct CurrentFolder
{
    explicit CurrentFolder(const std::string& path) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

TEST(ConvolveProcessor, TheElementHoldsTheCountAndLengthPrefixedPaths)
{
    ConvolveProcessor empty;
    EXPECT_EQ(elementBytes(empty), (std::vector<uint8_t>{0, 0}));

    ConvolveProcessor one;
    one.setFiles({File("/a/b.wav")});
    const std::vector<uint8_t> expected{1, 0, 8, 0, 0, 0, '/', 'a', '/', 'b', '.', 'w', 'a', 'v'};
    EXPECT_EQ(elementBytes(one), expected);
}

// A missing response is reported by its name; the response that exists still loads.
TEST(ConvolveProcessor, AMissingResponseIsReportedAndTheOthersKept)
{
    ScratchFolder folder;
    const std::string present = folder.child("hall.wav");
    makeResponse(present);
    ConvolveProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    p.setParameterValue(ConvolveProcessor::topologyIndex, 2.0f, nullptr, false);
    const std::string missing = folder.child("gone.wav");
    p.setCustomDataElements({elementOf({missing, present})});
    p.waitForRebuilds();

    const auto files = p.getFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].getPath(), missing);
    EXPECT_EQ(files[1].getPath(), present);
    EXPECT_EQ(p.getResponses()[0].getNumSamples(), 0);
    EXPECT_EQ(p.getResponses()[1].getNumSamples(), 4800);
    EXPECT_NE(p.getLoadReport().find("gone.wav"), std::string::npos) << p.getLoadReport();
    EXPECT_EQ(p.getLoadReport().find("hall.wav"), std::string::npos) << p.getLoadReport();
}

TEST(ConvolveProcessor, AMovedResponseIsFoundByItsNameInTheCurrentFolder)
{
    ScratchFolder folder;
    makeResponse(folder.child("plate.wav"));
    CurrentFolder scope(folder.path());
    for (const std::string stored : {"/nowhere/old/plate.wav", "C:\\old\\plate.wav"})
    {
        ConvolveProcessor p;
        p.setCustomDataElements({elementOf({stored})});
        ASSERT_EQ(p.getFiles().size(), 1u);
        EXPECT_EQ(std::filesystem::path(p.getFiles()[0].getPath()), std::filesystem::path(folder.path()) / "plate.wav")
            << stored;
        EXPECT_EQ(p.getLoadReport(), "");
    }
}

// Preset and chain files name the files read: only regular files of bounded size are opened.
TEST(ConvolveProcessor, BadPathsAreRefusedWithAMessage)
{
    ScratchFolder folder;
    const std::string fifo = folder.child("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = folder.child("large.wav");
    std::ofstream(large).put('\0');
    // Sparse: takes no disk space.
    std::filesystem::resize_file(large, static_cast<std::uintmax_t>(ConvolveProcessor::maximumFileBytes) + 1);
    const std::string corrupt = folder.child("corrupt.wav");
    std::ofstream(corrupt) << "RIFF\x10\0\0\0WAVEfmt garbage that is no format chunk";
    struct Case
    {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{{folder.child("none.wav"), "none.wav does not exist"},
                                  {folder.path(), "is not a regular file"},
                                  {"/dev/zero", "zero is not a regular file"},
                                  {fifo, "pipe.wav is not a regular file"},
                                  {large, "large.wav is too large"},
                                  {corrupt, ""}};
    for (const Case& c : cases)
    {
        ConvolveProcessor p;
        ASSERT_TRUE(p.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
        p.setCustomDataElements({elementOf({c.path})});
        p.waitForRebuilds();
        EXPECT_EQ(p.getResponses().at(0).getNumSamples(), 0) << c.path;
        EXPECT_FALSE(p.isFilterReady()) << c.path;
        EXPECT_NE(p.getErrors().at(0), "") << c.path;
        EXPECT_NE(p.getLoadReport().find(c.message), std::string::npos) << c.path << ": " << p.getLoadReport();
    }
}

TEST(ConvolveProcessor, ADamagedElementGivesAnEmptyList)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{1}, std::vector<uint8_t>{1, 0, 9, 0, 0, 0, 'a'},
                                       std::vector<uint8_t>{1, 0, 0xff, 0xff, 0xff, 0x7f},
                                       std::vector<uint8_t>{2, 0, 1, 0, 0, 0, 'a', 0xff, 0xff, 0xff, 0xff}})
    {
        ConvolveProcessor p;
        p.setFiles({File("/x.wav")});
        p.setCustomDataElements({ProcessorDataElement("ImpulseResponseFiles", bytes.data(), static_cast<int>(bytes.size()))});
        EXPECT_TRUE(p.getFiles().empty()) << bytes.size();
    }
}

TEST(ConvolveProcessor, RestoringWithoutTheElementReloadsAndTellsTheListeners)
{
    struct Counter : velmor::audio::BaseAudioProcessor::Listener
    {
        void parameterChanged(int, float, void*) override {}
        void settingsChanged() override { ++count; }
        void formatChanged(const velmor::audio::AudioFormat&, const velmor::audio::AudioFormat&) override {}
        int count = 0;
    } counter;
    ConvolveProcessor p;
    p.setFiles({File("/x.wav")});
    p.BaseAudioProcessor::addListener(&counter);
    p.setCustomDataElements({});
    p.BaseAudioProcessor::removeListener(&counter);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(p.getFiles().size(), 1u);
    EXPECT_NE(p.getLoadReport().find("x.wav"), std::string::npos);
}

// A minute at 48 kHz over a 1000-point display: i * L passes 2^31.
TEST(ConvolveUI, TheEnvelopeOfALongResponseHasNoOverflow)
{
    const int length = 48000 * 60;
    Signal32 response(1, length, 0.0f);
    response.getWritePointer(0)[length - 1] = 1.0f;
    response.getWritePointer(0)[length / 2] = 0.1f;
    const std::vector<float> levels = ConvolveUI::envelope(response, 1000, -80.0f);
    ASSERT_EQ(levels.size(), 1000u);
    EXPECT_FLOAT_EQ(levels[999], 0.0f);
    EXPECT_NEAR(levels[500], -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ(levels[0], -80.0f);
    EXPECT_FLOAT_EQ(levels[998], -80.0f);
}

TEST(ConvolveUI, TheTimeAxisNeedsNoFormat)
{
    EXPECT_EQ(ConvolveUI::displaySeconds(4800, 0.0), 1.0);
    EXPECT_EQ(ConvolveUI::displaySeconds(0, 48000.0), 1.0);
    EXPECT_EQ(ConvolveUI::displaySeconds(4800, 48000.0), 0.1);
}
} // namespace
} // namespace zelvane::test
