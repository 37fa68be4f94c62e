/*
 * Connects the curve editor, the band strip, the sliders and the buttons to one equalizer's
 * parameters. User input is written to the parameters, and updateParameterControls then reads them
 * back into the controls. A derived panel supplies its buttons with setBandButtons and then calls
 * finishConstruction, which attaches the listeners and starts the timer. Two kinds of state keep
 * this stable: m_copyingBands marks the panel's own writes to the editor, so that they do not
 * return as edits, and m_pressActive with m_stepRecorded gathers the changes of one press into one
 * undo step.
 */
#include "processors/equalizer/EqualizerPanel.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/filters/FirEqualizer.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"

#include <algorithm>
#include <cmath>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

juce::String rangeText(float decibels)
{
    return juce::String(decibels);
}
} // namespace

Signal32 EqualizeCurveEditor::evaluateResponse(BandDefinition const& band, std::vector<double> const& frequencies) const
{
    if (frequencies.empty())
        return {};
    // evaluateBand works on float frequencies, while the editor supplies doubles.
    const std::vector<float> f(frequencies.begin(), frequencies.end());
    // Limited before the cast, so that a type outside the enumeration cannot reach evaluateBand:
    // -1 becomes 0 and anything above disabled becomes disabled.
    const auto type = static_cast<FirEqualizer::FilterType>(juce::jlimit(0, int(FirEqualizer::disabled), band.type));
    return FirEqualizer::evaluateBand(f, type, band.frequency, band.gain, band.bandwidth, band.slope, band.resonance,
                                      band.solo);
}

// The equalizer and analyzer are kept as references: neither pointer may be null, and both objects
// have to outlive the panel. The editor's listener and the band buttons are not connected here but
// in finishConstruction and setBandButtons.
EqualizerPanel::EqualizerPanel(BaseAudioProcessor* processor, FirEqualizer* equalizer, EqualizerAnalyzer* analyzer)
    : ProcessorUI(processor), m_equalizer(*equalizer), m_analyzer(*analyzer)
{
    m_bandGroup.setName("bandGroup");
    addAndMakeVisible(m_bandGroup);
    m_curveEditor.setName("equalizerCurveEditor");
    m_curveEditor.multipleSelectionEnabled = true;
    // Has to equal the range given to m_gainAxis below. updateGainRange touches the axis only when
    // this range changes, so a difference between the two would persist.
    m_curveEditor.gainRange = {-18.0f, 18.0f};
    addAndMakeVisible(m_curveEditor);

    // These ids are those of band 0; band b has its own b places further on.
    // updateParameterControls attaches the sliders to the selected band.
    m_bandWidth = &addParameterSlider(FirEqualizer::bandWidthId, juce::Slider::RotaryVerticalDrag,
                                      {translatedText("Band width"), {}});
    m_slope =
        &addParameterSlider(FirEqualizer::slopeId, juce::Slider::RotaryVerticalDrag, {translatedText("Slope"), {}});
    m_gain = &addParameterSlider(FirEqualizer::gainId, juce::Slider::RotaryVerticalDrag, {translatedText("Gain"), {}});
    m_frequency = &addParameterSlider(FirEqualizer::frequencyId, juce::Slider::RotaryVerticalDrag,
                                      {translatedText("Frequency"), {}});
    m_masterGain = &addParameterSlider(FirEqualizer::masterGainId, juce::Slider::RotaryVerticalDrag,
                                       {translatedText("Master gain"), {}});
    // A skew below 1 gives the low values more of the travel: with 0.3 the middle of the knob lies
    // at about a tenth of the range.
    m_frequency->setSkewFactor(0.3);
    for (auto* slider : {m_frequency, m_gain, m_bandWidth, m_slope, m_masterGain})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 20);

    // The axes, range buttons and analyzer choices join the panel in its own order.
    const auto setUpAxis = [](Axis& axis, const char* name, int side, const juce::String& title)
    {
        axis.setName(name);
        axis.setSide(side);
        axis.setTitle(title);
    };
    setUpAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Equalizer gain (dB)"));
    m_gainAxis.setRange(-18.0, 18.0);
    setUpAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"));
    m_frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    setUpAxis(m_spectrumAxis, "spectrumAxis", Axis::right, translatedText("Spectral level (dB)"));
    m_spectrumAxis.setRange(-90.0, 0.0);
    m_curveEditor.gainAxis = &m_gainAxis;
    m_curveEditor.frequencyAxis = &m_frequencyAxis;
    m_curveEditor.magnitudeAxis = &m_spectrumAxis;

    m_gainRangeButton.setName("gainRangeButton");
    m_gainRangeButton.setTooltip(translatedText("Click to modify the maximum and minimum gain"));
    m_analyzerRangeButton.setName("analyzerRangeButton");
    m_analyzerRangeButton.setTooltip(translatedText("Click to modify the minimum spectral level in the analyzer"));
    for (auto* button : {&m_gainRangeButton, &m_analyzerRangeButton})
        button->addListener(this);
    // The position in this table is the analyzer mode, so the order is fixed: "Output (mid)" is
    // mode 5, the first one the analyzer takes from the output.
    constexpr std::array<const char*, 9> analyzerModeNames{"Disabled",      "Input (mid)",   "Input (side)",
                                                           "Input (left)",  "Input (right)", "Output (mid)",
                                                           "Output (side)", "Output (left)", "Output (right)"};
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& box = m_analyzerModes[static_cast<size_t>(slot)];
        auto& label = m_analyzerLabels[static_cast<size_t>(slot)];
        box.setName(slot == 0 ? "analyzer1ComboBox" : "analyzer2ComboBox");
        box.setTooltip(translatedText("List of available real time analyzer modes"));
        box.setJustificationType(juce::Justification::centredLeft);
        box.setEditableText(false);
        box.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
        // Ids are one above the mode, because a ComboBox uses 0 for no selection.
        for (int m = 0; m < static_cast<int>(analyzerModeNames.size()); ++m)
            box.addItem(translatedText(analyzerModeNames[static_cast<size_t>(m)]), m + 1);
        bindChoice(box, slot == 0 ? FirEqualizer::analyzerMode1Id : FirEqualizer::analyzerMode2Id);
        label.setName(slot == 0 ? "analyzerModeLabel" : "analyzerLabel2");
        label.setText(slot == 0 ? translatedText("Analyzer 1") : translatedText("Analyzer 2"),
                      juce::dontSendNotification);
        label.setFont(juce::Font(13.0f));
        label.setJustificationType(juce::Justification::bottomLeft);
        label.setEditable(false);
    }
}

