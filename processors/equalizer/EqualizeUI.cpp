#include "processors/equalizer/EqualizeUI.h"

#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "processors/equalizer/EqualizeProcessor.h"
#include "gui/wizard/TranslatedText.h"

#include <cmath>

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

// Button order on screen; the index into this table is also the button's slot.
constexpr std::array<const char*, 8> typeNames{"Low shelf", "Peak",      "High shelf", "Low cut",
                                               "Notch",     "Band pass", "High cut",   "Tilt"};
} // namespace

Signal32 EqualizeCurveEditor::evaluateResponse(BandDefinition const& band, std::vector<double> const& frequencies) const
{
    if (frequencies.empty())
        return {};
    const std::vector<float> f(frequencies.begin(), frequencies.end());
    const auto type = static_cast<FirEqualizer::FilterType>(juce::jlimit(0, int(FirEqualizer::disabled), band.type));
    return FirEqualizer::evaluateBand(f, type, band.frequency, band.gain, band.bandwidth, band.slope, band.resonance,
                                      band.solo);
}

EqualizeUI::EqualizeUI(EqualizeProcessor* processor)
    : EqualizeUI(processor, processor, &processor->getAnalyzer(), false)
{
}

EqualizeUI::EqualizeUI(BaseAudioProcessor* processor, FirEqualizer* equalizer, EqualizerAnalyzer* analyzer, bool light)
    : ProcessorUI(processor), m_equalizer(*equalizer), m_analyzer(*analyzer), m_light(light)
{
    m_curveEditor.setName(light ? "equalizerCurveEditor" : "curveEditor");
    m_curveEditor.multipleSelectionEnabled = true;
    m_curveEditor.gainRange = {-18.0f, 18.0f};
    addAndMakeVisible(m_curveEditor);
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Equalizer gain (dB)"), {-18.0, 18.0});
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAxis(m_spectrumAxis, "spectrumAxis", Axis::right, translatedText("Spectral level (dB)"), {-90.0, 0.0});
    m_curveEditor.gainAxis = &m_gainAxis;
    m_curveEditor.frequencyAxis = &m_frequencyAxis;
    m_curveEditor.magnitudeAxis = &m_spectrumAxis;
    if (!light)
    {
        // The user may shift and stretch the frequency scale of the full panel.
        m_frequencyAxis.setInteractive(true);
        m_frequencyAxis.setRangeLimits(20.0, 40000.0);
        m_frequencyAxis.addListener(this);
    }
    updateFrequencyRange();

    m_gainRangeButton.setName("gainRangeButton");
    m_gainRangeButton.setTooltip(translatedText("Click to modify the maximum and minimum gain"));
    m_analyzerRangeButton.setName("analyzerRangeButton");
    m_analyzerRangeButton.setTooltip(translatedText("Click to modify the minimum spectral level in the analyzer"));
    for (auto* button : {&m_gainRangeButton, &m_analyzerRangeButton})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    constexpr std::array<const char*, 9> analyzerModeNames{"Disabled",      "Input (mid)",   "Input (side)",
                                                           "Input (left)",  "Input (right)", "Output (mid)",
                                                           "Output (side)", "Output (left)", "Output (right)"};
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& box = m_analyzerModes[static_cast<size_t>(slot)];
        auto& label = m_analyzerLabels[static_cast<size_t>(slot)];
        box.setName(light ? (slot == 0 ? "analyzer1ComboBox" : "analyzer2ComboBox")
                          : (slot == 0 ? "Analyzer mode 1" : "Analyzer mode 2"));
        box.setTooltip(translatedText("List of available real time analyzer modes"));
        box.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
        for (int m = 0; m < static_cast<int>(analyzerModeNames.size()); ++m)
            box.addItem(translatedText(analyzerModeNames[static_cast<size_t>(m)]), m + 1);
        const int parameter = slot == 0 ? FirEqualizer::analyzerMode1Id : FirEqualizer::analyzerMode2Id;
        // A choice of the item already shown sends nothing, so it makes no undo step.
        box.onChange = [this, &box, parameter]
        { setParameterFromControl(parameter, static_cast<float>(box.getSelectedItemIndex())); };
        addAndMakeVisible(box);
        label.setName(slot == 0 ? "analyzerModeLabel" : (light ? "analyzerLabel2" : "AnalyzerMode2"));
        label.setText(light ? (slot == 0 ? translatedText("Analyzer 1") : translatedText("Analyzer 2"))
                            : (slot == 0 ? translatedText("Analyzer 1:") : translatedText("Analyzer 2:")),
                      juce::dontSendNotification);
        label.setFont(juce::Font(13.0f));
        label.setJustificationType(juce::Justification::bottomLeft);
        addAndMakeVisible(label);
    }

    m_bandGroup.setName("bandGroup");
    addAndMakeVisible(m_bandGroup);

    m_frequency =
        &addParameterSlider(FirEqualizer::frequencyId, juce::Slider::RotaryVerticalDrag, {translatedText("Frequency"), {}});
    m_gain = &addParameterSlider(FirEqualizer::gainId, juce::Slider::RotaryVerticalDrag, {translatedText("Gain"), {}});
    m_bandWidth =
        &addParameterSlider(FirEqualizer::bandWidthId, juce::Slider::RotaryVerticalDrag, {translatedText("Band width"), {}});
    m_slope = &addParameterSlider(FirEqualizer::slopeId, juce::Slider::RotaryVerticalDrag, {translatedText("Slope"), {}});
    m_masterGain =
        &addParameterSlider(FirEqualizer::masterGainId, juce::Slider::RotaryVerticalDrag, {translatedText("Master gain"), {}});
    m_frequency->setSkewFactor(0.3);
    for (auto* slider : {m_frequency, m_gain, m_bandWidth, m_slope, m_masterGain})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 20);
    if (!light)
    {
        m_latency = &addParameterSlider(FirEqualizer::latencyId, juce::Slider::RotaryVerticalDrag, {translatedText("Latency"), {}});
        m_latency->setSkewFactor(0.5);
        m_latency->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 20);
        // Each latency redesigns the filter: only the value the drag ends on is written.
        m_latency->setChangeNotificationOnlyOnRelease(true);
        m_phaseMode.setName("Phase mode");
        m_phaseMode.setTooltip(translatedText("Choose your desired phase distribution"));
        m_phaseMode.addItem(translatedText("Minimum phase"), 1);
        m_phaseMode.addItem(translatedText("Mixed phase"), 2);
        m_phaseMode.addItem(translatedText("Linear phase"), 3);
        m_phaseMode.onChange = [this]
        { setParameterFromControl(FirEqualizer::phaseModeId, static_cast<float>(m_phaseMode.getSelectedItemIndex())); };
        addAndMakeVisible(m_phaseMode);
        addCaption(m_phaseMode, "Phase mode");
    }

    for (size_t t = 0; t < m_typeButtons.size(); ++t)
    {
        auto& button = m_typeButtons[t];
        button.setButtonText(translatedText(typeNames[t]));
        button.setClickingTogglesState(false);
        button.addListener(this);
        // The light panel offers neither band pass nor tilt.
        const bool offered = !light || (t != FirEqualizer::bandPass && t != FirEqualizer::tilt);
        if (offered)
            addAndMakeVisible(button);
    }
    const std::array<std::pair<juce::TextButton*, const char*>, 6> others{{{&m_soloButton, "Solo"},
                                                                           {&m_bypassButton, "Bypass"},
                                                                           {&m_previousButton, "<"},
                                                                           {&m_nextButton, ">"},
                                                                           {&m_addButton, "Add band"},
                                                                           {&m_deleteButton, "Delete band"}}};
    for (const auto& [button, text] : others)
    {
        button->setButtonText(translatedText(text));
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    constexpr std::array<const char*, 5> channelNames{"Both", "Mid", "Side", "Left", "Right"};
    for (size_t c = 0; c < m_channelButtons.size(); ++c)
    {
        m_channelButtons[c].setButtonText(translatedText(channelNames[c]));
        m_channelButtons[c].addListener(this);
        addAndMakeVisible(m_channelButtons[c]);
    }
    m_autoGainButton.setName("Auto gain");
    m_autoGainButton.setButtonText(translatedText("Auto gain"));
    m_linkButton.setName("Gain-bandwidth link");
    m_linkButton.setButtonText(translatedText("Link bandwidth to gain"));
    for (auto* toggle : {&m_autoGainButton, &m_linkButton})
    {
        // The state shows the parameter; the click handler writes it.
        toggle->setClickingTogglesState(false);
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
    }
    if (light)
        nameLightControls();
    m_bandNumber.setName("bandNumberLabel");
    m_bandNumber.setJustificationType(juce::Justification::centred);
    m_bandNumber.setColour(juce::Label::textColourId, juce::Colour(0x80ffffff));
    addAndMakeVisible(m_bandNumber);

    // The panel first, so that its refresh has run when the strip repaints.
    m_curveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_bandGroup.setEditor(&m_curveEditor);
    m_bandGroup.onBandSelected = [this](int band) { activeBandChanged(&m_curveEditor, band); };

    addHeaderBar();
    if (light)
        setSize(lightWidth, lightHeight);
    else
        setSize(defaultWidth, defaultHeight);
    updateBands();
    selectBand(0);
    updateParameterControls();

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
    if (!light)
    {
        setDefault(showPianoKeyboardPropertyId, Variant(false));
        setDefault(tuningFrequencyPropertyId, Variant(440.0f));
    }
    updateGainRange();
    updateAnalyzerRange();
    startTimer(10);
}

