/*
 * Builds the panel of the reference canceller and keeps it in step with the processor in both
 * directions. Parameters flow into the curve editor through updateParameterControls and
 * updateBands; a dragged band comes back through bandDefinitionChanged, is clamped and is written
 * to the parameters. The flag m_settingBands separates the two paths, so bands set by the code are
 * not taken for edits. Apart from the parameters, a timer copies the latest spectrum and transfer
 * function from the processor into the same editor.
 */
#include "processors/neural/ReferenceCancellerUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/neural/ReferenceCancellerProcessor.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using Canceller = ReferenceCancelling;

/** The parameters of a band: frequency, gain, then bandwidth (peaks) or slope (shelves). */
std::vector<int> cancellerBandParameters(int band)
{
    // The result has three entries for any band, the unknown ones included, so callers may read
    // indices 0 to 2 without a size check. The order is the order in which bandDefinitionChanged
    // writes its values.
    switch (band)
    {
    case 0:
        return {Canceller::lowShelfFrequencyIndex, Canceller::lowShelfGainIndex, Canceller::lowShelfSlopeIndex};
    case 1:
        return {Canceller::lowMidFrequencyIndex, Canceller::lowMidGainIndex, Canceller::lowMidBandWidthIndex};
    case 2:
        return {Canceller::highMidFrequencyIndex, Canceller::highMidGainIndex, Canceller::highMidBandWidthIndex};
    case 3:
        return {Canceller::highShelfFrequencyIndex, Canceller::highShelfGainIndex, Canceller::highShelfSlopeIndex};
    default:
        return {-1, -1, -1};
    }
}

bool isPeak(int band)
{
    // Bands 1 and 2 are the mid bands with a bandwidth parameter; 0 and 3 are shelves with a slope
    // parameter instead.
    return band == 1 || band == 2;
}

void setUpKnob(ProcessorParameterSlider& slider, const char* tooltip)
{
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    slider.setTooltip(translatedText(tooltip));
}
} // namespace

ReferenceCancellerUI::ReferenceCancellerUI(ReferenceCancellerProcessor* processor)
    : ProcessorUI(processor), BandEditListener(*this, 4, cancellerBandParameters, m_editor), m_canceller(processor)
{
    // Starting values for the range query below. The range of the low shelf gain then serves all
    // four bands: it scales the right axis, the editor's gain range and, in timerCallback, the
    // transfer function.
    float gainLow = -24.0f;
    float gainHigh = 24.0f;
    processor->getParameterRange(Canceller::lowShelfGainIndex, gainLow, gainHigh);

    m_reduction = &addParameterSlider(Canceller::reductionLevelIndex, juce::Slider::RotaryVerticalDrag,
                                      {translatedText("Reduction"), std::nullopt});
    setUpKnob(*m_reduction, "The amount of reduction in percent");
    m_ambience = &addParameterSlider(Canceller::ambienceLevelIndex, juce::Slider::RotaryVerticalDrag,
                                     {translatedText("Ambience"), std::nullopt});
    setUpKnob(*m_ambience, "The amount of ambience reduction in percent");
    m_reverbTime = &addParameterSlider(Canceller::reverbTimeIndex, juce::Slider::RotaryVerticalDrag,
                                       {translatedText("Reverb time"), std::nullopt});
    setUpKnob(*m_reverbTime, "The reverberation time in seconds");
    // A skew below 1 gives the low end more of the knob's travel: at half travel the value is
    // 0.5^(1/0.7), about 37 percent of the range, so short times are easier to set.
    m_reverbTime->setSkewFactor(0.7);
    m_timeAlign = &addParameterSlider(Canceller::timeAlignIndex, juce::Slider::RotaryVerticalDrag,
                                      {translatedText("Time align"), std::nullopt});
    setUpKnob(*m_timeAlign, "The time alignment of the combined and the reference signals in milliseconds "
                            "(negative values delay the reference signal and positive values delay the combined "
                            "signal)");

    addAxis(m_levelAxis, "levelAxis", Axis::left, translatedText("Spectral level (dB)"), {-100.0, 0.0});
    addAxis(m_transferAxis, "transferAxis", Axis::right, translatedText("Transfer function / emphasis filter (dB)"),
            {gainLow, gainHigh});
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"));
    m_frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());

    m_editor.setName("spectrumCurveEditor");
    m_editor.gainRange = {gainLow, gainHigh};
    m_editor.magnitudeRange = {-100.0f, 0.0f};
    // The editor gets pointers to the panel's own axes, so a change to an axis range or mapping
    // concerns the curves as well as the scale.
    m_editor.frequencyAxis = &m_frequencyAxis;
    m_editor.magnitudeAxis = &m_levelAxis;
    m_editor.gainAxis = &m_transferAxis;
    m_editor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    m_editor.addListener(this);
    addAndMakeVisible(m_editor);

    m_referenceChannel.setName("referenceChannelComboBox");
    // Item ids start at 1 because a JUCE combo box reserves 0 for "nothing selected".
    m_referenceChannel.addItem(translatedText("Left channel"), 1);
    m_referenceChannel.addItem(translatedText("Right channel"), 2);
    m_referenceChannel.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    m_referenceChannel.setTooltip(
        translatedText("Choose the channel that contains the reference signal (left or right)"));
    bindChoice(m_referenceChannel, Canceller::referenceChannelIndex);
    addAndMakeVisible(m_referenceChannel);
    addCaption(m_referenceChannel, translatedText("Reference channel"));

    const std::array<std::tuple<juce::ToggleButton*, const char*, const char*, const char*>, 3> toggles{{
        {&m_analysis, "analysisToggle", "Analysis mode", "Enable or disable the estimation of the transfer function"},
        {&m_emphasis, "emphasisToggle", "Use emphasis filter",
         "Enable or disable the transfer function emphasis curve"},
        {&m_difference, "differenceToggle", "Difference monitoring", "Enable to listen to the removed signal"},
    }};
    for (const auto& [toggle, name, text, tooltip] : toggles)
    {
        toggle->setName(name);
        toggle->setButtonText(translatedText(text));
        toggle->setTooltip(translatedText(tooltip));
        addAndMakeVisible(*toggle);
    }
    bindToggle(m_analysis, Canceller::analysisModeIndex);
    bindToggle(m_emphasis, Canceller::enableEmphasisIndex);
    bindToggle(m_difference, Canceller::residualModeIndex);
    // The bands are shown only while the emphasis filter is on, so a click has to refresh them.
    // updateBands reads the parameter and not the button, so the parameter must already hold the
    // new state when this runs.
    m_emphasis.onClick = [this] { updateBands(); };
    m_reset.setName("resetButton");
    m_reset.setButtonText(translatedText("Reset"));
    m_reset.setTooltip(translatedText("Reset the estimation of the transfer function"));
    m_reset.addListener(this);
    addAndMakeVisible(m_reset);

    addHeaderBar();
    // Setting the size calls resized, which dereferences the four knob pointers, so the knobs must
    // have been added before this point.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    // An interval of 40 ms gives about 25 curve updates a second. Started last, when the controls
    // and ranges are set up.
    startTimer(refreshMilliseconds);
}