EqualizerPanel::~EqualizerPanel()
{
    // Takes back the count added in finishConstruction, so that the processing thread stops
    // copying audio once no panel is open. A panel that skipped finishConstruction would leave the
    // count one too low.
    m_analyzer.openViews.fetch_sub(1);
    stopTimer();
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    m_gainRangeButton.removeListener(this);
    m_analyzerRangeButton.removeListener(this);
    m_bandGroup.onBandSelected = nullptr;
    m_bandGroup.setEditor(nullptr);
    // The cast names the same listener base with which finishConstruction added the panel.
    m_curveEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    // Buttons owned by a derived class are already destroyed here, so that class must have passed
    // an empty set before.
    for (auto* button : allBandButtons())
        button->removeListener(this);
}

// Gathers the buttons that buttonClicked handles. Auto gain and link are left out because
// setBandButtons binds them straight to their parameters.
std::vector<juce::Button*> EqualizerPanel::allBandButtons() const
{
    std::vector<juce::Button*> all;
    for (auto* button : m_buttons.types)
        all.push_back(button);
    for (auto* button : m_buttons.channels)
        all.push_back(button);
    for (auto* button :
         {m_buttons.solo, m_buttons.bypass, m_buttons.previous, m_buttons.next, m_buttons.add, m_buttons.remove})
        all.push_back(button);
    // A panel may leave out types or commands; those entries are null and are dropped here, so
    // callers need no check of their own.
    all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
    return all;
}

void EqualizerPanel::setBandButtons(const BandButtons& buttons)
{
    // Detaches from the previous set before it is overwritten, since its pointers are lost
    // afterwards. The first call finds an empty set.
    for (auto* button : allBandButtons())
        button->removeListener(this);
    m_buttons = buttons;
    for (auto* button : allBandButtons())
    {
        // The state shows the parameter; the click handler writes it.
        button->setClickingTogglesState(false);
        button->addListener(this);
    }
    // These two do not depend on the selected band.
    for (const auto& [button, index] : {std::pair{m_buttons.autoGain, int{FirEqualizer::autoGainId}},
                                        std::pair{m_buttons.link, int{FirEqualizer::gainBandwidthLinkId}}})
        if (button != nullptr)
        {
            // The bound parameter decides the state shown, so the click itself must not flip it.
            button->setClickingTogglesState(false);
            bindToggle(*button, index);
        }
}

// To be called at the end of the derived constructor, after setBandButtons: the refreshes below
// set the states of those buttons.
void EqualizerPanel::finishConstruction()
{
    // The panel first, so that its refresh has run when the strip repaints.
    m_curveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_bandGroup.setEditor(&m_curveEditor);
    m_bandGroup.onBandSelected = [this](int band) { activeBandChanged(&m_curveEditor, band); };
    // The editor and the strip get the bands before one is selected.
    updateBands();
    // Band 0 may be disabled. The refresh that follows then moves the selection on through
    // updateBands.
    selectBand(0);
    updateParameterControls();

    // From here on the processing thread feeds the analyzer's rings.
    m_analyzer.openViews.fetch_add(1);
    const auto setDefault = [this](int id, const Variant& value)
    {
        if (!hasProperty(id))
            setProperty(id, value, true);
    };
    setDefault(gainRangePropertyId, Variant(18.0f));
    setDefault(analyzerRangePropertyId, Variant(90.0f));
    setDefault(analyzerBlockSizePropertyId, Variant(2048));
    setDefault(analyzerTiltPropertyId, Variant(0.0f));
    setDefault(analyzerDropRatePropertyId, Variant(48.0f));
    // Called directly as well, because no property change has occurred here if the settings were
    // already present.
    updateGainRange();
    updateAnalyzerRange();
    startTimer(10);
}

