/*
 * Drives a slider bound to one processor parameter by calling its mouse handlers directly with
 * built events, then compares the slider's value, the processor's parameter and a log of start,
 * change and end events. SliderPanel hosts the slider in several of the tests and counts
 * refreshes, so writes from another thread can be followed back to the control. Fine adjustment
 * depends on time, which ClockGuard replaces with a settable number, so no test has to wait. Where
 * a test first gives a parameter a starting value, its log is created afterwards and holds only
 * what the slider caused.
 */
#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/DemoFilteringUI.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/gui/settings/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <thread>

using velmor::ui::ProcessorParameterSlider;

namespace processorParameterSliderTest
{
using namespace zelvane::test;

namespace
{
// Time in milliseconds, shared by the tests that install fakeClock. It keeps its last value from
// one test to the next, so each of them sets it before sending the first event.
double fakeNow = 0.0;
double fakeClock()
{
    return fakeNow;
}

/** A panel whose only control is a slider; a careless one also writes the value back with
    notification while refreshing, which must not reach the processor. */
class SliderPanel : public velmor::audio::ProcessorUI
{
public:
    SliderPanel(velmor::audio::BaseAudioProcessor* processor, int index, bool careless = false)
        : ProcessorUI(processor), m_careless(careless)
    {
        // Must come before setSize, which calls resized() at once, and resized() dereferences
        // m_slider.
        m_slider = &addParameterSlider(index, juce::Slider::LinearHorizontal);
        m_slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        setSize(220, 40);
    }
    void resized() override
    {
        ProcessorUI::resized();
        m_slider->setBounds(10, 10, 200, 20);
    }
    void updateParameterControls() override
    {
        ++m_updates;
        // Sticky: one refresh on a wrong thread leaves the flag false, however many correct ones
        // follow.
        m_onMessageThread = m_onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        if (m_careless)
            m_slider->setValue(getProcessor()->getParameterValue(m_slider->getParameterIndex()),
                               juce::sendNotificationSync);
    }
    ProcessorParameterSlider* m_slider;
    bool m_careless;
    // Atomic because the failure being tested for is a refresh on the processing thread, which
    // would otherwise race with the test's reads.
    std::atomic<int> m_updates{0};
    std::atomic<bool> m_onMessageThread{true};
};

// Both positions share y = 10, the middle of the 20 pixel high slider, so a drag built from these
// events is purely horizontal. x is the current position and downX the one where the button was
// pressed.
juce::MouseEvent at(juce::Component& c, float x, float downX, juce::ModifierKeys mods, int clicks = 1)
{
    return mouseEvent(c, {x, 10.0f}, {downX, 10.0f}, mods, clicks);
}

const auto ctrlLeft = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

// The clock belongs to the class, not to one slider, so a fake left installed would reach later
// tests. Declared first in a test, the guard is destroyed last, after the panel and its slider.
struct ClockGuard
{
    ClockGuard() { ProcessorParameterSlider::setClockForTests(&fakeClock); }
    ~ClockGuard() { ProcessorParameterSlider::setClockForTests(nullptr); }
};
} // namespace

TEST(ProcessorParameterSlider, TakesRangeStepDefaultAndValueFromItsParameter)
{
    struct Case
    {
        int index;
        double minimum, maximum, interval;
        float defaultValue;
    };
    SettingsProcessor processor;
    // 12.5 differs from the default of -3, so a slider that showed its default instead of the
    // current value would fail below.
    processor.m_gain.setFromFloatValue(12.5f);
    ProcessorEventLog log(processor);
    for (const auto& c : {Case{0, -60.0, 24.0, 0.001, -3.0f}, Case{3, 0.0, 100.0, 1.0, 10.0f}})
    {
        ProcessorParameterSlider slider("slider");
        slider.attach(&processor, c.index);
        EXPECT_EQ(slider.getMinimum(), c.minimum);
        EXPECT_EQ(slider.getMaximum(), c.maximum);
        EXPECT_NEAR(slider.getInterval(), c.interval, 1e-9);
        EXPECT_EQ(slider.getDefaultValue(), c.defaultValue);
        EXPECT_TRUE(slider.isDoubleClickReturnEnabled());
        EXPECT_EQ(slider.getDoubleClickReturnValue(), c.defaultValue);
        EXPECT_NEAR(slider.getValue(), processor.getParameterValue(c.index), 1e-6);
    }
    // Attaching sets range, step, default and value on the slider; none of that may come back to
    // the processor as a change.
    EXPECT_TRUE(log.m_events.empty());
}

TEST(ProcessorParameterSlider, DoubleClickResetsToTheDefaultInsideOneGesture)
{
    SettingsProcessor processor;
    processor.setParameterValue(0, 5.0f, nullptr, false);
    SliderPanel panel(&processor, 0);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    panel.m_slider->mouseDoubleClick(at(*panel.m_slider, 50, 50, juce::ModifierKeys::leftButtonModifier, 2));
    // The whole list is compared, so a second change or a nested gesture fails too, not just a
    // missing event.
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 0", "change 0 -3.0000", "end 0"}));
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), -3.0f);
    EXPECT_FALSE(processor.m_gain.m_gestureActive);
}

