/*
 * Exercises the convolution effect from loading impulse responses to the processed output, with an
 * in-memory decoder standing in for audio files. Most tests fill a file table, hand it over
 * through a shared loading helper, then check the stored responses, the reported errors or the
 * output blocks. One parameterised test compares the output with a reference computed by an
 * external Python script. Others cover the mutex during decoding and the filter rebuild after a
 * topology change, where the test has to wait for the rebuild before it reads the final state.
 */
#include "dsp/effects/Convolution.h"

#include "dsp/blocks/FftPlanner.h"

#include "tests/dsp/dynamics/DynamicsTestSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace zelvane::test::convolutionTest
{
namespace
{
using velmor::audio::AudioFormat;
using velmor::audio::Convolution;
using velmor::audio::Signal32;
using velmor::files::File;

void set(Convolution& c, int index, float value)
{
    c.setParameterValue(index, value, nullptr, false);
}

/** Decodes from a table of in-memory files; an unknown path fails as a missing file would. */
struct MemoryFiles
{
    std::map<std::string, Convolution::DecodedResponse> files;
    // Runs on the thread that called the decoder, before the lookup, so a test can observe the
    // state in the middle of a load.
    std::function<void()> whileDecoding;
    // Counts every decoder call, failed ones included, which lets a test prove that a response was
    // not decoded a second time.
    int decoded = 0;

    Convolution::Decoder decoder()
    {
        // The lambda keeps a pointer to this table, not a copy: files added later are found, and
        // the table has to outlive every load. The tests therefore declare it before the
        // convolution.
        return [this](const File& file, double maximumSeconds)
        {
            ++decoded;
            if (whileDecoding)
                whileDecoding();
            Convolution::DecodedResponse result;
            const auto found = files.find(file.getPath());
            if (found == files.end())
            {
                result.error = "The file " + file.getPath() + " does not exist.";
                return result;
            }
            // The limit is counted at the file's own rate: a limit of 2 seconds would admit 96000
            // samples at 48000 Hz but only 16000 at 8000 Hz.
            if (found->second.samples.getNumSamples() > maximumSeconds * found->second.format.getSampleRate())
            {
                result.error = "too long";
                return result;
            }
            return found->second;
        };
    }

    void add(const std::string& path, const Signal32& samples, double rate)
    {
        files[path] = Convolution::DecodedResponse{samples, defaultFormat(samples.getNumChannels(), rate), {}};
    }
};

/** Gives the core the decoder, the topology and the format, then the files; the errors per slot. */
std::vector<std::string> load(Convolution& c, MemoryFiles& files, float topology, int channels, double rate,
                              const std::vector<File>& paths)
{
    c.setDecoder(files.decoder());
    set(c, Convolution::topologyIndex, topology);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns the errors.
    EXPECT_TRUE(c.setFormat(defaultFormat(channels, rate), defaultFormat(channels, rate)));
    return c.setFiles(paths);
}

/** Where channel 0 has its largest magnitude. */
int peakIndex(const Signal32& s)
{
    const float* p = s.getReadPointer(0);
    // Compares magnitudes, so a negative peak counts too. Of equal peaks the first wins, and an
    // all-zero signal gives 0.
    return static_cast<int>(
        std::max_element(p, p + s.getNumSamples(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - p);
}

Signal32 impulseAt(int channels, int length, int position, float value = 1.0f)
{
    Signal32 s(channels, length, 0.0f);
    for (int c = 0; c < channels; ++c)
        s.getWritePointer(c)[position] = value * static_cast<float>(c + 1);
    return s;
}

TEST(Convolution, NameTableAndPassThroughWithoutFiles)
{
    Convolution c;
    EXPECT_EQ(c.getName(), "Convolve");
    ASSERT_EQ(c.getNumOfParameters(), Convolution::numParameters);
    EXPECT_EQ(c.getParameterValue(Convolution::reverbLevelIndex), -12.0f);
    EXPECT_EQ(c.formatParameterValue(Convolution::topologyIndex, 2.0f), "Matrix processing (true stereo)");
    ASSERT_TRUE(c.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    set(c, Convolution::dryLevelIndex, -20.0f);
    const Signal32 x = noise(2, 1000, 1);
    const Signal32 y = c.process(x, false);
    // Exact equality although the dry level was set to -20: with no filter the input passes
    // through without the dry gain.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(y.getReadPointer(1)[i], x.getReadPointer(1)[i]);
    // Input and output must share one sample rate; 48000 in and 44100 out is refused.
    EXPECT_FALSE(c.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 44100.0)));
}

// One row of the comparison: the wiring, the processed channels, how many response files are
// loaded and the channels in each.
struct TopologyCase
{
    int topology;
    int channels;
    int files;
    int fileChannels;
};

class ConvolutionAgainstScipy : public ::testing::TestWithParam<TopologyCase>
{
};

// Each topology against scipy's fftconvolve in double precision: the error stays below -120 dB
// of the reference's level.
TEST_P(ConvolutionAgainstScipy, MatchesFftConvolve)
{
    const TopologyCase tc = GetParam();
    constexpr int length = 48000;
    constexpr int taps = 20000;
    MemoryFiles files;
    std::vector<File> list;
    std::vector<Signal32> responses;
    for (int f = 0; f < tc.files; ++f)
    {
        // Each file gets its own seed, so using the wrong response in the matrix wiring would
        // change the result.
        Signal32 r = noise(tc.fileChannels, taps, 100 + static_cast<unsigned>(f), 0.5f);
        // An exponential decay shapes the noise like a room's tail: by the last tap the factor is
        // about exp(-5), or 0.007.
        for (int ch = 0; ch < tc.fileChannels; ++ch)
            for (int i = 0; i < taps; ++i)
                r.getWritePointer(ch)[i] *= std::exp(-i / 4000.0f);
        files.add("/ir" + std::to_string(f) + ".wav", r, 48000.0);
        list.emplace_back("/ir" + std::to_string(f) + ".wav");
        responses.push_back(r);
    }
    Convolution c;
    set(c, Convolution::dryLevelIndex, -48.0f);
    set(c, Convolution::reverbLevelIndex, 0.0f);
    load(c, files, static_cast<float>(tc.topology), tc.channels, 48000.0, list);
    ASSERT_TRUE(c.isFilterReady());
    const Signal32 x = noise(tc.channels, length, 7, 0.5f);
    const Signal32 y = processInBlocks(c, x);

    ScratchFolder folder;
    {
        // The inner scope closes both streams, which flushes them before the script reads the
        // files. Samples are written one whole channel after another, not interleaved, and the
        // responses follow in file order.
        std::ofstream in(folder.child("input.f32"), std::ios::binary);
        for (int ch = 0; ch < tc.channels; ++ch)
            in.write(reinterpret_cast<const char*>(x.getReadPointer(ch)), length * 4);
        std::ofstream rs(folder.child("responses.f32"), std::ios::binary);
        for (const Signal32& r : responses)
            for (int ch = 0; ch < tc.fileChannels; ++ch)
                rs.write(reinterpret_cast<const char*>(r.getReadPointer(ch)), taps * 4);
    }
    // The script takes its arguments by position: folder, topology, channels, input length, file
    // count and taps.
    const std::string command = std::string("/usr/bin/python3 ") + ZELVANE_SOURCE_TESTS +
                                "/dsp/effects/fftconvolve_reference.py " + folder.path() + " " +
                                std::to_string(tc.topology) + " " + std::to_string(tc.channels) + " " +
                                std::to_string(length) + " " + std::to_string(tc.files) + " " + std::to_string(taps);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Doubles in the same channel-after-channel layout, so sample i of channel ch sits at ch *
    // length + i.
    std::vector<double> expected(static_cast<size_t>(tc.channels) * length);
    std::ifstream(folder.child("expected.f64"), std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 8));

    // The reference is the bare convolution, so the effect's own normalisation gain is applied to
    // it here. The wet level is 0 dB and adds no factor, while the dry path at -48 dB still
    // contributes about 0.004 of the input and must be included.
    const double gain = c.getNormalizationGain();
    const double dry = std::pow(10.0f, -48.0f / 20.0f);
    double error = 0.0;
    double power = 0.0;
    for (int ch = 0; ch < tc.channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double want = dry * x.getReadPointer(ch)[i] + gain * expected[static_cast<size_t>(ch) * length + i];
            const double d = y.getReadPointer(ch)[i] - want;
            error += d * d;
            power += want * want;
        }
    // A ratio of energies, hence 10 and not 20: -120 dB means the error holds 1e-12 of the
    // reference's energy, about a millionth in amplitude.
    const double db = 10.0 * std::log10(error / power);
    std::cout << "topology " << tc.topology << ": error " << db << " dB" << std::endl;
    EXPECT_LT(db, -120.0);
}

INSTANTIATE_TEST_SUITE_P(Topologies, ConvolutionAgainstScipy,
                         ::testing::Values(TopologyCase{0, 2, 1, 2}, TopologyCase{1, 2, 1, 2}, TopologyCase{2, 2, 2, 2},
                                           TopologyCase{2, 1, 1, 1}),
                         [](const ::testing::TestParamInfo<TopologyCase>& info)
                         {
                             // Test names must be unique and free of punctuation. Topology 2
                             // appears twice, so the channel and file counts tell the two apart.
                             const TopologyCase& c = info.param;
                             return "Topology" + std::to_string(c.topology) + "Channels" + std::to_string(c.channels) +
                                    "Files" + std::to_string(c.files);
                         });

// The wet path is scaled to unit mean channel energy over the longest response's length.
TEST(Convolution, NormalisesByResponseEnergy)
{
    MemoryFiles files;
    const Signal32 a = noise(2, 3000, 1, 0.3f);
    const Signal32 b = noise(2, 5000, 2, 0.2f);
    files.add("/a.wav", a, 48000.0);
    files.add("/b.wav", b, 48000.0);
    // The squared RMS is the mean energy per sample, taken over each response's own length before
    // any other length comes in.
    const double ea = a.getRmsLevel() * static_cast<double>(a.getRmsLevel());
    const double eb = b.getRmsLevel() * static_cast<double>(b.getRmsLevel());
    struct Case
    {
        int topology;
        double energy;
    };
    // Topologies 0 and 1 use the first response alone, while the matrix sums both. The length is
    // 5000 in each case, even where only the 3000-sample response is used. A mean energy of 0.02,
    // for example, gives 1 / sqrt(0.02 * 5000) = 0.1.
    for (const Case& k : {Case{0, ea}, Case{1, ea}, Case{2, ea + eb}})
    {
        Convolution c;
        load(c, files, static_cast<float>(k.topology), 2, 48000.0, {File("/a.wav"), File("/b.wav")});
        EXPECT_EQ(c.getMaxResponseLength(), 5000);
        EXPECT_FLOAT_EQ(c.getNormalizationGain(), static_cast<float>(1.0 / std::sqrt(k.energy * 5000.0)));
    }
}

// A failed file keeps its slot empty and says why; the files after it stay in their slots.
TEST(Convolution, FailedFileKeepsItsSlotAndReportsWhy)
{
    MemoryFiles files;
    files.add("/second.wav", impulseAt(2, 100, 0), 48000.0);
    Convolution c;
    const std::vector<std::string> errors =
        load(c, files, 1.0f, 2, 48000.0, {File("/missing.wav"), File("/second.wav")});
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "The file /missing.wav does not exist.");
    EXPECT_EQ(errors[1], "");
    EXPECT_EQ(c.getErrors(), errors);
    const std::vector<Signal32> responses = c.getResponses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].getNumSamples(), 0);
    EXPECT_EQ(responses[1].getNumSamples(), 100);
    // The second file is not taken for the first: the parallel wiring has no first response.
    EXPECT_FALSE(c.isFilterReady());
    ASSERT_EQ(c.getFiles().size(), 2u);
    EXPECT_EQ(c.getFiles()[0].getPath(), "/missing.wav");

    // Mending the first slot alone makes it ready.
    files.add("/missing.wav", impulseAt(2, 50, 3), 48000.0);
    // Starts non-empty so that the check below proves a successful load clears the text.
    std::string error = "unchanged";
    EXPECT_TRUE(c.loadFile(0, File("/missing.wav"), error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(c.isFilterReady());
}

// A change of sample rate converts the responses again, so they play at the right speed.
TEST(Convolution, RateChangeResamplesTheResponses)
{
    MemoryFiles files;
    // The impulse sits 10 ms into a 100 ms response. At 96000 Hz the same times fall on sample 960
    // of 9600.
    files.add("/ir.wav", impulseAt(1, 4800, 480), 48000.0);
    Convolution c;
    load(c, files, 1.0f, 1, 48000.0, {File("/ir.wav")});
    ASSERT_EQ(c.getResponses()[0].getNumSamples(), 4800);
    ASSERT_TRUE(c.setFormat(defaultFormat(1, 96000.0), defaultFormat(1, 96000.0)));
    const Signal32 r = c.getResponses()[0];
    EXPECT_EQ(r.getNumSamples(), 9600);
    EXPECT_EQ(peakIndex(r), 960);
    // Converted from the decoded samples, not decoded again.
    EXPECT_EQ(files.decoded, 1);
}

TEST(Convolution, MonoFileIsSpreadToTheStereoLayout)
{
    MemoryFiles files;
    files.add("/mono.wav", impulseAt(1, 64, 2), 48000.0);
    Convolution c;
    load(c, files, 1.0f, 2, 48000.0, {File("/mono.wav")});
    EXPECT_EQ(c.getResponses()[0].getNumChannels(), 2);
    EXPECT_TRUE(c.isFilterReady());
}

// After reset nothing from before it comes out of the pre-delay line.
TEST(Convolution, ResetClearsThePreDelay)
{
    MemoryFiles files;
    files.add("/ir.wav", impulseAt(1, 16, 0), 48000.0);
    Convolution c;
    set(c, Convolution::preDelayIndex, 100.0f);
    set(c, Convolution::dryLevelIndex, -48.0f);
    load(c, files, 1.0f, 1, 48000.0, {File("/ir.wav")});
    // The pre-delay is 4800 samples, so the 4000 noise samples are still in the line at the reset.
    // Left there, they would emerge at samples 800 to 4799 of the next run, which the 6000 silent
    // samples cover.
    processInBlocks(c, noise(1, 4000, 3));
    c.reset();
    const Signal32 y = processInBlocks(c, Signal32(1, 6000, 0.0f));
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(y.getReadPointer(0)[i], 0.0f) << i;
}

TEST(Convolution, PreDelayDelaysTheWetPath)
{
    MemoryFiles files;
    files.add("/ir.wav", impulseAt(1, 16, 0), 48000.0);
    Convolution c;
    set(c, Convolution::preDelayIndex, 1000.0f);
    set(c, Convolution::dryLevelIndex, -48.0f);
    set(c, Convolution::reverbLevelIndex, 0.0f);
    load(c, files, 1.0f, 1, 48000.0, {File("/ir.wav")});
    // The response has unit energy, so its normalisation gain is 1 and the wet peak is about 1.0,
    // well above the dry impulse of 0.004 at sample 0. A pre-delay of 1000 ms at 48000 Hz puts it
    // at sample 48000, inside the 50000 processed.
    const Signal32 y = processInBlocks(c, impulseAt(1, 50000, 0));
    EXPECT_EQ(peakIndex(y), 48000);
}

// Decoding runs without the processing lock, so audio blocks go on while a file loads.
TEST(Convolution, DecodesOutsideTheProcessingLock)
{
    MemoryFiles files;
    files.add("/ir.wav", impulseAt(1, 16, 0), 48000.0);
    Convolution c;
    std::atomic<bool> lockFree{false};
    files.whileDecoding = [&]
    {
        // The attempt is made from a second thread, because try_lock on the loading thread could
        // not reliably tell whether that thread already holds the mutex.
        std::thread other(
            [&]
            {
                if (c.m_mutex.try_lock())
                {
                    lockFree = true;
                    c.m_mutex.unlock();
                }
            });
        // Joining here keeps the decoder from returning until the attempt is over, so the result
        // belongs to the time of decoding.
        other.join();
    };
    c.setDecoder(files.decoder());
    ASSERT_TRUE(c.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    std::string error;
    EXPECT_TRUE(c.loadFile(0, File("/ir.wav"), error));
    EXPECT_TRUE(lockFree.load());
}

// A response longer than the cap is refused with a reason, also from a decoder that ignores it.
TEST(Convolution, RefusesResponsesLongerThanTheCap)
{
    // Two samples past the cap. The low rate of 8000 Hz keeps the oversized buffer small.
    const int tooLong = static_cast<int>(Convolution::maximumResponseSeconds * 8000.0) + 2;
    Convolution c;
    c.setDecoder(
        [&](const File&, double) {
            return Convolution::DecodedResponse{Signal32(1, tooLong, 0.1f), defaultFormat(1, 8000.0), {}};
        });
    ASSERT_TRUE(c.setFormat(defaultFormat(1, 8000.0), defaultFormat(1, 8000.0)));
    std::string error;
    EXPECT_FALSE(c.loadFile(0, File("/long.wav"), error));
    EXPECT_EQ(error, "The impulse response is too long.");
    EXPECT_FALSE(c.isFilterReady());
}

TEST(Convolution, WithoutADecoderNoFileLoads)
{
    Convolution c;
    ASSERT_TRUE(c.setFormat(defaultFormat(1, 48000.0), defaultFormat(1, 48000.0)));
    std::string error;
    EXPECT_FALSE(c.loadFile(0, File("/rooms/hall.wav"), error));
    // The message gives only the last part of the path, and the same text is kept as the error of
    // slot 0.
    EXPECT_EQ(error, "Unable to parse the file hall.wav");
    EXPECT_EQ(c.getErrors(), std::vector<std::string>{error});
}

TEST(Convolution, MatrixWithStereoNeedsTwoFiles)
{
    MemoryFiles files;
    files.add("/a.wav", impulseAt(2, 16, 0), 48000.0);
    Convolution c;
    load(c, files, 2.0f, 2, 48000.0, {File("/a.wav")});
    EXPECT_FALSE(c.isFilterReady());
    const Signal32 x = noise(2, 256, 4);
    const Signal32 y = c.process(x, false);
    // While the filter is not ready, the input comes out unchanged.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(y.getReadPointer(0)[i], x.getReadPointer(0)[i]);
}

// With one stereo file the matrix cannot become ready, so readiness turning false is the sign that
// the change was taken up. A bypassed block must leave the old filter in place, and the next
// processed block starts the change.
TEST(Convolution, BypassKeepsTheTopologyChangePending)
{
    MemoryFiles files;
    files.add("/a.wav", impulseAt(2, 16, 0), 48000.0);
    Convolution c;
    c.setDecoder(files.decoder());
    ASSERT_TRUE(c.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    c.setFiles({File("/a.wav")});
    EXPECT_TRUE(c.isFilterReady());
    set(c, Convolution::topologyIndex, 2.0f);
    const Signal32 x = noise(2, 64, 4);
    c.process(x, true);
    EXPECT_TRUE(c.isFilterReady());
    c.process(x, false);
    // The rebuild finishes on another thread, so readiness may only be judged after this wait.
    c.waitForRebuilds();
    EXPECT_FALSE(c.isFilterReady());
}

// A topology change is built on the updater thread: the block that takes it up plans and
// releases no FFT, and the blocks go on through the old filter until the new one is in.
TEST(Convolution, ATopologyChangeIsBuiltOffTheProcessingThread)
{
    MemoryFiles files;
    files.add("/a.wav", noise(2, 48000, 3, 0.1f), 48000.0);
    files.add("/b.wav", noise(2, 48000, 4, 0.1f), 48000.0);
    Convolution c;
    // Both files are loaded at the start so that every topology tried, the matrix included, has
    // the responses it needs.
    load(c, files, 0.0f, 2, 48000.0, {File("/a.wav"), File("/b.wav")});
    ASSERT_TRUE(c.isFilterReady());
    const Signal32 x = noise(2, 512, 5);
    // Starting from topology 0, the order 1, 2, 0 makes each step a real change.
    for (float topology : {1.0f, 2.0f, 0.0f})
    {
        set(c, Convolution::topologyIndex, topology);
        // The counters belong to the planner and not to this convolution, so each round compares
        // them with their values at its start.
        const long plans = velmor::audio::FftPlanner::getPlansWhileProcessing();
        const long destroys = velmor::audio::FftPlanner::getDestroysWhileProcessing();
        for (int block = 0; block < 3; ++block)
        {
            // The scope object must live through the call to process, since it marks the stretch
            // in which FFT plans and releases are counted.
            const velmor::audio::FftPlanner::ProcessingScope scope;
            EXPECT_EQ(c.process(x, false).getNumSamples(), 512);
        }
        // Waiting happens outside any processing scope. The block after it then runs with the
        // rebuild finished, so replacing the old filter is also held to the rule of no plans and
        // no releases.
        c.waitForRebuilds();
        {
            const velmor::audio::FftPlanner::ProcessingScope scope;
            c.process(x, false);
        }
        EXPECT_EQ(velmor::audio::FftPlanner::getPlansWhileProcessing(), plans) << topology;
        EXPECT_EQ(velmor::audio::FftPlanner::getDestroysWhileProcessing(), destroys) << topology;
        EXPECT_TRUE(c.isFilterReady()) << topology;
    }
}
} // namespace
} // namespace zelvane::test::convolutionTest