// Limits the index before the array is read, so any number may be asked for, including a disabled
// band's type.
bool EqualizerPanel::offers(int type) const
{
    return type >= 0 && type < static_cast<int>(m_buttons.types.size()) &&
           m_buttons.types[static_cast<size_t>(type)] != nullptr;
}

// Returns true when it had to store a replacement, which tells the caller to stop; false means the
// id is another one or the value can be used. With limits of -12 and 12, a given 20 is stored as
// 12. An infinite value, or one that is not a float, becomes the fallback. The fallback must lie
// within the limits, so that the stored value passes if it is checked again.
bool EqualizerPanel::keepPropertyWithin(int property, int id, const Variant& value, float lowest, float highest,
                                        float fallback)
{
    if (id != property)
        return false;
    const float given = value.holds<float>() ? value.get<float>() : fallback;
    const float accepted = std::isfinite(given) ? juce::jlimit(lowest, highest, given) : fallback;
    if (value.holds<float>() && accepted == given)
        return false;
    setProperty(property, accepted, true);
    return true;
}

juce::Colour EqualizerPanel::bandColour(int band)
{
    // Twelve hues spaced 30 degrees apart, so band 12 would repeat the colour of band 0.
    return juce::Colour::fromHSV(static_cast<float>(band) / 12.0f, 0.7f, 0.8f, 1.0f);
}

// Builds the editor's definition of a band from the parameters. Each quantity has its bands in
// consecutive ids, so adding b to the first id gives the band's own.
Band EqualizerPanel::readBand(int b) const
{
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    Band d;
    d.type = static_cast<int>(std::lround(value(FirEqualizer::filterTypeId + b)));
    d.frequency = value(FirEqualizer::frequencyId + b);
    // A type without a gain of its own is shown at 0 dB. Its gain parameter is not touched and may
    // hold another value.
    d.gain = hasFixedGain(d.type) ? 0.0f : value(FirEqualizer::gainId + b);
    d.bandwidth = value(FirEqualizer::bandWidthId + b);
    d.slope = value(FirEqualizer::slopeId + b);
    d.resonance = value(FirEqualizer::resonanceId + b);
    d.channelMode = static_cast<int>(std::lround(value(FirEqualizer::channelModeId + b)));
    d.colour = bandColour(b);
    d.solo = value(FirEqualizer::soloId + b) > 0.5f;
    d.bypass = value(FirEqualizer::bypassId + b) > 0.5f;
    return d;
}

void EqualizerPanel::updateBands()
{
    {
        // setBand and the updates can call back into bandDefinitionChanged and activeBandChanged.
        // The flag stops the first from writing parameters and the second from starting another
        // refresh. It is lowered again at the end of this block, before the selection may change
        // below.
        const juce::ScopedValueSetter<bool> copying(m_copyingBands, true);
        for (int b = 0; b < numBands; ++b)
            m_curveEditor.setBand(b, readBand(b));
        // setBand leaves handles alone when a definition is unchanged; a state swapped under the
        // editor (undo, preset) may still have moved the active band's extra handles.
        m_curveEditor.updateHandles();
        m_curveEditor.updateCurves();
    }
    // The strip has to know the current bands before findBand looks for a neighbour in it.
    m_bandGroup.refreshOrder();
    // A band can be disabled without the panel's doing, by an undo for instance, and may not stay
    // selected. The search goes the same way as the previous button's.
    if (m_selectedBand >= 0 && readBand(m_selectedBand).type == FirEqualizer::disabled)
        selectBand(m_bandGroup.findBand(m_selectedBand, false));
    m_curveEditor.repaint();
    m_bandGroup.repaint();
}

// Selects a band, or none for -1. Numbers outside that range are ignored.
void EqualizerPanel::selectBand(int band)
{
    if (band < -1 || band >= numBands)
        return;
    // The strip makes the change, and the choice comes back through activeBandChanged, which
    // stores it. The index is stored here only if the editor already has this band active.
    if (band != m_curveEditor.activeBand)
    {
        m_bandGroup.selectBand(band);
        return;
    }
    m_selectedBand = band;
}

// Resets the frequency scale to 20 Hz up to half the rate when the sample rate changes.
void EqualizerPanel::updateFrequencyRange()
{
    const auto rate = getCurrentSampleRate();
    // Every parameter refresh comes through here. Without this return each of them would undo a
    // scale the user has moved.
    if (m_curveEditor.sampleRate == rate)
        return;
    m_curveEditor.sampleRate = rate;
    // The rate is stored first, because the curves and the shading redrawn by this call depend on
    // the editor's sampleRate.
    if (!setFrequencyRange(20.0, rate / 2.0))
    {
        // Too low a rate for the usual scale: keep the one shown, with the rate's shading.
        m_curveEditor.updateGrid();
        m_curveEditor.updateNyquistIndicator();
    }
}

