/*
 * Shows and edits the chorus: dry and effect levels, a five-band equaliser, modulation knobs and
 * an output meter. Settings live in the processor; updateBands() copies them into the curve editor
 * and bandDefinitionChanged() writes drags back, with m_copyingBands telling the two apart. The
 * meter takes another road: the processor hands its blocks to m_peaks, which keeps the largest
 * sample in an atomic until refreshMeter() takes it. The constructor registers that collector
 * under the processor's mutex, and the destructor removes it under the same mutex before the
 * members go.
 */
#include "processors/effects/ChorvaneUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/effects/ChorvaneProcessor.h"

#include <cmath>

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

constexpr int lowestFrequency = 20;
} // namespace

// The row number is the band number in the editor and the index into the button arrays of the
// constructor, so texts, names and tooltips have to follow the same order. An index of -1 marks a
// value the band has no parameter for: the cuts lack gain and bandwidth, the shelves lack
// bandwidth.
const std::array<ChorvaneUI::BandParameters, ChorvaneUI::numBands> ChorvaneUI::bandParameters{{
    {EqualizerCurveEditor::lowCut, Chorus::enableHighPassIndex, Chorus::postHighPassCutOffIndex, -1, -1,
     Chorus::postHighPassSlopeIndex, 0xffff0000},
    {EqualizerCurveEditor::lowShelf, Chorus::enableLowShelfIndex, Chorus::postLowShelfCutOffIndex,
     Chorus::postLowShelfGainIndex, -1, Chorus::postLowShelfSlopeIndex, 0xffccff00},
    {EqualizerCurveEditor::peak, Chorus::enablePeakIndex, Chorus::postPeakFrequencyIndex, Chorus::postPeakGainIndex,
     Chorus::postBandWidthIndex, Chorus::postPeakSlopeIndex, 0xff00ff66},
    {EqualizerCurveEditor::highShelf, Chorus::enableHighShelfIndex, Chorus::postHighShelfCutOffIndex,
     Chorus::postHighShelfGainIndex, -1, Chorus::postHighShelfSlopeIndex, 0xff0066ff},
    {EqualizerCurveEditor::highCut, Chorus::enableLowPassIndex, Chorus::postLowPassCutOffIndex, -1, -1,
     Chorus::postLowPassSlopeIndex, 0xffcc00ff},
}};