ReferenceCancellerUI::~ReferenceCancellerUI()
{
    // The members are destroyed before the Timer base, so the timer is stopped here; a later
    // callback would reach an editor that no longer exists.
    stopTimer();
    m_editor.removeListener(this);
    m_reset.removeListener(this);
}

void ReferenceCancellerUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    const int h = getHeight();
    g.setFont(juce::Font(14.0f));
    g.setColour(juce::Colour(spectrumColour));
    // The legend is placed from the bottom edge to follow a change of height. Each mark is centred
    // on its text: the bar at h - 152 is 2 high, with its middle at h - 151, as is that of the 30
    // pixel text box starting at h - 166.
    g.fillRect(532, h - 176, 12, 12);
    g.setColour(juce::Colours::white);
    g.drawText(translatedText("Input signal"), 552, h - 186, 184, 30, juce::Justification::centredLeft, true);
    g.setColour(juce::Colour(transferColour));
    g.fillRect(532, h - 152, 12, 2);
    g.setColour(juce::Colours::white);
    g.drawText(translatedText("Estimated transfer function"), 552, h - 166, 184, 30, juce::Justification::centredLeft,
               true);
}

void ReferenceCancellerUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The axes reach 16 pixels past the curve area at both ends. At the default 736 by 480, the
    // editor spans y 64 to 280 and the side axes 48 to 296; the editor spans x 56 to 680 and the
    // frequency axis 40 to 696. Change these offsets together, or the scales no longer line up
    // with the curves.
    m_levelAxis.setBounds(8, 48, 48, h - 232);
    m_transferAxis.setBounds(w - 56, 48, 48, h - 232);
    m_editor.setBounds(56, 64, w - 112, h - 264);
    m_frequencyAxis.setBounds(40, h - 200, w - 80, 40);
    // Each knob's caption takes the captionHeight pixels above it.
    m_reduction->setBounds(22, h - 112, 88, 96);
    m_ambience->setBounds(114, h - 112, 88, 96);
    m_reverbTime->setBounds(208, h - 112, 88, 96);
    m_timeAlign->setBounds(320, h - 112, 88, 96);
    m_referenceChannel.setBounds(436, h - 118, 268, 24);
    m_analysis.setBounds(432, h - 82, 128, 24);
    m_reset.setBounds(584, h - 82, 118, 24);
    m_emphasis.setBounds(432, h - 58, 208, 24);
    m_difference.setBounds(432, h - 34, 208, 24);
}