TEST(ProcessorParameterSlider, ADragIsOneGestureFromItsFirstChangeToTheRelease)
{
    SettingsProcessor processor;
    SliderPanel panel(&processor, 3);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    auto& s = *panel.m_slider;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    s.mouseDown(at(s, 100, 100, left));
    s.mouseDrag(at(s, 120, 100, left));
    s.mouseDrag(at(s, 140, 100, left));
    EXPECT_TRUE(s.isGestureOpen());
    EXPECT_TRUE(processor.m_count.m_gestureActive);
    s.mouseUp(at(s, 140, 100, juce::ModifierKeys()));
    // Fatal on purpose: front() and back() on an empty vector are undefined.
    ASSERT_GE(log.m_events.size(), 3u);
    EXPECT_EQ(log.m_events.front(), "start 3");
    EXPECT_EQ(log.m_events.back(), "end 3");
    // Everything between the first and last event must be a change of parameter 3, which rules out
    // a gesture closed and reopened halfway. rfind with position 0 is a prefix test.
    for (size_t i = 1; i + 1 < log.m_events.size(); ++i)
        EXPECT_EQ(log.m_events[i].rfind("change 3 ", 0), 0u) << log.m_events[i];
    EXPECT_EQ(processor.getParameterValue(3), static_cast<float>(s.getValue()));
    EXPECT_FALSE(s.isGestureOpen());
    EXPECT_FALSE(processor.m_count.m_gestureActive);
}

TEST(ProcessorParameterSlider, FineDragAddsAQuarterStepPerPixelAtMostEveryFiftyMilliseconds)
{
    ClockGuard clock;
    CustomSettingsProcessor processor; // Level: 0 .. 100, two decimals, 50 by default
    SliderPanel panel(&processor, 0);
    OnScreen shown(panel);
    auto& s = *panel.m_slider;
    EXPECT_NEAR(s.getInterval(), 0.01, 1e-9);
    fakeNow = 1000.0;
    s.mouseDown(at(s, 100, 100, ctrlLeft));
    EXPECT_DOUBLE_EQ(s.getValue(), 50.0);

    fakeNow = 1030.0; // too soon: ignored, but its movement counts in the next step
    s.mouseDrag(at(s, 104, 100, ctrlLeft));
    EXPECT_DOUBLE_EQ(s.getValue(), 50.0);
    // 100 ms after the press, so this step is accepted. It covers all 8 pixels from 100 to 108: 8
    // * 0.25 * 0.01 = 0.02. Had the ignored event's 4 pixels been lost, the value would be 50.01.
    fakeNow = 1100.0;
    s.mouseDrag(at(s, 108, 100, ctrlLeft));
    EXPECT_NEAR(s.getValue(), 50.02, 1e-9);
    EXPECT_NEAR(processor.getParameterValue(0), 50.02f, 1e-4);

    for (int i = 1; i <= 3; ++i) // one pixel per step: a quarter of the interval, snapped away
    {
        // 60 ms passes the time limit each time, so only snapping can hold the value. Each pixel
        // adds 0.0025, which rounds back to 50.02; if the remainders were carried along, three
        // pixels would make 0.0075 and round up to 50.03.
        fakeNow += 60.0;
        s.mouseDrag(at(s, 108.0f + static_cast<float>(i), 100, ctrlLeft));
    }
    EXPECT_NEAR(s.getValue(), 50.02, 1e-9);
    s.mouseUp(at(s, 111, 100, juce::ModifierKeys()));
    EXPECT_FALSE(s.isGestureOpen());
}