ChorvaneUI::ChorvaneUI(ChorvaneProcessor* processor)
    : ProcessorUI(processor),
      m_lock("lockLevelsButton",
             translatedText("Activate this to lock the relationship between the dry and the effect level.")),
      m_equalizerSwitch("EqualizerEnabled", translatedText("Switch the equalizer of the voices on or off"))
{
    m_dryLevel =
        &addParameterSlider(Chorus::dryLevelIndex, juce::Slider::LinearVertical, {translatedText("Dry level"), {}});
    m_effectLevel = &addParameterSlider(Chorus::effectLevelIndex, juce::Slider::LinearVertical,
                                        {translatedText("Effect level"), {}});
    m_dryLevel->setTooltip(translatedText("The amount of dry signal in the output mix in dB."));
    m_effectLevel->setTooltip(translatedText("The amount of effect in the output mix in dB."));
    for (auto* slider : {m_dryLevel, m_effectLevel})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 20);
    m_dryLevel->onValueChange = [this] { levelMoved(true); };
    m_effectLevel->onValueChange = [this] { levelMoved(false); };

    m_drySwitch.setName("BypassDry");
    m_drySwitch.setTooltip(translatedText("Enable or disable the dry signal"));
    m_effectSwitch.setName("BypassEffect");
    m_effectSwitch.setTooltip(translatedText("Enable or disable the effect signal"));
    // The switches show "on" while the signal is not bypassed; the click writes the parameter.
    for (const auto& entry : {std::pair{&m_drySwitch, int(Chorus::bypassDryIndex)},
                              std::pair{&m_effectSwitch, int(Chorus::bypassEffectIndex)}})
    {
        juce::ToggleButton* toggle = entry.first;
        const int index = entry.second;
        toggle->setClickingTogglesState(false);
        bindToggle(*toggle, index, {1.0f, 0.0f});
        addAndMakeVisible(*toggle);
    }

    m_lock.setButtonText("L");
    m_lock.setIconText(juce::String(FontAwesomeIcons::LOCK));
    m_lock.setClickingTogglesState(false);
    m_lock.onClick = [this]
    {
        // The gap is measured at each click, dry minus effect: -6 dB and -10 dB give 4. It is read
        // only while the lock is on, so the measurement at unlocking has no effect.
        m_lock.setToggleState(!m_lock.getToggleState(), juce::dontSendNotification);
        m_lockOffset = static_cast<float>(m_dryLevel->getValue() - m_effectLevel->getValue());
    };
    addAndMakeVisible(m_lock);

    m_editor.setName("equalizerEditor");
    m_editor.gainRange = {-12.0f, 12.0f};
    m_editor.setColour(EqualizerCurveEditor::sumCurveFillColourId,
                       juce::Colours::steelblue.withAlpha(juce::uint8(0x26)));
    addAndMakeVisible(m_editor);
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {-12.0, 12.0});
    addAxis(m_frequencyAxis, "eqFrequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_editor.gainAxis = &m_gainAxis;
    m_editor.frequencyAxis = &m_frequencyAxis;

    m_equalizerSwitch.setButtonText("EQ");
    m_equalizerSwitch.setIconText(juce::String(FontAwesomeIcons::POWER_OFF));
    m_equalizerSwitch.setClickingTogglesState(false);
    bindToggle(m_equalizerSwitch, Chorus::equalizerEnabledIndex);
    addAndMakeVisible(m_equalizerSwitch);
    m_equalizerLabel.setName("eqLabel");
    m_equalizerLabel.setText(translatedText("EQUALIZER"), juce::dontSendNotification);
    m_equalizerLabel.setFont(juce::Font(13.0f, juce::Font::bold));
    m_equalizerLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_equalizerLabel);
    const std::array<const char*, numBands> bandTexts{"LC", "LS", "P", "HS", "HC"};
    const std::array<const char*, numBands> bandNames{"EQ Low Cut Enable", "EQ Low Shelf Enable", "EQ Peak Enable",
                                                      "EQ High Shelf Enable", "EQ High Cut Enable"};
    const std::array<const char*, numBands> bandTooltips{"Low cut filter", "Low shelf filter", "Peak filter",
                                                         "High shelf filter", "High cut filter"};
    for (int b = 0; b < numBands; ++b)
    {
        auto& button = m_bandButtons[static_cast<size_t>(b)];
        button.setName(bandNames[static_cast<size_t>(b)]);
        button.setButtonText(bandTexts[static_cast<size_t>(b)]);
        button.setTooltip(translatedText(bandTooltips[static_cast<size_t>(b)]));
        button.setClickingTogglesState(false);
        // Each button joins its neighbours, and all join the editor below: resized() ends the row
        // at y 74, where the editor begins.
        button.setConnectedEdges((b > 0 ? juce::Button::ConnectedOnLeft : 0) |
                                 (b < numBands - 1 ? juce::Button::ConnectedOnRight : 0) |
                                 juce::Button::ConnectedOnBottom);
        bindToggle(button, bandParameters[static_cast<size_t>(b)].enable);
        addAndMakeVisible(button);
    }

    m_fmGroup.setName("frequencyModulationGroup");
    m_fmGroup.setText(translatedText("Frequency Modulation"));
    m_amGroup.setName("amplitudeModulationGroup");
    m_amGroup.setText(translatedText("Amplitude Modulation"));
    addAndMakeVisible(m_fmGroup);
    addAndMakeVisible(m_amGroup);
    const auto knob = [this](int index, const char* caption, const char* tooltip, double skew)
    {
        auto* slider = &addParameterSlider(index, juce::Slider::RotaryVerticalDrag, {translatedText(caption), {}});
        slider->setTooltip(translatedText(tooltip));
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 20);
        // A skew below 1 gives the low values more of the knob's travel. At 0.5 the middle
        // position stands for a quarter of the range (0.5 squared), at 0.4 for about 18 percent.
        if (skew != 1.0)
            slider->setSkewFactor(skew);
        return slider;
    };
    m_fmRate = knob(Chorus::frequencyModulationRateIndex, "Rate", "The frequency modulation rate in Hertz", 0.5);
    m_fmDepth = knob(Chorus::frequencyModulationDepthIndex, "Depth", "The frequency modulation depth in percent", 0.7);
    m_amRate = knob(Chorus::amplitudeModulationRateIndex, "Rate", "The amplitude modulation rate in Hertz", 0.5);
    m_amDepth = knob(Chorus::amplitudeModulationDepthIndex, "Depth", "The amplitude modulation depth in percent", 0.7);
    m_voiceCount = knob(Chorus::voiceCountIndex, "Voice count", "The number of voices in the ensemble", 1.0);
    m_stereoSpread = knob(Chorus::stereoSpreadIndex, "Stereo spread", "The stereo width in percent (0% = mono)", 1.0);
    m_preDelay = knob(Chorus::preDelayIndex, "Pre-delay", "The pre-delay in milliseconds", 0.4);

    m_meter.setName("levelMeter");
    m_meter.setRange({meterFloor, 0.0});
    m_meter.setValue(meterFloor);
    m_meter.setMarker(meterFloor);
    addAndMakeVisible(m_meter);
    addAxis(m_levelAxis, "levelAxis", Axis::left, translatedText("Output level (dB)"), {meterFloor, 0.0});
    {
        // The processor writes every block it returns to the collector, under this lock.
        std::lock_guard<std::recursive_mutex> lock(processor->m_mutex);
        // The list keeps only the address of a member, so the destructor has to take it out before
        // the panel's memory goes.
        processor->m_writers.push_back(&m_peaks);
    }

    m_editor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    addHeaderBar();
    // This runs resized(), which dereferences the slider pointers, so all of them must have been
    // made before it. The timer starts last, when the panel is complete.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    startTimerHz(30);
}

