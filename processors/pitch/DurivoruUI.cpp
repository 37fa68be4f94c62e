/*
 * Keeps an equalizer curve editor and the processor's parameters in step, in both directions.
 * updateFilterBands copies parameters into the editor, while bandDefinitionChanged clamps the
 * user's edits and writes them back. A flag set during the first path stops the editor's reports
 * from running the second. Drag callbacks group many edits into one undo step, and a timer redraws
 * the spectra independently of both.
 */
#include "processors/pitch/DurivoruUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/DurivoruProcessor.h"

#include <array>

namespace velmor::audio
{
namespace
{
using H = HighFrequencySynthesis;

// Links one editor band to the processor. The frequency, gain and slope fields hold parameter
// indices, not values; the values are read through getParameterValue.
struct Band
{
    int type;
    int frequency;
    int gain; // -1: none
    int slope;
    juce::uint32 colour;
};

// The position in this table is the band number used with setBand and in the editor's callbacks,
// so the order must stay the same for both. The two cuts have no gain parameter.
constexpr std::array<Band, DurivoruUI::numBands> bands{{
    {EqualizerCurveEditor::lowCut, H::lowCutFrequency, -1, H::lowCutSlope, 0xffff0000},
    {EqualizerCurveEditor::lowShelf, H::lowShelfFrequency, H::lowShelfGain, H::lowShelfSlope, 0xff00c000},
    {EqualizerCurveEditor::highShelf, H::highShelfFrequency, H::highShelfGain, H::highShelfSlope, 0xff4080ff},
    {EqualizerCurveEditor::highCut, H::highCutFrequency, -1, H::highCutSlope, 0xffee82ee},
}};
} // namespace

DurivoruUI::DurivoruUI(DurivoruProcessor* processor) : ProcessorUI(processor), m_durivoru(*processor)
{
    const auto vertical = juce::Slider::LinearVertical;
    m_dry = &addParameterSlider(H::dryLevel, vertical, {translatedText("Dry level"), {}});
    m_effect = &addParameterSlider(H::effectLevel, vertical, {translatedText("Effect level"), {}});
    for (auto* slider : {m_dry, m_effect})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 20);

    m_editor.setName("equalizerCurve");
    addAndMakeVisible(m_editor);
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {-12.0, 12.0});
    addAxis(m_levelAxis, "levelAxis", Axis::right, translatedText("Spectral level (dB)"), {-90.0, 0.0});
    // These ranges repeat those given to the gain and level axes above. Change both together, or
    // the scales will no longer match the curves.
    m_editor.gainRange = {-12.0f, 12.0f};
    m_editor.magnitudeRange = {-90.0f, 0.0f};
    m_editor.frequencyAxis = &m_frequencyAxis;
    m_editor.gainAxis = &m_gainAxis;
    m_editor.magnitudeAxis = &m_levelAxis;
    m_editor.addListener(this);

    addHeaderBar();
    // setSize calls resized, which dereferences the two level sliders, so they have to exist by
    // now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    // Every 40 ms, about 25 spectrum updates a second.
    startTimer(40);
}

DurivoruUI::~DurivoruUI()
{
    // The timer stops first so that no callback reaches a panel that is being taken down.
    stopTimer();
    m_editor.removeListener(this);
}

void DurivoruUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void DurivoruUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Captions take the captionHeight pixels above each slider.
    m_dry->setBounds(8, 80, 64, h - 96);
    m_effect->setBounds(80, 80, 64, h - 96);
    // At 720 by 344 the editor covers x 200 to 664 and y 64 to 288. The axes touch its edges and
    // run 16 pixels past both ends: the frequency axis spans x 184 to 680, the gain axis y 48 to
    // 304.
    m_editor.setBounds(200, 64, w - 256, h - 120);
    m_frequencyAxis.setBounds(184, h - 56, w - 224, 48);
    m_gainAxis.setBounds(152, 48, 48, h - 88);
    m_levelAxis.setBounds(w - 56, 48, 48, h - 88);
}

void DurivoruUI::updateParameterControls()
{
    const auto rate = getCurrentSampleRate();
    // The top is half the sample rate, but at least 8000 Hz so that the range above 4000 Hz is
    // never empty. At 48000 Hz it is 24000; at 8000 Hz half the rate would be 4000, so 8000 is
    // used.
    const auto top = static_cast<float>(std::max(rate / 2.0, 2.0 * lowestFrequency));
    m_frequencyAxis.setRange(lowestFrequency, top);
    m_editor.frequencyRange = {lowestFrequency, top};
    m_editor.sampleRate = rate;
    m_editor.updateGrid();
    m_editor.updateNyquistIndicator();
    // The bands are placed last, after the editor has its new frequency range and sample rate.
    updateFilterBands();
}

