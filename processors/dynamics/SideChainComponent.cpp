/*
 * Edits the side-chain filter of a dynamics processor on a curve with five bands. Settings live in
 * the processor: updateParameterControls() copies them into the buttons and the curve editor, and
 * the editor's callbacks clamp what was dragged and write it back through writeParameter().
 * m_refreshing keeps the two directions apart, since the editor also calls back while it is being
 * filled. Undo rests on m_pressActive and m_stepRecorded: a press starts with no step recorded,
 * and its first real write stores the settings.
 */
#include "processors/dynamics/SideChainComponent.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorUI.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/dynamics/DynamicsProcessor.h"

#include <cmath>

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;
using D = Dynamics;

/** A band's parameters; -1 where the band has a fixed value instead. */
struct BandLayout
{
    int enable;
    int type;
    int frequency;
    int gain;
    int bandwidth;
    int slope;
    // Stands in for the bandwidth where its index is -1: 1.0 for the two cuts, 0.0 for the two
    // shelves.
    float fixedBandwidth;
    juce::uint32 colour;
    const char* text;
    const char* tooltip;
};

constexpr BandLayout layouts[SideChainComponent::numBands] = {
    {D::lowCutEnableIndex, EqualizerCurveEditor::lowCut, D::lowCutFrequencyIndex, -1, -1, D::lowCutSlopeIndex, 1.0f,
     0xffff0000, "LC", "Low cut filter"},
    {D::lowShelfEnableIndex, EqualizerCurveEditor::lowShelf, D::lowShelfFrequencyIndex, D::lowShelfGainIndex, -1,
     D::lowShelfSlopeIndex, 0.0f, 0xff008000, "LS", "Low shelf filter"},
    {D::peakEnableIndex, EqualizerCurveEditor::peak, D::peakFrequencyIndex, D::peakGainIndex, D::peakBandwidthIndex,
     D::peakSlopeIndex, 1.0f, 0xffffa500, "P", "Peak filter"},
    {D::highShelfEnableIndex, EqualizerCurveEditor::highShelf, D::highShelfFrequencyIndex, D::highShelfGainIndex, -1,
     D::highShelfSlopeIndex, 0.0f, 0xff0000ff, "HS", "High shelf filter"},
    {D::highCutEnableIndex, EqualizerCurveEditor::highCut, D::highCutFrequencyIndex, -1, -1, D::highCutSlopeIndex, 1.0f,
     0xffee82ee, "HC", "High cut filter"}};
} // namespace

SideChainComponent::SideChainComponent(DynamicsProcessor* processor, ProcessorUI& panel)
    : m_processor(*processor), m_panel(panel)
{
    setName("sideChainComponent");
    m_curveEditor.setName("equalizerCurveEditor");
    m_curveEditor.topFilterMarkers = false;
    m_curveEditor.multipleSelectionEnabled = true;
    m_curveEditor.crosshairEnabled = true;
    // These ranges repeat on the gain and spectrum axes below and, for the level, in
    // updateSpectrum(); change them together or the scales no longer match the curves.
    m_curveEditor.gainRange = {-15.0f, 15.0f};
    m_curveEditor.magnitudeRange = {-60.0f, 0.0f};
    m_curveEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    // Two separate listener lists: band changes, resets and gestures arrive through this one,
    // handle drags through the base class's. The casts choose the matching base of this class, and
    // the destructor has to leave both.
    m_curveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_curveEditor.CurveEditor::addListener(static_cast<CurveEditor::Listener*>(this));
    addAndMakeVisible(m_curveEditor);

    m_gainAxis.setName("gainAxis");
    m_gainAxis.setSide(Axis::left);
    m_gainAxis.setTitle(translatedText("Filter gain (dB)"));
    m_gainAxis.setRange(-15.0, 15.0);
    m_frequencyAxis.setName("frequencyAxis");
    m_frequencyAxis.setSide(Axis::bottom);
    m_frequencyAxis.setTitle(translatedText("Frequency (Hz)"));
    m_frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_spectrumAxis.setName("spectralLevelAxis");
    m_spectrumAxis.setSide(Axis::right);
    m_spectrumAxis.setTitle(translatedText("Spectral level (dB)"));
    m_spectrumAxis.setRange(-60.0, 0.0);
    for (auto* axis : {&m_gainAxis, &m_frequencyAxis, &m_spectrumAxis})
        addAndMakeVisible(*axis);
    m_curveEditor.gainAxis = &m_gainAxis;
    m_curveEditor.frequencyAxis = &m_frequencyAxis;
    m_curveEditor.magnitudeAxis = &m_spectrumAxis;

    m_title.setName("sideChainTitle");
    m_title.setText(translatedText("Side chain filter"), juce::dontSendNotification);
    m_title.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_title);

    for (int b = 0; b < numBands; ++b)
    {
        auto& button = m_buttons[static_cast<size_t>(b)];
        const auto& layout = layouts[b];
        button.setName(juce::String(layout.text) + "Button");
        button.setButtonText(layout.text);
        button.setTooltip(translatedText(layout.tooltip));
        button.setClickingTogglesState(false);
        button.setConnectedEdges((b > 0 ? juce::Button::ConnectedOnLeft : 0) |
                                 (b < numBands - 1 ? juce::Button::ConnectedOnRight : 0));
        button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(layout.colour).withAlpha(0.6f));
        button.onClick = [this, b] { switchBand(b); };
        addAndMakeVisible(button);
    }

    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

