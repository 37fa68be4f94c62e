/*
 * Checks how the convolution processor stores its list of response files, loads them, reports
 * those it refuses and filters audio, and then two display calculations of its panel. Response
 * files are made with sox, and one test takes its reference from ffmpeg, so both programs must be
 * on the shell's path. File lists reach the processor either directly or as a byte element made by
 * elementOf, which uses the layout that elementBytes reads back. Filters are rebuilt apart from
 * the call that asks for them, so the tests call waitForRebuilds before they look at a filter or
 * the loaded samples.
 */
#include "processors/effects/ConvolveProcessor.h"
#include "files/codec/ImpulseResponseDecoder.h"
#include "processors/effects/ConvolveUI.h"

#include "tests/dsp/reverb/AllocationCount.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace zelvane::test::convolveProcessorTest
{
namespace
{
using velmor::audio::BaseAudioProcessor;
using velmor::audio::ConvolveProcessor;
using velmor::audio::ConvolveUI;
using velmor::audio::ProcessorDataElement;
using velmor::audio::Signal32;
using velmor::files::File;

// Writes mono noise that fades out over its whole 0.1 s, which is 4800 samples at 48 kHz. The path
// stands in single quotes in the shell command and so must not contain one. A failed ASSERT leaves
// only this helper, not the test that called it.
void makeResponse(const std::string& path)
{
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + path + "' synth 0.1 whitenoise fade 0 0.1 0.1").c_str()),
              0);
}

// Returns the element's raw bytes, so that a change to the stored layout, which would make
// existing presets unreadable, shows up in a comparison.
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

// Builds the element by hand rather than through the processor, so tests can store paths that
// setFiles was never given. The count goes into the first byte with a zero after it, which limits
// the helper to 255 paths; each path follows its length without a terminator.
ProcessorDataElement elementOf(const std::vector<std::string>& paths)
{
    std::vector<uint8_t> bytes{static_cast<uint8_t>(paths.size()), 0};
    for (const std::string& path : paths)
    {
        const uint32_t n = static_cast<uint32_t>(path.size());
        // Lowest byte first: a path of 300 characters has the length bytes 44, 1, 0, 0.
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(n >> (8 * b)));
        bytes.insert(bytes.end(), path.begin(), path.end());
    }
    return ProcessorDataElement("ImpulseResponseFiles", bytes.data(), static_cast<int>(bytes.size()));
}

/** Makes the folder current for the scope: stored paths that moved are looked for there. */
struct CurrentFolder
{
    // The old folder is saved in the initialiser, before the change, and restored by the
    // destructor even when a failed ASSERT leaves the test early. The current folder belongs to
    // the whole process, so this must not overlap with other threads that use relative paths.
    explicit CurrentFolder(const std::string& path) : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~CurrentFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
};

// An empty list is still two bytes, a count of zero. For one path the expected bytes are the count
// 1, 0, the length 8, 0, 0, 0 and the eight characters; the file need not exist for its path to be
// stored.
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
    // Topology 2 is the matrix one, which uses a second response, so both slots are in play.
    p.setParameterValue(ConvolveProcessor::topologyIndex, 2.0f, nullptr, false);
    const std::string missing = folder.child("gone.wav");
    p.setCustomDataElements({elementOf({missing, present})});
    p.waitForRebuilds();

    const auto files = p.getFiles();
    // The missing file keeps its slot with zero samples. If it were dropped, the present file
    // would move from slot 1 to slot 0 and feed the wrong channels.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].getPath(), missing);
    EXPECT_EQ(files[1].getPath(), present);
    EXPECT_EQ(p.getResponses()[0].getNumSamples(), 0);
    EXPECT_EQ(p.getResponses()[1].getNumSamples(), 4800);
    EXPECT_NE(p.getLoadReport().find("gone.wav"), std::string::npos) << p.getLoadReport();
    EXPECT_EQ(p.getLoadReport().find("hall.wav"), std::string::npos) << p.getLoadReport();
}