TEST(ProcessorParameterSlider, AnAltDragStartsFromTheDefaultAndAdjustsFinely)
{
    ClockGuard clock;
    CustomSettingsProcessor processor;
    processor.setParameterValue(0, 80.0f, nullptr, false);
    SliderPanel panel(&processor, 0);
    OnScreen shown(panel);
    ProcessorEventLog log(processor);
    auto& s = *panel.m_slider;
    const auto altLeft = juce::ModifierKeys(juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    fakeNow = 1000.0;
    s.mouseDown(at(s, 100, 100, altLeft));
    // The press alone resets 80 to the default of 50, in a gesture that is already closed before
    // the drag starts.
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 0", "change 0 50.0000", "end 0"}));
    fakeNow = 1100.0;
    s.mouseDrag(at(s, 112, 100, altLeft));
    // Counted from the default, not from 80: 12 pixels * 0.0025 = 0.03.
    EXPECT_NEAR(processor.getParameterValue(0), 50.03f, 1e-4);
    s.mouseUp(at(s, 112, 100, {}));
    EXPECT_EQ(log.m_events.back(), "end 0");
    // One step for the reset and one for the drag; the initial write of 80 adds none.
    EXPECT_EQ(processor.getNumUndoSteps(), 2);
}

TEST(ProcessorParameterSlider, FineWheelStepsOnceAndSwallowsTheMomentumThatFollows)
{
    ClockGuard clock;
    CustomSettingsProcessor processor;
    SliderPanel panel(&processor, 0);
    OnScreen shown(panel);
    auto& s = *panel.m_slider;
    const auto wheel = [](float dy, bool inertial)
    {
        juce::MouseWheelDetails w{};
        w.deltaY = dy;
        w.isInertial = inertial;
        return w;
    };
    fakeNow = 1000.0;
    s.mouseWheelMove(at(s, 50, 50, juce::ModifierKeys::ctrlModifier), wheel(0.0f, false));
    EXPECT_NEAR(s.getValue(), 50.01, 1e-9);
    fakeNow = 1020.0; // too soon
    s.mouseWheelMove(at(s, 50, 50, juce::ModifierKeys::ctrlModifier), wheel(-1.0f, false));
    EXPECT_NEAR(s.getValue(), 50.01, 1e-9);
    fakeNow = 1100.0;
    // 100 ms after the last accepted step, so it counts, and it moves the value by one interval of
    // 0.01.
    s.mouseWheelMove(at(s, 50, 50, juce::ModifierKeys::ctrlModifier), wheel(-1.0f, false));
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);
    // Momentum after the modifier was let go is still swallowed.
    s.mouseWheelMove(at(s, 50, 50, {}), wheel(1.0f, true));
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);
    // A fresh wheel event without modifier is the slider's own.
    s.mouseWheelMove(at(s, 50, 50, {}), wheel(1.0f, false));
    // The clock still stands at the time of the last fine step, so the fine mode's time limit must
    // not hold back an ordinary wheel event. Only the direction is checked, as the step size is
    // the slider's own.
    EXPECT_GT(s.getValue(), 50.0);
}

TEST(ProcessorParameterSlider, ValuesSetFromCodeWithoutNotificationWriteNothing)
{
    SettingsProcessor processor;
    SliderPanel panel(&processor, 0);
    ProcessorEventLog log(processor);
    panel.m_slider->setValue(10.0, juce::dontSendNotification);
    EXPECT_TRUE(log.m_events.empty());
    EXPECT_FLOAT_EQ(processor.getParameterValue(0), -3.0f);
}

