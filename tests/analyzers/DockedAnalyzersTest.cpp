// Behaviour of the docked loudness meter, spectrum analyzer, correlation meter and time display,
// driven through the analyzer base as the engine feeds them.

#include "analyzers/CorrelationMeter.h"
#include "analyzers/LoudnessMeter.h"
#include "analyzers/SpectrumAnalyzer.h"
#include "analyzers/TimeDisplay.h"

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using velmor::audio::PlaybackState;

using velmor::audio::Axis;

using namespace velmor::analyzers;

namespace dockedAnalyzersTest
{
using velmor::audio::Signal32;
using zelvane::test::defaultFormat;

namespace
{
// Drives the four docked analyzers without an engine and compares their readings, layout and
// buttons with values known from the input. Test signals are functions of channel and time; make
// renders them into blocks, and feed passes these on with a running position and calls the timer
// callback after each. A test sets the format before feeding, and for the loudness meter it must
// also release the hold, through a playback change or the pause button, before anything is
// measured. Most expected numbers follow from the level and frequency given to sineAt.
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Time is counted from the absolute frame at, so blocks made for adjoining positions join without
// a break in the waveform.
Signal32 make(int channels, int frames, int64_t at, const std::function<float(int, double)>& sample)
{
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] = sample(c, double(at + i) / rate);
    return s;
}

/** Hands the analyzer seconds of audio in 20 ms blocks, analysing after each as the timer would. */
void feed(BaseAnalyzer& analyzer, int channels, double seconds, const std::function<float(int, double)>& sample,
          int64_t& position)
{
    const int block = 960;
    for (int k = 0; k < static_cast<int>(seconds * rate / block); ++k)
    {
        const auto s = make(channels, block, position, sample);
        // Advanced after the block is made but before it is handed over: rendering needs the start
        // of the block, the analyzer is given its end.
        position += block;
        analyzer.addAudio(s, BaseAnalyzer::isSilent(s), position);
        analyzer.timerCallback();
    }
}

// The level is that of the peak, not of the mean: -20 dB gives an amplitude of 0.1, and -6 dB
// about 0.501.
float sineAt(double decibels, double frequency, double t)
{
    return static_cast<float>(std::pow(10.0, decibels / 20.0) * std::sin(2 * pi * frequency * t));
}
} // namespace

TEST(LoudnessMeter, MeasuresOnlyWhilePlayingAndRestartsAfterAStop)
{
    LoudnessMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    // 4800 frames are 100 ms at 48 kHz, so five of the fed blocks make up one block of the meter.
    EXPECT_EQ(meter.getBlockSize(), 4800);
    EXPECT_TRUE(meter.isHeld());
    EXPECT_TRUE(meter.getPauseButton().getToggleState());
    int64_t position = 0;
    const auto at23 = [](int, double t) { return sineAt(-23.0, 1000.0, t); };
    // Two seconds of audio while still held must leave no trace in the measurement.
    feed(meter, 2, 2.0, at23, position);
    EXPECT_TRUE(meter.getMeasurement().getMomentaryValues().empty());

    // Starting playback releases the hold without a click on the button.
    meter.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
    EXPECT_FALSE(meter.isHeld());
    feed(meter, 2, 5.0, at23, position);
    // A sine has half the power of its squared peak, and the sum over two equal channels makes up
    // for that, so a -23 dB peak in both reads -23.0.
    EXPECT_EQ(meter.getValueText(2), "-23.0");
    EXPECT_EQ(meter.getValueText(0), "-23.0 (-23.0)");
    // At the target: the marker is white.
    EXPECT_EQ(meter.getCurveEditor().handles.at(0).colour, juce::Colours::white);

    // A pause keeps the measurement; resuming continues it.
    meter.playbackStateChanged(PlaybackState::Playing, PlaybackState::Paused);
    // The count is taken after the pause and compared once before and once after resuming, to tell
    // a held measurement from a cleared one.
    const auto values = meter.getMeasurement().getMomentaryValues().size();
    feed(meter, 2, 1.0, at23, position);
    EXPECT_EQ(meter.getMeasurement().getMomentaryValues().size(), values);
    meter.playbackStateChanged(PlaybackState::Paused, PlaybackState::Playing);
    // Ten decibels above the earlier tone, enough to move the reading off the target and turn the
    // marker red.
    feed(
        meter, 2, 3.0, [](int, double t) { return sineAt(-13.0, 1000.0, t); }, position);
    EXPECT_GT(meter.getMeasurement().getMomentaryValues().size(), values);
    EXPECT_EQ(meter.getCurveEditor().handles.at(0).colour, juce::Colours::red);

    // A stop and a new start begin again from the new material.
    meter.playbackStateChanged(PlaybackState::Playing, PlaybackState::Stopped);
    meter.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
    // Checked before any new audio arrives, so the emptiness comes from the stop and start and not
    // from the next block.
    EXPECT_TRUE(meter.getMeasurement().getMomentaryValues().empty());
    // The bytes are the UTF-8 form of the infinity sign, and the wrapper is needed because
    // juce::String expects plain ASCII from a bare char pointer.
    EXPECT_EQ(meter.getValueText(2), juce::String(juce::CharPointer_UTF8("-\xe2\x88\x9e")));
    feed(
        meter, 2, 3.0, [](int, double t) { return sineAt(-33.0, 1000.0, t); }, position);
    // The reading matches the new tone alone, with nothing left of the louder material before the
    // stop.
    EXPECT_EQ(meter.getValueText(2), "-33.0");
}

