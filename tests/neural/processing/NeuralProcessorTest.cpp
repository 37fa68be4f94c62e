/*
 * Streams noise and silence through NeuralProcessor with small models whose effect is known, and
 * checks delay, alignment, the silence gate, normalisation and failure handling. The usual path is
 * prepared, which loads, sets the format and resets, then streamHops, which feeds blocks and joins
 * what comes out, then expectAligned. The processor holds output back instead of padding it, so
 * output sample i belongs to input sample i and the delay shows only as missing samples at the
 * end. Two probe subclasses override processModelOutput to see frames on their way through.
 */
#include "neural/processing/NeuralProcessor.h"

#include "core/localization/Translator.h"
#include "tests/neural/processing/NeuralTestModels.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor::audio;
using namespace zelvane::test;

namespace
{
/** Streams x through p in blocks of h; the output, and the output count after each block. */
Signal32 streamHops(NeuralProcessor& p, const Signal32& x, int block, std::vector<int>* counts = nullptr)
{
    // The output of a block may be empty or differ in length from the input, so channels grow
    // separately until the total is known. A rest shorter than one block is not fed: 10 samples in
    // blocks of 4 use only the first 8.
    std::vector<std::vector<float>> out(static_cast<size_t>(x.getNumChannels()));
    int total = 0;
    for (int start = 0; start + block <= x.getNumSamples(); start += block)
    {
        const Signal32 y = p.process(x.extractSection(start, block), false);
        total += y.getNumSamples();
        if (counts != nullptr)
            counts->push_back(total);
        for (int c = 0; c < y.getNumChannels(); ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), y.getReadPointer(c),
                                               y.getReadPointer(c) + y.getNumSamples());
    }
    Signal32 result(x.getNumChannels(), total);
    for (int c = 0; c < x.getNumChannels(); ++c)
        std::copy(out[static_cast<size_t>(c)].begin(), out[static_cast<size_t>(c)].end(), result.getWritePointer(c));
    return result;
}

std::unique_ptr<NeuralProcessor> prepared(const std::vector<uint8_t>& model, int channels, int64_t gate = -1)
{
    // The model must be loaded before the format is set, because setFormat refuses a processor
    // without one. A gate of -1 leaves the silence gate out of play.
    auto p = std::make_unique<NeuralProcessor>();
    EXPECT_TRUE(p->loadModel(ModelFileWriter::toStream(model))) << p->getLoadError();
    p->setSilenceFrameLimit(gate);
    EXPECT_TRUE(p->setFormat(testFormat(channels), testFormat(channels)));
    p->reset();
    return p;
}

// y may be shorter than x but not longer, and x is read from its start with no shift for the
// delay. A failing ASSERT leaves only this helper; the calling test goes on.
void expectAligned(const Signal32& y, const Signal32& x, float tolerance)
{
    ASSERT_LE(y.getNumSamples(), x.getNumSamples());
    for (int c = 0; c < x.getNumChannels(); ++c)
        for (int i = 0; i < y.getNumSamples(); ++i)
            ASSERT_NEAR(y.getReadPointer(c)[i], x.getReadPointer(c)[i], tolerance)
                << "channel " << c << " sample " << i;
}

/** Noise with silent stretches, given as [start, end) in hops. */
Signal32 noiseWithSilence(int channels, int hops, const std::vector<std::pair<int, int>>& silent)
{
    Signal32 x = noise(channels, hops * testHop, 9u, 0.5f);
    for (const auto& [from, to] : silent)
        for (int c = 0; c < channels; ++c)
            std::fill(x.getWritePointer(c) + from * testHop, x.getWritePointer(c) + to * testHop, 0.0f);
    return x;
}

/** Sees which frames the gate passed: the gate hands processModelOutput a mask of ones, the
    constant-mask model a mask of 0.5. */
class GateProbe : public NeuralProcessor
{
public:
    Signal32 processModelOutput(const Signal32& magnitudes, const Signal32& modelOutput) override
    {
        (modelOutput.getReadPointer(0)[0] == 1.0f ? gated : modelled) += 1;
        return NeuralProcessor::processModelOutput(magnitudes, modelOutput);
    }
    // Resetting the processor does not touch these counters, so a test that wants a fresh count
    // must zero them itself.
    int gated = 0;
    int modelled = 0;
};
} // namespace