bool EqualizerPanel::setFrequencyRange(double lowest, double highest)
{
    // Every position on the scale divides by log(highest / lowest).
    if (!std::isfinite(lowest) || !std::isfinite(highest) || lowest <= 0.0 || !(highest > lowest * 1.0001))
        return false;
    // Written only on a difference, so that a range which came from the axis is not sent back to
    // it.
    if (m_frequencyAxis.getRange().start != lowest || m_frequencyAxis.getRange().end != highest)
        m_frequencyAxis.setRange(lowest, highest);
    // Stored as float. The smallest ratio accepted, 1.0001, is far above float precision, so the
    // two ends remain different.
    m_curveEditor.frequencyRange = {static_cast<float>(lowest), static_cast<float>(highest)};
    // Grid, handles, curves and shading are all placed by this range and have to be renewed
    // together.
    m_curveEditor.updateGrid();
    m_curveEditor.updateHandles();
    m_curveEditor.updateCurves();
    m_curveEditor.updateNyquistIndicator();
    m_curveEditor.repaint();
    return true;
}

// The property holds the positive half of the range: 18 stands for -18 to 18 dB. The button shows
// the lower end.
void EqualizerPanel::updateGainRange()
{
    const float g = getProperty<float>(gainRangePropertyId, 18.0f);
    // This runs after changes of other settings too, so the editor is rebuilt only if the range
    // really differs.
    if (m_curveEditor.gainRange.start != -g || m_curveEditor.gainRange.end != g)
    {
        m_curveEditor.gainRange = {-g, g};
        m_gainAxis.setRange(-g, g);
        m_curveEditor.updateGrid();
        m_curveEditor.updateHandles();
        m_curveEditor.updateCurves();
        m_curveEditor.repaint();
    }
    const auto text = rangeText(-g);
    if (m_gainRangeButton.getButtonText() != text)
        m_gainRangeButton.setButtonText(text);
}

void EqualizerPanel::updateAnalyzerRange()
{
    const float a = getProperty<float>(analyzerRangePropertyId, 90.0f);
    // The upper end is fixed at 0 dB, so comparing the lower end is enough.
    if (m_curveEditor.magnitudeRange.start != -a)
    {
        m_curveEditor.magnitudeRange = {-a, 0.0f};
        m_spectrumAxis.setRange(-a, 0.0);
        m_curveEditor.updateGrid();
        m_curveEditor.repaint();
    }
    const auto text = rangeText(-a);
    if (m_analyzerRangeButton.getButtonText() != text)
        m_analyzerRangeButton.setButtonText(text);
}

// The menu lists lower ends while the property stores their size: choosing -24 stores 24. The
// editor follows through onPropertyChanged and updateGainRange.
void EqualizerPanel::chooseGainRange(float decibels)
{
    setProperty(gainRangePropertyId, -decibels, true);
}

void EqualizerPanel::chooseAnalyzerRange(float decibels)
{
    setProperty(analyzerRangePropertyId, -decibels, true);
}

void EqualizerPanel::showRangeMenu(bool analyzer)
{
    juce::PopupMenu menu;
    // The sign is turned to match the menu's tables, so that the entry in use can be found by
    // comparison and ticked.
    const float current = -getProperty<float>(analyzer ? analyzerRangePropertyId : gainRangePropertyId, 0.0f);
    std::vector<float> values;
    if (analyzer)
        values.assign(EqualizeEditorConstants::analyzerRanges.begin(), EqualizeEditorConstants::analyzerRanges.end());
    else
        values.assign(EqualizeEditorConstants::gainRanges.begin(), EqualizeEditorConstants::gainRanges.end());
    // Ids begin at 1, because a PopupMenu returns 0 when it is closed without a choice.
    for (size_t i = 0; i < values.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, rangeText(values[i]), true, values[i] == current);
    auto& button = analyzer ? m_analyzerRangeButton : m_gainRangeButton;
    // The answer comes later, when the panel may have been deleted and this function's locals are
    // gone. Hence the SafePointer, and a copy of the values in the callback.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                       [safe = juce::Component::SafePointer<EqualizerPanel>(this), values, analyzer](int result)
                       {
                           if (safe == nullptr || result < 1 || result > static_cast<int>(values.size()))
                               return;
                           const float chosen = values[static_cast<size_t>(result - 1)];
                           if (analyzer)
                               safe->chooseAnalyzerRange(chosen);
                           else
                               safe->chooseGainRange(chosen);
                       });
}

void EqualizerPanel::updateAnalyzerDisplay()
{
    // update stands first on purpose: behind m_analyzerCleared, the short circuit of the || would
    // skip it. The flag makes a cleared spectrum appear as a change even if no audio has arrived.
    const bool fresh = m_analyzer.update(m_equalizer.analyzerBlockSize.load(), m_equalizer.analyzerTilt.load(),
                                         m_equalizer.analyzerDropRate.load()) ||
                       m_analyzerCleared;
    m_analyzerCleared = false;
    // The bins were measured at the analyzer's rate, so that rate places them on the scale. The
    // panel's own rate stands in until the analyzer has one.
    const double rate = m_analyzer.getSampleRate() > 0.0 ? m_analyzer.getSampleRate() : getCurrentSampleRate();
    for (int slot = 0; slot < 2; ++slot)
    {
        const int id = analyzerCurveIds[slot];
        const float mode =
            m_processor->getParameterValue(slot == 0 ? FirEqualizer::analyzerMode1Id : FirEqualizer::analyzerMode2Id);
        // A slot that is on gets a new curve only with fresh data. One that is off loses its curve
        // once, after which hasCurve prevents further repaints.
        if (mode > 0.5f)
        {
            if (fresh)
                m_curveEditor.setMagnitudesCurve(id, m_analyzer.getSpectrum(slot), m_curveEditor.magnitudeRange, rate,
                                                 juce::Colour(analyzerLineColour),
                                                 juce::Colour(analyzerFillColours[slot]), 1.0f);
        }
        else if (m_curveEditor.hasCurve(id))
        {
            m_curveEditor.removeCurve(id);
            m_curveEditor.repaint();
        }
    }
}