void DurivoruUI::updateFilterBands()
{
    // The editor reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    const auto& p = *getProcessor();
    for (int i = 0; i < numBands; ++i)
    {
        const auto& band = bands[static_cast<size_t>(i)];
        EqualizerCurveEditor::BandDefinition d;
        d.type = band.type;
        d.frequency = p.getParameterValue(band.frequency);
        // An index of -1 must not reach getParameterValue, so the cuts get a flat 0 dB.
        d.gain = band.gain >= 0 ? p.getParameterValue(band.gain) : 0.0f;
        d.bandwidth = 1.0f;
        d.slope = p.getParameterValue(band.slope);
        d.colour = juce::Colour(band.colour);
        m_editor.setBand(i, d);
    }
    // Handles and curves are rebuilt once, after all four bands are in place, rather than once per
    // band.
    m_editor.updateHandles();
    m_editor.updateCurves();
    m_editor.repaint();
}

void DurivoruUI::refreshSpectra()
{
    const auto input = m_durivoru.getInputDisplaySpectrum();
    const auto output = m_durivoru.getOutputDisplaySpectrum();
    // Until both spectra are available nothing is changed, so the curves already set stay as they
    // are.
    if (input.isEmpty() || output.isEmpty())
        return;
    const auto rate = getCurrentSampleRate();
    m_editor.setMagnitudesCurve(inputSpectrumId, input, {-90.0f, 0.0f}, rate, juce::Colour(0x80a0a0a0u),
                                juce::Colour(0x30a0a0a0u), 1.0f);
    m_editor.setMagnitudesCurve(outputSpectrumId, output, {-90.0f, 0.0f}, rate, juce::Colour(0xc0ffa500u),
                                juce::Colours::transparentBlack, 1.5f);
}

void DurivoruUI::timerCallback()
{
    refreshSpectra();
}

// Takes an edit from the editor to the parameters. The definition arrives by reference, so the
// clamped values also go back to the caller.
void DurivoruUI::bandDefinitionChanged(EqualizerCurveEditor*, int i, EqualizerCurveEditor::BandDefinition& d)
{
    // Besides bad band numbers, this drops reports caused by updateFilterBands or by a running
    // control update. Without it, loading values into the editor would write them back and store
    // undo states.
    if (i < 0 || i >= numBands || m_settingBands || isUpdatingControls())
        return;
    const auto& band = bands[static_cast<size_t>(i)];
    auto& p = *getProcessor();
    d.frequency = clampToParameterRange(band.frequency, d.frequency);
    d.slope = clampToParameterRange(band.slope, d.slope);
    d.gain = band.gain >= 0 ? clampToParameterRange(band.gain, d.gain) : 0.0f;
    // An edit that leaves the values as they were, such as pushing past a limit already reached,
    // ends here without an undo step or a parameter write. The gain is compared only for the
    // shelves.
    const bool same = p.getParameterValue(band.frequency) == d.frequency &&
                      p.getParameterValue(band.slope) == d.slope &&
                      (band.gain < 0 || p.getParameterValue(band.gain) == d.gain);
    if (same)
        return;
    // A change without a drag (the wheel) is its own undo step.
    if (!m_dragging)
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
    // The undo state has to be stored before these writes, since it must hold the old values.
    p.setParameterValue(band.frequency, d.frequency, nullptr, true);
    p.setParameterValue(band.slope, d.slope, nullptr, true);
    if (band.gain >= 0)
        p.setParameterValue(band.gain, d.gain, nullptr, true);
}

void DurivoruUI::resetBand(EqualizerCurveEditor*, int i)
{
    if (i < 0 || i >= numBands)
        return;
    const auto& band = bands[static_cast<size_t>(i)];
    // One undo state covers the whole reset, whether it touches two parameters (a cut) or three (a
    // shelf).
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    for (int index : {band.frequency, band.gain, band.slope})
        if (index >= 0)
            getProcessor()->resetParameterValue(index);
    // Brings the defaults back into the editor; the reports this causes are ignored by
    // bandDefinitionChanged.
    updateFilterBands();
}

// Marks the start or end of a gesture on the band's parameters: two calls for a cut, three for a
// shelf. A band number outside 0 to 3 is ignored.
void DurivoruUI::tellGestures(int i, bool starting)
{
    if (i < 0 || i >= numBands)
        return;
    const auto& band = bands[static_cast<size_t>(i)];
    for (int index : {band.frequency, band.gain, band.slope})
        if (index >= 0)
            getProcessor()->setParameterGesture(index, starting);
}

void DurivoruUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // The whole drag is one undo step, taken before its first move.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // While this is set, bandDefinitionChanged stores no undo states, so a drag of fifty moves is
    // still undone in one step.
    m_dragging = true;
    tellGestures(m_editor.activeBand, true);
}

void DurivoruUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    // Uses the editor's active band, as the start did. It has to be the same band for the opened
    // gestures to be closed.
    tellGestures(m_editor.activeBand, false);
    m_dragging = false;
}
} // namespace velmor::audio
