/*
 * Keeps the dialogue de-click processor's parameters and the curve editor in step in both
 * directions. updateFilterBands carries parameter values into the editor as two bands and one
 * detection handle; the listener callbacks carry edits back, clamped to the parameter ranges. Two
 * flags shared by the methods steer this: m_settingBands stops the editor's echo of a refresh from
 * being stored as an edit, and m_dragging makes a whole drag share one undo step. Positions depend
 * on the editor's frequency range, so updateParameterControls sets that range before it refreshes
 * the bands.
 */
#include "processors/restoration/ViZivodDialogueUI.h"

#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "processors/restoration/ViZivodDialogueProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

using velmor::ui::IconButton;

namespace velmor::audio
{
namespace
{
using Dialogue = DialogueVizivoder;

/** Switch, frequency and slope of a band, or none. */
std::array<int, 3> bandParameters(int band)
{
    if (band == 0)
        return {Dialogue::enableLowCut, Dialogue::lowCutFrequency, Dialogue::lowCutSlope};
    if (band == 1)
        return {Dialogue::enableHighCut, Dialogue::highCutFrequency, Dialogue::highCutSlope};
    // The editor callbacks test the first id for a negative value and return, so a band other than
    // 0 and 1 never reaches a parameter.
    return {-1, -1, -1};
}
} // namespace

ViZivodDialogueUI::ViZivodDialogueUI(ViZivodDialogueProcessor* processor)
    : RepairPanel(processor),
      m_solo("Solo Noise", tr("Listen to the signal that was removed during the duvirur process (residual signal).")),
      m_lowCut("Low Cut Enable", tr("Toggle low cut filter")),
      m_highCut("High Cut Enable", tr("Toggle high cut filter"))
{
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    m_sensitivity = &addParameterSlider(Dialogue::sensitivity, rotary, {tr("Sensitivity"), {}});
    m_sensitivity->setTooltip(tr("The sensitivity of the click detection in percent."));
    m_clickExpand = &addParameterSlider(Dialogue::clickExpand, rotary, {tr("Click expand"), {}});
    m_clickExpand->setTooltip(tr("Expansion of the time region used for click reduction in milliseconds."));
    for (auto* knob : {m_sensitivity, m_clickExpand})
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 50, 20);

    addSwitch(m_solo, Dialogue::soloNoise, tr("Solo noise"), FontAwesomeIcons::HEADPHONES);
    addSwitch(m_lowCut, Dialogue::enableLowCut, "LC", FontAwesomeIcons::LEVEL_DOWN);
    addSwitch(m_highCut, Dialogue::enableHighCut, "HC", FontAwesomeIcons::LEVEL_DOWN);
    m_lowCut.setFlags(IconButton::styleIcon);
    m_highCut.setFlags(IconButton::styleIcon);
    m_lowCut.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    m_highCut.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);

    m_editor.setName("equalizerCurve");
    addAndMakeVisible(m_editor);
    // The detection handle's x is computed with log10, so the axis needs a logarithmic mapping for
    // its labels to agree with the handle.
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, tr("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAxis(m_gainAxis, "gainAxis", Axis::left, tr("Gain (dB)"), {-12.0, 12.0});
    // The same span as the gain axis above; change both together or the labels no longer fit the
    // curve.
    m_editor.gainRange = {-12.0f, 12.0f};
    m_editor.magnitudeRange = {-90.0f, 0.0f};
    m_editor.frequencyAxis = &m_frequencyAxis;
    m_editor.gainAxis = &m_gainAxis;
    m_editor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colour(0x264682b4u));

    // setSize leads to resized(), which dereferences the knob pointers, so both knobs must have
    // been created by now.
    setSize(defaultWidth, defaultHeight);
    m_editor.addListener(this);
    updateParameterControls();
    addHeaderBar();
}

ViZivodDialogueUI::~ViZivodDialogueUI()
{
    // Done here because the members are destroyed before the base class destructor runs.
    stopListening();
    m_editor.removeListener(this);
}

void ViZivodDialogueUI::resized()
{
    // The frames meet at shared edges: the editor ends at h - 56, where the frequency axis begins,
    // and at x 184, where the gain axis ends. Both axes reach 16 pixels past the editor at either
    // end. At the default 720 x 360 the editor is 512 x 224.
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Captions take the captionHeight pixels above each knob.
    m_sensitivity->setBounds(24, 72, 104, 96);
    m_clickExpand->setBounds(24, 200, 104, 96);
    m_solo.setBounds(16, h - 48, 120, 28);
    m_editor.setBounds(184, 80, w - 208, h - 136);
    m_frequencyAxis.setBounds(168, h - 56, w - 176, 48);
    m_gainAxis.setBounds(136, 64, 48, h - 104);
    // The two switches touch at w - 54 and rest on the editor's top edge at y 80, matching the
    // connected edges set in the constructor.
    m_lowCut.setBounds(w - 82, 60, 28, 20);
    m_highCut.setBounds(w - 54, 60, 28, 20);
}

void ViZivodDialogueUI::updateParameterControls()
{
    // The upper limit follows the sample rate: at 48000 Hz the view runs from 50 to 24000 Hz.
    const auto rate = getCurrentSampleRate();
    m_frequencyAxis.setRange(lowestFrequency, rate / 2.0);
    m_editor.frequencyRange = {lowestFrequency, static_cast<float>(rate / 2.0)};
    m_editor.sampleRate = rate;
    m_editor.updateGrid();
    m_editor.updateHandles();
    m_editor.updateCurves();
    m_editor.updateNyquistIndicator();
    // Comes after the new range is set, because the detection handle's x is computed from it.
    updateFilterBands();
}