ChorvaneUI::~ChorvaneUI()
{
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    m_editor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_dryLevel->onValueChange = nullptr;
    m_effectLevel->onValueChange = nullptr;
    stopTimer();
    auto& chorus = static_cast<ChorvaneProcessor&>(*m_processor);
    // Waits for a block in progress and keeps new ones out. The lock is released at the end of
    // this body, when the collector is off the list, and only then are the members destroyed.
    std::lock_guard<std::recursive_mutex> lock(chorus.m_mutex);
    chorus.m_writers.remove(&m_peaks);
}

// Raises the stored peak to the block's largest absolute sample over all channels. An empty or
// silent block changes nothing, and a NaN sample is passed over, since std::max keeps its first
// argument when the comparison fails.
int ChorvaneUI::PeakCollector::write(const Signal32& block)
{
    float peak = 0.0f;
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* x = block.getReadPointer(c);
        for (int n = 0; n < block.getNumSamples(); ++n)
            peak = std::max(peak, std::fabs(x[n]));
    }
    float seen = m_peak.load(std::memory_order_relaxed);
    // An atomic maximum: a failed exchange reloads seen, and the loop compares again. With 0.5
    // stored, a peak of 0.8 replaces it; with 0.9 stored, nothing is written. If the stored value
    // changes in between, the retry works against the new one, so a larger peak is not lost.
    while (peak > seen && !m_peak.compare_exchange_weak(seen, peak))
    {
    }
    return block.getNumSamples();
}