SideChainComponent::~SideChainComponent()
{
    m_curveEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_curveEditor.CurveEditor::removeListener(static_cast<CurveEditor::Listener*>(this));
}

double SideChainComponent::getCurrentSampleRate() const
{
    const double rate = m_processor.getInputFormat().getSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

Band SideChainComponent::readBand(int band) const
{
    const auto& layout = layouts[band];
    const auto value = [this](int index) { return m_processor.getParameterValue(index); };
    Band d;
    d.type = value(layout.enable) > 0.5f ? layout.type : EqualizerCurveEditor::disabled;
    d.frequency = value(layout.frequency);
    d.gain = layout.gain >= 0 ? value(layout.gain) : 0.0f;
    d.bandwidth = layout.bandwidth >= 0 ? value(layout.bandwidth) : layout.fixedBandwidth;
    d.slope = value(layout.slope);
    d.colour = juce::Colour(layout.colour);
    return d;
}

void SideChainComponent::updateParameterControls()
{
    // Restored on leaving the scope, so an early exit cannot leave edits blocked. While it is
    // true, bandDefinitionChanged() still clamps but writes nothing.
    const juce::ScopedValueSetter<bool> refreshing(m_refreshing, true);
    for (int b = 0; b < numBands; ++b)
        m_buttons[static_cast<size_t>(b)].setToggleState(m_processor.getParameterValue(layouts[b].enable) > 0.5f,
                                                         juce::dontSendNotification);
    const double rate = getCurrentSampleRate();
    // Grid and Nyquist mark are rebuilt only when the rate differs: 44100 Hz gives a range from 20
    // to 22050 Hz. This comes before the bands, so they are set against the new range.
    if (m_curveEditor.sampleRate != rate)
    {
        m_frequencyAxis.setRange(20.0, rate / 2.0);
        m_curveEditor.frequencyRange = {20.0f, static_cast<float>(rate / 2.0)};
        m_curveEditor.sampleRate = rate;
        m_curveEditor.updateGrid();
        m_curveEditor.updateNyquistIndicator();
    }
    for (int b = 0; b < numBands; ++b)
        m_curveEditor.setBand(b, readBand(b));
    if (m_curveEditor.activeBand < 0)
        m_curveEditor.activeBand = 0;
    m_curveEditor.updateHandles();
    m_curveEditor.updateCurves();
    m_curveEditor.repaint();
}

void SideChainComponent::updateSpectrum()
{
    const auto spectrum = m_processor.getSideChainSpectrum();
    m_curveEditor.setMagnitudesCurve(spectrumCurveId, spectrum, {-60.0f, 0.0f}, getCurrentSampleRate(),
                                     juce::Colour(0x80d3d3d3), juce::Colour(0x40d3d3d3), 1.0f);
}

void SideChainComponent::beginEdit()
{
    // A later write of the same press belongs to the step already stored. A drag that changes
    // frequency and gain gets here at least twice, but only the first call stores.
    if (m_pressActive && m_stepRecorded)
        return;
    if (auto* manager = m_panel.getSettingsManager())
        manager->storeUndoState();
    m_stepRecorded = m_pressActive;
}

void SideChainComponent::writeParameter(int index, float value)
{
    // An index of -1 lets the caller pass all four fields of a band without asking which ones have
    // a parameter. NaN and infinity are dropped before they reach the clamp.
    if (index < 0 || !std::isfinite(value))
        return;
    // Clamping comes before the comparison, so a drag beyond a limit that is already reached gives
    // an equal value and leaves no undo step. The state must be stored before the parameter is
    // set, or undo would return to the new value.
    value = m_panel.clampToParameterRange(index, value);
    if (value == m_processor.getParameterValue(index))
        return;
    beginEdit();
    m_processor.setParameterValue(index, value, nullptr, true);
}

// The definition is a reference, so the corrected values go back to the caller, during a refresh
// too. Fields that did not change fall out in writeParameter().
void SideChainComponent::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    if (band < 0 || band >= numBands)
        return;
    const auto& layout = layouts[band];
    // Cuts carry no gain and a fixed width whatever the editor reports.
    d.frequency = m_panel.clampToParameterRange(layout.frequency, d.frequency);
    d.slope = m_panel.clampToParameterRange(layout.slope, d.slope);
    d.gain = layout.gain >= 0 ? m_panel.clampToParameterRange(layout.gain, d.gain) : 0.0f;
    if (layout.bandwidth < 0)
        d.bandwidth = layout.fixedBandwidth;
    // The editor reports the definitions the refresh gives it: those are no edit.
    if (m_refreshing)
        return;
    writeParameter(layout.frequency, d.frequency);
    writeParameter(layout.gain, d.gain);
    writeParameter(layout.bandwidth, d.bandwidth);
    writeParameter(layout.slope, d.slope);
}

