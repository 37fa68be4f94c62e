/*
 * Builds and runs the compressor/expander panel: the constructor binds knobs, buttons and boxes to
 * parameters, then starts the level history. updateParameterControls brings the view in line with
 * the processor, redrawing curve and handles through m_transferCurve; handle drags go the other
 * way, from the curve editor's callbacks through m_transferCurve into the processor. Both
 * directions scale levels by the panel's gain range, so a new range passes through
 * gainRangeChanged to axes, handles, curve and grid. The processor's analysis flag follows the
 * visibility of the side-chain section until the destructor clears it.
 */
#include "processors/dynamics/DynamicsUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/dynamics/DynamicsProcessor.h"
#include "processors/dynamics/SideChainComponent.h"

#include <algorithm>
#include <cmath>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using D = Dynamics;

constexpr float defaultGainRange = -60.0f;
constexpr int knobWidth = 76;
constexpr int knobHeight = 84;
constexpr int planeMargin = 12;

struct Knob
{
    int index;
    const char* caption;
    // Below 1 the low end of the range gets more of the travel: on a linear slider with 0.3, a
    // tenth of the range already lies at 0.1^0.3, about half way.
    double skew;
};

// In the order of the grid on the right: row by row, three to a row.
constexpr Knob knobs[] = {
    {D::thresholdIndex, "Threshold", 1.0}, {D::ratioIndex, "Ratio", 0.3},          {D::kneeIndex, "Soft knee", 1.0},
    {D::attackIndex, "Attack time", 0.4},  {D::releaseIndex, "Release time", 0.3}, {D::holdIndex, "Hold time", 0.3},
    {D::makeUpIndex, "Make-up", 1.0},      {D::rangeIndex, "Range", 1.0},          {D::mixIndex, "Mix", 1.0},
    {D::latencyIndex, "Latency", 1.0},     {D::linkingIndex, "Linking", 1.0}};
} // namespace

