#pragma once

#include "gui/graphs/Axis.h"
#include "processors/dynamics/LevelHistoryPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::ui
{
class ProcessorParameterSlider;
} // namespace velmor::ui

namespace velmor::audio
{
class DynamicsBandControls;
class MultibandDynamicsProcessor;

/** The multiband compressor/expander panel. On a frequency plane: the output spectrum, each
    active band's response, triangles that drag the three crossovers (the focused one with two
    arrows that drag its slope) and circles that drag the bands' output gains. Below it the four
    bands' sections side by side; on the right the phase mode, latency, channel linking and the
    input and output levels. A handle press with its drag is one undo step; Shift held as a gain
    or slope drag starts moves all bands or all crossovers. */
class MultibandDynamicsUI : public LevelHistoryPanel, public CurveEditor::Listener
{
public:
    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 656;
    static constexpr float filterRange = 15.0f;
    static constexpr float spectrumFloor = -100.0f;
    static constexpr float lowestFrequency = 20.0f;
    enum PlaneCurveIds
    {
        spectrumCurveId = 0,
        firstBandCurveId = 1
    };
    enum HandleIds
    {
        firstCrossoverHandle = 1,
        firstBandGainHandle = 256,
        upperSlopeHandle = 4096,
        lowerSlopeHandle = 4097
    };

    explicit MultibandDynamicsUI(MultibandDynamicsProcessor* processor);
    ~MultibandDynamicsUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void timerCallback() override;
    /** The frequency plane follows the new rate; before any format, 48 kHz. */
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;

    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleFocusChanged(CurveEditor*, int id) override;
    void handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&) override;

    /** Places or removes the crossover, band gain and slope handles. */
    void updateFilterHandles();
    /** The band's lower and upper edge in Hz: a disabled band's range goes to its neighbours. */
    std::pair<float, float> getBandRange(int band) const;
    bool isBandActive(int band) const;
    /** A frequency as a plane coordinate, and back. */
    float frequencyToUnit(float frequency) const;
    float unitToFrequency(float unit) const;
    /** What the pointer readout says while the handle is dragged. */
    juce::String getReadout() const { return m_readout; }

    /** A knob of a band's section, owned and refreshed by the panel. */
    ui::ProcessorParameterSlider& addBandSlider(int parameterIndex, const ControlText& text, juce::Component& section);

    DynamicsBandControls& getBand(int band) const { return *m_bands.at(static_cast<size_t>(band)); }
    CurveEditor& getFilterEditor() { return m_filterEditor; }
    Axis& getFrequencyAxis() { return m_frequencyAxis; }
    juce::ComboBox& getPhaseModeBox() { return m_phaseMode; }
    ui::ProcessorParameterSlider& getSlider(int parameterIndex) const;
    int getFocusedCrossover() const { return m_focusedCrossover; }

protected:
    void gainRangeChanged(float range) override;

private:
    class Plane;
    void updateResponseCurves();
    void updateGrid();
    double getNyquist() const;

    MultibandDynamicsProcessor& m_multiband;
    std::unique_ptr<CurveEditor> m_plane;
    CurveEditor& m_filterEditor;
    Axis m_levelAxis;
    Axis m_frequencyAxis;
    Axis m_filterGainAxis;
    juce::ComboBox m_phaseMode;
    std::vector<ui::ProcessorParameterSlider*> m_sliders;
    std::array<std::unique_ptr<DynamicsBandControls>, 4> m_bands;
    int m_focusedCrossover = 0;
    std::vector<int> m_gestures;
    bool m_gestureOpen = false;
    bool m_shiftDrag = false;
    juce::Point<float> m_pressedAt;
    bool m_handleMoved = false;
    juce::String m_readout;
    double m_axisRate = 0.0;
};
} // namespace velmor::audio
