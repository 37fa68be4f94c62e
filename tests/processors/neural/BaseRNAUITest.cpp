/*
 * Drives the neural processors' panel with simulated mouse and keyboard input and compares the
 * controls, the curve editor and the processor's parameters. Edits travel from the panel to the
 * processor, which records undo steps; presets and undo travel back and reach the controls once
 * pending messages are dispatched. That is why the tests dispatch before they look at the panel.
 * The remaining tests cover range limits and the notice shown when a model is missing or damaged.
 */
#include "processors/neural/BaseRNAUI.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/ExtractProcessor.h"
#include "processors/neural/RiDodaProcessor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/neural/NeuralTestSupport.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using velmor::audio::EqualizerCurveEditor;

namespace baseRNAUITest
{
using namespace zelvane::test;
using namespace velmor::audio;

namespace
{
// Selecting the old text first makes the typed text replace it, and the return key commits the
// value. A failed assertion leaves only this helper.
void typeInto(juce::Slider& slider, const juce::String& text)
{
    ASSERT_TRUE(openTextBox(slider));
    selectAll();
    typeText(text);
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
}

// The handle must exist, so its band has to be switched on first; at() throws otherwise. A
// negative dy drags upwards and raises the gain.
void dragHandle(CurveEditor& view, int id, int dx, int dy)
{
    const auto& handle = view.handles.at(id);
    // Handles are stored in curve coordinates. The pixel position is pulled at least one pixel
    // inside the view, so the press still lands on it when the handle sits at the edge.
    const auto from = view.getLocalBounds().reduced(1).getConstrainedPoint(view.toPixels({handle.x, handle.y}).toInt());
    dragBy(view, from, dx, dy);
    dispatchPending();
}

// A processor with a working model and preset handling. Declare it before the panel, so that the
// panel, which points to it, is destroyed first.
struct Loaded
{
    RiDodaProcessor processor;
    Loaded()
    {
        processor.loadModel(ModelFileWriter::toStream(steerableMaskModel(1, 0.5f)), false);
        // Comes after the model is loaded. The tests find no undo steps at the start, and count
        // from there.
        processor.initializePresetHandling(&processor);
    }
};
} // namespace

// One switch, one drag, one typed value, one preset load, each one undo step; undo brings the
// controls back.
TEST(BaseRNAUI, SwitchDragTypedValuePresetAndUndo)
{
    Loaded loaded;
    auto& processor = loaded.processor;
    BaseRNAUI panel(&processor);
    OnScreen shown(panel);
    auto& editor = panel.getCurveEditor();
    EXPECT_TRUE(editor.handles.empty()) << "all three bands start switched off";

    // Band 1 is the peak. Handles exist only for bands that are switched on, so this click adds
    // handle 1 and nothing else.
    clickOn(panel.getBandSwitch(1));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakEnableIndex), 1.0f);
    EXPECT_TRUE(panel.getBandSwitch(1).getToggleState());
    EXPECT_EQ(editor.handles.count(1), 1u);
    EXPECT_EQ(editor.handles.count(0), 0u);
    EXPECT_EQ(processor.getNumUndoSteps(), 1);

    dragHandle(editor, 1, 0, -40);
    // Kept for the undo check below, as the exact value depends on how many decibels 40 pixels
    // span.
    const float emphasis = processor.getParameterValue(BaseRNAProcessor::peakEmphasisIndex);
    EXPECT_GT(emphasis, 5.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 2) << "a drag is one step";

    typeInto(panel.getSensitivitySlider(), "25");
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::sensitivityIndex), 25.0f);
    EXPECT_EQ(processor.getNumUndoSteps(), 3);

    // The first preset puts sensitivity back to 0 and switches the bands off, all as a fourth undo
    // step.
    ASSERT_TRUE(processor.setCurrentPresetIndex(0));
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::sensitivityIndex), 0.0f);
    EXPECT_NEAR(panel.getSensitivitySlider().getValue(), 0.0, 1e-6);
    EXPECT_FALSE(panel.getBandSwitch(1).getToggleState());
    EXPECT_TRUE(editor.handles.empty());

    // Takes back the preset as a whole: sensitivity, switch and emphasis return together.
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(panel.getSensitivitySlider().getValue(), 25.0, 1e-6);
    EXPECT_TRUE(panel.getBandSwitch(1).getToggleState());
    // The editor works in dB and the parameter in percent, at 0.1 dB per percent.
    EXPECT_EQ(editor.bands.at(1).gain, emphasis * 0.1f);
    // Takes back the typed 25.
    processor.undo();
    dispatchPending();
    EXPECT_NEAR(panel.getSensitivitySlider().getValue(), 0.0, 1e-6);
    // Takes back the drag, so the emphasis is 0 again; the step made by the switch remains.
    processor.undo();
    dispatchPending();
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakEmphasisIndex), 0.0f);
    EXPECT_EQ(editor.bands.at(1).gain, 0.0f);
}

