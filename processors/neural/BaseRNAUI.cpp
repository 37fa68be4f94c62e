/*
 * Builds the panel of a restoration processor and keeps it in step with the parameters in both
 * directions. Parameters reach the screen through updateParameterControls(), which sets the ranges
 * and the model notice and then has updateBands() rebuild the bands. A drag in the editor comes
 * back through bandDefinitionChanged(), which clamps the values and passes them to m_bandEdits.
 * m_settingBands is set during a rebuild, so that the panel's own changes are not written back as
 * edits. Apart from this, a timer fetches the live spectra from the processor.
 */
#include "processors/neural/BaseRNAUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/processor/ProcessorParameter.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/BaseRNAProcessor.h"

#include <algorithm>
#include <array>

using velmor::ui::IconButton;
using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{

/** The parameters a band's handles move: frequency, emphasis, then bandwidth or slope. */
std::vector<int> bandParameters(int band)
{
    // Callers rely on the positions: frequency first, emphasis second, slope last. Only the peak
    // has a bandwidth, at index 2; for a shelf that index is already the slope.
    switch (band)
    {
    case 0:
        return {BaseRNAProcessor::lowShelfFrequencyIndex, BaseRNAProcessor::lowShelfEmphasisIndex,
                BaseRNAProcessor::lowShelfSlopeIndex};
    case 1:
        return {BaseRNAProcessor::peakFrequencyIndex, BaseRNAProcessor::peakEmphasisIndex,
                BaseRNAProcessor::peakBandwidthIndex, BaseRNAProcessor::peakSlopeIndex};
    case 2:
        return {BaseRNAProcessor::highShelfFrequencyIndex, BaseRNAProcessor::highShelfEmphasisIndex,
                BaseRNAProcessor::highShelfSlopeIndex};
    // The empty list marks an unknown band; bandDefinitionChanged() tests for it before it writes
    // anything.
    default:
        return {};
    }
}

// Indexed by band number, in the same order as bandParameters() and m_switches, which are paired
// with it by position.
constexpr std::array<int, 3> switchIndices{BaseRNAProcessor::lowShelfEnableIndex, BaseRNAProcessor::peakEnableIndex,
                                           BaseRNAProcessor::highShelfEnableIndex};

void setUpKnob(ProcessorParameterSlider& slider)
{
    // The false keeps the text box editable, so that exact values can be typed. The vertical
    // sensitivity slider gets the same box as the rotary one.
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
}
} // namespace

// Picks the text by the handle in use: a handle whose id equals the active band is the band's main
// one, while the bandwidth and slope handles have ids of their own. Gain and slope are held in
// tenths of the displayed percentage, so a gain of 3.5 reads "35.0%".
void BaseRNAUI::EmphasisEditor::updateCursorText()
{
    const auto active = bands.find(activeBand);
    if (active == bands.end())
    {
        setCursorText({});
        return;
    }
    const auto& band = active->second;
    const int handle = getActiveHandleId();
    if (handle == activeBand)
        setCursorText(getFrequencyInfo(band.frequency) +
                      juce::String::formatted(", %.1f%%", double(band.gain * 10.0f)));
    else if (handle == lowerBandwidthHandle || handle == upperBandwidthHandle)
        setCursorText(juce::String::formatted(translatedText("%.2f oct."), double(band.bandwidth)));
    else if (handle == lowerSlopeHandle || handle == upperSlopeHandle)
        setCursorText(juce::String::formatted(translatedText("%.1f %%/oct."), double(band.slope * 10.0f)));
    else
        setCursorText({});
}

