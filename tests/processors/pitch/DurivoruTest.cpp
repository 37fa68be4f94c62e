// The high-frequency synthesis processor and its panel: the parameter table, the top octave it
// restores on a low-passed signal, and the panel in the gallery with its live spectra, a handle
// drag as one undo step.

#include "dsp/signal/Signal.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/DurivoruProcessor.h"
#include "processors/pitch/DurivoruUI.h"
#include "tests/gui/harness/GalleryShots.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/harness/SyntheticInput.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/processors/StreamSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace zelvane::test;
using namespace velmor::audio;

namespace durivoruTest
{
namespace
{
// The rate is set along with a default channel layout; all signals in these tests are mono at 48
// kHz.
AudioFormat format(int channels)
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(channels);
    return f;
}

/** White noise through a one-pole low pass at about 2 kHz, so that little is left above 10 kHz. */
Signal32 dullNoise(int samples)
{
    // A fixed seed gives the same noise on each run, so the power ratios below do not vary.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    Signal32 s(Signal<float>(1, samples, 0.0f));
    float y = 0.0f;
    for (int n = 0; n < samples; ++n)
    {
        // Each output moves 23 % of the way to the input: from 0, two inputs of 0.2 give 0.046 and
        // then about 0.081. At 48 kHz this puts the cutoff at about 1997 Hz.
        y += 0.23f * (noise(random) - y);
        s.getWritePointer(0)[n] = y;
    }
    return s;
}

/** Power of the first channel above the frequency, by a first difference taken three times. */
double highPower(const std::vector<float>& x, size_t from)
{
    // The argument from is a sample index, not a frequency: 24000 skips the first half second,
    // where the processor is still starting up. The signal must be longer than that.
    double sum = 0.0;
    for (size_t n = from + 3; n < x.size(); ++n)
    {
        // The weights 1, -3, 3, -1 cancel a constant, while samples alternating between 1 and -1
        // give 8. A 10 kHz tone is scaled by about 1.8 and a 1 kHz tone by only 0.002, so the top
        // of the spectrum dominates the sum.
        const double d = x[n] - 3.0 * x[n - 1] + 3.0 * x[n - 2] - x[n - 3];
        sum += d * d;
    }
    // A mean per sample, so signals of different lengths can be compared.
    return sum / static_cast<double>(x.size() - from);
}

} // namespace

TEST(DurivoruProcessor, ParameterTable)
{
    DurivoruProcessor p;
    EXPECT_EQ(p.getName(), "Durivoru");
    struct Row
    {
        int index;
        const char* name;
        float minimum, maximum, defaultValue;
    };
    // Indices 4, 6, 8 and 9 have no row here; only the total count covers them.
    for (const auto& r : {Row{0, "Dry level", -48, 12, 0}, Row{1, "Effect level", -48, 12, 0},
                          Row{2, "Low-cut frequency", 4000, 24000, 10000}, Row{3, "Low-cut slope", 6, 240, 48},
                          Row{5, "Low-shelf gain", -24, 24, 0}, Row{7, "High-shelf frequency", 4000, 24000, 14000},
                          Row{10, "High-cut frequency", 4000, 24000, 20000}, Row{11, "High-cut slope", 6, 240, 48}})
    {
        const auto d = p.getParameterDescription(r.index);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.minimum, r.minimum);
        EXPECT_EQ(d.maximum, r.maximum);
        EXPECT_EQ(d.defaultValue, r.defaultValue);
    }
    EXPECT_EQ(p.getNumOfParameters(), 12);
}

// Noise with little above 10 kHz gains energy there; the dry part alone (effect at its floor)
// leaves it as it was.
TEST(DurivoruProcessor, RestoresTheTopOfADullSignal)
{
    const auto input = dullNoise(3 * 48000);
    std::vector<float> in(input.getReadPointer(0), input.getReadPointer(0) + input.getNumSamples());
    // Two processors, so that the dry run starts without any state from the wet one.
    DurivoruProcessor wet;
    ASSERT_TRUE(wet.setFormat(format(1), format(1)));
    const auto out = streamThrough(wet, input, 1024);
    DurivoruProcessor dry;
    ASSERT_TRUE(dry.setFormat(format(1), format(1)));
    // At -48 dB the effect is scaled to about 0.004 of its amplitude, which leaves practically the
    // dry signal.
    dry.setParameterValue(HighFrequencySynthesis::effectLevel, -48.0f, nullptr, false);
    const auto kept = streamThrough(dry, input, 1024);
    ASSERT_GT(out.size(), 48000u);
    // Mean powers are compared, not samples, so a delay between input and output does not matter.
    // The factors 2 and 1.2 leave a wide gap between restored and unchanged.
    EXPECT_GT(highPower(out, 24000), 2.0 * highPower(in, 24000));
    EXPECT_LT(highPower(kept, 24000), 1.2 * highPower(in, 24000));
}

TEST(DurivoruUI, GalleryAndAHandleDragIsOneUndoStep)
{
    DurivoruProcessor p;
    p.initializePresetHandling(&p);
    // Attached before the first panel, so the log would also hold changes made while it opens and
    // closes.
    ProcessorEventLog log(p);
    {
        DurivoruUI opened(&p);
        EXPECT_EQ(opened.getWidth(), DurivoruUI::defaultWidth);
        writeShot(opened, "pitch-durivoru-panel");
    }
    EXPECT_TRUE(log.m_events.empty());
    ASSERT_TRUE(p.setFormat(format(1), format(1)));
    // The output is not needed; the run gives the panel's spectra a signal to show.
    streamThrough(p, dullNoise(48000), 1024);
    DurivoruUI panel(&p);
    OnScreen shown(panel);
    panel.refreshSpectra();
    writeShot(panel, "pitch-durivoru-panel-dull-noise");

    auto& editor = panel.getCurveEditor();
    const float before = p.getParameterValue(HighFrequencySynthesis::lowShelfFrequency);
    // Checked first because the lookups below use square brackets, which in a map would add an
    // absent handle.
    ASSERT_EQ(editor.handles.count(1), 1u);
    // Taken before the drag, since the handle moves along with the mouse.
    const auto start = editor.toPixels({editor.handles[1].x, editor.handles[1].y}).toInt();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    moveMouseTo(editor, start);
    sendMouse(editor, start, left);
    // Ten moves of 4 pixels right and 3 up end at (40, -30), the point of release. Right raises
    // the frequency and up raises the gain.
    for (int step = 1; step <= 10; ++step)
        sendMouse(editor, start.translated(step * 4, -step * 3), left);
    sendMouse(editor, start.translated(40, -30), {});
    dispatchPending();
    const float after = p.getParameterValue(HighFrequencySynthesis::lowShelfFrequency);
    EXPECT_GT(after, before);
    EXPECT_GT(p.getParameterValue(HighFrequencySynthesis::lowShelfGain), 0.0f);
    // The drag changes two parameters and still makes one undo step.
    EXPECT_EQ(p.getNumUndoSteps(), 1);
    // The ten moves must lie within a single gesture on parameter 4, begun once and ended once.
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "start 4"), 1);
    EXPECT_EQ(std::count(log.m_events.begin(), log.m_events.end(), "end 4"), 1);

    p.undo();
    dispatchPending();
    EXPECT_EQ(p.getParameterValue(HighFrequencySynthesis::lowShelfFrequency), before);
    // The editor must follow the undo as well; its band gets a small tolerance where the parameter
    // itself must match exactly.
    EXPECT_NEAR(editor.bands[1].frequency, before, 1e-3f);
}
} // namespace durivoruTest