// One stored path uses slashes and the other a drive letter with backslashes, so the file name has
// to be split off at either separator whatever the platform. The replaced path is already in
// getFiles when setCustomDataElements returns, and a successful replacement leaves the report
// empty.
TEST(ConvolveProcessor, AMovedResponseIsFoundByItsNameInTheCurrentFolder)
{
    ScratchFolder folder;
    makeResponse(folder.child("plate.wav"));
    // Declared after the scratch folder and so destroyed before it: the process has left the
    // folder by the time it goes away.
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
    // Opening a pipe that has no writer blocks, so the kind of file must be checked before it is
    // opened; otherwise this case would hang instead of failing.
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
    // The device would deliver bytes without end, so its reported size cannot be relied on. The
    // corrupt file has an empty message, which find matches in any report; for it the check that
    // counts is the non-empty error.
    const std::vector<Case> cases{{folder.child("none.wav"), "none.wav does not exist"},
                                  {folder.path(), "is not a regular file"},
                                  {"/dev/zero", "zero is not a regular file"},
                                  {fifo, "pipe.wav is not a regular file"},
                                  {large, "large.wav is too large"},
                                  {corrupt, ""}};
    for (const Case& c : cases)
    {
        // A new processor for each case keeps an error from one path from passing for the next.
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

// The cases are a count cut to one byte, a length of 9 with one byte behind it, a length of
// 2147483647 with nothing behind it, and a good first path followed by a length of 4294967295. The
// last shows that the whole list is dropped, not just the damaged entry.
TEST(ConvolveProcessor, ADamagedElementGivesAnEmptyList)
{
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{1}, std::vector<uint8_t>{1, 0, 9, 0, 0, 0, 'a'},
                                       std::vector<uint8_t>{1, 0, 0xff, 0xff, 0xff, 0x7f},
                                       std::vector<uint8_t>{2, 0, 1, 0, 0, 0, 'a', 0xff, 0xff, 0xff, 0xff}})
    {
        ConvolveProcessor p;
        // Starts from a list with one file, so an empty result proves that the damaged element
        // replaced it.
        p.setFiles({File("/x.wav")});
        p.setCustomDataElements(
            {ProcessorDataElement("ImpulseResponseFiles", bytes.data(), static_cast<int>(bytes.size()))});
        EXPECT_TRUE(p.getFiles().empty()) << bytes.size();
    }
}

// Without the element the present list stays. The file does not exist, so its name in the report
// is the visible sign of the reload.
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
    // Added after setFiles, so the count of 1 belongs to the restore alone.
    p.BaseAudioProcessor::addListener(&counter);
    p.setCustomDataElements({});
    p.BaseAudioProcessor::removeListener(&counter);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(p.getFiles().size(), 1u);
    EXPECT_NE(p.getLoadReport().find("x.wav"), std::string::npos);
}

// The same response through ffmpeg's afir (no gain of its own, double precision): this
// processor's output is its dry part plus the normalised afir output, to float rounding.
TEST(ConvolveProcessor, NullsAgainstFfmpegAfir)
{
    ScratchFolder folder;
    const std::string ir = folder.child("ir.wav");
    const std::string in = folder.child("in.wav");
    const std::string out = folder.child("out.raw");
    ASSERT_EQ(std::system(
                  ("sox -n -r 48000 -c 1 -e floating-point -b 32 '" + ir + "' synth 0.05 whitenoise fade l 0 0.05 0.05")
                      .c_str()),
              0);
    ASSERT_EQ(
        std::system(("sox -n -r 48000 -c 1 -e floating-point -b 32 '" + in + "' synth 1 whitenoise vol 0.25").c_str()),
        0);
    // The output is bare 32-bit little-endian samples without a header, which is why the loop
    // below can read it straight into floats on a little-endian machine.
    ASSERT_EQ(std::system(
                  ("ffmpeg -nostdin -loglevel error -y -i '" + in + "' -i '" + ir +
                   "' -filter_complex '[0][1]afir=dry=1:wet=1:gtype=none:precision=double' -c:a pcm_f32le -f f32le '" +
                   out + "'")
                      .c_str()),
              0);
    std::vector<float> reference;
    {
        std::ifstream file(out, std::ios::binary);
        float v = 0.0f;
        while (file.read(reinterpret_cast<char*>(&v), sizeof v))
            reference.push_back(v);
    }
    const auto decoder = velmor::files::makeImpulseResponseDecoder();
    const auto input = decoder(File(in), 10.0);
    ASSERT_EQ(input.samples.getNumSamples(), 48000);
    ASSERT_GE(reference.size(), 48000u);

    // This ffmpeg's afir doubles the convolution with these settings: checked here against a
    // direct sum over a stretch, so that the comparison below is with the true convolution.
    {
        const Signal32 h = decoder(File(ir), 10.0).samples;
        double worstDirect = 0.0;
        // The response has 0.05 * 48000 = 2400 samples, so the stretch covers both cases: at i =
        // 2000 the bound k <= i stops the sum after 2001 terms, and from i = 2399 on all 2400 take
        // part.
        for (int i = 2000; i < 2500; ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < h.getNumSamples() && k <= i; ++k)
                sum += static_cast<double>(h.getReadPointer(0)[k]) * input.samples.getReadPointer(0)[i - k];
            worstDirect = std::max(worstDirect, std::abs(sum - 0.5 * reference[static_cast<size_t>(i)]));
        }
        // Fatal on purpose: if an ffmpeg does not double its output, halving the reference would
        // be wrong and the comparison below would mean nothing.
        ASSERT_LT(worstDirect, 1e-5);
    }
    for (float& v : reference)
        v *= 0.5f;

    ConvolveProcessor p;
    ASSERT_TRUE(p.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    // The dry part is a factor of 10^(-2.4), about 0.004. The reverb level of 0 dB is a factor of
    // 1 and so does not appear in the expected value.
    p.setParameterValue(ConvolveProcessor::dryLevelIndex, -48.0f, nullptr, false);
    p.setParameterValue(ConvolveProcessor::reverbLevelIndex, 0.0f, nullptr, false);
    std::string error;
    ASSERT_TRUE(p.loadFile(0, File(ir), error)) << error;
    p.waitForRebuilds();
    const double dry = std::pow(10.0, -48.0 / 20.0);
    // The gain depends on the loaded response, so it is read only after the rebuild has finished.
    const double gain = p.getNormalizationGain();
    double worst = 0.0;
    // 48 blocks of 1000 samples, which must be processed in order because the tail of each block
    // sounds on in the following ones.
    for (int start = 0; start < 48000; start += 1000)
    {
        Signal32 block(1, 1000, 0.0f);
        for (int i = 0; i < 1000; ++i)
            block.getWritePointer(0)[i] = input.samples.getReadPointer(0)[start + i];
        const Signal32 y = p.process(block, false);
        for (int i = 0; i < 1000; ++i)
        {
            // Input, reference and output are compared at the same index, so any delay added by
            // the processor would fail the test too.
            const double x = block.getReadPointer(0)[i];
            // afir's dry and wet scale what enters and leaves its filter: at 1 it is the bare convolution.
            const double expected = dry * x + gain * reference[static_cast<size_t>(start + i)];
            worst = std::max(worst, std::abs(y.getReadPointer(0)[i] - expected));
        }
    }
    // The tiny addend keeps the logarithm finite if the difference is exactly zero. The limit of
    // -120 dB corresponds to a difference of 0.000001.
    std::cout << "largest difference from ffmpeg afir: " << 20.0 * std::log10(worst + 1e-300) << " dBFS\n";
    EXPECT_LT(20.0 * std::log10(worst + 1e-300), -120.0);
}