void ChorvaneUI::refreshMeter()
{
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    // Without an earlier refresh nothing falls. The cap of one second bounds the drop after a
    // pause in which the meter was not refreshed.
    const double elapsed = m_lastRefresh > 0.0 ? std::min(now - m_lastRefresh, 1.0) : 0.0;
    m_lastRefresh = now;
    const float peak = m_peaks.take();
    // Full scale is 0 dB and half of it about -6 dB. Silence is sorted out first because log10(0)
    // is minus infinity; quiet peaks stop at the floor as well.
    const float level = peak > 0.0f ? std::max(20.0f * std::log10(peak), meterFloor) : meterFloor;
    m_meterLevel = std::max(level, m_meterLevel - meterFall * static_cast<float>(elapsed));
    // An equal level also renews the hold, so a steady tone keeps its marker. Once the hold has
    // run out, the marker moves to the level of this refresh.
    if (level >= m_heldPeak || now - m_heldSince > peakHoldSeconds)
    {
        m_heldPeak = level;
        m_heldSince = now;
    }
    m_meter.setValue(m_meterLevel);
    m_meter.setMarker(m_heldPeak);
}

void ChorvaneUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ChorvaneUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // A captioned control leaves its captionHeight pixels above it to the caption.
    m_dryLevel->setBounds(8, 76, 64, h - 268);
    m_effectLevel->setBounds(76, 76, 64, h - 268);
    // Each bypass switch sits centred, 6 pixels below its slider. The lock's centre at x 74 lies
    // midway between the sliders' centres at 40 and 108.
    m_drySwitch.setBounds(28, h - 186, 24, 24);
    m_effectSwitch.setBounds(96, h - 186, 24, 24);
    m_lock.setBounds(63, juce::roundToInt(h * 0.3386), 22, 22);
    m_levelAxis.setBounds(140, 64, 36, h - 248);
    m_meter.setBounds(178, 80, 14, h - 282);
    m_gainAxis.setBounds(196, 64, 36, h - 248);
    m_equalizerSwitch.setBounds(232, 52, 40, 22);
    m_equalizerLabel.setBounds(276, 52, 200, 22);
    for (int b = 0; b < numBands; ++b)
        m_bandButtons[static_cast<size_t>(b)].setBounds(w - 172 + 28 * b, 54, 28, 20);
    m_editor.setBounds(232, 74, w - 248, h - 278);
    m_frequencyAxis.setBounds(216, h - 204, w - 232, 40);
    m_fmGroup.setBounds(16, h - 160, 192, 150);
    m_fmRate->setBounds(28, h - 120, 80, 100);
    m_fmDepth->setBounds(116, h - 120, 80, 100);
    m_amGroup.setBounds(224, h - 160, 192, 150);
    m_amRate->setBounds(236, h - 120, 80, 100);
    m_amDepth->setBounds(324, h - 120, 80, 100);
    m_voiceCount->setBounds(436, h - 120, 88, 100);
    m_stereoSpread->setBounds(526, h - 120, 88, 100);
    m_preDelay->setBounds(616, h - 120, 88, 100);
}

void ChorvaneUI::updateParameterControls()
{
    const double rate = getCurrentSampleRate();
    // Only a changed rate moves the range: 96000 Hz gives 20 to 48000 Hz. It is done before
    // updateBands() places the bands in that range.
    if (m_editor.sampleRate != rate)
    {
        m_frequencyAxis.setRange(lowestFrequency, rate / 2.0);
        m_editor.frequencyRange = {static_cast<float>(lowestFrequency), static_cast<float>(rate / 2.0)};
        m_editor.sampleRate = rate;
        m_editor.updateGrid();
        m_editor.updateNyquistIndicator();
    }
    updateBands();
}

// With the equaliser off, the enabled bands keep their type and values in the editor and only take
// one shared colour, so the curve stays visible while it has no effect on the sound.
void ChorvaneUI::updateBands()
{
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    const bool equalizerOn = value(Chorus::equalizerEnabledIndex) > 0.5f;
    // setBand() can call back into bandDefinitionChanged(); without the flag that echo would be
    // written to the processor as an edit.
    m_copyingBands = true;
    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = bandParameters[static_cast<size_t>(b)];
        Band d;
        d.type = value(p.enable) > 0.5f ? p.kind : EqualizerCurveEditor::disabled;
        d.frequency = value(p.frequency);
        d.gain = p.gain >= 0 ? value(p.gain) : 0.0f;
        d.bandwidth = p.bandwidth >= 0 ? value(p.bandwidth) : 1.0f;
        d.slope = p.slope >= 0 ? value(p.slope) : 12.0f;
        d.colour = juce::Colour(equalizerOn ? p.colour : disabledBandColour);
        m_editor.setBand(b, d);
    }
    m_copyingBands = false;
    m_editor.setColour(
        EqualizerCurveEditor::sumCurveFillColourId,
        (equalizerOn ? juce::Colours::steelblue : juce::Colour(disabledBandColour)).withAlpha(juce::uint8(0x26)));
    m_editor.updateHandles();
    m_editor.updateCurves();
    m_editor.repaint();
}

