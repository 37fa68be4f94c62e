// The normalize panel in the gallery: at its default size as it opens on a new processor, and
// with the true-peak method after an analysis, written as PNG files beside the widget gallery.

#include "processors/utility/NormalizeProcessor.h"
#include "processors/utility/NormalizeUI.h"

#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

using namespace zelvane::test;
using namespace velmor::audio;

TEST(NormalizeGallery, NewAndAnalysedTruePeak)
{
    for (bool analysed : {false, true})
    {
        NormalizeProcessor processor;
        processor.initializePresetHandling(&processor);
        if (analysed)
        {
            processor.setParameterValue(NormalizeProcessor::methodIndex, NormalizeProcessor::truePeak, nullptr, false);
            processor.setParameterValue(NormalizeProcessor::targetLevelIndex, -1.0f, nullptr, false);
            ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
            processor.analyze(zelvane::test::noise(2, 48000, 5, 0.3f), true);
        }
        NormalizeUI panel(&processor);
        ASSERT_EQ(panel.getWidth(), NormalizeUI::defaultWidth);
        const auto image = snapshot(panel);
        const juce::File folder(ZELVANE_GALLERY_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile(analysed ? "normalize-panel-true-peak.png" : "normalize-panel.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out));
        EXPECT_EQ(panel.getStatus().getText().startsWith("Measured"), analysed);
    }
}