TEST(ProcessorParameterSlider, ASliderThatDoesNotWriteStillOpensAndClosesGestures)
{
    SettingsProcessor processor;
    SliderPanel panel(&processor, 3);
    OnScreen shown(panel);
    panel.m_slider->setWritesParameter(false);
    ProcessorEventLog log(processor);
    auto& s = *panel.m_slider;
    const auto left = juce::ModifierKeys::leftButtonModifier;
    s.mouseDown(at(s, 60, 60, left));
    s.mouseDrag(at(s, 150, 60, left));
    s.mouseUp(at(s, 150, 60, {}));
    // The drag from 60 to 150 moves the slider, yet no change appears between start and end, and
    // the parameter stays at its default of 10.
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 3", "end 3"}));
    EXPECT_EQ(processor.getParameterValue(3), 10.0f);
}

TEST(ProcessorParameterSlider, ADisabledSliderIgnoresDragsAlsoInFineMode)
{
    ClockGuard clock;
    SettingsProcessor processor;
    SliderPanel panel(&processor, 3);
    OnScreen shown(panel);
    // Disabling the panel is enough, since a JUCE component counts as disabled when a parent is.
    panel.setEnabled(false);
    auto& s = *panel.m_slider;
    for (const auto mods : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), ctrlLeft})
    {
        fakeNow = 1000.0;
        s.mouseDown(at(s, 60, 60, mods));
        // A full second after the press, so the fine mode's time limit cannot be the reason why
        // nothing changes.
        fakeNow = 2000.0;
        s.mouseDrag(at(s, 180, 60, mods));
        s.mouseUp(at(s, 180, 60, {}));
        EXPECT_EQ(processor.getParameterValue(3), 10.0f);
    }
}

TEST(ProcessorParameterSlider, ProcessingThreadChangesReachThePanelOnTheMessageThreadAndAreNotFedBack)
{
    SettingsProcessor processor;
    ProcessorEventLog log(processor);
    SliderPanel panel(&processor, 3, true);
    // Delivers whatever construction left queued, so that the count taken next is a stable
    // starting point.
    dispatchPending();
    const int before = panel.m_updates;

    std::thread processing([&processor] { processor.setParameterValue(3, 77.0f, nullptr, true); });
    // After the join the write is complete, but this thread has not dispatched messages yet, so a
    // refresh counted by now could only have run on the processing thread.
    processing.join();
    EXPECT_EQ(panel.m_updates, before); // nothing touched the panel on the processing thread
    ASSERT_TRUE(dispatchUntil([&] { return panel.m_updates > before; }));
    // A further round gives an echo of the careless panel's write the chance to arrive before the
    // log is checked.
    dispatchPending();

    EXPECT_TRUE(panel.m_onMessageThread);
    EXPECT_EQ(panel.m_slider->getValue(), 77.0);
    // The single entry is the processing thread's own write. A value fed back by the panel would
    // add another change or a gesture.
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"change 3 77.0000"}));
    EXPECT_FALSE(panel.m_slider->isGestureOpen());
    EXPECT_FALSE(processor.m_count.m_gestureActive);
}