// Brings the controls into line with the parameters. The frequency scale and the bands go first,
// because updateBands may change the selection on which the rest depends.
void EqualizerPanel::updateParameterControls()
{
    updateFrequencyRange();
    updateBands();
    if (m_selectedBand < 0)
    {
        // Nothing is selected, so the strip is asked for the next band from 0. The index is stored
        // before selectBand, whose callback runs this method again; that inner run then does not
        // enter this branch.
        m_selectedBand = m_bandGroup.findBand(0, true);
        if (m_selectedBand >= 0)
            selectBand(m_selectedBand);
    }
    const int b = m_selectedBand;
    const bool selected = b >= 0;
    const auto& k = m_buttons;
    // A panel may lack some of the buttons, so both helpers accept null.
    const auto enable = [](juce::Component* c, bool on)
    {
        if (c != nullptr)
            c->setEnabled(on);
    };
    const auto show = [](juce::Button* button, bool on)
    {
        if (button != nullptr)
            button->setToggleState(on, juce::dontSendNotification);
    };
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{m_frequency, m_gain, m_bandWidth, m_slope, k.solo, k.bypass, k.link})
        enable(c, selected);
    for (auto* button : k.types)
        enable(button, selected);
    for (auto* button : k.channels)
        enable(button, selected);

    if (selected)
    {
        const auto band = readBand(b);
        // A slider is attached anew only if it belongs to another parameter, as after a change of
        // the selected band; otherwise just its value is refreshed.
        const auto bind = [this](ProcessorParameterSlider* slider, int index)
        {
            if (slider->getParameterIndex() != index)
                slider->attach(m_processor, index);
            else
                slider->updateFromProcessor();
        };
        bind(m_frequency, FirEqualizer::frequencyId + b);
        bind(m_gain, FirEqualizer::gainId + b);
        bind(m_slope, FirEqualizer::slopeId + b);
        // One knob serves two parameters: band width for peak and notch, resonance for shelves and
        // cuts. The caption changes with it, and for a type that uses neither the knob is disabled
        // below.
        if (usesBandWidth(band.type))
        {
            bind(m_bandWidth, FirEqualizer::bandWidthId + b);
            if (auto* caption = getCaption(*m_bandWidth))
                caption->setText(translatedText("Band width"), juce::dontSendNotification);
        }
        else if (usesResonance(band.type))
        {
            bind(m_bandWidth, FirEqualizer::resonanceId + b);
            if (auto* caption = getCaption(*m_bandWidth))
                caption->setText(translatedText("Resonance"), juce::dontSendNotification);
        }
        m_bandWidth->setEnabled(usesBandWidth(band.type) || usesResonance(band.type));
        m_gain->setEnabled(!hasFixedGain(band.type));
        // Comparing every button with the band's type lights at most one and clears the others, so
        // no radio group is needed.
        for (size_t t = 0; t < k.types.size(); ++t)
            show(k.types[t], band.type == static_cast<int>(t));
        for (size_t c = 0; c < k.channels.size(); ++c)
            show(k.channels[c], band.channelMode == static_cast<int>(c));
        // Narrows the general enabling above: with a band selected, the link is available for a
        // peak only.
        enable(k.link, band.type == FirEqualizer::peak);
        show(k.solo, band.solo);
        show(k.bypass, band.bypass);
    }
    else
        for (auto* button : k.types)
            show(button, false);

    // A disabled band is a free slot. addBand uses the same test, so the button is greyed out
    // exactly when adding would find none.
    bool anyFree = false;
    for (int i = 0; i < numBands; ++i)
        anyFree = anyFree || readBand(i).type == FirEqualizer::disabled;
    enable(k.add, anyFree);
    enable(k.remove, selected);
    m_masterGain->updateFromProcessor();
}

// Stores the undo state and therefore has to be called before the first write. During a press the
// first call stores and later ones return, so a drag with fifty changes gives one step. Outside a
// press m_stepRecorded stays false and every call stores a state.
void EqualizerPanel::beginEdit()
{
    if (m_pressActive && m_stepRecorded)
        return;
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    m_stepRecorded = m_pressActive;
}

void EqualizerPanel::writeParameter(int index, float value)
{
    m_processor->setParameterValue(index, value, nullptr, true);
}

