// The neural restoration panel (BaseRNAUI) in the gallery: as it opens without its model, as it
// opens with a small test model, and with its live display fed a known signal, written as PNG
// files beside the widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/neural/BaseRNAUI.h"
#include "processors/neural/RiDodaProcessor.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/neural/processing/NeuralTestModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>

namespace neuralPanelGalleryTest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
/** "uconv0" answers 0.5 on every bin: half of every bin is removed. */
std::vector<uint8_t> halfMaskModel()
{
    return ModelFileWriter(testHeader(1, 0))
        .conv("uconv0", "input", TensorValues::filled({1, 1, 1, 1}, 0.0f), TensorValues::filled({1}, 0.5f))
        .finish("uconv0");
}

} // namespace

TEST(NeuralPanelGallery, WithoutModelWithModelAndLive)
{
    RiDodaProcessor missing;
    missing.initializePresetHandling(&missing);
    BaseRNAUI missingPanel(&missing);
    EXPECT_TRUE(missingPanel.getModelNotice().isVisible());
    writeFramedShot(missingPanel, "neural-panel-model-not-installed");

    RiDodaProcessor processor;
    ASSERT_TRUE(processor.loadModel(ModelFileWriter::toStream(halfMaskModel()), false));
    processor.initializePresetHandling(&processor);
    processor.setParameterValue(BaseRNAProcessor::peakEnableIndex, 1.0f, nullptr, false);
    processor.setParameterValue(BaseRNAProcessor::peakEmphasisIndex, 40.0f, nullptr, false);
    processor.setParameterValue(BaseRNAProcessor::peakFrequencyIndex, 2000.0f, nullptr, false);
    const auto format = testFormat(1, 48000.0);
    ASSERT_TRUE(processor.setFormat(format, format));
    BaseRNAUI panel(&processor);
    EXPECT_FALSE(panel.getModelNotice().isVisible());
    writeFramedShot(panel, "neural-panel-test-model");

    // Half a second of a 1500 Hz tone (a bin centre of the 64-sample frame) at -20 dBFS.
    Signal32 tone(1, 24000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.getWritePointer(0)[i] = static_cast<float>(0.1 * std::sin(6.283185307179586 * 1500.0 * i / 48000.0));
    processor.process(tone, false);
    panel.timerCallback();
    Signal32 input;
    Signal32 removed;
    ASSERT_TRUE(processor.takeEnvelopes(input, removed));
    ASSERT_EQ(input.getNumSamples(), testBins);
    // The envelope reads the tone's amplitude at its bin; the raised peak of the sensitivity
    // curve removes more there than the model's half.
    EXPECT_NEAR(input.getReadPointer(0)[2], 0.1f, 0.002f);
    EXPECT_GT(removed.getReadPointer(0)[2], 0.5f * input.getReadPointer(0)[2]);
    EXPECT_LE(removed.getReadPointer(0)[2], input.getReadPointer(0)[2]);
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(0));
    EXPECT_TRUE(panel.getCurveEditor().hasCurve(1));
    writeFramedShot(panel, "neural-panel-1500-hz-tone");
    std::cout << "worst repaint of the neural restoration panel at " << panel.getWidth() << " x " << panel.getHeight()
              << ": " << worstFrame(panel) << " ms\n";
}
} // namespace neuralPanelGalleryTest
