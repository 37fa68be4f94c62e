/*
 * Checks source separation against results that can be worked out by hand, using small models with
 * known scores. The stem masks of a bin share out one whole, so with all gains at 0 dB the stems
 * must add up to the input again, and most streaming checks rest on that. makeSeparation installs
 * models and then the format; from there runStream pushes a signal through block by block, while
 * pull asks for output read from a source. The remaining tests cover parameters, frame geometry,
 * level tracking, refused models and error texts.
 */
#include "neural/separation/SourceSeparation.h"

#include "core/localization/Translator.h"
#include "neural/layers/BaseLayer.h"
#include "tests/neural/separation/SeparationTestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace zelvane::test::sourceSeparationTest
{
namespace
{
using velmor::audio::Signal32;
using velmor::audio::SourceSeparation;

/** Sends every frame on twice: a model that answers more frames than it was given. */
class DoublingLayer : public velmor::neural::BaseLayer
{
public:
    DoublingLayer() : BaseLayer(velmor::neural::LayerType::fillMask) {}
    bool push(const velmor::neural::Tensor<float>& frames, BaseLayer*) override
    {
        // If the first push is refused the second is not tried, and the failure goes back to the
        // caller.
        return pushToSuccessors(frames) && pushToSuccessors(frames);
    }
};

// The scores differ so that each stem gets a different share; equal scores could hide stems that
// were mixed up or left out.
const std::array<float, 5> mixedScores{1.0f, -2.0f, 0.5f, 3.0f, 0.0f};

// Installs the models first and then the format, the same for input and output. It uses EXPECT
// because the fatal ASSERT macros need a function that returns void; a failed step is therefore
// reported and the test goes on.
std::unique_ptr<SourceSeparation> makeSeparation(std::vector<velmor::neural::NeuralModel> models, int channels,
                                                 double rate, int threads = 2)
{
    auto separation = std::make_unique<SourceSeparation>(threads);
    EXPECT_TRUE(separation->setModels(std::move(models))) << separation->getModelError();
    const auto format = defaultFormat(channels, rate);
    EXPECT_TRUE(separation->setFormat(format, format));
    return separation;
}

/** Runs the input through in blocks of varying size; the output must be the input's length
    less the reported delay. */
Signal32 runStream(SourceSeparation& separation, const Signal32& input, bool bypass = false)
{
    const int channels = input.getNumChannels();
    Signal32 output(channels, 0);
    // The sizes are deliberately uneven, from 7 to 1024, so block borders keep falling at
    // different places within a hop and the buffering between blocks is exercised.
    const int sizes[] = {100, 257, 31, 1024, 7, 512};
    int done = 0;
    for (int b = 0; done < input.getNumSamples(); ++b)
    {
        // The last block is cut to what remains: 300 samples go in as 100 and then 200, not 257.
        const int n = std::min(sizes[b % 6], input.getNumSamples() - done);
        output = Signal32::concatenate(output, separation.process(input.extractSection(done, n), bypass));
        done += n;
    }
    const int delay = separation.getProcessingInfo().processingDelay;
    // No flush follows the input, so its last samples, as many as the delay, stay inside. An input
    // shorter than the delay must give an empty output, not a negative length.
    EXPECT_EQ(output.getNumSamples(), std::max(0, input.getNumSamples() - delay));
    return output;
}

/** Largest difference between output[t + shift] and input[t]. */
float alignedError(const Signal32& input, const Signal32& output, int shift = 0, int from = 0)
{
    float worst = 0.0f;
    // Starting at -shift keeps the output index from going below zero: with shift -1 the first
    // pair is output[0] and input[1]. The end is set by the output alone, so the input must reach
    // at least as far as the output length less the shift.
    for (int c = 0; c < input.getNumChannels(); ++c)
        for (int t = std::max(from, -shift); t + shift < output.getNumSamples(); ++t)
            worst = std::max(worst, std::abs(output.getReadPointer(c)[t + shift] - input.getReadPointer(c)[t]));
    return worst;
}

// Gives each channel its own pitch, 440 Hz and 640 Hz for two, so swapped channels would show up
// as an error.
Signal32 sines(int channels, int samples, double rate)
{
    Signal32 s(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * (440.0 + 200.0 * c) * i / rate));
    return s;
}

float rms(const Signal32& s, int from)
{
    double sum = 0.0;
    long count = 0;
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int i = from; i < s.getNumSamples(); ++i, ++count)
            sum += static_cast<double>(s.getReadPointer(c)[i]) * s.getReadPointer(c)[i];
    // An empty range gives 0 rather than a division by zero.
    return static_cast<float>(std::sqrt(sum / std::max(1L, count)));
}
} // namespace