EqualizeUI::~EqualizeUI()
{
    m_analyzer.openViews.fetch_sub(1);
    stopTimer();
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    if (!m_light)
        m_frequencyAxis.removeListener(this);
    for (auto& box : m_analyzerModes)
        box.onChange = nullptr;
    m_gainRangeButton.removeListener(this);
    m_analyzerRangeButton.removeListener(this);
    m_bandGroup.onBandSelected = nullptr;
    m_bandGroup.setEditor(nullptr);
    m_curveEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    for (auto& button : m_typeButtons)
        button.removeListener(this);
    for (auto& button : m_channelButtons)
        button.removeListener(this);
    m_autoGainButton.removeListener(this);
    m_linkButton.removeListener(this);
    for (auto* button :
         {&m_soloButton, &m_bypassButton, &m_previousButton, &m_nextButton, &m_addButton, &m_deleteButton})
        button->removeListener(this);
}

bool EqualizeUI::hasFixedGain(int type) const
{
    return type == FirEqualizer::lowCut || type == FirEqualizer::notch || type == FirEqualizer::highCut ||
           (type == FirEqualizer::bandPass && !m_light);
}

bool EqualizeUI::usesBandWidth(int type) const
{
    return type == FirEqualizer::peak || type == FirEqualizer::notch || (type == FirEqualizer::bandPass && !m_light);
}