// Takes a change made in the editor to the parameters. The definition is a reference, so the
// limited values go back to the caller.
void EqualizerPanel::bandDefinitionChanged(EqualizerCurveEditor*, int b, Band& d)
{
    // The editor's echo of a band the panel copied from the processor is no edit.
    if (b < 0 || b >= numBands || m_copyingBands)
        return;
    const auto clampTo = [this](int index, float& value) { value = clampToParameterRange(index, value); };
    clampTo(FirEqualizer::frequencyId + b, d.frequency);
    clampTo(FirEqualizer::gainId + b, d.gain);
    clampTo(FirEqualizer::slopeId + b, d.slope);
    clampTo(FirEqualizer::bandWidthId + b, d.bandwidth);
    clampTo(FirEqualizer::resonanceId + b, d.resonance);

    const std::array<std::pair<int, float>, 5> writes{{{FirEqualizer::frequencyId + b, d.frequency},
                                                       {FirEqualizer::slopeId + b, d.slope},
                                                       {FirEqualizer::bandWidthId + b, d.bandwidth},
                                                       {FirEqualizer::gainId + b, d.gain},
                                                       {FirEqualizer::resonanceId + b, d.resonance}}};
    const auto current = readBand(b);
    // A band whose gain is fixed reads back 0 dB whatever its parameter holds.
    const float currentGain = m_processor->getParameterValue(FirEqualizer::gainId + b);
    bool changes = false;
    for (const auto& [index, value] : writes)
    {
        const float now = index == FirEqualizer::gainId + b ? currentGain : m_processor->getParameterValue(index);
        // The tolerance is relative above 1 and absolute below: at 1000 Hz a difference up to
        // 0.001 Hz counts as none. Rounding between editor and parameter thus creates no undo
        // step.
        changes = changes || std::abs(now - value) > 1e-6f * std::max(1.0f, std::abs(value));
    }
    juce::ignoreUnused(current);
    if (!changes)
        return;
    // Comes after the comparison, so that an unchanged band stores no state, and before the
    // writes, so that the state holds the old values.
    beginEdit();
    for (const auto& [index, value] : writes)
        writeParameter(index, value);
    // Read back after all the writes, so that the caller gets the band width the processor really
    // holds.
    d.bandwidth = m_processor->getParameterValue(FirEqualizer::bandWidthId + b);
    // The other selected bands follow only the band that is the active one.
    if (b == m_selectedBand)
        updateLinkedBands(b);
    updateParameterControls();
}

// Moves the other selected bands along with band b. Each new value is worked out from the snapshot
// taken at the start of the drag, not from the last step, so rounding does not add up. If b goes
// from 1000 to 2000 Hz, a band that began at 300 Hz goes to 600.
void EqualizerPanel::updateLinkedBands(int b)
{
    const auto& s = m_bandSnapshot;
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    for (const int c : m_curveEditor.getSelectedHandleIds())
    {
        // Band b itself has been written already, and the selection may hold handle ids that are
        // not bands.
        if (c == b || c < 0 || c >= numBands)
            continue;
        const auto& sb = s[static_cast<size_t>(b)];
        const auto& sc = s[static_cast<size_t>(c)];
        // A start value of 0 has no ratio; the factor 1 then leaves the following band at its
        // start value.
        const auto ratio = [](float now, float then) { return then != 0.0f ? now / then : 1.0f; };
        writeParameter(FirEqualizer::gainId + c, ratio(value(FirEqualizer::gainId + b), sb.gain) * sc.gain);
        writeParameter(FirEqualizer::frequencyId + c,
                       ratio(value(FirEqualizer::frequencyId + b), sb.frequency) * sc.frequency);
        writeParameter(FirEqualizer::bandWidthId + c,
                       ratio(value(FirEqualizer::bandWidthId + b), sb.bandwidth) * sc.bandwidth);
        writeParameter(FirEqualizer::slopeId + c, ratio(value(FirEqualizer::slopeId + b), sb.slope) * sc.slope);
        // Resonance is shifted by a difference instead of a ratio: if b goes from 1 to 1.5, a band
        // that began at 0.7 goes to 1.2.
        writeParameter(FirEqualizer::resonanceId + c,
                       sc.resonance + value(FirEqualizer::resonanceId + b) - sb.resonance);
    }
}

void EqualizerPanel::resetBand(EqualizerCurveEditor*, int b)
{
    if (b < 0 || b >= numBands)
        return;
    beginEdit();
    // Disabling the type is what removes the band and frees its slot.
    m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::filterTypeId + b, FirEqualizer::disabled);
    // The leftover settings return to their defaults. Bypass and solo are cleared by addBand when
    // it uses the slot again.
    for (const int first : {FirEqualizer::frequencyId, FirEqualizer::gainId, FirEqualizer::bandWidthId,
                            FirEqualizer::slopeId, FirEqualizer::channelModeId})
        m_processor->resetParameterValue(first + b);
    updateParameterControls();
}

void EqualizerPanel::activeBandChanged(EqualizerCurveEditor*, int band)
{
    if (band < -1 || band >= numBands)
        return;
    m_selectedBand = band;
    // While updateBands is copying, a refresh is already under way and must not be started again
    // from inside.
    if (!m_copyingBands)
        updateParameterControls();
}

