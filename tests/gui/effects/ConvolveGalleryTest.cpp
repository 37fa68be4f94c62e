// The convolution panel (ConvolveUI) in the gallery: as it opens on a new processor (the
// message that no file is loaded), and with a known response loaded (its envelope), written as
// PNG files beside the widget gallery. Also prints the slowest of a few repaints, as a measurement.

#include "processors/effects/ConvolveProcessor.h"
#include "processors/effects/ConvolveUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace zelvane::test;
using namespace velmor::audio;

namespace convolveGalleryTest
{
TEST(ConvolveGallery, NewProcessorAndLoadedResponse)
{
    {
        ConvolveProcessor processor;
        processor.initializePresetHandling(&processor);
        ConvolveUI panel(&processor);
        EXPECT_TRUE(panel.getErrorLabel().isVisible());
        writeShot(panel, "convolve-panel");
    }

    ScratchFolder folder;
    const std::string path = folder.child("hall.wav");
    // An exponentially decaying noise burst: the envelope falls in a straight line in dB.
    ASSERT_EQ(
        std::system(
            ("sox -n -r 48000 -c 1 -b 24 '" + path + "' synth 1 whitenoise fade q 0 1 1 vol 0.9 fade l 0 1 1").c_str()),
        0);
    ConvolveProcessor processor;
    processor.initializePresetHandling(&processor);
    AudioFormat format;
    format.setSampleRate(48000.0);
    format.createDefaultChannelMapping(2);
    ASSERT_TRUE(processor.setFormat(format, format));
    ConvolveUI panel(&processor);
    panel.importFile(0, velmor::files::File(path));
    // Read and built on the panel's worker, taken in on the message thread.
    ASSERT_TRUE(dispatchUntil([&panel] { return !panel.isLoading(); }));
    EXPECT_FALSE(panel.getErrorLabel().isVisible()) << panel.getErrorLabel().getText();
    EXPECT_NEAR(panel.getTimeAxis().getRange().end, 1.0, 1e-3);
    const auto image = writeShot(panel, "convolve-panel-loaded-response");
    auto& editor = panel.getEnvelopeEditor();
    EXPECT_GT(countPixels(image, editor.getBounds(), juce::Colour(ConvolveUI::envelopeColour), 40), 200);
    std::cout << "worst repaint of the convolve panel at " << panel.getWidth() << " x " << panel.getHeight() << ": "
              << worstFrame(panel) << " ms\n";
}
} // namespace convolveGalleryTest
