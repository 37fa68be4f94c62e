#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::audio
{
class BaseAudioProcessor;
}

namespace velmor::ui
{
/** A slider bound to one parameter of a processor: it takes the parameter's range, step,
    default and value, writes every change the user makes to the parameter inside a gesture
    (recording a settings undo step as the gesture opens),
    returns to the default on a double-click (or an Alt click), and adjusts finely while Control,
    Alt or Command is held (a quarter step per pixel, a whole step per wheel notch, at most one
    step every 50 ms).

    Setting the value from code without notification writes nothing. While its panel refreshes
    its controls (ProcessorUI::isUpdatingControls) the slider writes nothing and opens no gesture
    even when told of a change, so a value coming from the processor never returns to it as a
    new edit.

    The travel shows a display range of the parameter: by default its whole range, mapped
    linearly. A range wider than wideRangeRatio times its reference value (the largest of the
    minimum's size, the default's size and one step), such as a gain without upper limit, is
    shown logarithmically up to automaticDecades decades above the reference, so that equal
    drags make comparable changes. A panel may give its own range and mapping; values outside
    it sit at the nearer end until the user moves the control. */
class ProcessorParameterSlider : public juce::Slider
{
public:
    enum class Mapping
    {
        linear,
        /** Equal drags multiply the distance from the minimum by equal factors; the first
            step above the minimum is about one value step. */
        logarithmic
    };

    static constexpr double wideRangeRatio = 1000.0;
    static constexpr double automaticDecades = 3.0;

    explicit ProcessorParameterSlider(const juce::String& name);

    /** The part of the parameter's range the travel shows, and how; kept across attach. */
    void setDisplayRange(double minimum, double maximum, Mapping mapping);
    Mapping getMapping() const { return m_mapping; }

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
    void applyDisplayRange(double minimum, double maximum, double step);

    velmor::audio::BaseAudioProcessor* m_processor = nullptr;
    int m_parameterIndex = -1;
    float m_valueStep = 1.0f;
    float m_defaultValue = 0.0f;
    juce::Point<int> m_lastMousePosition;
    double m_lastAdjustTime = 0.0;
    bool m_writesParameter = true;
    bool m_fineWheelActive = false;
    bool m_gestureOpen = false;
    bool m_displayRangeGiven = false;
    double m_displayMinimum = 0.0;
    double m_displayMaximum = 0.0;
    Mapping m_mapping = Mapping::linear;
};
} // namespace velmor::ui
