#pragma once

#include "gui/graphs/Axis.h"
#include "gui/graphs/CurveEditor.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/themes/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class FadeProcessor;

/** The fade processor's panel: the curve's shape and direction, the dynamic range of the
    exponential and logarithmic shapes, and the gain curve over the processing range. */
class FadeUI : public ProcessorUI
{
public:
    static constexpr int defaultWidth = 680;
    static constexpr int defaultHeight = 400;
    static constexpr juce::uint32 curveColour = palette::highlight;

    explicit FadeUI(FadeProcessor* processor);
    ~FadeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    /** Draws the gains of a whole fade across the editor's width. */
    void updateCurve();

    juce::ComboBox& getFunctionBox() { return m_function; }
    juce::ToggleButton& getFadeInToggle() { return m_fadeIn; }
    juce::ToggleButton& getFadeOutToggle() { return m_fadeOut; }
    ui::ProcessorParameterSlider& getRangeSlider() { return *m_range; }
    CurveEditor& getCurveEditor() { return m_curveEditor; }
    Axis& getTimeRuler() { return m_timeRuler; }

private:
    juce::ComboBox m_function;
    juce::ToggleButton m_fadeIn;
    juce::ToggleButton m_fadeOut;
    ui::ProcessorParameterSlider* m_range = nullptr;
    CurveEditor m_curveEditor;
    Axis m_timeRuler;
    Axis m_levelAxis;
};
} // namespace velmor::audio