TEST(LoudnessMeter, ResetAndPauseButtons)
{
    LoudnessMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    meter.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
    int64_t position = 0;
    feed(
        meter, 2, 2.0, [](int, double t) { return sineAt(-20.0, 1000.0, t); }, position);
    // triggerClick posts a message instead of acting at once, so the button has no effect until
    // the dispatch loop below has run.
    meter.getPauseButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(meter.isHeld());
    EXPECT_TRUE(meter.getPauseButton().getToggleState());
    meter.getResetButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The reset works while the meter is held, and no audio follows that could fill the
    // measurement again.
    EXPECT_TRUE(meter.getMeasurement().getMomentaryValues().empty());
    EXPECT_EQ(meter.getValueText(3), "0.0");
}

TEST(LoudnessMeter, ValueTexts)
{
    EXPECT_EQ(LoudnessMeter::getDecibelValueText(-23.0f), "-23.0");
    // A finite level as low as -150 is still written as a number, while -200 already gives the
    // infinity sign, as does a true negative infinity.
    EXPECT_EQ(LoudnessMeter::getDecibelValueText(-150.0f), "-150.0");
    const juce::String infinity(juce::CharPointer_UTF8("-\xe2\x88\x9e"));
    EXPECT_EQ(LoudnessMeter::getDecibelValueText(-200.0f), infinity);
    EXPECT_EQ(LoudnessMeter::getDecibelValueText(-INFINITY), infinity);
}

TEST(CorrelationMeter, MeasuresBeforeItIsLaidOut)
{
    // No size yet, so no scope to draw into: the correlation still comes from the samples.
    struct Case
    {
        const char* name;
        std::function<float(int, double)> sample;
        float expected;
    };
    const std::vector<Case> cases = {
        {"mono", [](int, double t) { return sineAt(-6.0, 440.0, t); }, 1.0f},
        {"inverted", [](int c, double t) { return (c == 0 ? 1.0f : -1.0f) * sineAt(-6.0, 440.0, t); }, -1.0f},
    };
    for (const auto& c : cases)
    {
        // A new meter for each case, so the correlation of one signal cannot carry over into the
        // next.
        CorrelationMeter meter;
        meter.setFormat(defaultFormat(2, rate));
        int64_t position = 0;
        feed(meter, 2, 2.0, c.sample, position);
        EXPECT_NEAR(meter.getCorrelation(), c.expected, 1e-3f) << c.name;
    }
}

TEST(CorrelationMeter, LaidOutDrawsTheTraceAndReadsIndependentNoiseAsZero)
{
    CorrelationMeter meter;
    meter.setSize(200, 200);
    // At 200 by 200 the scope covers x 15 to 185 and y 15 to 165, and the bar lies below it with a
    // gap of 7 pixels.
    EXPECT_EQ(meter.getScopeArea(), juce::Rectangle<float>(15, 15, 170, 150));
    EXPECT_EQ(meter.getBarArea(), juce::Rectangle<float>(15, 172, 170, 7));
    meter.setFormat(defaultFormat(2, rate));
    int64_t position = 0;
    // One generator state per channel keeps the two noises independent, whatever order the
    // channels are rendered in. They are captured by reference, so the sequence runs on from block
    // to block instead of repeating.
    uint32_t seed[2] = {1, 2};
    feed(
        meter, 2, 4.0,
        [&](int c, double)
        {
            // Relies on unsigned arithmetic wrapping at 32 bits. Seed 1 becomes 1015568748 in the
            // first step.
            seed[c] = seed[c] * 1664525u + 1013904223u;
            // Drops the low 8 bits and scales the rest to -0.5 up to just below 0.5, so the noise
            // has no noticeable offset. The state 1015568748 gives about -0.264.
            return static_cast<float>((seed[c] >> 8) / double(1 << 24) - 0.5);
        },
        position);
    EXPECT_NEAR(meter.getCorrelation(), 0.0f, 0.05f);
    ASSERT_TRUE(meter.getDisplayImage().isValid());
    meter.reset();
    // Compared exactly, since a reset sets the value and does not let it fade towards zero.
    EXPECT_EQ(meter.getCorrelation(), 0.0f);
    // A one-channel output lies on the vertical line and reads +1.
    CorrelationMeter mono;
    mono.setSize(200, 200);
    mono.setFormat(defaultFormat(1, rate));
    feed(
        mono, 1, 2.0, [](int, double t) { return sineAt(-6.0, 440.0, t); }, position);
    EXPECT_NEAR(mono.getCorrelation(), 1.0f, 1e-3f);
}

