#include "gui/panels/ProcessorParameterSlider.h"
#include "tests/gui/harness/GuiTestHarness.h"
#include "tests/gui/panels/PanelTestSupport.h"
#include "tests/gui/settings/SettingsTestProcessors.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zelvane::test;

namespace
{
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
        m_onMessageThread = m_onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        if (m_careless)
            m_slider->setValue(getProcessor()->getParameterValue(m_slider->getParameterIndex()),
                               juce::sendNotificationSync);
    }
    ProcessorParameterSlider* m_slider;
    bool m_careless;
    std::atomic<int> m_updates{0};
    std::atomic<bool> m_onMessageThread{true};
};

juce::MouseEvent at(juce::Component& c, float x, float downX, juce::ModifierKeys mods, int clicks = 1)
{
    return mouseEvent(c, {x, 10.0f}, {downX, 10.0f}, mods, clicks);
}

const auto ctrlLeft = juce::ModifierKeys(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);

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
    ASSERT_GE(log.m_events.size(), 3u);
    EXPECT_EQ(log.m_events.front(), "start 3");
    EXPECT_EQ(log.m_events.back(), "end 3");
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
    fakeNow = 1100.0;
    s.mouseDrag(at(s, 108, 100, ctrlLeft));
    EXPECT_NEAR(s.getValue(), 50.02, 1e-9);
    EXPECT_NEAR(processor.getParameterValue(0), 50.02f, 1e-4);

    for (int i = 1; i <= 3; ++i) // one pixel per step: a quarter of the interval, snapped away
    {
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
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 0", "change 0 50.0000", "end 0"}));
    fakeNow = 1100.0;
    s.mouseDrag(at(s, 112, 100, altLeft));
    EXPECT_NEAR(processor.getParameterValue(0), 50.03f, 1e-4);
    s.mouseUp(at(s, 112, 100, {}));
    EXPECT_EQ(log.m_events.back(), "end 0");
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
    s.mouseWheelMove(at(s, 50, 50, juce::ModifierKeys::ctrlModifier), wheel(-1.0f, false));
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);
    // Momentum after the modifier was let go is still swallowed.
    s.mouseWheelMove(at(s, 50, 50, {}), wheel(1.0f, true));
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);
    // A fresh wheel event without modifier is the slider's own.
    s.mouseWheelMove(at(s, 50, 50, {}), wheel(1.0f, false));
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
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"start 3", "end 3"}));
    EXPECT_EQ(processor.getParameterValue(3), 10.0f);
}

TEST(ProcessorParameterSlider, ADisabledSliderIgnoresDragsAlsoInFineMode)
{
    ClockGuard clock;
    SettingsProcessor processor;
    SliderPanel panel(&processor, 3);
    OnScreen shown(panel);
    panel.setEnabled(false);
    auto& s = *panel.m_slider;
    for (const auto mods : {juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), ctrlLeft})
    {
        fakeNow = 1000.0;
        s.mouseDown(at(s, 60, 60, mods));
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
    dispatchPending();
    const int before = panel.m_updates;

    std::thread processing([&processor] { processor.setParameterValue(3, 77.0f, nullptr, true); });
    processing.join();
    EXPECT_EQ(panel.m_updates, before); // nothing touched the panel on the processing thread
    ASSERT_TRUE(dispatchUntil([&] { return panel.m_updates > before; }));
    dispatchPending();

    EXPECT_TRUE(panel.m_onMessageThread);
    EXPECT_EQ(panel.m_slider->getValue(), 77.0);
    EXPECT_EQ(log.m_events, (std::vector<std::string>{"change 3 77.0000"}));
    EXPECT_FALSE(panel.m_slider->isGestureOpen());
    EXPECT_FALSE(processor.m_count.m_gestureActive);
}