void EqualizerPanel::newBandRequest(EqualizerCurveEditor*, float frequency, float gain)
{
    addBand(frequency, gain);
}

// Puts a new band into the first free slot. A frequency of 0 or less means that no place was
// chosen, as with the add button; the band is then a peak whose frequency depends on its slot.
void EqualizerPanel::addBand(float f, float g)
{
    int type = FirEqualizer::peak;
    const auto range = m_curveEditor.frequencyRange;
    // The sixth of the scale the frequency falls in; a scale without width has no sixths.
    const float share = std::log10(f / range.start) / std::log10(range.end / range.start);
    // On a scale of 20 to 20000 Hz, 50 Hz has a share of 0.13 and gives a low cut, 100 Hz has 0.23
    // and gives a low shelf, and 1000 Hz has 0.57 and gives a peak. The logarithm of a negative
    // frequency is not a number and fails the test.
    if (f > 0.0f && std::isfinite(share) && share >= 0.0f && share < 1.0f)
    {
        const int p = static_cast<int>(6.0f * share);
        constexpr std::array<int, 6> types{FirEqualizer::lowCut, FirEqualizer::lowShelf,  FirEqualizer::peak,
                                           FirEqualizer::peak,   FirEqualizer::highShelf, FirEqualizer::highCut};
        if (p >= 0 && p <= 5)
            type = types[static_cast<size_t>(p)];
    }
    int slot = -1;
    for (int b = 0; b < numBands && slot < 0; ++b)
        if (readBand(b).type == FirEqualizer::disabled)
            slot = b;
    // With no slot free nothing is changed, and no undo state has been stored yet.
    if (slot < 0)
        return;
    // The press flag is lowered for this call so that adding a band stores its own undo state,
    // even in the middle of a press. m_stepRecorded is false afterwards, so a drag continuing in
    // the same press stores another.
    const bool wasPressed = m_pressActive;
    m_pressActive = false;
    beginEdit();
    m_pressActive = wasPressed;
    auto* p = m_processor;
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::filterTypeId + slot, static_cast<float>(type));
    // Without a chosen frequency the bands are spread out so that they do not cover each other:
    // slot 0 gets 500 Hz and slot 3 gets 889 Hz.
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::frequencyId + slot,
                                           f > 0.0f ? f : 500.0f * std::pow(10.0f, slot / 12.0f));
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::gainId + slot, hasFixedGain(type) ? 0.0f : g);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::channelModeId + slot, 0.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::slopeId + slot, 12.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::bypassId + slot, 0.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::soloId + slot, 0.0f);
    // The editor has to know the new band before it can be selected.
    updateBands();
    selectBand(slot);
    updateParameterControls();
}

void EqualizerPanel::bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass)
{
    // Key-held solo and bypass last only for the press and are given back at its release, so
    // they are no edit of their own.
    const int s = m_selectedBand;
    if (s < 0)
        return;
    // During a handle press the press's step must hold the states from before the keys.
    if (m_pressActive)
        beginEdit();
    m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::soloId + s, solo ? 1.0f : 0.0f);
    m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::bypassId + s, bypass ? 1.0f : 0.0f);
    // The editor gives the states back at the release only when it sees them changed.
    updateParameterControls();
}

void EqualizerPanel::bandGestureChange(bool starting, EqualizerCurveEditor*, int)
{
    // A wheel step is one edit.
    m_pressActive = starting;
    // Cleared at both ends of the gesture: at the start so that its first change stores a state,
    // at the end so that the next gesture begins anew.
    m_stepRecorded = false;
}

void EqualizerPanel::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // These start values are the reference from which updateLinkedBands moves the other selected
    // bands. A band the editor does not hold gets a default definition.
    for (int b = 0; b < numBands; ++b)
    {
        const auto found = m_curveEditor.bands.find(b);
        m_bandSnapshot[static_cast<size_t>(b)] = found != m_curveEditor.bands.end() ? found->second : Band();
    }
    m_pressActive = true;
    m_stepRecorded = false;
}

void EqualizerPanel::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = false;
    m_stepRecorded = false;
}

void EqualizerPanel::backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const& keys)
{
    // A plain click restarts the spectra, which also drops held peaks. The flag lets
    // updateAnalyzerDisplay show this without waiting for new audio.
    if (!keys.isAnyModifierKeyDown())
    {
        m_analyzer.reset();
        m_analyzerCleared = true;
    }
}