bool EqualizeUI::usesResonance(int type) const
{
    return type == FirEqualizer::lowShelf || type == FirEqualizer::highShelf || type == FirEqualizer::lowCut ||
           type == FirEqualizer::highCut;
}

juce::Colour EqualizeUI::bandColour(int band)
{
    return juce::Colour::fromHSV(static_cast<float>(band) / 12.0f, 0.7f, 0.8f, 1.0f);
}

Band EqualizeUI::readBand(int b) const
{
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    Band d;
    d.type = static_cast<int>(std::lround(value(FirEqualizer::filterTypeId + b)));
    d.frequency = value(FirEqualizer::frequencyId + b);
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

void EqualizeUI::updateBands()
{
    {
        const juce::ScopedValueSetter<bool> copying(m_copyingBands, true);
        for (int b = 0; b < numBands; ++b)
            m_curveEditor.setBand(b, readBand(b));
        // setBand leaves handles alone when a definition is unchanged; a state swapped under the
        // editor (undo, preset) may still have moved the active band's extra handles.
        m_curveEditor.updateHandles();
        m_curveEditor.updateCurves();
    }
    m_bandGroup.refreshOrder();
    if (m_selectedBand >= 0 && readBand(m_selectedBand).type == FirEqualizer::disabled)
        selectBand(m_bandGroup.findBand(m_selectedBand, false));
    m_curveEditor.repaint();
    m_bandGroup.repaint();
}

void EqualizeUI::selectBand(int band)
{
    if (band < -1 || band >= numBands)
        return;
    if (band != m_curveEditor.activeBand)
    {
        m_bandGroup.selectBand(band);
        return;
    }
    m_selectedBand = band;
}

void EqualizeUI::updateFrequencyRange()
{
    const auto rate = getCurrentSampleRate();
    if (m_curveEditor.sampleRate == rate)
        return;
    m_curveEditor.sampleRate = rate;
    if (!setFrequencyRange(20.0, rate / 2.0))
    {
        // Too low a rate for the usual scale: keep the one shown, with the rate's shading.
        m_curveEditor.updateGrid();
        m_curveEditor.updateNyquistIndicator();
    }
}

bool EqualizeUI::setFrequencyRange(double lowest, double highest)
{
    // Every position on the scale divides by log(highest / lowest).
    if (!std::isfinite(lowest) || !std::isfinite(highest) || lowest <= 0.0 || !(highest > lowest * 1.0001))
        return false;
    if (m_frequencyAxis.getRange().start != lowest || m_frequencyAxis.getRange().end != highest)
        m_frequencyAxis.setRange(lowest, highest);
    m_curveEditor.frequencyRange = {static_cast<float>(lowest), static_cast<float>(highest)};
    m_curveEditor.updateGrid();
    m_curveEditor.updateHandles();
    m_curveEditor.updateCurves();
    m_curveEditor.updateNyquistIndicator();
    m_curveEditor.repaint();
    return true;
}

void EqualizeUI::axisRangeChanged(velmor::types::Range<double> const& range)
{
    if (!setFrequencyRange(range.start, range.end))
    {
        // The axis takes back the range the curves are drawn on.
        const auto shown = m_curveEditor.frequencyRange;
        m_frequencyAxis.setRange(shown.start, shown.end);
    }
}

void EqualizeUI::resetAxisRange()
{
    setFrequencyRange(20.0, getCurrentSampleRate() / 2.0);
}

void EqualizeUI::getPreferencesProperties(PropertyRepresentationList& list)
{
    ProcessorUI::getPreferencesProperties(list);
    const auto text = [](const char* s) { return localization::translate(s); };
    list.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        analyzerBlockSizePropertyId, text("Analyzer block size (samples)"),
        std::vector<std::tuple<int, std::string>>{
            {512, "512"}, {1024, "1024"}, {2048, "2048"}, {4096, "4096"}, {8192, "8192"}}));
    list.push_back(std::make_shared<TextEditorRepresentation>(analyzerTiltPropertyId, text("Analyzer tilt (dB/oct.)"),
                                                              std::list<std::string>{"0", "1.5", "3", "4.5", "6"}));
    list.push_back(std::make_shared<MultipleChoiceRepresentation<float>>(
        analyzerDropRatePropertyId, text("Analyzer drop rate (dB/s)"),
        std::vector<std::tuple<float, std::string>>{
            {0.0f, "0"}, {6.0f, "6"}, {12.0f, "12"}, {24.0f, "24"}, {48.0f, "48"}, {96.0f, "96"}}));
    if (m_light)
        return;
    list.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
        showPianoKeyboardPropertyId, text("Show piano keyboard"),
        std::vector<std::tuple<bool, std::string>>{{false, text("No")}, {true, text("Yes")}}));
    list.push_back(
        std::make_shared<TextEditorRepresentation>(tuningFrequencyPropertyId, text("Tuning frequency (Hz)")));
}

void EqualizeUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangePropertyId, "GainRange");
    list.emplace_back(analyzerRangePropertyId, "AnalyzerRange");
    list.emplace_back(analyzerBlockSizePropertyId, "AnalyzerBlockSize");
    list.emplace_back(analyzerTiltPropertyId, "AnalyzerTilt");
    list.emplace_back(analyzerDropRatePropertyId, "AnalyzerDropRate");
    if (!m_light)
    {
        list.emplace_back(showPianoKeyboardPropertyId, "ShowPianoKeyboard");
        list.emplace_back(tuningFrequencyPropertyId, "TuningFrequency");
    }
}

void EqualizeUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    // The text fields hand over any finite number: bring the tilt and the tuning into their
    // ranges, so that the field shows what is used and no power or note number overflows.
    const auto keepWithin = [this, id, &value](int property, float lowest, float highest, float fallback)
    {
        if (id != property)
            return false;
        const float given = value.holds<float>() ? value.get<float>() : fallback;
        const float accepted = std::isfinite(given) ? juce::jlimit(lowest, highest, given) : fallback;
        if (value.holds<float>() && accepted == given)
            return false;
        setProperty(property, accepted, true);
        return true;
    };
    if (keepWithin(analyzerTiltPropertyId, -maximumTilt, maximumTilt, 0.0f))
        return;
    if (!m_light && keepWithin(tuningFrequencyPropertyId, lowestTuning, highestTuning, 440.0f))
        return;
    if (id >= widthPropertyId)
        return;

    // Analyzer settings, not parameters: the processor keeps them, no notification goes out.
    m_equalizer.analyzerBlockSize.store(getProperty<int>(analyzerBlockSizePropertyId, 4096));
    m_equalizer.analyzerTilt.store(getProperty<float>(analyzerTiltPropertyId, 0.0f));
    m_equalizer.analyzerDropRate.store(getProperty<float>(analyzerDropRatePropertyId, 48.0f));
    if (!m_light)
    {
        m_curveEditor.showKeyboard = getProperty<bool>(showPianoKeyboardPropertyId, false);
        m_curveEditor.referenceFrequency = getProperty<float>(tuningFrequencyPropertyId, 440.0f);
        m_curveEditor.repaint();
    }
    updateGainRange();
    updateAnalyzerRange();
}

namespace
{
juce::String rangeText(float decibels)
{
    return juce::String(decibels);
}
} // namespace