// Base classes are constructed before members, so BandEditListener receives m_editor before the
// editor exists: its constructor may keep the reference but must not use the editor.
BaseRNAUI::BaseRNAUI(BaseRNAProcessor* processor)
    : ProcessorUI(processor), BandEditListener(*this, 3, bandParameters, m_editor), m_rna(processor),
      m_solo("Solo Noise",
             translatedText("Listen to the signal that was removed during the duvirur process (residual signal).")),
      m_lowShelf("Low Shelf Enable", translatedText("Toggle low shelf sensitivity filter")),
      m_peak("Peak Enable", translatedText("Toggle peak sensitivity filter")),
      m_highShelf("High Shelf Enable", translatedText("Toggle high shelf sensitivity filter"))
{
    m_editor.setName("spectrumCurveEditor");
    addAndMakeVisible(m_editor);
    m_levelAxis.setName("spectrumAxis");
    m_levelAxis.setTitle(translatedText("Spectral level (dB)"));
    m_levelAxis.setSide(Axis::left);
    m_levelAxis.setRange(-100.0, 0.0);
    addAndMakeVisible(m_levelAxis);
    m_emphasisAxis.setName("emphasisAxis");
    m_emphasisAxis.setTitle(translatedText("Sensitivity curve (%)"));
    m_emphasisAxis.setSide(Axis::right);
    // Spans the same height as the editor's gainRange of -10 to 10, so a gain of 5 lies at 50 %.
    // Change both together.
    m_emphasisAxis.setRange(-100.0, 100.0);
    addAndMakeVisible(m_emphasisAxis);
    m_frequencyAxis.setName("horizontalAxis");
    m_frequencyAxis.setTitle(translatedText("Frequency (Hz)"));
    m_frequencyAxis.setSide(Axis::bottom);
    m_frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAndMakeVisible(m_frequencyAxis);

    // One editor gain unit is 10 % of emphasis, the filter gain in dB that the processor uses.
    m_editor.gainRange = {-10.0f, 10.0f};
    m_editor.magnitudeRange = {-100.0f, 0.0f};
    m_editor.frequencyAxis = &m_frequencyAxis;
    m_editor.magnitudeAxis = &m_levelAxis;
    m_editor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    m_editor.addListener(this);

    m_attenuation = &addParameterSlider(BaseRNAProcessor::maximumAttenuationIndex, juce::Slider::RotaryVerticalDrag,
                                        {translatedText("Attenuation"), std::nullopt});
    m_attenuation->setTooltip(
        translatedText("The maximum attenuation allowed. You can use this to limit the amount of noise "
                       "reduction if processing artifacts are audible."));
    // A skew above 1 gives the upper part of the range more travel: the middle value sits at 0.5
    // to the power 1.5, about 0.35 of the way, which leaves some 65 % for the upper half.
    m_attenuation->setSkewFactor(1.5);
    setUpKnob(*m_attenuation);
    m_sensitivity = &addParameterSlider(BaseRNAProcessor::sensitivityIndex, juce::Slider::LinearVertical,
                                        {translatedText("Sensitivity"), std::nullopt});
    m_sensitivity->setTooltip(translatedText("Sensitivity of the unwanted signal detection"));
    setUpKnob(*m_sensitivity);

    m_solo.setButtonText(translatedText("Solo noise"));
    m_solo.setIconText(juce::String::fromUTF8("\xef\x80\xa8"));
    m_solo.setFlags(IconButton::styleIcon | IconButton::styleText);
    const std::array<const char*, 3> bandTexts{"LS", "P", "HS"};
    for (size_t i = 0; i < m_switches.size(); ++i)
    {
        m_switches[i]->setButtonText(bandTexts[i]);
    }
    // The joined edges mirror resized(), where the three switches touch each other and stand
    // directly on the editor's top edge.
    m_lowShelf.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    m_peak.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                             juce::Button::ConnectedOnBottom);
    m_highShelf.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&m_solo, &m_lowShelf, &m_peak, &m_highShelf})
    {
        button->setClickingTogglesState(false);
        addAndMakeVisible(*button);
    }
    // The buttons follow when the notification arrives.
    bindToggle(m_solo, BaseRNAProcessor::soloNoiseIndex);
    for (size_t i = 0; i < m_switches.size(); ++i)
        bindToggle(*m_switches[i], switchIndices[i]);

    m_spectrumLabel.setName("spectrumLabel");
    m_spectrumLabel.setText(translatedText("Spectrum Analyzer"), juce::dontSendNotification);
    m_spectrumLabel.setJustificationType(juce::Justification::centredLeft);
    m_spectrumLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_spectrumLabel);

    m_modelNotice.setName("modelNotice");
    m_modelNotice.setJustificationType(juce::Justification::centred);
    // The notice lies over the editor, so clicks have to pass through it for the bands to stay
    // editable without a model.
    m_modelNotice.setInterceptsMouseClicks(false, false);
    // Added hidden; updateParameterControls() decides whether it shows.
    addChildComponent(m_modelNotice);

    addHeaderBar();
    // Triggers resized(), which dereferences m_attenuation and m_sensitivity, so both sliders must
    // have been created by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    startTimer(refreshMilliseconds);
}

