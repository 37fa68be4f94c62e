#include "processors/effects/ConvolveUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/ConvolveProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/PanelInputSupport.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvane::test;
using velmor::audio::Convolution;
using velmor::audio::ConvolveProcessor;
using velmor::audio::ConvolveUI;

namespace convolveUITest
{
// Opening changes nothing; the matrix topology picked with the mouse shows the second file row
// and is one step; a typed pre-delay is one step; a loaded file shows its name and envelope and
// undoes in one step; a refused file says why.
TEST(ConvolveUI, TopologyFilesAndUndoDrivenByEvents)
{
    ScratchFolder folder;
    const std::string path = folder.child("room.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + path + "' synth 0.5 whitenoise fade 0 0.5 0.5").c_str()),
              0);
    ConvolveProcessor processor;
    processor.initializePresetHandling(&processor);
    ASSERT_TRUE(processor.setFormat(defaultFormat(2, 48000.0), defaultFormat(2, 48000.0)));
    auto ui = processor.createUserInterface();
    auto& panel = dynamic_cast<ConvolveUI&>(*ui);
    OnScreen shown(panel);
    dispatchPending();
    pump(50);
    EXPECT_EQ(processor.getNumUndoSteps(), 0);
    EXPECT_EQ(panel.getWidth(), ConvolveUI::defaultWidth);
    EXPECT_EQ(panel.getFileEditor(0).getText(), "(No file loaded)");
    EXPECT_TRUE(panel.getErrorLabel().isVisible());
    EXPECT_FALSE(panel.getLoadButton(1).isVisible());

    pickFromBox(panel.getTopologyBox(), "Matrix processing (true stereo)");
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(Convolution::topologyIndex), 2.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
    EXPECT_TRUE(panel.getLoadButton(1).isVisible());
    EXPECT_EQ(panel.getFileLabel(0).getText(), "IR file (L to L and R to L):");
    // The present topology again makes no step.
    pickFromBox(panel.getTopologyBox(), "Matrix processing (true stereo)");
    dispatchPending();
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    typeIntoTextBox(panel.getPreDelaySlider(), "25");
    dispatchPending();
    EXPECT_NEAR(processor.getParameterValue(Convolution::preDelayIndex), 25.0f, 1e-4f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2);

    pickFromBox(panel.getTopologyBox(), "Mono input");
    dispatchPending();
    panel.importFile(0, velmor::files::File(path));
    // Read and built on the panel's worker, taken in on the message thread.
    ASSERT_TRUE(dispatchUntil([&panel] { return !panel.isLoading(); }));
    EXPECT_EQ(processor.getNumUndoSteps(), 4);
    EXPECT_EQ(panel.getFileEditor(0).getText(), "room.wav");
    EXPECT_FALSE(panel.getErrorLabel().isVisible()) << panel.getErrorLabel().getText();
    EXPECT_TRUE(panel.getEnvelopeEditor().isVisible());
    EXPECT_NEAR(panel.getTimeAxis().getRange().end, 0.5, 1e-3);

    processor.undo();
    processor.waitForRebuilds();
    dispatchPending();
    EXPECT_EQ(panel.getFileEditor(0).getText(), "(No file loaded)");
    EXPECT_TRUE(panel.getErrorLabel().isVisible());

    panel.importFile(0, velmor::files::File("/dev/zero"));
    ASSERT_TRUE(dispatchUntil([&panel] { return !panel.isLoading(); }));
    EXPECT_TRUE(panel.getErrorLabel().isVisible());
    EXPECT_TRUE(panel.getErrorLabel().getText().contains("not a regular file")) << panel.getErrorLabel().getText();
}
} // namespace convolveUITest