void SideChainComponent::resetBand(EqualizerCurveEditor*, int band)
{
    // -1 stands for all bands; other numbers outside 0 to 4 are ignored.
    if (band < -1 || band >= numBands)
        return;
    // Looks for one value off its default first, so that resetting an untouched band stores no
    // undo step. The enable switch is not in the list: a reset leaves the band on or off as it
    // was.
    bool changed = false;
    for (int b = 0; b < numBands; ++b)
    {
        if (band != -1 && b != band)
            continue;
        const auto& layout = layouts[b];
        for (int index : {layout.frequency, layout.gain, layout.bandwidth, layout.slope})
            if (index >= 0 && !changed &&
                m_processor.getParameterValue(index) != m_processor.getParameterDescription(index).defaultValue)
                changed = true;
    }
    if (!changed)
        return;
    beginEdit();
    for (int b = 0; b < numBands; ++b)
        if (band == -1 || b == band)
            for (int index : {layouts[b].frequency, layouts[b].gain, layouts[b].bandwidth, layouts[b].slope})
                if (index >= 0)
                    m_processor.resetParameterValue(index);
    updateParameterControls();
}

void SideChainComponent::bandGestureChange(bool starting, EqualizerCurveEditor*, int)
{
    // A wheel step is one edit.
    m_pressActive = starting;
    // Cleared at the start and at the end: a new press may store its own step, and none is stored
    // until something changes.
    m_stepRecorded = false;
}

void SideChainComponent::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = true;
    m_stepRecorded = false;
}

void SideChainComponent::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = false;
    m_stepRecorded = false;
}

void SideChainComponent::switchBand(int band)
{
    const int index = layouts[band].enable;
    m_panel.setParameterFromControl(index, m_processor.getParameterValue(index) > 0.5f ? 0.0f : 1.0f);
    updateParameterControls();
}

void SideChainComponent::paint(juce::Graphics& g)
{
    // The blend runs from 8 pixels above the top edge to 8 below it, so the edge itself is
    // halfway; further down the dark colour continues.
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff8c8f95), 104.0f, -8.0f, juce::Colour(0xff33363e), 104.0f, 8.0f, false));
    g.fillAll();
}

void SideChainComponent::resized()
{
    // At the default 616 by 240 the editor covers x 40 to 568 and y 28 to 192. The axes reach 16
    // pixels past it at either end, and the button row, 5 times 28 wide from x 428, ends at its
    // right edge.
    const int w = getWidth();
    const int h = getHeight();
    m_title.setBounds(36, 8, 240, 24);
    m_curveEditor.setBounds(40, 28, w - 88, h - 76);
    m_gainAxis.setBounds(0, 12, 40, h - 44);
    m_frequencyAxis.setBounds(24, h - 48, w - 56, 40);
    m_spectrumAxis.setBounds(w - 48, 12, 48, h - 44);
    for (int b = 0; b < numBands; ++b)
        m_buttons[static_cast<size_t>(b)].setBounds(w - 188 + 28 * b, 8, 28, 20);
}
} // namespace velmor::audio