TEST(SourceSeparation, ParametersAreGainsSwitchesAndSensitivitiesPerStem)
{
    SourceSeparation separation(2);
    // Five stems times three kinds: gains at 0 to 4, switches at 5 to 9, sensitivities at 10 to
    // 14. Other tests set parameters by these indices.
    ASSERT_EQ(separation.getNumOfParameters(), 15);
    struct Case
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, value;
    };
    // The first and last index of each group are enough to catch a group that starts or ends one
    // place off.
    const Case cases[] = {{0, "Stem gain 1", "dB", -24, 24, 0},
                          {4, "Stem gain 5", "dB", -24, 24, 0},
                          {5, "Enable stem 1", "", 0, 1, 1},
                          {9, "Enable stem 5", "", 0, 1, 1},
                          {10, "Stem sensitivity 1", "%", -100, 100, 0},
                          {14, "Stem sensitivity 5", "%", -100, 100, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto description = separation.getParameterDescription(c.index);
        EXPECT_EQ(description.name, c.name);
        EXPECT_EQ(description.unit, c.unit);
        float minimum = 0, maximum = 0;
        separation.getParameterRange(c.index, minimum, maximum);
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(separation.getParameterValue(c.index), c.value);
    }
}

TEST(SourceSeparation, WithoutModelsTheInputPassesThroughInBothModes)
{
    SourceSeparation separation(2);
    const auto format = defaultFormat(2, 48000.0);
    ASSERT_TRUE(separation.setFormat(format, format));
    const Signal32 input = noise(2, 300, 1);
    // This compares addresses, not samples: process must hand back the input's own storage, with
    // no copy made.
    EXPECT_EQ(separation.process(input, false).getReadPointer(0), input.getReadPointer(0));
    EXPECT_EQ(separation.getProcessingInfo().processingDelay, 0);
    // Setting a source must not change this. Without models the block passed in still comes back,
    // not the reader's signal.
    separation.setSource(std::make_shared<SignalReader>(noise(2, 1000, 2)));
    EXPECT_EQ(separation.process(input, false).getReadPointer(1), input.getReadPointer(1));
}

TEST(SourceSeparation, FrameGeometryFollowsTheModelAndTheInputRate)
{
    struct Case
    {
        double inputRate;
        int factor, frame, hop, overlap, keepBins;
        bool resample;
    };
    // At the model's own rate the frame is used as it is. 48000 is no whole multiple of 44100, so
    // that case resamples, and the factor of 2 doubles both frame and hop. The overlap stays 4, as
    // 4096 / 1024 and 8192 / 2048 agree.
    const Case cases[] = {{44100.0, 1, 4096, 1024, 4, 93, false}, {48000.0, 2, 8192, 2048, 4, 171, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inputRate);
        const auto separation = makeSeparation(constantStemModels(mixedScores, 44100.0, 4096), 1, c.inputRate);
        EXPECT_EQ(separation->getRateFactor(), c.factor);
        EXPECT_EQ(separation->getFrameLength(), c.frame);
        EXPECT_EQ(separation->getHop(), c.hop);
        EXPECT_EQ(separation->getOverlapCount(), c.overlap);
        EXPECT_EQ(separation->getPhaseKeepBins(), c.keepBins);
        EXPECT_EQ(separation->getResampleInput(), c.resample);
        EXPECT_EQ(separation->getResampleOutput(), c.resample);
    }
}