TEST(SpectrumAnalyzer, ShowsOneOrTwoDisplaysAndReadsABinCentredSineAtZeroDecibels)
{
    SpectrumAnalyzer analyzer;
    analyzer.setSize(600, 200);
    analyzer.setFormat(defaultFormat(2, rate));
    EXPECT_EQ(analyzer.getBlockSize(), 2048);
    // The hop is half a block, so successive blocks overlap by 1024 frames.
    EXPECT_EQ(analyzer.getHopSize(), 1024);
    ASSERT_EQ(analyzer.getPlotRectangles().size(), 1u);
    EXPECT_EQ(analyzer.getPlotRectangles()[0], juce::Rectangle<int>(40, 16, 544, 144));

    analyzer.m_settings.setProperty(SpectrumAnalyzer::channelModeId, SpectrumAnalyzer::Stereo, true);
    ASSERT_EQ(analyzer.getPlotRectangles().size(), 2u);
    // The second plot starts at 340, which is the left edge of the first, 40, moved by half the
    // width of 600.
    EXPECT_EQ(analyzer.getPlotRectangles()[1].getX(), 16 + 300 + 24);

    // A whole number of cycles in 8192 frames, 1001.95 Hz, puts the tone in the centre of its bin.
    // Between two bins the level at either would not be the true one.
    const int bin = 171;
    const double frequency = bin * rate / 8192.0;
    int64_t position = 0;
    // Signal on the left and silence on the right shows that the channels are measured apart.
    feed(
        analyzer, 2, 0.5, [&](int c, double t) { return c == 0 ? sineAt(0.0, frequency, t) : 0.0f; }, position);
    const auto& held = analyzer.getMeasurement().getHeldSpectrum();
    EXPECT_NEAR(20 * std::log10(held.getReadPointer(0)[bin]), 0.0, 0.02);
    // The tiny addend keeps the logarithm away from zero: perfect silence comes out as -600 dB
    // instead of negative infinity.
    EXPECT_LT(20 * std::log10(held.getReadPointer(1)[bin] + 1e-30f), -120.0);
    ASSERT_EQ(analyzer.getDisplayPaths().size(), 2u);
    EXPECT_FALSE(analyzer.getDisplayPaths()[0].isEmpty());

    // Mono input always shows the sum, whatever the mode.
    analyzer.setFormat(defaultFormat(1, rate));
    EXPECT_EQ(analyzer.getPlotRectangles().size(), 1u);
}

TEST(SpectrumAnalyzer, ASinePeaksWhereTheFrequencyAxisPlacesItsFrequency)
{
    // The display runs from the lowest frequency to half the sample rate, and so must its axis.
    SpectrumAnalyzer analyzer;
    analyzer.setSize(600, 200);
    analyzer.setFormat(defaultFormat(1, rate));
    int64_t position = 0;
    const double frequency = 1000.0;
    feed(
        analyzer, 1, 0.5, [&](int, double t) { return sineAt(-6.0, frequency, t); }, position);
    const auto values = analyzer.getMeasurement().getDisplayValues(0);
    // Also guards the lines below, where an empty list would give no peak to read.
    ASSERT_GT(values.size(), 100u);
    const auto peak = std::max_element(values.begin(), values.end()) - values.begin();
    // The place of the peak as a fraction of the display, 0 for the first value and 1 for the
    // last.
    const double shown = double(peak) / double(values.size() - 1);

    const Axis* axis = nullptr;
    // Both scales may be children of the analyzer; the frequency axis is picked out by being wider
    // than it is high.
    for (auto* child : analyzer.getChildren())
        if (auto* a = dynamic_cast<const Axis*>(child); a != nullptr && a->getWidth() > a->getHeight())
            axis = a;
    ASSERT_NE(axis, nullptr);
    const auto range = axis->getRange();
    EXPECT_DOUBLE_EQ(range.end, rate / 2.0);
    // The same fraction on a logarithmic axis: 0 at the start of the range and 1 at its end. The
    // start must be above zero.
    const double placed = std::log(frequency / range.start) / std::log(range.end / range.start);
    // Allows two steps of the display, as the peak can only fall on a whole index.
    EXPECT_NEAR(shown, placed, 2.0 / double(values.size()));
}