// A gain without upper limit must not sit still for a long way and then leap by decades: every
// equal upward drag from the bottom changes the value, by an amount comparable to the step before.
TEST(ProcessorParameterSlider, EqualDragsMakeComparableChangesOverAWideRange)
{
    DemoFilteringProcessor processor;
    DemoFilteringUI panel(&processor);
    ProcessorParameterSlider automatic("Dry Gain");
    automatic.attach(&processor, DemoFilteringProcessor::dryGainIndex);
    automatic.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    automatic.setBounds(0, 0, 140, 150);
    struct Case
    {
        const char* label;
        ProcessorParameterSlider* slider;
    };
    for (const auto& c : {Case{"demonstration panel", panel.m_dry}, Case{"automatic range", &automatic}})
    {
        auto& slider = *c.slider;
        // Both sliders are bound to the same parameter, and the first pass leaves it at the
        // maximum, so each pass has to return to the bottom itself.
        slider.setValue(0.0, juce::sendNotificationSync);
        slider.stoppedDragging();
        const juce::Point<float> down(70.0f, 140.0f);
        slider.mouseDown(mouseEvent(slider, down, down));
        const int steps = 25, pixels = 10; // 250 pixels: the whole travel
        std::vector<double> values{slider.getValue()};
        for (int i = 1; i <= steps; ++i)
        {
            // Upwards means a smaller y. This local hides the helper at(), whose fixed y would
            // give a vertical drag no movement.
            const juce::Point<float> at(down.x, down.y - static_cast<float>(i * pixels));
            slider.mouseDrag(mouseEvent(slider, at, down));
            values.push_back(slider.getValue());
        }
        slider.mouseUp(mouseEvent(slider, {down.x, down.y - steps * pixels}, down, juce::ModifierKeys()));
        const double span = slider.getMaximum() - slider.getMinimum();
        EXPECT_TRUE(std::isfinite(span)) << c.label;
        EXPECT_LE(slider.getMaximum(), 1.0e4) << c.label;
        // 25 drags of 10 pixels make 250, JUCE's default distance for the full range, so the last
        // one must land exactly on the maximum.
        EXPECT_DOUBLE_EQ(values.back(), slider.getMaximum()) << c.label;
        for (size_t i = 1; i < values.size(); ++i)
        {
            const double change = values[i] - values[i - 1];
            EXPECT_GT(change, 0.0) << c.label << ": drag " << i << " from " << values[i - 1];
            EXPECT_LT(change, 0.3 * span) << c.label << ": drag " << i << " from " << values[i - 1];
            // The ratio needs two earlier values and a positive previous step to divide by; a flat
            // step has already failed the check above. Growth from 2 to 5 passes at 2.5, from 2 to
            // 7 fails at 3.5.
            if (i >= 2 && values[i - 1] - values[i - 2] > 0.0)
            {
                EXPECT_LT(change / (values[i - 1] - values[i - 2]), 3.0)
                    << c.label << ": drag " << i << " from " << values[i - 1];
            }
        }
        EXPECT_FLOAT_EQ(processor.getParameterValue(DemoFilteringProcessor::dryGainIndex),
                        static_cast<float>(values.back()))
            << c.label;
    }
    // Unity gain lies inside the travel, not at one end.
    const double unity = panel.m_dry->valueToProportionOfLength(1.0);
    EXPECT_GT(unity, 0.3);
    EXPECT_LT(unity, 0.8);
}

// Ranges that are not wide keep the whole, linear travel.
TEST(ProcessorParameterSlider, OrdinaryRangesStayLinearAndAGivenRangeIsKept)
{
    SettingsProcessor processor;
    ProcessorParameterSlider gain("Gain");
    gain.attach(&processor, 0);
    EXPECT_EQ(gain.getMapping(), ProcessorParameterSlider::Mapping::linear);
    // Halfway along -60 to 24 is -60 + 0.5 * 84 = -18, which holds only for a linear mapping.
    EXPECT_DOUBLE_EQ(gain.proportionOfLengthToValue(0.5), -18.0);
    gain.setDisplayRange(-24.0, 12.0, ProcessorParameterSlider::Mapping::linear);
    gain.attach(&processor, 0); // a rebinding keeps the panel's range
    EXPECT_DOUBLE_EQ(gain.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ(gain.getMaximum(), 12.0);
    // -50 is valid for the parameter but below the displayed minimum of -24. Writing the clamped
    // position back would change the sound merely by showing the panel.
    processor.m_gain.setFromFloatValue(-50.0f);
    gain.updateFromProcessor();
    EXPECT_DOUBLE_EQ(gain.getValue(), -24.0); // shown at the end, the parameter untouched
    EXPECT_FLOAT_EQ(processor.m_gain.getValue(), -50.0f);
}
} // namespace processorParameterSliderTest