// The base takes the processor's lock and writer lists here but adds its meters to them only in
// startLevelHistory. m_transferCurve can be given m_curveEditor because base members are
// constructed first.
DynamicsUI::DynamicsUI(DynamicsProcessor* processor)
    : LevelHistoryPanel(processor, {processor->m_mutex, processor->m_outputWriters, processor->m_gainWriters},
                        defaultGainRange, -80),
      m_dynamics(*processor),
      m_transferCurve(*this, m_curveEditor, {D::thresholdIndex, D::ratioIndex, D::kneeIndex}, 36.0f)
{
    // Room around the plane, so that the handles on its edges can be grabbed whole.
    m_curveEditor.marginX = m_curveEditor.marginY = static_cast<float>(planeMargin);
    addAndMakeVisible(m_curveEditor);
    addAxis(m_outputAxis, "outputLevelAxis", Axis::left, translatedText("Output level (dB)"));
    addAxis(m_inputAxis, "inputLevelAxis", Axis::bottom, translatedText("Input level (dB)"));
    // The history spans the meters' five seconds.
    addAxis(m_timeAxis, "timeAxis", Axis::top, translatedText("Time (s)"), {-historySeconds, 0.0});

    for (auto* meter : {&m_levelMeter, &m_changeMeter})
        addAndMakeVisible(*meter);

    for (const auto& knob : knobs)
    {
        auto& slider =
            addParameterSlider(knob.index, juce::Slider::RotaryVerticalDrag, {translatedText(knob.caption), {}});
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, knobWidth, 20);
        // The whole range of the parameter: the automatic display range would stop a level
        // range that starts at a default of 0 at a tenth of its travel.
        float minimum = 0.0f, maximum = 0.0f;
        processor->getParameterRange(knob.index, minimum, maximum);
        slider.setDisplayRange(minimum, maximum,
                               knob.index == D::ratioIndex ? ProcessorParameterSlider::Mapping::logarithmic
                                                           : ProcessorParameterSlider::Mapping::linear);
        if (knob.skew != 1.0)
            slider.setSkewFactor(knob.skew);
        // The curve is drawn from these three parameters, so turning one redraws it. The redraw
        // reads the processor's values, not the slider's.
        if (knob.index == D::thresholdIndex || knob.index == D::ratioIndex || knob.index == D::kneeIndex)
            slider.onValueChange = [this]
            {
                updateMappingCurve();
                updateHandles();
            };
        // The position in this list decides the cell in resized: entry 7, "Range", lands in row 7
        // / 3 = 2, column 7 % 3 = 1.
        m_sliders.push_back(&slider);
    }
    // Each latency rebuilds the look-ahead: only the value the drag ends on is written.
    getSlider(D::latencyIndex).setChangeNotificationOnlyOnRelease(true);

    const auto toggleButton = [this](juce::TextButton& button, const char* name, int index, const char* tooltip)
    {
        button.setName(name);
        button.setButtonText("A");
        button.setTooltip(translatedText(tooltip));
        // A click does not flip the button's state by itself; that is left to the binding with the
        // parameter.
        button.setClickingTogglesState(false);
        bindToggle(button, index);
        addAndMakeVisible(button);
    };
    toggleButton(m_autoMakeUp, "Automatic make-up", D::automaticMakeUpIndex,
                 "Enables or disables automatic gain compensation");
    toggleButton(m_autoRelease, "Auto-Release", D::autoReleaseIndex,
                 "Enables or disables automatic release time. When enabled, the release time knob defines the "
                 "maximum allowed release time and the algorithm adjusts the release depending on the audio material.");

    // One item per factor the processor runs, the item id being the factor.
    m_oversampling.setName("Oversampling");
    // Ids count up from 1, so "Off" gets 1 and "4x" gets 4.
    m_oversampling.addItemList({translatedText("Off"), "2x", "3x", "4x"}, 1);
    m_oversampling.setTooltip(
        translatedText("Sets the oversampling factor. Higher factors reduce modulation artifacts at the "
                       "cost of CPU usage."));
    bindChoice(m_oversampling, D::oversamplingIndex, 0);
    addAndMakeVisible(m_oversampling);
    addCaption(m_oversampling, "Oversampling");

    m_source.setName("sourceCombo");
    m_source.addItemList({translatedText("Internal"), translatedText("External")}, 1);
    m_source.setTooltip(translatedText("Click to select internal or external side chain"));
    bindChoice(m_source, D::sideChainSourceIndex);
    addAndMakeVisible(m_source);
    addCaption(m_source, "Side chain source");

    addAndMakeVisible(m_rangeButton);

    m_sideChainButton.setName("showFilterButton");
    m_sideChainButton.setTooltip(translatedText("Show or hide the side chain filter settings"));
    m_sideChainButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    m_sideChainButton.onClick = [this] { showSideChain(!m_sideChain->isVisible()); };
    addAndMakeVisible(m_sideChainButton);

    // Has to exist before setSize and startLevelHistory, as resized and updateParameterControls
    // both dereference it.
    m_sideChain = std::make_unique<SideChainComponent>(processor, *this);
    addChildComponent(*m_sideChain);
    // Also gives the button its first text and clears the analysis flag.
    showSideChain(false);

    addHeaderBar();
    setSize(defaultWidth, defaultHeight);

    // Called here rather than in the base constructor, from which the virtual calls to
    // updateParameterControls and gainRangeChanged would not reach this class. Those use the
    // sliders, axes and side chain, so all of them must be set up first.
    startLevelHistory();
    m_curveEditor.addListener(this);
}

DynamicsUI::~DynamicsUI()
{
    // The base destructor stops the timer too, but only after m_sideChain, which timerCallback
    // uses, is gone.
    stopTimer();
    // The flag belongs to the processor, so it would stay set after the panel has closed.
    m_dynamics.m_analysisEnabled.store(false);
    m_curveEditor.removeListener(this);
}

// Searches by parameter index, not by position in the grid. An index without a knob throws, so
// callers can use the reference unchecked but must ask only for entries of the knobs table.
ProcessorParameterSlider& DynamicsUI::getSlider(int parameterIndex) const
{
    for (auto* slider : m_sliders)
        if (slider->getParameterIndex() == parameterIndex)
            return *slider;
    throw std::out_of_range("DynamicsUI has no slider for the parameter");
}

float DynamicsUI::levelToUnit(float level) const
{
    return m_transferCurve.levelToUnit(level);
}

float DynamicsUI::unitToLevel(float unit) const
{
    return m_transferCurve.unitToLevel(unit);
}

void DynamicsUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void DynamicsUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The square plane on the left, the meters at its right edge, the knobs to the right.
    const int top = headerHeight + 40 + planeMargin;
    const int bottomBar = 36;
    // The smaller of what width and height leave keeps the plane square. A width of 728 allows 728
    // - 340 - 24 = 364. The floor of 120 holds even where the panel is too small for it.
    const int side = std::max(120, std::min(w - 340 - 2 * planeMargin, h - top - bottomBar - 36 - planeMargin));
    const int left = 60 + planeMargin;
    m_timeAxis.setBounds(left, top - planeMargin - 28, side, 28);
    // The editor is larger than the plane by the margin on each side, matching marginX and
    // marginY, so the plane itself still lines up with the axes and meters.
    m_curveEditor.setBounds(juce::Rectangle<int>(left, top, side, side).expanded(planeMargin));
    m_outputAxis.setBounds(0, top - 8, left - planeMargin, side + 16);
    m_inputAxis.setBounds(left - 8, top + side + planeMargin, side + 16, 32);
    m_changeMeter.setBounds(left + side + planeMargin + 2, top, 12, side);
    m_levelMeter.setBounds(left + side + planeMargin + 16, top, 12, side);
    m_rangeButton.setBounds(4, top - planeMargin - 28, 40, 24);

    const int gridLeft = left + side + planeMargin + 40;
    // With a width of 728 and a side of 364 the grid starts at 488, and each column gets (728 -
    // 488 - 8) / 3 = 77 pixels. Columns never get narrower than a knob.
    const int column = std::max(knobWidth, (w - gridLeft - 8) / 3);
    for (size_t i = 0; i < m_sliders.size(); ++i)
    {
        const int row = static_cast<int>(i) / 3;
        const int col = static_cast<int>(i) % 3;
        m_sliders[i]->setBounds(gridLeft + col * column + (column - knobWidth) / 2,
                                headerHeight + 12 + captionHeight + row * (knobHeight + captionHeight + 8), knobWidth,
                                knobHeight);
    }
    // The two "A" buttons sit on the top left corners of their knobs, so they are placed after the
    // loop has set the knob bounds.
    const auto& makeUp = getSlider(D::makeUpIndex).getBounds();
    m_autoMakeUp.setBounds(makeUp.getX() - 6, makeUp.getY() - 2, 22, 20);
    const auto& release = getSlider(D::releaseIndex).getBounds();
    m_autoRelease.setBounds(release.getX() - 6, release.getY() - 2, 22, 20);

    m_sideChainButton.setBounds(0, h - bottomBar + 4, 200, bottomBar - 4);
    m_source.setBounds(gridLeft, h - bottomBar + 4, 112, 24);
    m_oversampling.setBounds(gridLeft + 124, h - bottomBar + 4, 112, 24);
    // Spans the full width and ends at the bottom bar, covering what lies behind it while shown.
    m_sideChain->setBounds(0, h - bottomBar - SideChainComponent::defaultHeight, w, SideChainComponent::defaultHeight);
    updateGrid();
}

// Takes the grid lines from the axes' markers, so it has to run after a change to an axis's bounds
// or range.
void DynamicsUI::updateGrid()
{
    m_curveEditor.xGridPositions = m_inputAxis.getCurrentMarkerPositions();
    m_curveEditor.yGridPositions = m_outputAxis.getCurrentMarkerPositions();
    m_curveEditor.repaint();
}

void DynamicsUI::updateParameterControls()
{
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    // Above 0.5 the switch counts as on, and the manual make-up knob is disabled.
    getSlider(D::makeUpIndex).setEnabled(value(D::automaticMakeUpIndex) <= 0.5f);
    m_sideChain->updateParameterControls();
    updateMappingCurve();
    updateHandles();
}

void DynamicsUI::gainRangeChanged(float range)
{
    // The range is negative: -60 makes both axes run from -60 to 0 dB. Curve and handles fetch it
    // themselves through getGainRange.
    m_inputAxis.setRange(range, 0.0);
    m_outputAxis.setRange(range, 0.0);
    updateHandles();
    updateMappingCurve();
    updateGrid();
}

void DynamicsUI::updateMappingCurve()
{
    m_transferCurve.updateMappingCurve();
}

void DynamicsUI::updateHandles()
{
    m_transferCurve.updateHandles();
}

void DynamicsUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    m_transferCurve.dragStarted(id);
}

void DynamicsUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& h)
{
    // True means the id was known, not that a value changed. The refresh then puts the handles
    // back where the stored, clamped parameters place them.
    if (m_transferCurve.positionChanged(id, h))
        updateParameterControls();
}

void DynamicsUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_transferCurve.dragEnded();
    // Leaves the handles at the stored values instead of the last mouse position.
    updateHandles();
}

void DynamicsUI::showSideChain(bool show)
{
    m_sideChain->setVisible(show);
    // The spectrum is refreshed only while the section is visible, so analysis is requested only
    // then.
    m_dynamics.m_analysisEnabled.store(show);
    m_sideChainButton.setButtonText(show ? translatedText("Hide side chain filter")
                                         : translatedText("Show side chain filter"));
    // The section overlaps other controls and must lie above them; false keeps it from taking the
    // keyboard focus.
    if (show)
        m_sideChain->toFront(false);
}

void DynamicsUI::timerCallback()
{
    LevelHistoryPanel::timerCallback();
    if (m_sideChain->isVisible())
        m_sideChain->updateSpectrum();
}
} // namespace velmor::audio