void EqualizeUI::updateGainRange()
{
    const float g = getProperty<float>(gainRangePropertyId, 18.0f);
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

void EqualizeUI::updateAnalyzerRange()
{
    const float a = getProperty<float>(analyzerRangePropertyId, 90.0f);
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

void EqualizeUI::chooseGainRange(float decibels)
{
    setProperty(gainRangePropertyId, -decibels, true);
}

void EqualizeUI::chooseAnalyzerRange(float decibels)
{
    setProperty(analyzerRangePropertyId, -decibels, true);
}

void EqualizeUI::showRangeMenu(bool analyzer)
{
    juce::PopupMenu menu;
    const float current = -getProperty<float>(analyzer ? analyzerRangePropertyId : gainRangePropertyId, 0.0f);
    std::vector<float> values;
    if (analyzer)
        values.assign(EqualizeEditorConstants::analyzerRanges.begin(), EqualizeEditorConstants::analyzerRanges.end());
    else
        values.assign(EqualizeEditorConstants::gainRanges.begin(), EqualizeEditorConstants::gainRanges.end());
    for (size_t i = 0; i < values.size(); ++i)
        menu.addItem(static_cast<int>(i) + 1, rangeText(values[i]), true, values[i] == current);
    auto& button = analyzer ? m_analyzerRangeButton : m_gainRangeButton;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                       [safe = juce::Component::SafePointer<EqualizeUI>(this), values, analyzer](int result)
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

void EqualizeUI::updateAnalyzerDisplay()
{
    const bool fresh = m_analyzer.update(m_equalizer.analyzerBlockSize.load(), m_equalizer.analyzerTilt.load(),
                                         m_equalizer.analyzerDropRate.load()) ||
                       m_analyzerCleared;
    m_analyzerCleared = false;
    const double rate = m_analyzer.getSampleRate() > 0.0 ? m_analyzer.getSampleRate() : getCurrentSampleRate();
    for (int slot = 0; slot < 2; ++slot)
    {
        const int id = analyzerCurveIds[slot];
        const float mode =
            m_processor->getParameterValue(slot == 0 ? FirEqualizer::analyzerMode1Id : FirEqualizer::analyzerMode2Id);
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

void EqualizeUI::updateParameterControls()
{
    updateFrequencyRange();
    updateBands();
    if (m_selectedBand < 0)
    {
        m_selectedBand = m_bandGroup.findBand(0, true);
        if (m_selectedBand >= 0)
            selectBand(m_selectedBand);
    }
    const int b = m_selectedBand;
    const bool selected = b >= 0;
    for (juce::Component* c : std::initializer_list<juce::Component*>{m_frequency, m_gain, m_bandWidth, m_slope,
                                                                      &m_soloButton, &m_bypassButton})
        c->setEnabled(selected);
    for (auto& button : m_typeButtons)
        button.setEnabled(selected);
    for (auto& button : m_channelButtons)
        button.setEnabled(selected);
    m_linkButton.setEnabled(selected);
    m_bandNumber.setText(selected ? "#" + juce::String(b + 1) : juce::String(), juce::dontSendNotification);

    if (selected)
    {
        const auto band = readBand(b);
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
        for (size_t t = 0; t < m_typeButtons.size(); ++t)
            m_typeButtons[t].setToggleState(band.type == static_cast<int>(t), juce::dontSendNotification);
        for (size_t c = 0; c < m_channelButtons.size(); ++c)
            m_channelButtons[c].setToggleState(band.channelMode == static_cast<int>(c), juce::dontSendNotification);
        m_linkButton.setEnabled(band.type == FirEqualizer::peak);
        m_soloButton.setToggleState(band.solo, juce::dontSendNotification);
        m_bypassButton.setToggleState(band.bypass, juce::dontSendNotification);
    }
    else
        for (auto& button : m_typeButtons)
            button.setToggleState(false, juce::dontSendNotification);

    bool anyFree = false;
    for (int i = 0; i < numBands; ++i)
        anyFree = anyFree || readBand(i).type == FirEqualizer::disabled;
    m_addButton.setEnabled(anyFree);
    m_deleteButton.setEnabled(selected);
    m_masterGain->updateFromProcessor();
    if (m_latency != nullptr)
    {
        const auto mode = static_cast<int>(std::lround(m_processor->getParameterValue(FirEqualizer::phaseModeId)));
        m_phaseMode.setSelectedItemIndex(mode, juce::dontSendNotification);
        m_latency->updateFromProcessor();
        // Only the mixed phase has a latency to choose.
        m_latency->setEnabled(mode == 1);
    }
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto mode = static_cast<int>(std::lround(
            m_processor->getParameterValue(slot == 0 ? FirEqualizer::analyzerMode1Id : FirEqualizer::analyzerMode2Id)));
        m_analyzerModes[static_cast<size_t>(slot)].setSelectedItemIndex(mode, juce::dontSendNotification);
    }
    m_autoGainButton.setToggleState(m_processor->getParameterValue(FirEqualizer::autoGainId) > 0.5f,
                                    juce::dontSendNotification);
    m_linkButton.setToggleState(m_processor->getParameterValue(FirEqualizer::gainBandwidthLinkId) > 0.5f,
                                juce::dontSendNotification);
}

void EqualizeUI::beginEdit()
{
    if (m_pressActive && m_stepRecorded)
        return;
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    m_stepRecorded = m_pressActive;
}

void EqualizeUI::writeParameter(int index, float value)
{
    m_processor->setParameterValue(index, value, nullptr, true);
}

void EqualizeUI::bandDefinitionChanged(EqualizerCurveEditor*, int b, Band& d)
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
        changes = changes || std::abs(now - value) > 1e-6f * std::max(1.0f, std::abs(value));
    }
    juce::ignoreUnused(current);
    if (!changes)
        return;
    beginEdit();
    for (const auto& [index, value] : writes)
        writeParameter(index, value);
    d.bandwidth = m_processor->getParameterValue(FirEqualizer::bandWidthId + b);
    if (b == m_selectedBand)
        updateLinkedBands(b);
    updateParameterControls();
}

void EqualizeUI::updateLinkedBands(int b)
{
    const auto& s = m_bandSnapshot;
    const auto value = [this](int index) { return m_processor->getParameterValue(index); };
    for (const int c : m_curveEditor.getSelectedHandleIds())
    {
        if (c == b || c < 0 || c >= numBands)
            continue;
        const auto& sb = s[static_cast<size_t>(b)];
        const auto& sc = s[static_cast<size_t>(c)];
        const auto ratio = [](float now, float then) { return then != 0.0f ? now / then : 1.0f; };
        writeParameter(FirEqualizer::gainId + c, ratio(value(FirEqualizer::gainId + b), sb.gain) * sc.gain);
        writeParameter(FirEqualizer::frequencyId + c,
                       ratio(value(FirEqualizer::frequencyId + b), sb.frequency) * sc.frequency);
        writeParameter(FirEqualizer::bandWidthId + c,
                       ratio(value(FirEqualizer::bandWidthId + b), sb.bandwidth) * sc.bandwidth);
        writeParameter(FirEqualizer::slopeId + c, ratio(value(FirEqualizer::slopeId + b), sb.slope) * sc.slope);
        writeParameter(FirEqualizer::resonanceId + c,
                       sc.resonance + value(FirEqualizer::resonanceId + b) - sb.resonance);
    }
}

void EqualizeUI::resetBand(EqualizerCurveEditor*, int b)
{
    if (b < 0 || b >= numBands)
        return;
    beginEdit();
    m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::filterTypeId + b, FirEqualizer::disabled);
    for (const int first : {FirEqualizer::frequencyId, FirEqualizer::gainId, FirEqualizer::bandWidthId,
                            FirEqualizer::slopeId, FirEqualizer::channelModeId})
        m_processor->resetParameterValue(first + b);
    updateParameterControls();
}

void EqualizeUI::activeBandChanged(EqualizerCurveEditor*, int band)
{
    if (band < -1 || band >= numBands)
        return;
    m_selectedBand = band;
    if (!m_copyingBands)
        updateParameterControls();
}

void EqualizeUI::newBandRequest(EqualizerCurveEditor*, float frequency, float gain)
{
    addBand(frequency, gain);
}

void EqualizeUI::addBand(float f, float g)
{
    int type = FirEqualizer::peak;
    const auto range = m_curveEditor.frequencyRange;
    // The sixth of the scale the frequency falls in; a scale without width has no sixths.
    const float share = std::log10(f / range.start) / std::log10(range.end / range.start);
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
    if (slot < 0)
        return;
    const bool wasPressed = m_pressActive;
    m_pressActive = false;
    beginEdit();
    m_pressActive = wasPressed;
    auto* p = m_processor;
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::filterTypeId + slot, static_cast<float>(type));
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::frequencyId + slot,
                                           f > 0.0f ? f : 500.0f * std::pow(10.0f, slot / 12.0f));
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::gainId + slot, hasFixedGain(type) ? 0.0f : g);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::channelModeId + slot, 0.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::slopeId + slot, 12.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::bypassId + slot, 0.0f);
    p->setParameterValueAndNotifyAsGesture(FirEqualizer::soloId + slot, 0.0f);
    updateBands();
    selectBand(slot);
    updateParameterControls();
}