TEST(SourceSeparation, AllStemsAtZeroDecibelsGiveBackTheInputHeldBackByTheReportedDelay)
{
    struct Case
    {
        const char* name;
        double rate;
        bool randomModels;
        float tolerance;
    };
    // 96 kHz runs at twice the model's frame; 44.1 kHz goes through both resamplers, which
    // settle over their first few samples.
    const Case cases[] = {{"constant scores", 48000.0, false, 2e-5f},
                          {"input-dependent scores", 48000.0, true, 2e-5f},
                          {"double rate", 96000.0, false, 2e-5f},
                          {"resampled", 44100.0, false, 1e-3f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<velmor::neural::NeuralModel> models;
        if (c.randomModels)
            for (unsigned k = 0; k < 5; ++k)
                models.push_back(loadTestModel(randomScoreModel(10 * k + 1)));
        else
            models = constantStemModels(mixedScores);
        const auto separation = makeSeparation(std::move(models), 2, c.rate);
        const int delay = separation->getProcessingInfo().processingDelay;
        // The shift of -1 below reads one input sample beyond the output's length, which exists
        // only if the output is shorter than the input.
        ASSERT_GT(delay, 0);
        // Noise reaches up to the highest frequencies, which resampling filters do not keep
        // intact, so the resampled case uses low sines. They still change fast enough for the
        // shift checks: 440 Hz at 44.1 kHz moves by up to about 0.031 per sample, against a limit
        // of 0.01.
        const Signal32 input = c.rate == 44100.0 ? sines(2, 12000, c.rate) : noise(2, 12000, 3, 0.5f);
        const Signal32 output = runStream(*separation, input);
        EXPECT_LT(alignedError(input, output), c.tolerance);
        // Aligned: one sample earlier or later does not line up.
        EXPECT_GT(alignedError(input, output, 1), 10 * c.tolerance);
        // The shifted checks also guard the first one: an empty or silent comparison would give an
        // error of 0 and pass there, but fail here.
        EXPECT_GT(alignedError(input, output, -1), 10 * c.tolerance);
    }
}

TEST(SourceSeparation, BypassReturnsTheInputItself)
{
    const auto separation = makeSeparation(constantStemModels(mixedScores), 2, 48000.0);
    // A gain of 12 dB on stem 1 and a switched-off stem 2 would both be audible, so equality below
    // proves that bypass ignores the parameters.
    separation->setParameterValue(0, 12.0f, nullptr, false);
    separation->setParameterValue(6, 0.0f, nullptr, false);
    const Signal32 input = noise(2, 6000, 4);
    const Signal32 output = runStream(*separation, input, true);
    // Exact equality is asked for, with no tolerance: bypassed samples must not go through the
    // transform. The output starts at input sample 0 and is only shorter at the end.
    EXPECT_EQ(row(output, 1),
              std::vector<float>(input.getReadPointer(1), input.getReadPointer(1) + output.getNumSamples()));
}

TEST(SourceSeparation, OnlyTheEnabledStemPasses)
{
    struct Case
    {
        int enabled;
        float minimumRatio, maximumRatio;
    };
    // Stem 1 scores far above the others in every bin: alone it keeps everything, any other
    // stem alone keeps nothing.
    const Case cases[] = {{0, 0.9999f, 1.0001f}, {1, 0.0f, 1e-6f}, {4, 0.0f, 1e-6f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.enabled);
        // A score of 30 against four zeros leaves each other stem a share of about e^-30, or
        // 1e-13, far below the 1e-6 allowed.
        const auto separation = makeSeparation(constantStemModels({30.0f, 0.0f, 0.0f, 0.0f, 0.0f}), 1, 48000.0);
        for (int k = 0; k < 5; ++k)
            separation->setParameterValue(5 + k, k == c.enabled ? 1.0f : 0.0f, nullptr, false);
        const Signal32 input = noise(1, 8000, 5, 0.5f);
        const Signal32 output = runStream(*separation, input);
        // The input is cut to the output's length so that both levels cover the same samples.
        const float ratio = rms(output, 0) / rms(input.extractSection(0, output.getNumSamples()), 0);
        EXPECT_GE(ratio, c.minimumRatio);
        EXPECT_LE(ratio, c.maximumRatio);
    }
}

TEST(SourceSeparation, MasksShareEachBinAmongTheStems)
{
    struct Case
    {
        const char* name;
        std::array<float, 5> scores;
        std::array<float, 5> sensitivities;
        std::array<float, 5> masks;
    };
    // A sensitivity of 100 % counts like 2 added to the score, which multiplies the stem's weight
    // by e^2.
    const float e2 = std::exp(2.0f);
    // Each share is e^score over the sum for all five stems. A score of log 3 weighs 3 against
    // four ones, hence 3/7. A NaN stem gets nothing and the rest divide the whole: 3/6 and three
    // times 1/6. Stems at plus infinity split everything equally, and when no stem has a usable
    // score all five get 0.2.
    const Case cases[] = {
        {"equal scores", {3, 3, 3, 3, 3}, {0, 0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
        {"one sensitive stem",
         {0, 0, 0, 0, 0},
         {0, 0, 100, 0, 0},
         {1 / (e2 + 4), 1 / (e2 + 4), e2 / (e2 + 4), 1 / (e2 + 4), 1 / (e2 + 4)}},
        {"scores apart",
         {0, std::log(3.0f), 0, 0, 0},
         {0, 0, 0, 0, 0},
         {1 / 7.0f, 3 / 7.0f, 1 / 7.0f, 1 / 7.0f, 1 / 7.0f}},
        // What a hostile model gives: the shares stay finite and whole.
        {"scores too far apart for the exponent", {0, 200, 0, -200, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
        {"a score of NaN", {NAN, std::log(3.0f), 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0.5f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f}},
        {"an infinite score", {0, INFINITY, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
        {"two infinite scores", {INFINITY, 0, 0, INFINITY, 0}, {0, 0, 0, 0, 0}, {0.5f, 0, 0, 0.5f, 0}},
        {"infinities both ways", {-INFINITY, INFINITY, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
        {"nothing but NaN", {NAN, NAN, NAN, NAN, NAN}, {0, 0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
        {"nothing but minus infinity",
         {-INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY},
         {0, 0, 0, 0, 0},
         {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::array<Signal32, 5> outputs;
        // Three bins with the same score, so each must come out with the same mask.
        for (int k = 0; k < 5; ++k)
            outputs[k] = Signal32(1, 3, c.scores[k]);
        const auto masks = SourceSeparation::computeMasks(outputs, c.sensitivities);
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(masks[k].getReadPointer(0)[i], c.masks[k], 1e-6f) << "stem " << k;
    }
    // Ties the formula to a plain number: e^2 is about 7.389, and 7.389 / 11.389 is about 0.649.
    EXPECT_NEAR(e2 / (e2 + 4), 0.649f, 1e-3f);
}

TEST(SourceSeparation, TheLevelRisesAtOnceAndFallsTwentyDecibelsInTheTimeConstant)
{
    // The test models' time constant is 1 s: 3000 hops of 16 samples at 48 kHz.
    const auto separation = makeSeparation(constantStemModels(mixedScores), 1, 48000.0);
    // The level begins at a set value, not at zero, and the noise must lift it clearly above that
    // for the fall to be measured.
    EXPECT_EQ(separation->getLevel(), velmor::audio::ss_settings::startRMS);
    separation->process(noise(1, 4096, 20, 100.0f), false);
    const float loud = separation->getLevel();
    EXPECT_GT(loud, 10.0f * velmor::audio::ss_settings::startRMS);
    // Three more hops still hold some of the loud samples; then one second of silence.
    separation->process(Signal32(1, 48000 + 3 * 16, 0.0f), false);
    // Twenty decibels down is a factor of 10^(-20/20) = 0.1 in amplitude.
    EXPECT_NEAR(separation->getLevel() / loud, 0.1f, 0.01f);
}

TEST(SourceSeparation, ModelsItCannotRunAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<velmor::neural::NeuralModel>&)> damage;
        const char* reason;
    };
    // Each case spoils one thing in a set that is otherwise valid. The index decides the stem
    // named in the message: 0 vocals, 1 piano, 2 bass, 3 drums, 4 other.
    const Case cases[] = {
        {"hop 0", [](auto& m) { m[2].m_baseHopSize = 0; }, "bass model: its hop size is 0"},
        {"never loaded model", [](auto& m) { m[0] = velmor::neural::NeuralModel(); }, "vocals model: its sample rate"},
        {"model that failed to load",
         [](auto& m)
         {
             // Cutting off the last two bytes makes the load fail. Its result is ignored on
             // purpose: the model must remember the reason, and setModels must pass it on.
             auto bytes = constantScoreModel(0.0f, 48000.0, 64);
             bytes.resize(bytes.size() - 2);
             m[3].loadModel(ModelFileWriter::toStream(bytes));
         },
         "drums model: Unable to load model (output layer predecessor cut short)"},
        {"four models", [](auto& m) { m.pop_back(); }, "5 models are needed, not 4"},
        {"other frame", [](auto& m) { m[4] = loadTestModel(constantScoreModel(0.0f, 48000.0, 128)); },
         "other model: its rate, frame"},
        {"stereo input", [](auto& m) { m[1].m_inputChannels = 2; }, "piano model: it does not take one channel"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SourceSeparation separation(2);
        const auto format = defaultFormat(1, 48000.0);
        // The format is set first, so a refusal has to leave an already configured object in
        // working order, passing its input through.
        ASSERT_TRUE(separation.setFormat(format, format));
        auto models = constantStemModels(mixedScores);
        c.damage(models);
        EXPECT_FALSE(separation.setModels(std::move(models)));
        EXPECT_NE(separation.getModelError().find(c.reason), std::string::npos) << separation.getModelError();
        EXPECT_FALSE(separation.hasModels());
        const Signal32 input = noise(1, 500, 6);
        EXPECT_EQ(separation.process(input, false).getReadPointer(0), input.getReadPointer(0));
    }
}

TEST(SourceSeparation, AModelAnsweringMoreFramesThanItWasGivenFailsClearly)
{
    auto models = constantStemModels(mixedScores);
    // Only the drums model gets the extra layer, right behind its input, so the message must pick
    // out the right stem among five.
    models[3].insertLayer("input", "doubling", std::make_shared<DoublingLayer>());
    const auto separation = makeSeparation(std::move(models), 1, 48000.0);
    // The run must not throw and must still deliver the full expected length, although the drums
    // model is failing. The failure is kept until reset.
    runStream(*separation, noise(1, 5000, 7));
    try
    {
        separation->reset();
        FAIL() << "the model's failure was not raised";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "The drums model returned 64 more frames than it was given");
    }
    // The failure is raised once; the stream starts again afterwards.
    EXPECT_NO_THROW(separation->reset());
}

TEST(SourceSeparation, APoolOfNoOrOneThreadStillSeeksAndStops)
{
    for (int threads : {0, 1})
    {
        SCOPED_TRACE(threads);
        const Signal32 source = noise(1, 20000, 8, 0.5f);
        auto separation = makeSeparation(constantStemModels(mixedScores), 1, 48000.0, threads);
        separation->setSource(std::make_shared<SignalReader>(source));
        separation->setProcessingPosition(3000);
        // Unlike pull, this allows no empty answer: the first call after the seek must return the
        // whole block, even with no or one thread.
        const Signal32 block = separation->process(Signal32(1, 64, 0.0f), false);
        EXPECT_EQ(block.getNumSamples(), 64);
        // This destroys the object through its pointer and does not call its own reset. A worker
        // that could not be stopped would hang the test here.
        separation.reset();
    }
}

namespace
{
/** Asks for blocks of n until count samples have come, as a player would. */
Signal32 pull(SourceSeparation& separation, int n, int count)
{
    Signal32 output(1, count, 0.0f);
    int done = 0;
    // The limit on attempts turns a stalled separation into a failed count below instead of an
    // endless loop.
    for (int attempts = 0; done < count && attempts < 100000; ++attempts)
    {
        // The input is silence, so whatever sound comes back must stem from the source. The last
        // request is cut to fit: 6000 in blocks of 256 ends with one of 112.
        const Signal32 block = separation.process(Signal32(1, std::min(n, count - done), 0.0f), false);
        // An empty block means that nothing is ready yet, not that the source has ended, so give
        // other threads a turn and ask again.
        if (block.getNumSamples() == 0)
        {
            std::this_thread::yield();
            continue;
        }
        std::copy_n(block.getReadPointer(0), block.getNumSamples(), output.getWritePointer(0) + done);
        done += block.getNumSamples();
    }
    EXPECT_EQ(done, count);
    return output;
}

// The output must match the source from the given position on. The source has to hold position
// plus the output's length, as 20000 + 8000 of 40000 does.
float errorFrom(const Signal32& source, int64_t position, const Signal32& output)
{
    float worst = 0.0f;
    for (int i = 0; i < output.getNumSamples(); ++i)
        worst = std::max(worst, std::abs(output.getReadPointer(0)[i] - source.getReadPointer(0)[position + i]));
    return worst;
}
} // namespace

TEST(SourceSeparation, WithASourceTheOutputStartsAtTheProcessingPosition)
{
    const Signal32 source = noise(1, 40000, 9, 0.5f);
    const auto separation = makeSeparation(constantStemModels(mixedScores), 1, 48000.0);
    separation->setSource(std::make_shared<SignalReader>(source));
    // With a source the reported delay is 0, where the streaming tests above expect a positive
    // one, so the output is compared with no offset.
    EXPECT_EQ(separation->getProcessingInfo().processingDelay, 0);
    EXPECT_LT(errorFrom(source, 0, pull(*separation, 256, 6000)), 2e-5f);

    // reset changes nothing while a source is set: the stream goes on where it was.
    separation->reset();
    EXPECT_LT(errorFrom(source, 6000, pull(*separation, 100, 3000)), 2e-5f);

    // Without the seek the next sample would be number 9000. Output already prepared for that
    // place must not come out after the jump.
    separation->setProcessingPosition(20000);
    EXPECT_LT(errorFrom(source, 20000, pull(*separation, 256, 8000)), 2e-5f);
}
TEST(SourceSeparation, WithoutModelsItSaysTheyAreNotInstalledInTheTranslation)
{
    // The translator is one global for the whole test program, so it is kept here and put back at
    // the end for the tests that expect plain texts.
    const auto previous = velmor::localization::g_translator;
    // The brackets show which pieces went through the translator. In the nested message below, the
    // outer sentence, the stem's name and the reason are each translated on their own.
    velmor::localization::g_translator = [](const std::string& text) { return "<" + text + ">"; };
    SourceSeparation separation(2);
    const auto format = defaultFormat(1, 48000.0);
    ASSERT_TRUE(separation.setFormat(format, format));
    EXPECT_EQ(separation.getModelError(), "<The separation models are not installed.>");
    // An empty list counts as not installed, with the same message as before any call, and not as
    // a wrong number of models.
    EXPECT_FALSE(separation.setModels({}));
    EXPECT_EQ(separation.getModelError(), "<The separation models are not installed.>");

    auto models = constantStemModels(mixedScores);
    models[2].m_baseHopSize = 0;
    EXPECT_FALSE(separation.setModels(std::move(models)));
    EXPECT_EQ(separation.getModelError(),
              "<The separation models cannot be used.> (<the <bass> model: <its hop size is 0>>)");
    models = constantStemModels(mixedScores);
    models.pop_back();
    EXPECT_FALSE(separation.setModels(std::move(models)));
    EXPECT_EQ(separation.getModelError(), "<The separation models cannot be used.> (<5 models are needed, not 4>)");
    // A good set after refused ones must be accepted and must clear the old message.
    EXPECT_TRUE(separation.setModels(constantStemModels(mixedScores)));
    EXPECT_EQ(separation.getModelError(), "");
    velmor::localization::g_translator = previous;
}

} // namespace zelvane::test::sourceSeparationTest