void ReferenceCancellerUI::updateParameterControls()
{
    // The upper limit follows the current sample rate, for example 24000 Hz at 48 kHz. Axis and
    // editor must get the same range, and the grid and Nyquist mark are updated after the new
    // values are in place.
    const float nyquist = static_cast<float>(getCurrentSampleRate() / 2.0);
    m_frequencyAxis.setRange(lowestFrequency, nyquist);
    m_editor.frequencyRange = {lowestFrequency, nyquist};
    m_editor.sampleRate = getCurrentSampleRate();
    m_editor.updateGrid();
    m_editor.updateNyquistIndicator();
    // Presets, A/B and undo move the bands too.
    updateBands();
}

void ReferenceCancellerUI::updateBands()
{
    // The editor reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    const auto& p = *getProcessor();
    // A switch is stored as a float parameter, so anything above 0.5 counts as on.
    if (p.getParameterValue(Canceller::enableEmphasisIndex) > 0.5f)
    {
        // The values are read from the parameters through the callback, in the order frequency,
        // gain, then bandwidth or slope.
        setEmphasisBands(m_editor, peakSlope,
                         [&p](int band)
                         {
                             const auto ids = cancellerBandParameters(band);
                             return std::array<float, 3>{p.getParameterValue(ids[0]), p.getParameterValue(ids[1]),
                                                         p.getParameterValue(ids[2])};
                         });
    }
    else
    {
        for (int band = 0; band < 4; ++band)
            m_editor.removeBand(band);
        // Removing the bands alone is not enough: the curves drawn from them have ids of their
        // own, and the loop clears that whole id range, both ends included.
        for (int id = EqualizerCurveEditor::activeBandCurveId; id <= EqualizerCurveEditor::midSumCurveId; ++id)
            m_editor.removeCurve(id);
        // No band is active any more, so the index must not keep pointing at a removed one.
        m_editor.activeBand = -1;
    }
    m_editor.updateHandles();
    m_editor.updateCurves();
    m_editor.repaint();
}

void ReferenceCancellerUI::bandDefinitionChanged(EqualizerCurveEditor*, int band,
                                                 EqualizerCurveEditor::BandDefinition& d)
{
    // Changes made while the controls or bands are being set from the parameters are dropped here.
    // Without this test, loading a preset would write its values back as if the user had dragged
    // the bands.
    if (band < 0 || band > 3 || isUpdatingControls() || m_settingBands)
        return;
    // The definition is a reference, so the editor receives the clamped values too: with an upper
    // gain limit of 24, a drag to 30 ends at 24. The ranges of the low shelf, and of the low mid
    // band for bandwidth, are applied to all four bands, so the bands are expected to share them.
    d.frequency = clampToParameterRange(Canceller::lowShelfFrequencyIndex, d.frequency);
    d.gain = clampToParameterRange(Canceller::lowShelfGainIndex, d.gain);
    d.slope = clampToParameterRange(Canceller::lowShelfSlopeIndex, d.slope);
    d.bandwidth = clampToParameterRange(Canceller::lowMidBandWidthIndex, d.bandwidth);
    // Peaks have no slope parameter, so theirs is held at the constant that updateBands also
    // passes.
    if (isPeak(band))
        d.slope = peakSlope;
    m_bandEdits.write(band, {d.frequency, d.gain, isPeak(band) ? d.bandwidth : d.slope});
}

void ReferenceCancellerUI::buttonClicked(juce::Button* button)
{
    if (button == &m_reset)
    {
        // The learnt response is part of the settings: Reset is undone like any other edit.
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
        // The order matters: the undo state has to be stored while the learnt response is still
        // there.
        m_canceller->resetEstimation();
        return;
    }
}

void ReferenceCancellerUI::timerCallback()
{
    const double rate = getCurrentSampleRate();
    // The spectrum uses the range of the left axis and the transfer function that of the right
    // one. The two calls swap which colour is transparent, in step with the legend: a filled block
    // for the spectrum, a thin line for the transfer function.
    m_editor.setMagnitudesCurve(0, m_canceller->getLatestSignalMagnitude(), {-100.0f, 0.0f}, rate,
                                juce::Colours::transparentBlack, juce::Colour(spectrumColour), 1.5f);
    m_editor.setMagnitudesCurve(transferCurveId, m_canceller->getUserTransferFunction(), m_editor.gainRange, rate,
                                juce::Colour(transferColour), juce::Colours::transparentBlack, 1.5f);
}
} // namespace velmor::audio