void EqualizeUI::bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass)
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

void EqualizeUI::bandGestureChange(bool starting, EqualizerCurveEditor*, int)
{
    // A wheel step is one edit.
    m_pressActive = starting;
    m_stepRecorded = false;
}

void EqualizeUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    for (int b = 0; b < numBands; ++b)
    {
        const auto found = m_curveEditor.bands.find(b);
        m_bandSnapshot[static_cast<size_t>(b)] = found != m_curveEditor.bands.end() ? found->second : Band();
    }
    m_pressActive = true;
    m_stepRecorded = false;
}

void EqualizeUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_pressActive = false;
    m_stepRecorded = false;
}

void EqualizeUI::backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const& keys)
{
    if (!keys.isAnyModifierKeyDown())
    {
        m_analyzer.reset();
        m_analyzerCleared = true;
    }
}

void EqualizeUI::buttonClicked(juce::Button* button)
{
    if (button == &m_gainRangeButton || button == &m_analyzerRangeButton)
    {
        showRangeMenu(button == &m_analyzerRangeButton);
        return;
    }
    const int s = m_selectedBand;
    for (size_t t = 0; t < m_typeButtons.size(); ++t)
        if (button == &m_typeButtons[t] && s >= 0)
            setParameterFromControl(FirEqualizer::filterTypeId + s, static_cast<float>(t));
    for (size_t c = 0; c < m_channelButtons.size(); ++c)
        if (button == &m_channelButtons[c] && s >= 0)
            setParameterFromControl(FirEqualizer::channelModeId + s, static_cast<float>(c));
    if (button == &m_autoGainButton)
        setParameterFromControl(FirEqualizer::autoGainId, m_autoGainButton.getToggleState() ? 0.0f : 1.0f);
    else if (button == &m_linkButton)
        setParameterFromControl(FirEqualizer::gainBandwidthLinkId, m_linkButton.getToggleState() ? 0.0f : 1.0f);
    else if (button == &m_soloButton && s >= 0)
    {
        const bool on = !m_soloButton.getToggleState();
        setParameterFromControl(FirEqualizer::soloId + s, on ? 1.0f : 0.0f);
        if (on && m_bypassButton.getToggleState())
            m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::bypassId + s, 0.0f);
    }
    else if (button == &m_bypassButton && s >= 0)
    {
        const bool on = !m_bypassButton.getToggleState();
        setParameterFromControl(FirEqualizer::bypassId + s, on ? 1.0f : 0.0f);
        if (on && m_soloButton.getToggleState())
            m_processor->setParameterValueAndNotifyAsGesture(FirEqualizer::soloId + s, 0.0f);
    }
    else if (button == &m_previousButton || button == &m_nextButton)
    {
        selectBand(m_bandGroup.findBand(s, button == &m_nextButton));
    }
    else if (button == &m_addButton)
        addBand(-1.0f, 0.0f);
    else if (button == &m_deleteButton && s >= 0)
    {
        setParameterFromControl(FirEqualizer::filterTypeId + s, FirEqualizer::disabled);
        updateBands();
        selectBand(m_bandGroup.findBand(s, false));
    }
    updateParameterControls();
}

void EqualizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    // A swatch of each spectrum's colour at the end of its label.
    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& label = m_analyzerLabels[static_cast<size_t>(slot)];
        const auto swatch =
            m_light ? juce::Rectangle<float>(611.0f, getHeight() - (slot == 0 ? 88.0f : 48.0f), 12.0f, 12.0f)
                    : juce::Rectangle<float>(static_cast<float>(label.getRight() - 14),
                                             static_cast<float>(label.getY() + 6), 12.0f, 12.0f);
        g.setColour(juce::Colour(analyzerFillColours[slot]));
        g.fillRect(swatch);
        g.setColour(juce::Colour(0x4dffffff));
        g.drawRect(swatch, 1.0f);
    }
}

void EqualizeUI::resized()
{
    ProcessorUI::resized();
    if (m_light)
    {
        layoutLight();
        return;
    }
    const int w = getWidth(), h = getHeight();
    const int controlsTop = h - 240;
    const int displayHeight = controlsTop - headerHeight - 50;
    m_curveEditor.setBounds(58, headerHeight + 8, w - 120, displayHeight);
    m_gainAxis.setBounds(10, headerHeight + 8, 48, displayHeight);
    m_spectrumAxis.setBounds(w - 62, headerHeight + 8, 52, displayHeight);
    m_frequencyAxis.setBounds(58, controlsTop - 42, w - 120, 40);
    m_gainRangeButton.setBounds(14, controlsTop - 34, 40, 18);
    m_analyzerRangeButton.setBounds(w - 58, controlsTop - 34, 44, 18);
    m_bandGroup.setBounds(10, controlsTop, w - 140, 190);
    const int knobsTop = controlsTop + 24 + captionHeight + 4;
    int x = 20;
    for (auto* slider : {m_frequency, m_gain, m_bandWidth, m_slope})
    {
        slider->setBounds(x, knobsTop, 86, 90);
        x += 90;
    }
    int shown = 0;
    for (auto& button : m_typeButtons)
        if (button.isVisible())
        {
            button.setBounds(x + (shown % 4) * 88, knobsTop + (shown / 4) * 28, 84, 24);
            ++shown;
        }
    for (size_t c = 0; c < m_channelButtons.size(); ++c)
        m_channelButtons[c].setBounds(x + static_cast<int>(c) * 66, knobsTop + 56, 62, 24);
    const int row = knobsTop + 84;
    m_soloButton.setBounds(x, row, 84, 24);
    m_bypassButton.setBounds(x + 88, row, 84, 24);
    m_previousButton.setBounds(x + 176, row, 40, 24);
    m_bandNumber.setBounds(x + 216, row, 40, 24);
    m_nextButton.setBounds(x + 256, row, 40, 24);
    m_addButton.setBounds(x, row + 28, 130, 24);
    m_deleteButton.setBounds(x + 134, row + 28, 130, 24);
    m_linkButton.setBounds(20, knobsTop + 112, 4 * 90 - 10, 24);
    m_masterGain->setBounds(w - 110, knobsTop, 90, 90);
    m_autoGainButton.setBounds(w - 118, knobsTop + 100, 108, 24);
    if (m_latency != nullptr)
    {
        m_latency->setBounds(w - 220, knobsTop, 90, 90);
        m_phaseMode.setBounds(w - 236, knobsTop + 100 + captionHeight, 118, 24);
    }
    // The analyzer row along the bottom edge, clear of the resize corner.
    const int analyzerRow = h - 32;
    for (int slot = 0; slot < 2; ++slot)
    {
        const int left = 20 + slot * 300;
        m_analyzerLabels[static_cast<size_t>(slot)].setBounds(left, analyzerRow, 96, 24);
        m_analyzerModes[static_cast<size_t>(slot)].setBounds(left + 100, analyzerRow, 170, 24);
    }
}