void ViZivodDialogueUI::updateFilterBands()
{
    // The editor reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    const auto& p = *getProcessor();
    for (int band = 0; band < 2; ++band)
    {
        const auto ids = bandParameters(band);
        EqualizerCurveEditor::BandDefinition d;
        // Switches are stored as floats, and anything above 0.5 counts as on. A band that is off
        // still receives its frequency and slope.
        const bool on = p.getParameterValue(ids[0]) > 0.5f;
        d.type = on ? (band == 0 ? EqualizerCurveEditor::lowCut : EqualizerCurveEditor::highCut)
                    : EqualizerCurveEditor::disabled;
        d.frequency = p.getParameterValue(ids[1]);
        // Gain and bandwidth have no parameter behind them here, so each refresh puts these
        // constants back.
        d.gain = 0.0f;
        d.bandwidth = 1.0f;
        d.slope = p.getParameterValue(ids[2]);
        d.colour = juce::Colour(band == 0 ? 0xffff0000u : 0xffee82eeu);
        m_editor.setBand(band, d);
    }
    auto& h = m_editor.handles[detectionHandle];
    h.shape = CurveEditor::triangle;
    h.size = 32.0f;
    h.orientation = 2;
    h.guideLines = CurveEditor::verticalGuide;
    h.colour = juce::Colour(0xffffa500u);
    h.y = 0.0f;
    h.label.clear();
    const auto range = m_editor.frequencyRange;
    // Position as a fraction of the range's decades: with 50 to 24000 Hz, 500 Hz gives log10(10) /
    // log10(480), about 0.37. handleFrequency is the inverse.
    h.x = std::log10(p.getParameterValue(Dialogue::detectionFrequency) / range.start) /
          std::log10(range.end / range.start);
    m_editor.repaint();
}

float ViZivodDialogueUI::handleFrequency(const CurveEditor::Handle& handle) const
{
    const auto range = m_editor.frequencyRange;
    return range.start * std::pow(10.0f, handle.x * std::log10(range.end / range.start));
}

void ViZivodDialogueUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    const auto ids = bandParameters(band);
    // Leaves out unknown bands, the echo of updateFilterBands, and changes that arrive while the
    // controls are being refreshed.
    if (ids[0] < 0 || m_settingBands || isUpdatingControls())
        return;
    auto& p = *getProcessor();
    // The definition is passed by reference, so the limited values also go back to the caller.
    d.frequency = clampToParameterRange(ids[1], d.frequency);
    d.slope = clampToParameterRange(ids[2], d.slope);
    // A change to gain or bandwidth alone ends here, without an undo step.
    if (p.getParameterValue(ids[1]) == d.frequency && p.getParameterValue(ids[2]) == d.slope)
        return;
    // A change without a drag (the wheel) is its own undo step.
    if (!m_dragging)
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
    p.setParameterValue(ids[1], d.frequency, nullptr, true);
    p.setParameterValue(ids[2], d.slope, nullptr, true);
}

void ViZivodDialogueUI::resetBand(EqualizerCurveEditor*, int band)
{
    const auto ids = bandParameters(band);
    if (ids[0] < 0)
        return;
    // The undo state is taken before the resets so that it holds the old values. Only frequency
    // and slope are reset; the band's switch stays as it is.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    getProcessor()->resetParameterValue(ids[1]);
    getProcessor()->resetParameterValue(ids[2]);
    // Moves the editor's band to the values just reset.
    updateFilterBands();
}

void ViZivodDialogueUI::bandGestureChange(bool starting, EqualizerCurveEditor*, int band)
{
    const auto ids = bandParameters(band);
    if (ids[0] < 0)
        return;
    // One band movement can alter both frequency and slope, so both parameters get the start and
    // the end of the gesture.
    tellGesture(ids[1], starting);
    tellGesture(ids[2], starting);
}

void ViZivodDialogueUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    // Any handle: the whole drag is one undo step, taken before its first move.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // While this is set, bandDefinitionChanged stores no undo state of its own.
    m_dragging = true;
    // The detection handle has its own parameter; any other handle is taken to belong to the
    // active band.
    if (id == detectionHandle)
        tellGesture(Dialogue::detectionFrequency, true);
    else
        bandGestureChange(true, &m_editor, m_editor.activeBand);
    juce::ignoreUnused(handle);
}

void ViZivodDialogueUI::handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Must choose as handleDragStarted does, so that each gesture begun is also ended.
    if (id == detectionHandle)
        tellGesture(Dialogue::detectionFrequency, false);
    else
        bandGestureChange(false, &m_editor, m_editor.activeBand);
    m_dragging = false;
}

void ViZivodDialogueUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id != detectionHandle)
        return;
    // The handle moves along the frequency axis only.
    handle.y = 0.0f;
    // No undo state is stored here, since handleDragStarted has already taken one for the drag.
    const float f = clampToParameterRange(Dialogue::detectionFrequency, handleFrequency(handle));
    const auto range = m_editor.frequencyRange;
    // Recomputed from the limited frequency, so the handle stops at the parameter's limit instead
    // of following the mouse past it.
    handle.x = std::log10(f / range.start) / std::log10(range.end / range.start);
    if (getProcessor()->getParameterValue(Dialogue::detectionFrequency) != f)
        getProcessor()->setParameterValue(Dialogue::detectionFrequency, f, nullptr, true);
}
} // namespace velmor::audio