TEST(NeuralProcessor, FrameHopAndReportedDelayFollowTheModelAndTheRate)
{
    ModelHeader header = testHeader(1, 0, 3);
    header.frameSize = 1024;
    header.hopSize = 256;
    header.binCount = 513;
    const auto model = ModelFileWriter(header).finish("input");
    struct Case
    {
        double rate;
        int delay;
    };
    // The delay is one frame plus three hops of latency: 1024 + 3 * 256 = 1792. At 88.2 and 96 kHz
    // frame and hop double, giving 3584. At 22.05 kHz the model is not run and the delay is 0.
    for (const auto& c :
         {Case{48000.0, 1792}, Case{44100.0, 1792}, Case{96000.0, 3584}, Case{88200.0, 3584}, Case{22050.0, 0}})
    {
        SCOPED_TRACE(c.rate);
        NeuralProcessor p;
        ASSERT_TRUE(p.loadModel(ModelFileWriter::toStream(model)));
        ASSERT_TRUE(p.setFormat(testFormat(1, c.rate), testFormat(1, c.rate)));
        EXPECT_EQ(p.getProcessingInfo().processingDelay, c.delay);
        if (c.delay == 0)
        {
            // With no delay the samples must come back bit for bit and in full, even for a length
            // that is no multiple of the hop.
            const Signal32 x = noise(1, 1000, 4u);
            const Signal32 y = p.process(x, false);
            ASSERT_EQ(y.getNumSamples(), 1000);
            EXPECT_TRUE(std::equal(y.getReadPointer(0), y.getReadPointer(0) + 1000, x.getReadPointer(0)));
        }
    }
    NeuralProcessor p;
    ASSERT_TRUE(p.loadModel(ModelFileWriter::toStream(model)));
    AudioFormat other = testFormat(2);
    // Same channels in another order: input and output formats must agree in speaker order, not
    // only in count.
    other.setSpeakers({other.getSpeakers()[1], other.getSpeakers()[0]});
    EXPECT_FALSE(p.setFormat(testFormat(2), other));
    NeuralProcessor unloaded;
    EXPECT_FALSE(unloaded.setFormat(testFormat(1), testFormat(1)));
}

TEST(NeuralProcessor, KnownModelsGiveKnownOutputAlignedWithTheInput)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> model;
        int latency;
        float gain;
    };
    const Case cases[] = {
        {"identity magnitudes", ModelFileWriter(testHeader(2, 1)).finish("input"), 0, 1.0f},
        {"magnitudes three frames late", delayModel(2, 3), 3, 1.0f},
        {"mask of ones", constantMaskModel(2, 1.0f), 0, 1.0f},
        {"mask of zeros", constantMaskModel(2, 0.0f), 0, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = prepared(c.model, 2);
        const int delay = p->getProcessingInfo().processingDelay;
        // A frame is four hops long, and each frame of model latency adds one more: 4 hops for
        // latency 0, 7 for latency 3.
        EXPECT_EQ(delay, (c.latency + 4) * testHop);
        const Signal32 x = noise(2, 200 * testHop, 3u, 0.5f);
        const Signal32 y = streamHops(*p, x, testHop);
        // The reported delay is what the stream holds back: the first hop comes once it is fed.
        EXPECT_EQ(y.getNumSamples(), x.getNumSamples() - delay + testHop);
        // The same gain applies to the whole stream, so with the mask of zeros this demands
        // silence within the tolerance.
        expectAligned(y, x * c.gain, 2e-5f);
    }
}

TEST(NeuralProcessor, BypassGivesTheInputItselfDelayedAlike)
{
    auto p = prepared(delayModel(1, 2), 1);
    const Signal32 x = noise(1, 60 * testHop, 5u);
    std::vector<float> out;
    for (int start = 0; start < x.getNumSamples(); start += testHop)
    {
        // Bypass switches on at input hop 30. The stream is not reset there, so held-back samples
        // and the total count must carry over the switch.
        const Signal32 y = p->process(x.extractSection(start, testHop), start >= 30 * testHop);
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumSamples());
    }
    ASSERT_EQ(static_cast<int>(out.size()), x.getNumSamples() - p->getProcessingInfo().processingDelay + testHop);
    for (size_t i = 0; i < out.size(); ++i)
    {
        // Output and input share their index, so the switch appears at the same sample although
        // the output comes six hops later. Bypassed samples must be exact; earlier ones went
        // through the transform and get a tolerance.
        if (i >= 30 * testHop)
        {
            ASSERT_EQ(out[i], x.getReadPointer(0)[i]) << i;
        }
        else
            ASSERT_NEAR(out[i], x.getReadPointer(0)[i], 2e-5f) << i;
    }
}