void EqualizeUI::nameLightControls()
{
    // The light panel's narrow buttons carry short texts and say the rest in their tooltips.
    struct Text
    {
        juce::Button* button;
        const char* name;
        const char* text;
        const char* tooltip;
    };
    const auto type = [this](int t) { return &m_typeButtons[static_cast<size_t>(t)]; };
    const auto channel = [this](int c) { return &m_channelButtons[static_cast<size_t>(c)]; };
    const Text texts[] = {
        {type(FirEqualizer::lowCut), "lowCutButton", "LC", "Low cut filter"},
        {type(FirEqualizer::lowShelf), "lowShelfButton", "LS", "Low shelf filter"},
        {type(FirEqualizer::peak), "peakButton", "P", "Peak filter (bell)"},
        {type(FirEqualizer::notch), "notchButton", "N", "Notch filter"},
        {type(FirEqualizer::highShelf), "highShelfButton", "HS", "High shelf filter"},
        {type(FirEqualizer::highCut), "highCutButton", "HC", "High cut filter"},
        {channel(FirEqualizer::mid), "midButton", "M", "Process mid channel"},
        {channel(FirEqualizer::both), "bothButton", "Both", "Process both channels"},
        {channel(FirEqualizer::side), "sideButton", "S", "Process side channel"},
        {channel(FirEqualizer::left), "leftButton", "L", "Process left channel"},
        {channel(FirEqualizer::right), "rightButton", "R", "Process right channel"},
        {&m_soloButton, "soloBandButton", "S", "Solo band (press Ctrl while dragging bands to enable)"},
        {&m_bypassButton, "bypassBandButton", "B", "Bypass band (press Shift while dragging bands to enable)"},
        {&m_addButton, "addBandButton", "+", "Add a new equalizer band"},
        {&m_deleteButton, "cutBandButton", "x", "Deletes the selected equalizer band"},
        {&m_previousButton, "previousBandButton", "<", "Go to previous band"},
        {&m_nextButton, "nextBandButton", ">", "Go to next band"},
        {&m_autoGainButton, "autoGainButton", "", "Enables automatic make-up gain"},
        {&m_linkButton, "linkButton", "", "Link bandwidth to gain"}};
    for (const auto& t : texts)
    {
        t.button->setName(t.name);
        t.button->setButtonText(translatedText(t.text));
        t.button->setTooltip(translatedText(t.tooltip));
    }
    for (auto* button : {&m_addButton, &m_deleteButton})
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffdfdfdf));
        button->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffdfdfdf));
    }
    for (auto* button : {&m_previousButton, &m_nextButton})
    {
        button->setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour(juce::TextButton::textColourOffId, juce::Colour(0x80ffffff));
    }
}

void EqualizeUI::layoutLight()
{
    const int w = getWidth(), h = getHeight();
    m_gainAxis.setBounds(8, 40, 40, h - 264);
    m_curveEditor.setBounds(48, 56, w - 104, h - 296);
    m_spectrumAxis.setBounds(w - 56, 40, 52, h - 264);
    m_frequencyAxis.setBounds(32, h - 240, w - 72, 40);
    m_gainRangeButton.setBounds(17, h - 250, 26, 18);
    m_analyzerRangeButton.setBounds(w - 50, h - 250, 28, 18);
    m_bandGroup.setBounds(16, h - 204, 444, 190);
    m_addButton.setBounds(437, h - 206, 24, 24);
    m_deleteButton.setBounds(431, h - 178, 24, 24);
    // Each knob's caption takes the top of its label area.
    const std::array<std::pair<ProcessorParameterSlider*, int>, 4> knobs{
        {{m_frequency, 36}, {m_gain, 124}, {m_bandWidth, 252}, {m_slope, 348}}};
    for (const auto& [slider, x] : knobs)
        slider->setBounds(x, h - 144, 88, 84);
    m_previousButton.setBounds(23, h - 124, 20, 20);
    m_linkButton.setBounds(221, h - 126, 24, 24);
    m_nextButton.setBounds(429, h - 122, 20, 20);
    // Low cut, low shelf, peak, notch, high shelf, high cut.
    const std::array<int, 6> typeOrder{FirEqualizer::lowCut, FirEqualizer::lowShelf,  FirEqualizer::peak,
                                       FirEqualizer::notch,  FirEqualizer::highShelf, FirEqualizer::highCut};
    for (size_t i = 0; i < typeOrder.size(); ++i)
        m_typeButtons[static_cast<size_t>(typeOrder[i])].setBounds(28 + 36 * static_cast<int>(i), h - 48, 36, 24);
    // Left, mid, both, side, right.
    const std::array<int, 5> channelOrder{FirEqualizer::left, FirEqualizer::mid, FirEqualizer::both, FirEqualizer::side,
                                          FirEqualizer::right};
    for (size_t i = 0; i < channelOrder.size(); ++i)
        m_channelButtons[static_cast<size_t>(channelOrder[i])].setBounds(252 + 28 * static_cast<int>(i), h - 48, 28,
                                                                         24);
    m_soloButton.setBounds(400, h - 48, 24, 24);
    m_bypassButton.setBounds(424, h - 48, 24, 24);
    m_masterGain->setBounds(512, h - 180, 96, 76);
    m_autoGainButton.setBounds(499, h - 128, 24, 24);
    m_analyzerLabels[0].setBounds(468, h - 91, 156, 16);
    m_analyzerModes[0].setBounds(472, h - 74, 152, 20);
    m_analyzerLabels[1].setBounds(468, h - 51, 156, 16);
    m_analyzerModes[1].setBounds(472, h - 34, 152, 20);
    m_bandNumber.setBounds(0, 0, 0, 0);
}
} // namespace velmor::audio