// With an offset of 4 (dry -6, effect -10), moving dry to -3 puts effect at -7, and moving effect
// to -12 puts dry at -8. A refresh of the controls is left out, since its values already come from
// the processor.
void ChorvaneUI::levelMoved(bool dryMoved)
{
    // The other level follows while the lock is on; the moved slider's step covers both.
    if (!m_lock.getToggleState() || isUpdatingControls())
        return;
    const int other = dryMoved ? Chorus::effectLevelIndex : Chorus::dryLevelIndex;
    const double moved = (dryMoved ? m_dryLevel : m_effectLevel)->getValue();
    // At the end of its range the other slider stops, but m_lockOffset stays, so the old gap
    // returns once the moved slider comes back.
    const float target =
        clampToParameterRange(other, static_cast<float>(dryMoved ? moved - m_lockOffset : moved + m_lockOffset));
    // The processor gets the value directly, and the slider is then set silently, or its handler
    // would call levelMoved() for the other side.
    m_processor->setParameterValue(other, target, nullptr, true);
    (dryMoved ? m_effectLevel : m_dryLevel)->setValue(target, juce::dontSendNotification);
}

void ChorvaneUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = true;
    m_stepTaken = false;
}

void ChorvaneUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = false;
    m_stepTaken = false;
}

void ChorvaneUI::bandGestureChange(bool starting, EqualizerCurveEditor*, int)
{
    // A wheel step is one edit.
    m_pressActive = starting;
    m_stepTaken = false;
}

void ChorvaneUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    // The editor's echo of a band the panel copied from the processor is no edit.
    if (band < 0 || band >= numBands || m_copyingBands)
        return;
    const auto& p = bandParameters[static_cast<size_t>(band)];
    // Two passes over the same pairs: the first clamps and looks for a change, the second writes.
    // The undo state has to be stored between them, before any parameter is touched.
    std::array<std::pair<int, float*>, 4> writes{
        {{p.frequency, &d.frequency}, {p.gain, &d.gain}, {p.bandwidth, &d.bandwidth}, {p.slope, &d.slope}}};
    bool changes = false;
    for (auto& [index, field] : writes)
    {
        if (index < 0)
            continue;
        // Kept in the definition too, so that a handle cannot leave the parameter's range.
        *field = clampToParameterRange(index, *field);
        const float now = m_processor->getParameterValue(index);
        // The tolerance grows with the value, so float rounding is no edit: at 1000 Hz a
        // difference up to 0.001 is ignored, at 0.5 dB up to 0.000001.
        changes = changes || std::fabs(now - *field) > 1e-6f * std::max(1.0f, std::fabs(*field));
    }
    if (!changes)
        return;
    if (!(m_pressActive && m_stepTaken))
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
    // During a press later changes join the first one's step; outside a press the flag stays false
    // and each change stores its own.
    m_stepTaken = m_pressActive;
    for (auto& [index, field] : writes)
        if (index >= 0)
            m_processor->setParameterValue(index, *field, nullptr, true);
}

void ChorvaneUI::resetBand(EqualizerCurveEditor*, int band)
{
    if (band >= 0 && band < numBands)
    {
        const auto& p = bandParameters[static_cast<size_t>(band)];
        // One step for the whole band.
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
        // The enable switch is not reset, so the band stays on or off as it was.
        for (int index : {p.frequency, p.gain, p.bandwidth, p.slope})
            if (index >= 0)
                m_processor->resetParameterValue(index);
    }
    updateBands();
}
} // namespace velmor::audio
