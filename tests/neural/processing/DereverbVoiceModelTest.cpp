/*
 * Checks how DereverbVoiceModel loads a model file, steers it with a control value and serves
 * Dereverberation. Most tests use a small graph in which silence leaves only the control before
 * the sigmoid, so the right output is known in closed form. Loading hands back either a model or
 * null with a message in the error string. The last test shares one model with the suppressor and
 * reads the control back through its own pointer.
 */
#include "neural/processing/DereverbVoiceModel.h"

#include "core/files/File.h"
#include "dsp/restoration/dereverb/Dereverberation.h"
#include "tests/support/ModelFileWriter.h"
#include "tests/support/RestorationMaterial.h"
#include "tests/support/RestorationMetrics.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dereverbVoiceModelTest
{
using velmor::audio::Dereverberation;
using velmor::audio::Signal32;
using velmor::neural::DereverbVoiceModel;
using zelvane::test::ModelFileWriter;
using zelvane::test::ModelHeader;

namespace
{
/** input -> "uconv0" (ReLU) -> [control] -> sigmoid: a silent frame gives sigmoid(control). */
std::vector<uint8_t> steerableModel(int latency = 0)
{
    // The layer name uconv0 matters more than its type: the same ReLU under another name is
    // refused at load, as the refusal test shows.
    ModelHeader header;
    header.latency = latency;
    ModelFileWriter writer(header);
    writer.plain("uconv0", 4, "input");
    writer.plain("sigmoid", 6, "uconv0");
    return writer.finish("sigmoid");
}

std::shared_ptr<DereverbVoiceModel> load(const std::vector<uint8_t>& bytes, std::string& error)
{
    return DereverbVoiceModel::load(ModelFileWriter::toStream(bytes), error);
}
} // namespace

TEST(DereverbVoiceModel, ModelsThatCannotServeAreRefusedWithAReason)
{
    const auto whole = steerableModel();
    // This graph is complete and well formed; it lacks only the layer name that the control needs.
    ModelFileWriter unsteerable;
    unsteerable.plain("relu", 4, "input");
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"empty file", {}},
                          {"cut file", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)},
                          {"no uconv0 layer", unsteerable.finish("relu")}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(load(c.bytes, error), nullptr);
        EXPECT_EQ(error, "Unable to load model");
    }
    std::string error;
    EXPECT_EQ(DereverbVoiceModel::load(velmor::files::File("/nonexistent/DeRoomcastDialogue.rna"), error), nullptr);
    EXPECT_EQ(error, "Unable to load model");
    // 31 is the length of the expected tail, so the number and the string must change together.
    EXPECT_EQ(DereverbVoiceModel::getDefaultFile().getPath().substr(
                  DereverbVoiceModel::getDefaultFile().getPath().size() - 31),
              "AIModels/DeRoomcastDialogue.rna");
}

TEST(DereverbVoiceModel, ControlSteersTheModel)
{
    std::string error;
    auto model = load(steerableModel(2), error);
    ASSERT_NE(model, nullptr) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(model->getLatencyFrames(), 2);
    for (float control : {2.0f, -2.0f, 0.0f})
    {
        model->setControlValue(control);
        // Starting afresh for each control keeps frames of the previous run out of this one. The
        // loop below then feeds silence until the first output; four tries are enough for a
        // latency of two frames.
        model->reset();
        std::vector<Signal32> out;
        for (int i = 0; i < 4 && out.empty(); ++i)
            out = model->process(Signal32(1, 1025, 0.0f));
        ASSERT_FALSE(out.empty());
        // ReLU turns silence into 0, so the sigmoid sees the control alone: 2 gives about 0.881,
        // -2 about 0.119 and 0 gives 0.5.
        EXPECT_NEAR(out.front().getReadPointer(0)[100], 1.0f / (1.0f + std::exp(-control)), 1e-5f);
    }
    // Values above the range are limited, not refused: 7 becomes 2.
    model->setControlValue(7.0f);
    EXPECT_EQ(model->getControlValue(), 2.0f);
}

// A graph whose output is not a fraction (the empty pass-through of a failed load once was)
// still yields fractions.
TEST(DereverbVoiceModel, OutputsAreFractions)
{
    ModelFileWriter writer;
    writer.plain("uconv0", 4, "input");
    std::string error;
    auto model = load(writer.finish("uconv0"), error);
    ASSERT_NE(model, nullptr) << error;
    model->setControlValue(-2.0f);
    Signal32 frame(1, 1025, 0.0f);
    // The input cycles through -1 to 5. After ReLU and a control of -2 the graph's raw values run
    // from -2 to 3, so they pass both ends of the range checked below.
    for (int k = 0; k < 1025; ++k)
        frame.getWritePointer(0)[k] = static_cast<float>(k % 7) - 1.0f;
    const auto out = model->process(frame);
    ASSERT_EQ(out.size(), 1u);
    for (int k = 0; k < out.front().getNumSamples(); ++k)
    {
        const float v = out.front().getReadPointer(0)[k];
        ASSERT_GE(v, 0.0f) << k;
        ASSERT_LE(v, 1.0f) << k;
    }
}

// Installed in the reverb suppressor, the model serves the default voice mode: its latency adds
// to the delay and the sensitivity reaches its control.
TEST(DereverbVoiceModel, ServesTheSuppressorsVoiceMode)
{
    std::string error;
    auto model = load(steerableModel(1), error);
    ASSERT_NE(model, nullptr);
    Dereverberation d;
    const auto format = zelvane::test::defaultFormat(1, 48000.0);
    ASSERT_TRUE(d.setFormat(format, format));
    d.setVoiceModel(model);
    EXPECT_TRUE(d.isVoiceModeAvailable());
    // One frame of model latency adds one hop of 512 samples to the 2048.
    EXPECT_EQ(d.getProcessingInfo().processingDelay, 2048 + 512);
    d.setParameterValue(Dereverberation::voiceDetectionSensitivity, -50.0f, nullptr, false);
    d.process(Signal32(1, 512, 0.0f), false);
    // A sensitivity of -50 must arrive as a control of 1. It is read after one block has been
    // processed, so the parameter need not take effect at once.
    EXPECT_FLOAT_EQ(model->getControlValue(), 1.0f);
    const auto x = zelvane::test::material::whiteNoise(4, 24000);
    const auto out = zelvane::test::metrics::processAligned(d, {x}).front();
    double energy = 0.0;
    for (float v : out)
    {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    // The two bounds rule out a muted output and one that passes the noise at full level.
    EXPECT_GT(energy, 0.0);
    EXPECT_LT(energy, zelvane::test::material::energy(x));
}
} // namespace dereverbVoiceModelTest