void EqualizerPanel::buttonClicked(juce::Button* button)
{
    if (button == &m_gainRangeButton || button == &m_analyzerRangeButton)
    {
        showRangeMenu(button == &m_analyzerRangeButton);
        return;
    }
    const int s = m_selectedBand;
    const auto& k = m_buttons;
    // Buttons the panel does not offer are null and cannot equal the one clicked. The index found
    // is the value written.
    for (size_t t = 0; t < k.types.size(); ++t)
        if (button == k.types[t] && s >= 0)
            setParameterFromControl(FirEqualizer::filterTypeId + s, static_cast<float>(t));
    for (size_t c = 0; c < k.channels.size(); ++c)
        if (button == k.channels[c] && s >= 0)
            setParameterFromControl(FirEqualizer::channelModeId + s, static_cast<float>(c));
    if (button == k.solo && s >= 0)
    {
        // Clicking does not toggle these buttons, so the state still shows the old value and the
        // new one is its opposite.
        const bool on = !button->getToggleState();
        setParameterFromControl(FirEqualizer::soloId + s, on ? 1.0f : 0.0f);
        // Solo and bypass exclude each other: switching one on switches the other off, here and in
        // the branch below.
        if (on && k.bypass != nullptr && k.bypass->getToggleState())
            m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::bypassId + s, 0.0f);
    }
    else if (button == k.bypass && s >= 0)
    {
        const bool on = !button->getToggleState();
        setParameterFromControl(FirEqualizer::bypassId + s, on ? 1.0f : 0.0f);
        if (on && k.solo != nullptr && k.solo->getToggleState())
            m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::soloId + s, 0.0f);
    }
    else if (button == k.previous || button == k.next)
    {
        // Works without a selection too: s is then -1 and the strip searches from there.
        selectBand(m_bandGroup.findBand(s, button == k.next));
    }
    else if (button == k.add)
        addBand(-1.0f, 0.0f);
    else if (button == k.remove && s >= 0)
    {
        setParameterFromControl(FirEqualizer::filterTypeId + s, FirEqualizer::disabled);
        updateBands();
        // updateBands may already have moved m_selectedBand, but s still holds the removed band,
        // from which the previous one is looked up.
        selectBand(m_bandGroup.findBand(s, false));
    }
    updateParameterControls();
}

// Band pass counts only in a panel that has a button for it. The answer decides whether readBand
// reports 0 dB and whether the gain knob is enabled.
bool EqualizerPanel::hasFixedGain(int type) const
{
    return type == FirEqualizer::lowCut || type == FirEqualizer::notch || type == FirEqualizer::highCut ||
           (type == FirEqualizer::bandPass && offers(FirEqualizer::bandPass));
}

// No type is listed both here and in usesResonance, so the shared knob has one meaning at a time.
bool EqualizerPanel::usesBandWidth(int type) const
{
    return type == FirEqualizer::peak || type == FirEqualizer::notch ||
           (type == FirEqualizer::bandPass && offers(FirEqualizer::bandPass));
}

bool EqualizerPanel::usesResonance(int type) const
{
    return type == FirEqualizer::lowShelf || type == FirEqualizer::highShelf || type == FirEqualizer::lowCut ||
           type == FirEqualizer::highCut;
}

void EqualizerPanel::getPreferencesProperties(PropertyRepresentationList& list)
{
    ProcessorUI::getPreferencesProperties(list);
    const auto text = [](const char* s) { return localization::translate(s); };
    list.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        analyzerBlockSizePropertyId, text("Analyzer block size (samples)"),
        std::vector<std::tuple<int, std::string>>{
            {512, "512"}, {1024, "1024"}, {2048, "2048"}, {4096, "4096"}, {8192, "8192"}}));
    // The listed values are suggestions; other numbers can be typed and are limited in
    // onPropertyChanged.
    list.push_back(std::make_shared<TextEditorRepresentation>(analyzerTiltPropertyId, text("Analyzer tilt (dB/oct.)"),
                                                              std::list<std::string>{"0", "1.5", "3", "4.5", "6"}));
    // A rate of 0 makes the analyzer hold its peaks.
    list.push_back(std::make_shared<MultipleChoiceRepresentation<float>>(
        analyzerDropRatePropertyId, text("Analyzer drop rate (dB/s)"),
        std::vector<std::tuple<float, std::string>>{
            {0.0f, "0"}, {6.0f, "6"}, {12.0f, "12"}, {24.0f, "24"}, {48.0f, "48"}, {96.0f, "96"}}));
}

void EqualizerPanel::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangePropertyId, "GainRange");
    list.emplace_back(analyzerRangePropertyId, "AnalyzerRange");
    list.emplace_back(analyzerBlockSizePropertyId, "AnalyzerBlockSize");
    list.emplace_back(analyzerTiltPropertyId, "AnalyzerTilt");
    list.emplace_back(analyzerDropRatePropertyId, "AnalyzerDropRate");
}

void EqualizerPanel::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    // The text field hands over any finite number: bring the tilt into its range, so that the
    // field shows what is used and no power overflows.
    if (keepPropertyWithin(analyzerTiltPropertyId, id, value, -maximumTilt, maximumTilt, 0.0f))
        return;
    if (id >= widthPropertyId)
        return;

    // Analyzer settings, not parameters: the processor keeps them, no notification goes out.
    m_equalizer.analyzerBlockSize.store(getProperty<int>(analyzerBlockSizePropertyId, 4096));
    m_equalizer.analyzerTilt.store(getProperty<float>(analyzerTiltPropertyId, 0.0f));
    m_equalizer.analyzerDropRate.store(getProperty<float>(analyzerDropRatePropertyId, 48.0f));
    // Both compare with the range on display first, so calling them for an unrelated setting
    // redraws nothing.
    updateGainRange();
    updateAnalyzerRange();
}
} // namespace velmor::audio