TEST(NeuralProcessor, SilenceGateKeepsTheModelLatencyOnBothPaths)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> silent;
    };
    // The pauses lie on both sides of the limit of 36 frames: in the third case they last 20, 70
    // and 50 hops. The stream also starts silent, stays silent, or returns to noise after the gate
    // has acted.
    const Case cases[] = {
        {"starts in silence", {{0, 80}}},
        {"silence in the middle", {{30, 110}}},
        {"short and long pauses", {{10, 30}, {50, 120}, {140, 190}}},
        {"all silent", {{0, 240}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Signal32 x = noiseWithSilence(1, 240, c.silent);
        auto gated = prepared(delayModel(1, 3), 1, 36);
        auto open = prepared(delayModel(1, 3), 1, -1);
        std::vector<int> gatedCounts;
        std::vector<int> openCounts;
        const Signal32 a = streamHops(*gated, x, testHop, &gatedCounts);
        const Signal32 b = streamHops(*open, x, testHop, &openCounts);
        // Running totals are compared block by block, since a frame let out early could still give
        // the same total at the end.
        EXPECT_EQ(gatedCounts, openCounts) << "the gate must not let frames out early";
        EXPECT_EQ(gated->getProcessingInfo().processingDelay, open->getProcessingInfo().processingDelay);
        expectAligned(a, x, 2e-5f);
        expectAligned(b, x, 2e-5f);
    }
}

TEST(NeuralProcessor, ResetStartsTheGateAfresh)
{
    GateProbe p;
    ASSERT_TRUE(p.loadModel(ModelFileWriter::toStream(constantMaskModel(1, 0.5f))));
    p.setSilenceFrameLimit(36);
    ASSERT_TRUE(p.setFormat(testFormat(1), testFormat(1)));
    p.reset();
    // Noise first, so that the gate has passed frames to the model and the reset has some state to
    // clear.
    streamHops(p, noise(1, 40 * testHop, 2u), testHop);
    ASSERT_GT(p.modelled, 0);
    p.reset();
    p.gated = 0;
    p.modelled = 0;
    // A new stream that starts silent passes the model by from its first frame.
    streamHops(p, Signal32(1, 10 * testHop, 0.0f), testHop);
    // The nine silent frames are fewer than the limit of 36. A gate that had to count up to its
    // limit after a reset would still run the model here.
    EXPECT_EQ(p.modelled, 0);
    // Ten hops make nine frames: the first half frame is the framework's pre-roll.
    EXPECT_EQ(p.gated, 9);
}

TEST(NeuralProcessor, AFailedLoadLeavesAPassThroughWithAMessage)
{
    auto p = prepared(delayModel(1, 2), 1);
    ASSERT_GT(p->getProcessingInfo().processingDelay, 0);
    auto bytes = delayModel(1, 2);
    // Cutting three bytes off the end leaves the header whole, so loading fails only after it has
    // begun to read a plausible model.
    bytes.resize(bytes.size() - 3);
    EXPECT_FALSE(p->loadModel(ModelFileWriter::toStream(bytes)));
    EXPECT_EQ(p->getLoadError(), "Unable to load model");
    EXPECT_EQ(p->getProcessingInfo().processingDelay, 0);
    const Signal32 x = noise(1, 777, 8u);
    const Signal32 y = p->process(x, false);
    ASSERT_EQ(y.getNumSamples(), 777);
    EXPECT_TRUE(std::equal(y.getReadPointer(0), y.getReadPointer(0) + 777, x.getReadPointer(0)));
    EXPECT_FALSE(p->setFormat(testFormat(1), testFormat(1)));

    // The message is the translated text.
    velmor::localization::g_translator = [](const std::string& text)
    { return text == "Unable to load model" ? std::string("Modell nicht ladbar") : text; };
    EXPECT_FALSE(p->loadModel(ModelFileWriter::toStream({})));
    // The translator is global and must be put back for later tests; the EXPECT above does not
    // return on failure, so this line is reached. The message checked next was therefore
    // translated during the load, not when it is asked for.
    velmor::localization::g_translator = nullptr;
    EXPECT_EQ(p->getLoadError(), "Modell nicht ladbar");

    // A good model afterwards brings the processor back.
    EXPECT_TRUE(p->loadModel(ModelFileWriter::toStream(delayModel(1, 2))));
    EXPECT_EQ(p->getLoadError(), "");
    // Latency 2 plus the four hops of a frame makes 6. The test sets no format again, so the
    // processor must still use the one from prepared, although setFormat was refused in between.
    EXPECT_EQ(p->getProcessingInfo().processingDelay, 6 * testHop);
}

TEST(NeuralProcessor, ChannelFormatAndPhaseEstimation)
{
    Signal32 stereo(2, 3);
    const float left[] = {1, 2, 3}, right[] = {3, 6, 9};
    std::copy(left, left + 3, stereo.getWritePointer(0));
    std::copy(right, right + 3, stereo.getWritePointer(1));
    // Going down to mono averages the channels: (2 + 6) / 2 = 4 at sample 1. Going back up copies
    // that average to both, so sample 2 of the right channel is (3 + 9) / 2 = 6. When the count
    // already fits, the result shares the input's storage.
    const Signal32 mono = NeuralProcessor::ensureChannelFormat(stereo, 1);
    ASSERT_EQ(mono.getNumChannels(), 1);
    EXPECT_EQ(mono.getReadPointer(0)[1], 4.0f);
    const Signal32 wide = NeuralProcessor::ensureChannelFormat(mono, 2);
    EXPECT_EQ(wide.getReadPointer(1)[2], 6.0f);
    EXPECT_TRUE(NeuralProcessor::ensureChannelFormat(stereo, 2).sharesStorageWith(stereo));

    auto p = prepared(constantMaskModel(1, 1.0f), 1);
    const Signal32 magnitudes = Signal32::abs(noise(1, testBins, 1u)) + 0.1f;
    const Signal32 phases = noise(1, testBins, 2u) * 3.0f;
    // Weights of 1 keep the given phases exactly, with no rounding from the estimate.
    const Signal32 same = p->estimatePhases(Signal32(1, testBins, 1.0f), magnitudes, phases);
    EXPECT_TRUE(std::equal(same.getReadPointer(0), same.getReadPointer(0) + testBins, phases.getReadPointer(0)));
    // With weights 0 only the bins below 1 kHz keep their phase: round(64 x 1000 / 48000) = 1.
    const Signal32 estimated = p->estimatePhases(Signal32(1, testBins, 0.0f), magnitudes, phases);
    EXPECT_EQ(estimated.getReadPointer(0)[0], phases.getReadPointer(0)[0]);
    // Bin 0 is left out because it keeps its phase. An estimate may happen to equal the old phase,
    // so only more than half of the bins must change.
    int changed = 0;
    for (int k = 1; k < testBins; ++k)
        changed += estimated.getReadPointer(0)[k] != phases.getReadPointer(0)[k] ? 1 : 0;
    EXPECT_GT(changed, testBins / 2);
}

namespace
{
/** Keeps every pair of input magnitudes and model output it is given. */
class PairProbe : public NeuralProcessor
{
public:
    Signal32 processModelOutput(const Signal32& magnitudes, const Signal32& modelOutput) override
    {
        // The magnitudes are taken before normalisation. With a graph that returns its input,
        // model output divided by magnitudes is the gain that was applied.
        pairs.emplace_back(magnitudes, modelOutput);
        return NeuralProcessor::processModelOutput(magnitudes, modelOutput);
    }
    std::vector<std::pair<Signal32, Signal32>> pairs;
};
} // namespace

TEST(NeuralProcessor, NormalisationFollowsTheInputLevelWithInstantAttackAndSlowRelease)
{
    auto header = testHeader(1, 1);
    header.normalise = 1;
    header.inputGain = 6.0f;
    header.levelTimeConstant = 0.002f;
    PairProbe p;
    ASSERT_TRUE(p.loadModel(ModelFileWriter::toStream(ModelFileWriter(header).finish("input"))));
    ASSERT_TRUE(p.setFormat(testFormat(1), testFormat(1)));
    p.reset();
    // Quiet, then loud (above the start level: instant attack), then quiet again (release).
    Signal32 x = noise(1, 60 * testHop, 4u, 0.01f);
    // Hops 20 to 29 rise from an amplitude of 0.01 to 50, which takes the level above its start
    // value.
    for (int i = 20 * testHop; i < 30 * testHop; ++i)
        x.getWritePointer(0)[i] *= 5000.0f;
    streamHops(p, x, testHop);
    ASSERT_GT(p.pairs.size(), 50u);

    // The old level's share halves every 0.002 * 48000 = 96 samples, whatever the hop is; this is
    // the share left after one hop.
    const double release = std::exp2(-static_cast<double>(testHop) / (0.002 * 48000.0));
    double level = np_settings::startRMS;
    bool attacked = false;
    for (size_t f = 0; f < p.pairs.size(); ++f)
    {
        const auto& [m, o] = p.pairs[f];
        double energy = 0.0;
        for (int k = 0; k < m.getNumSamples(); ++k)
            energy += static_cast<double>(m.getReadPointer(0)[k]) * m.getReadPointer(0)[k];
        const double r = std::sqrt(energy / m.getNumSamples());
        // This must come before the update below, after which the level is no longer under r.
        attacked = attacked || level < r;
        // A louder frame sets the level at once. A quieter one moves it only by the share 1 -
        // release towards r, so the gain recovers slowly.
        level = level < r ? r : (1.0 - release) * r + release * level;
        // 6 dB is a factor of about 1.995. The small constant keeps the divisor above zero when
        // the level falls to nothing.
        const double gain =
            std::pow(10.0, 6.0 / 20.0) * np_settings::modelInputGain / (level * std::sqrt(64.0) + 0.0001);
        // The tolerance is 0.2 percent of the expected value, so quiet and loud frames are judged
        // alike.
        for (int k = 1; k < m.getNumSamples(); k += 7)
            ASSERT_NEAR(o.getReadPointer(0)[k], m.getReadPointer(0)[k] * gain, 2e-3 * m.getReadPointer(0)[k] * gain)
                << "frame " << f << " bin " << k;
    }
    EXPECT_TRUE(attacked);
}

TEST(NeuralProcessor, AFrameScaledPastTheBoundIsRefused)
{
    // The rate ratio of 48 is rounded up to 64. A frame of 1024 becomes 65536 and loads, while
    // 2048 becomes 131072 and is refused. The last case stores 16384 points too but is not scaled,
    // so the bound applies to the scaled frame, not the stored one.
    struct Case
    {
        double modelRate;
        int frame;
        bool loads;
        int delay;
    };
    // At 48 kHz a 1 kHz model's frame grows 64 times: 1024 points give 65536, 16384 would
    // give 1,048,576 samples of frame and delay.
    for (const auto& c : {Case{1000.0, 1024, true, 65536}, Case{1000.0, 2048, false, 0}, Case{1000.0, 16384, false, 0},
                          Case{48000.0, 16384, true, 16384}})
    {
        SCOPED_TRACE(c.frame);
        ModelHeader header = testHeader(1, 0);
        header.sampleRate = c.modelRate;
        header.frameSize = c.frame;
        header.hopSize = c.frame / 4;
        header.binCount = 1;
        header.outputChannels = 1;
        const auto model =
            ModelFileWriter(header)
                .conv("mask", "input", TensorValues::filled({1, 1, 1, 1}, 0.0f), TensorValues::filled({1}, 1.0f))
                .finish("mask");
        NeuralProcessor p;
        // The format is offered before any model is loaded and the result is ignored. The load can
        // then judge the frame at the device rate and refuse it itself, before setFormat is called
        // again.
        p.setFormat(testFormat(1), testFormat(1));
        EXPECT_EQ(p.loadModel(ModelFileWriter::toStream(model)), c.loads);
        EXPECT_EQ(p.getLoadError(), c.loads ? "" : "Unable to load model");
        EXPECT_EQ(p.setFormat(testFormat(1), testFormat(1)), c.loads);
        EXPECT_EQ(p.getLoadError(), c.loads ? "" : "Unable to load model");
        EXPECT_EQ(p.getProcessingInfo().processingDelay, c.delay);
    }
}

TEST(NeuralProcessor, NoNonFiniteSampleLeavesWhateverTheStoredValues)
{
    // Each layer multiplies by up to 4e6 within the stored bounds: after eight the mask is
    // far past the float range.
    ModelFileWriter writer(testHeader(1, 0));
    // Each layer reads the one before it by name, so the factors multiply. Even for a zero input
    // the bias gives 1e6 after the first layer, about 3e12 after the second on inner bins, and
    // more than a float can hold by the seventh.
    std::string previous = "input";
    for (int i = 0; i < 8; ++i)
    {
        const std::string name = "gain" + std::to_string(i);
        writer.conv(name, previous, TensorValues::filled({1, 3, 1, 1}, 1.0e6f), TensorValues::filled({1}, 1.0e6f));
        previous = name;
    }
    auto p = prepared(writer.finish(previous), 1);
    const Signal32 x = noise(1, 64 * testHop, 3u, 0.5f);
    const Signal32 y = streamHops(*p, x, testHop);
    // Without any output the loop below would check nothing and pass.
    ASSERT_GT(y.getNumSamples(), 0);
    for (int i = 0; i < y.getNumSamples(); ++i)
        ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[i])) << i;
}