// Calls the editor's callback directly with values a drag might not reach. The definition is
// corrected in place, so the editor and the parameters end up with the same limited values.
TEST(BaseRNAUI, BandEditsKeepToTheRanges)
{
    Loaded loaded;
    auto& processor = loaded.processor;
    BaseRNAUI panel(&processor);
    EqualizerCurveEditor::BandDefinition d;
    d.type = EqualizerCurveEditor::peak;
    d.frequency = 30000.0f;
    // 10 dB is the upper end: at 0.1 dB per percent it becomes an emphasis of 100.
    d.gain = 10.0f;
    d.bandwidth = 5.0f;
    d.slope = 200.0f;
    panel.bandDefinitionChanged(&panel.getCurveEditor(), 1, d);
    EXPECT_EQ(d.frequency, 20000.0f);
    EXPECT_EQ(d.bandwidth, 3.0f);
    EXPECT_EQ(d.slope, 96.0f);
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakFrequencyIndex), 20000.0f);
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakEmphasisIndex), 100.0f);
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakBandwidthIndex), 3.0f);
    EXPECT_EQ(processor.getParameterValue(BaseRNAProcessor::peakSlopeIndex), 96.0f);
    // Several parameters changed, but one band edit must be undone in one go.
    EXPECT_EQ(processor.getNumUndoSteps(), 1);
}

TEST(BaseRNAUI, SaysWhereAMissingModelBelongsAndOpeningChangesNothing)
{
    ExtractProcessor missing;
    missing.initializePresetHandling(&missing);
    Loaded loaded;
    for (BaseRNAProcessor* p :
         {static_cast<BaseRNAProcessor*>(&missing), static_cast<BaseRNAProcessor*>(&loaded.processor)})
    {
        SCOPED_TRACE(p->getName());
        // Listens before the panel is created, so that any parameter event sent while it opens is
        // caught.
        ProcessorEventLog log(*p);
        auto ui = p->createUserInterface();
        // Updates that were posted for later must run before the log is checked, or a late change
        // would go unnoticed.
        dispatchPending();
        EXPECT_TRUE(log.m_events.empty());
        EXPECT_EQ(p->getNumUndoSteps(), 0);
        // A cast to a reference throws when the interface is of another type, so the test can't go
        // on with a wrong panel.
        auto& panel = dynamic_cast<BaseRNAUI&>(*ui);
        EXPECT_EQ(panel.getWidth(), BaseRNAUI::defaultWidth);
        EXPECT_EQ(panel.getHeight(), BaseRNAUI::defaultHeight);
        if (p == &missing)
        {
            ASSERT_TRUE(panel.getModelNotice().isVisible());
            // The notice has to say what is wrong, which file is wanted and which folder it
            // belongs in.
            const auto text = panel.getModelNotice().getText();
            EXPECT_TRUE(text.contains("Model not installed")) << text;
            EXPECT_TRUE(text.contains("VadizezAdivirud.rna")) << text;
            EXPECT_TRUE(text.contains(juce::String(velmor::neural::NeuralModel::getModelFolder()))) << text;
        }
        else
        {
            EXPECT_FALSE(panel.getModelNotice().isVisible());
        }
    }
}
// A model file that is there but damaged is not called missing: the panel gives the reader's
// reason.
TEST(BaseRNAUI, ADamagedModelFileIsShownWithTheReadersReason)
{
    ScratchFolder scratch;
    const char* home = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from one set to an empty value.
    const std::optional<std::string> previous = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    // Must follow the change of the variable, so that the model folder is resolved inside the
    // scratch folder.
    std::filesystem::create_directories(velmor::neural::NeuralModel::getModelFolder());
    auto bytes = steerableMaskModel(1, 0.5f);
    // Dropping three bytes leaves the start of the file intact, so the reader recognises it and
    // runs out of data later.
    bytes.resize(bytes.size() - 3);
    std::ofstream(velmor::neural::NeuralModel::getModelPath("VadizezAdivirud.rna"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    {
        // Looks for its model on construction, when the damaged file is in place. The inner scope
        // destroys panel and processor before the environment is restored.
        ExtractProcessor damaged;
        damaged.initializePresetHandling(&damaged);
        EXPECT_FALSE(damaged.hasModel());
        auto ui = damaged.createUserInterface();
        dispatchPending();
        auto& panel = dynamic_cast<BaseRNAUI&>(*ui);
        ASSERT_TRUE(panel.getModelNotice().isVisible());
        const auto text = panel.getModelNotice().getText();
        EXPECT_FALSE(text.contains("Model not installed")) << text;
        // The file name comes first and the reader's reason follows in brackets, ending in "cut
        // short".
        EXPECT_TRUE(text.startsWith("VadizezAdivirud.rna: Unable to load model (")) << text;
        EXPECT_TRUE(text.contains(" cut short)")) << text;
    }
    // A variable that was unset before is removed again, not set to an empty string.
    if (previous)
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
} // namespace baseRNAUITest