// With a response loaded, steady blocks through every topology allocate nothing (no pre-delay).
TEST(ConvolveProcessor, SteadyConvolutionAllocatesNothing)
{
    ScratchFolder folder;
    const std::string path = folder.child("stereo.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + path + "' synth 0.1 whitenoise fade 0 0.1 0.1").c_str()),
              0);
    for (float topology : {0.0f, 1.0f, 2.0f})
    {
        ConvolveProcessor p;
        ASSERT_TRUE(p.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
        p.setParameterValue(ConvolveProcessor::topologyIndex, topology, nullptr, false);
        p.setFiles({File(path), File(path)});
        Signal32 block(2, 512, 0.25f);
        // These blocks may run while the filter is still being built. The second four run once it
        // is ready, so first-use work with the finished filter also stays outside the count.
        for (int warm = 0; warm < 4; ++warm)
            p.process(block, false);
        p.waitForRebuilds();
        ASSERT_TRUE(p.isFilterReady()) << topology;
        for (int warm = 0; warm < 4; ++warm)
            p.process(block, false);
        long count = 0;
        {
            const AllocationCount allocations;
            // 16 * 512 = 8192 samples, longer than the 4800 of the response, so the count covers
            // its whole length.
            for (int b = 0; b < 16; ++b)
                p.process(block, false);
            count = allocations.get();
        }
        EXPECT_EQ(count, 0) << "topology " << topology;
    }
}

// A minute at 48 kHz over a 1000-point display: i * L passes 2^31.
TEST(ConvolveUI, TheEnvelopeOfALongResponseHasNoOverflow)
{
    // 2880000 samples times 1000 points is 2880000000, above the 32-bit limit of 2147483647. Each
    // point covers 2880 samples.
    const int length = 48000 * 60;
    Signal32 response(1, length, 0.0f);
    response.getWritePointer(0)[length - 1] = 1.0f;
    // Sample 1440000 is 500 * 2880, the first sample of point 500, so an error of one in the
    // bounds would move the peak to point 499. Its value 0.1 is -20 dB; the 1.0 in the last sample
    // gives 0 dB at point 999.
    response.getWritePointer(0)[length / 2] = 0.1f;
    const std::vector<float> levels = ConvolveUI::envelope(response, 1000, -80.0f);
    ASSERT_EQ(levels.size(), 1000u);
    EXPECT_FLOAT_EQ(levels[999], 0.0f);
    EXPECT_NEAR(levels[500], -20.0f, 1e-4f);
    // Silent points take the floor passed in, not minus infinity; point 998 also shows that the
    // final peak does not spill into its neighbour.
    EXPECT_FLOAT_EQ(levels[0], -80.0f);
    EXPECT_FLOAT_EQ(levels[998], -80.0f);
}

// With no sample rate or no samples the axis falls back to one second, which avoids a division by
// zero and an axis of no length. Otherwise it is samples over rate, 4800 / 48000 = 0.1.
TEST(ConvolveUI, TheTimeAxisNeedsNoFormat)
{
    EXPECT_EQ(ConvolveUI::displaySeconds(4800, 0.0), 1.0);
    EXPECT_EQ(ConvolveUI::displaySeconds(0, 48000.0), 1.0);
    EXPECT_EQ(ConvolveUI::displaySeconds(4800, 48000.0), 0.1);
}
} // namespace
} // namespace zelvane::test::convolveProcessorTest
