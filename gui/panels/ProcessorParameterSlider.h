#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::audio
{
class BaseAudioProcessor;
}

/** A slider bound to one parameter of a processor: it takes the parameter's range, step,
    default and value, writes every change the user makes to the parameter inside a gesture
    (recording a settings undo step as the gesture opens),
    returns to the default on a double-click (or an Alt click), and adjusts finely while Control,
    Alt or Command is held (a quarter step per pixel, a whole step per wheel notch, at most one
    step every 50 ms).

    Setting the value from code without notification writes nothing. While its panel refreshes
    its controls (ProcessorUI::isUpdatingControls) the slider writes nothing and opens no gesture
    even when told of a change, so a value coming from the processor never returns to it as a
    new edit. */
class ProcessorParameterSlider : public juce::Slider
{
public:
    explicit ProcessorParameterSlider(const juce::String& name);

    /** Binds the slider; may be called again to show another parameter. */
    void attach(velmor::audio::BaseAudioProcessor* processor, int index);
    /** Shows the parameter's current value without writing it back. */
    void updateFromProcessor();

    velmor::audio::BaseAudioProcessor* getProcessor() const { return m_processor; }
    int getParameterIndex() const { return m_parameterIndex; }
    float getValueStep() const { return m_valueStep; }
    float getDefaultValue() const { return m_defaultValue; }
    bool isGestureOpen() const { return m_gestureOpen; }
    /** False for sliders whose value the panel writes itself; gestures still open and close. */
    void setWritesParameter(bool writes) { m_writesParameter = writes; }

    /** Steps closer than this are dropped in fine mode. */
    static constexpr double fineStepIntervalMs = 50.0;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    /** Also closes a gesture that fine steps opened without the slider's own drag (after an Alt
        click, which the slider handles as a double-click). */
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void startedDragging() override {}
    void stoppedDragging() override;
    void valueChanged() override;

    /** The clock fine mode reads; tests replace it. */
    static void setClockForTests(double (*clock)());

private:
    bool isFineMode(const juce::MouseEvent& e) const;
    bool isEnabledWithParents() const;
    bool isHorizontalStyle() const;
    bool isSuppressedByPanel() const;
    static double now();

    velmor::audio::BaseAudioProcessor* m_processor = nullptr;
    int m_parameterIndex = -1;
    float m_valueStep = 1.0f;
    float m_defaultValue = 0.0f;
    juce::Point<int> m_lastMousePosition;
    double m_lastAdjustTime = 0.0;
    bool m_writesParameter = true;
    bool m_fineWheelActive = false;
    bool m_gestureOpen = false;
};