BaseRNAUI::~BaseRNAUI()
{
    // No tick may arrive once the members that timerCallback() uses are being destroyed.
    stopTimer();
    m_editor.removeListener(this);
}

void BaseRNAUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void BaseRNAUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The axes touch the editor's edges and reach 16 pixels past it at both ends. At the default
    // 784 by 368 the editor covers x 152 to 728 and y 72 to 296, the level axis y 56 to 312 and
    // the frequency axis x 136 to 744. Move them together, or the scales no longer line up with
    // the curves.
    m_levelAxis.setBounds(104, 56, 48, h - 112);
    m_frequencyAxis.setBounds(136, h - 72, w - 176, 40);
    // Captions sit in the captionHeight pixels above their sliders.
    m_attenuation->setBounds(8, h - 96, 104, 84);
    m_editor.setBounds(152, 72, w - 208, h - 144);
    m_modelNotice.setBounds(m_editor.getBounds().reduced(16));
    m_emphasisAxis.setBounds(w - 56, 56, 48, h - 112);
    m_solo.setBounds(w - 192, h - 40, 136, 28);
    m_sensitivity->setBounds(8, 80, 104, h - 216);
    m_lowShelf.setBounds(w - 165, 52, 35, 20);
    m_peak.setBounds(w - 130, 52, 36, 20);
    m_highShelf.setBounds(w - 94, 52, 36, 20);
    // Below a width of 360 the difference would be negative, hence the floor of zero.
    m_spectrumLabel.setBounds(148, 54, std::max(0, w - 360), 16);
}

void BaseRNAUI::updateParameterControls()
{
    const float nyquist = static_cast<float>(getCurrentSampleRate() / 2.0);
    // Editor and frequency axis must get the same range, 20 to 24000 Hz at a 48 kHz rate, before
    // the grid and the bands are redrawn from it below.
    m_editor.frequencyRange = {lowestFrequency, nyquist};
    m_editor.sampleRate = getCurrentSampleRate();
    m_frequencyAxis.setRange(lowestFrequency, nyquist);

    if (m_rna->hasModel())
    {
        m_modelNotice.setVisible(false);
    }
    else
    {
        const auto path = juce::File(juce::String::fromUTF8(m_rna->getModelFilePath().c_str()));
        const auto folder = juce::String::fromUTF8(neural::NeuralModel::getModelFolder().c_str());
        // With no model file asked for, the path has no file name and the pattern stands in for
        // it.
        const auto name = path.getFileName().isNotEmpty() ? path.getFileName() : juce::String("*.rna");
        // A file that is there but cannot be used is no missing file: the reader's reason says what to mend.
        const auto reason = juce::String::fromUTF8(m_rna->getModelLoadError().c_str());
        const auto problem =
            path.existsAsFile() && reason.isNotEmpty() ? name + ": " + reason : translatedText("Model not installed");
        m_modelNotice.setText(problem + "\n" + translatedText("Place the model file") + " \"" + name + "\" " +
                                  translatedText("in the folder") + "\n" + folder,
                              juce::dontSendNotification);
        m_modelNotice.setVisible(true);
    }

    m_editor.updateGrid();
    m_editor.updateNyquistIndicator();
    updateBands();
}

