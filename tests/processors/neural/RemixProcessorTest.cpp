/*
 * Checks that a processor which splits audio into five stems and mixes them again gives back a
 * known multiple of its input. The models used here give each stem a constant score, so the
 * expected mix is a single factor that can be compared sample by sample. Models reach the
 * processor either as files in a scratch folder, which an environment variable points to while an
 * object lives, or directly through setModels. Audio held back by the delay is absent from the
 * output's end instead of padding its start, so input and output are compared at equal indices.
 */
#include "processors/neural/RemixProcessor.h"

#include "core/localization/Translator.h"
#include "neural/model/NeuralModel.h"
#include "tests/neural/separation/SeparationTestModels.h"
#include "tests/processors/neural/NeuralRegistry.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace zelvane::test::remixProcessorTest
{
namespace
{
using velmor::audio::RemixProcessor;
using velmor::audio::Signal32;

// One score per stem, turned into shares by exp(score) over the sum of all five. That sum is about
// 25.59, so the shares are about 0.106, 0.005, 0.064, 0.785 and 0.039: unequal enough that swapped
// stems would change the mix.
constexpr std::array<float, 5> scores{1.0f, -2.0f, 0.5f, 3.0f, 0.0f};

/** The shared model folder of this process moved into a scratch folder of its own while the
    object lives, so that no other test program sees or places model files there. */
class ModelFolder
{
public:
    ModelFolder()
    {
        // The old value is copied into m_previous before setenv, because changing the variable may
        // invalidate the pointer getenv returned.
        const char* home = std::getenv("XDG_DATA_HOME");
        if (home != nullptr)
            m_previous = home;
        ::setenv("XDG_DATA_HOME", m_scratch.path().c_str(), 1);
        // Comes after setenv, so that the folder created is the one inside the scratch folder.
        std::filesystem::create_directories(velmor::neural::NeuralModel::getModelFolder());
    }
    ~ModelFolder()
    {
        // A variable that was unset before is removed again, not left as an empty string. This
        // body runs before the members are destroyed, so the variable no longer points to the
        // scratch folder when that goes.
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when write returns.
        std::ofstream(velmor::neural::NeuralModel::getModelPath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    ScratchFolder m_scratch;
    // Empty if the variable was not set at all, which differs from set to an empty string.
    std::optional<std::string> m_previous;
};

void prepare(RemixProcessor& processor, int channels)
{
    const auto format = defaultFormat(channels, 48000.0);
    ASSERT_TRUE(processor.setFormat(format, format));
}

/** Runs the input through in blocks of uneven size and checks the output's length against
    the delay the processor reports. */
Signal32 run(RemixProcessor& processor, const Signal32& input)
{
    Signal32 output(input.getNumChannels(), 0);
    // The six sizes repeat every 1931 samples, so block edges fall at changing places within the
    // separation's frames.
    const int sizes[] = {100, 257, 31, 1024, 7, 512};
    int done = 0;
    for (int b = 0; done < input.getNumSamples(); ++b)
    {
        const int n = std::min(sizes[b % 6], input.getNumSamples() - done);
        // A block may add fewer samples than went in, or none, while the processor fills its
        // delay.
        output = Signal32::concatenate(output, processor.process(input.extractSection(done, n), false));
        done += n;
    }
    // Audio still held back after the last block is not flushed, so the output is shorter by the
    // delay. An input shorter than the delay must give nothing, hence the lower limit of 0.
    EXPECT_EQ(output.getNumSamples(),
              std::max(0, input.getNumSamples() - processor.getProcessingInfo().processingDelay));
    return output;
}

/** Frames of 4096 samples at 48 kHz: the separation keeps each frame's phase up to bin 85. */
constexpr int frame = 4096;

/** Three tones well below 1 kHz, each channel its own. */
Signal32 tones(int channels, int samples)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / 48000.0;
            s.getWritePointer(c)[i] =
                static_cast<float>(0.2 * std::sin(2 * M_PI * (190.0 + 10 * c) * t) +
                                   0.15 * std::sin(2 * M_PI * 470.0 * t + c) + 0.1 * std::sin(2 * M_PI * 730.0 * t));
        }
    return s;
}

/** The largest difference between the output and factor times the input it carries. */
float mixError(const Signal32& input, const Signal32& output, double factor)
{
    // Loops over the output's length, so the input must be at least as long and both must begin at
    // the same sample.
    float worst = 0.0f;
    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            worst = std::max(
                worst, std::abs(output.getReadPointer(c)[i] - static_cast<float>(factor * input.getReadPointer(c)[i])));
    return worst;
}
} // namespace

TEST(RemixProcessor, WithoutItsModelsItSaysSoAndPassesAudioThroughUndelayed)
{
    RemixProcessor processor;
    EXPECT_EQ(processor.getName(), "Remix");
    // Five stems with three settings each: gains at 0 to 4, switches at 5 to 9, sensitivities at
    // 10 to 14.
    EXPECT_EQ(processor.getNumOfParameters(), 15);
    EXPECT_FALSE(processor.hasModels());
    EXPECT_EQ(processor.getModelError(), velmor::localization::translate("The separation models are not installed."));
    prepare(processor, 2);
    EXPECT_EQ(processor.getProcessingInfo().processingDelay, 0);
    const Signal32 input = noise(2, 3000, 7, 0.5f);
    const Signal32 output = processor.process(input, false);
    ASSERT_EQ(output.getNumSamples(), input.getNumSamples());
    EXPECT_EQ(row(output, 1), row(input, 1));
}

TEST(RemixProcessor, ReadsItsFiveModelsFromTheModelFolderAndReportsTheSeparationDelay)
{
    struct Case
    {
        const char* name;
        int missingStem; // -1: none
        int damagedStem; // -1: none
    };
    const Case cases[] = {{"all five", -1, -1}, {"drums missing", 3, -1}, {"bass damaged", -1, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no model file of the previous case is left in the folder.
        const ModelFolder folder;
        for (int stem = 0; stem < 5; ++stem)
        {
            if (stem == c.missingStem)
                continue;
            auto bytes = constantScoreModel(scores[static_cast<size_t>(stem)]);
            // Half the file is enough to exist and be opened, but it ends too early to be read in
            // full.
            if (stem == c.damagedStem)
                bytes.resize(bytes.size() / 2);
            folder.write(RemixProcessor::getModelFileName(stem), bytes);
        }
        // Created only after the files are written, so they are in place whenever the processor
        // reads them.
        RemixProcessor processor;
        prepare(processor, 2);
        const bool complete = c.missingStem < 0 && c.damagedStem < 0;
        EXPECT_EQ(processor.hasModels(), complete);
        const int delay = processor.getProcessingInfo().processingDelay;
        const Signal32 input = noise(2, 12000, 11, 0.5f);
        if (complete)
        {
            EXPECT_EQ(processor.getModelError(), "");
            // All stems at 0 dB give back the input, held back by exactly the reported delay.
            ASSERT_GT(delay, 0);
            EXPECT_LT(mixError(input, run(processor, input), 1.0), 2e-5f);
            continue;
        }
        // Four usable models are not enough: with one absent or damaged the processor adds no
        // delay and passes the samples unchanged.
        EXPECT_EQ(delay, 0);
        const Signal32 output = processor.process(input, false);
        EXPECT_EQ(row(output, 0), row(input, 0));
        if (c.missingStem >= 0)
        {
            EXPECT_EQ(processor.getModelError(),
                      velmor::localization::translate("The separation models are not installed."));
        }
        else
        {
            EXPECT_NE(processor.getModelError().find(RemixProcessor::getModelFileName(c.damagedStem)),
                      std::string::npos)
                << processor.getModelError();
            // The reader's reason, not only that the file failed.
            EXPECT_NE(processor.getModelError().find(" cut short)"), std::string::npos) << processor.getModelError();
        }
    }
}

TEST(RemixProcessor, StemGainsSwitchesAndSensitivitiesGiveTheExpectedMix)
{
    struct Case
    {
        const char* name;
        std::array<float, 5> gains;
        std::array<bool, 5> on;
        std::array<float, 5> sensitivities;
    };
    const Case cases[] = {
        {"unity", {0, 0, 0, 0, 0}, {true, true, true, true, true}, {0, 0, 0, 0, 0}},
        {"drums down 12 dB, vocals up 6 dB", {6, 0, 0, -12, 0}, {true, true, true, true, true}, {0, 0, 0, 0, 0}},
        {"vocals alone", {0, 0, 0, 0, 0}, {true, false, false, false, false}, {0, 0, 0, 0, 0}},
        {"all off", {0, 0, 0, 0, 0}, {false, false, false, false, false}, {0, 0, 0, 0, 0}},
        {"bass alone, more sensitive, at the range's top",
         {0, 0, 24, 0, 0},
         {false, false, true, false, false},
         {0, 0, 100, -50, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RemixProcessor processor;
        // Hands the models over directly, so this test needs no model folder.
        ASSERT_TRUE(processor.setModels(constantStemModels(scores, 48000.0, frame)));
        for (int k = 0; k < 5; ++k)
        {
            const auto s = static_cast<size_t>(k);
            processor.setParameterValue(k, c.gains[s], nullptr, false);
            processor.setParameterValue(k + 5, c.on[s] ? 1.0f : 0.0f, nullptr, false);
            // Dividing by 50 below turns sensitivity into an addition to the score: 100 adds 2,
            // which multiplies that stem's weight by about 7.39.
            processor.setParameterValue(k + 10, c.sensitivities[s], nullptr, false);
        }
        prepare(processor, 2);
        // Every bin of every frame shares alike, and below 1 kHz every frame keeps its own phase,
        // so the mix of tones there is the input times one factor.
        double total = 0.0;
        // Stems that are switched off still count in the total. Vocals alone therefore give 2.718
        // / 25.588, a factor of about 0.106 and not 1.
        for (int k = 0; k < 5; ++k)
            total += std::exp(scores[static_cast<size_t>(k)] + c.sensitivities[static_cast<size_t>(k)] / 50.0);
        // For the bass case the weights sum to about 23.43 and the bass has 12.18 of it, a share
        // of 0.520. Its 24 dB are a gain of 15.85, which makes the factor about 8.24.
        double factor = 0.0;
        for (int k = 0; k < 5; ++k)
            if (c.on[static_cast<size_t>(k)])
                factor += std::exp(scores[static_cast<size_t>(k)] + c.sensitivities[static_cast<size_t>(k)] / 50.0) /
                          total * std::pow(10.0, c.gains[static_cast<size_t>(k)] / 20.0);
        const Signal32 input = tones(2, 48000 * 3);
        const Signal32 output = run(processor, input);
        // Makes sure that more than 36000 samples are left to compare once the onset is cut off.
        ASSERT_GT(output.getNumSamples(), 48000);
        // The first quarter second holds the tones' onset, whose spectrum reaches above 1 kHz.
        const int from = 12000;
        const int length = output.getNumSamples() - from;
        // The allowed error grows with factors above 1, to about 8.2e-5 for the bass case, and
        // stays at 1e-5 for smaller ones, so that "all off" with factor 0 still has a tolerance.
        EXPECT_LT(mixError(input.extractSection(from, length), output.extractSection(from, length), factor),
                  1e-5 * std::max(1.0, factor))
            << "factor " << factor;
    }
}

TEST(RemixProcessor, AnyConstructorArgumentGivesTheSameProcessor)
{
    RemixProcessor zero(0);
    RemixProcessor other(123456789LL);
    // Must hold before the loop, which uses the first processor's count to index both.
    ASSERT_EQ(zero.getNumOfParameters(), other.getNumOfParameters());
    for (int i = 0; i < zero.getNumOfParameters(); ++i)
        EXPECT_EQ(zero.getParameterValue(i), other.getParameterValue(i)) << i;
    EXPECT_EQ(zero.hasModels(), other.hasModels());
}
} // namespace zelvane::test::remixProcessorTest