TEST(TimeDisplay, ShowsThePositionInTheTimeFormatAndFitsTheText)
{
    TimeDisplay display;
    display.setSize(400, 60);
    display.setFormat(defaultFormat(2, rate));
    // The position is 61.5 seconds in frames. It is handed over directly, without a timer
    // callback, and the text must follow from that alone.
    display.addAudio(Signal32(2, 960, 0.0f), true, 48000 * 61 + 24000);
    velmor::TimeFormatSettings samples;
    samples.format = 9;
    // Kept from the default format, so the next check proves that the new format reaches the text.
    const auto clock = display.getText();
    display.setTimeFormat(samples);
    EXPECT_NE(display.getText(), clock);
    EXPECT_EQ(display.getText(), velmor::TimeString::format(48000 * 61 + 24000, rate, samples));
    // Wide and flat: the height limits; narrow and tall: the width.
    EXPECT_FLOAT_EQ(display.getFontHeight(), 54.0f);
    display.setSize(60, 400);
    EXPECT_LT(display.getFontHeight(), 54.0f);
    // With the sides swapped, the text must fill 54 of the 60 pixels in width, as it filled 54 of
    // 60 in height before.
    EXPECT_NEAR(juce::Font(display.getFontHeight()).getStringWidthFloat(display.getText()), 54.0f, 1.0f);
}

TEST(DockedAnalyzers, MouseDrivesResetAndHold)
{
    // A click on the loudness meter's pause button releases and holds the measurement.
    LoudnessMeter meter;
    meter.setFormat(defaultFormat(2, rate));
    meter.setSize(600, 200);
    auto& pause = meter.getPauseButton();
    EXPECT_EQ(pause.getBounds(), juce::Rectangle<int>(440, 164, 24, 24));
    const juce::Point<float> centre(12.0f, 12.0f);
    // No playback change comes first, so the click alone has to release the hold. The point is in
    // the button's own coordinates, the middle of 24 by 24.
    zelvane::test::click(pause, centre, centre);
    EXPECT_FALSE(meter.isHeld());
    int64_t position = 0;
    feed(
        meter, 2, 1.0, [](int, double t) { return sineAt(-20.0, 1000.0, t); }, position);
    EXPECT_FALSE(meter.getMeasurement().getMomentaryValues().empty());
    zelvane::test::click(pause, centre, centre);
    EXPECT_TRUE(meter.isHeld());
    EXPECT_TRUE(pause.getToggleState());

    // A double-click on the spectrum analyzer drops the display to the bottom.
    SpectrumAnalyzer analyzer;
    analyzer.setSize(600, 200);
    analyzer.setFormat(defaultFormat(1, rate));
    feed(
        analyzer, 1, 0.5, [](int, double t) { return sineAt(-6.0, 1000.0, t); }, position);
    // A reference, not a copy: the second look at it after the double-click sees the cleared
    // values.
    const auto& held = analyzer.getMeasurement().getHeldSpectrum();
    // Makes sure there is something to clear; otherwise the zero below would prove nothing.
    ASSERT_GT(*std::max_element(held.getReadPointer(0), held.getReadPointer(0) + held.getNumSamples()), 0.1f);
    analyzer.mouseDoubleClick(zelvane::test::mouseEvent(analyzer, {300, 100}, {300, 100}, {}, 2));
    EXPECT_EQ(*std::max_element(held.getReadPointer(0), held.getReadPointer(0) + held.getNumSamples()), 0.0f);

    // And on the correlation meter sets the correlation to 0.
    CorrelationMeter correlation;
    correlation.setSize(200, 200);
    correlation.setFormat(defaultFormat(2, rate));
    feed(
        correlation, 2, 0.5, [](int, double t) { return sineAt(-6.0, 440.0, t); }, position);
    EXPECT_GT(correlation.getCorrelation(), 0.5f);
    correlation.mouseDoubleClick(zelvane::test::mouseEvent(correlation, {100, 100}, {100, 100}, {}, 2));
    EXPECT_EQ(correlation.getCorrelation(), 0.0f);
}

TEST(TimeDisplay, TakesABackgroundSetOnItself)
{
    TimeDisplay display;
    display.setSize(200, 40);
    // A colour set on a component takes precedence over the one from its look and feel, and the
    // display must honour it when painting.
    display.setColour(0x2001004, juce::Colour(0xff102030));
    const auto shot = zelvane::test::snapshot(display);
    // The point is close to the corner, where the background shows and not the text.
    EXPECT_EQ(shot.getPixelAt(1, 1), juce::Colour(0xff102030));
}
} // namespace dockedAnalyzersTest