// Rebuilds all three bands from the parameters, so it can be called after any change of a switch
// or value.
void BaseRNAUI::updateBands()
{
    // The editor reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    const auto& p = *getProcessor();
    const std::array<int, 3> types{EqualizerCurveEditor::lowShelf, EqualizerCurveEditor::peak,
                                   EqualizerCurveEditor::highShelf};
    const std::array<juce::uint32, 3> colours{0xFFFF0000, 0xFF05FF00, 0xFF0500FF};
    bool any = false;
    for (int band = 0; band < 3; ++band)
    {
        const auto ids = bandParameters(band);
        const bool on = p.getParameterValue(switchIndices[static_cast<size_t>(band)]) > 0.5f;
        any = any || on;
        EqualizerCurveEditor::BandDefinition d;
        d.type = on ? types[static_cast<size_t>(band)] : EqualizerCurveEditor::disabled;
        d.frequency = p.getParameterValue(ids[0]);
        // Percent to editor units, undone by the factor 10 in bandDefinitionChanged(): an emphasis
        // of 35 becomes a gain of 3.5.
        d.gain = p.getParameterValue(ids[1]) * 0.1f;
        // Shelves have no bandwidth parameter and take a fixed 1; reading ids[2] for them would
        // return their slope.
        d.bandwidth = band == 1 ? p.getParameterValue(ids[2]) : 1.0f;
        d.slope = p.getParameterValue(ids.back());
        d.colour = juce::Colour(colours[static_cast<size_t>(band)]);
        if (on)
            m_editor.setBand(band, d);
        else
            m_editor.removeBand(band);
    }
    if (!any)
    {
        // With every band off, the curves derived from bands are removed explicitly, and no band
        // stays active for the cursor text.
        for (int id = EqualizerCurveEditor::activeBandCurveId; id <= EqualizerCurveEditor::midSumCurveId; ++id)
            m_editor.removeCurve(id);
        m_editor.activeBand = -1;
    }
    m_editor.updateHandles();
    m_editor.updateCurves();
    m_editor.repaint();
}

// Turns a drag into parameter values. Changes made while the controls or bands are being refreshed
// are ignored, since they only echo what the parameters already hold.
void BaseRNAUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    const auto ids = bandParameters(band);
    if (ids.empty() || isUpdatingControls() || m_settingBands)
        return;
    // d is a reference, so the editor sees the clamped values too. The low shelf's frequency and
    // slope ranges serve for all bands.
    d.frequency = clampToParameterRange(BaseRNAProcessor::lowShelfFrequencyIndex, d.frequency);
    d.slope = clampToParameterRange(BaseRNAProcessor::lowShelfSlopeIndex, d.slope);
    d.bandwidth = clampToParameterRange(BaseRNAProcessor::peakBandwidthIndex, d.bandwidth);
    // The order must match bandParameters(): four values for the peak, three for a shelf. A low
    // shelf at 200 Hz with gain -2.5 and slope 3 gives 200, -25, 3.
    std::vector<float> values{d.frequency, d.gain * 10.0f};
    if (band == 1)
        values.push_back(d.bandwidth);
    values.push_back(d.slope);
    m_bandEdits.write(band, values);
}

void BaseRNAUI::timerCallback()
{
    // Local copies, empty until the processor has handled its first frame.
    Signal32 input;
    Signal32 removed;
    // Processing holds the lock: the display keeps its last picture until the next tick.
    if (!m_rna->takeEnvelopes(input, removed))
        return;
    const double rate = getCurrentSampleRate();
    // The same limits as the level axis and the editor's magnitudeRange; all three must agree for
    // the spectra to be read off correctly.
    const velmor::types::Range<float> levels{-100.0f, 0.0f};
    m_editor.setMagnitudesCurve(0, input, levels, rate, juce::Colours::transparentBlack, juce::Colour(inputColour),
                                1.5f);
    m_editor.setMagnitudesCurve(1, removed, levels, rate, juce::Colour(removedColour), juce::Colours::transparentBlack,
                                1.5f);
}
} // namespace velmor::audio
