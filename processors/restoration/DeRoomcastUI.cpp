/*
 * Builds the reverb removal panel and keeps its knobs, buttons and curve view in step with the
 * processor's parameters in both directions. Parameter values flow out through
 * updateParameterControls, which sets the axes and then the handles and bands; drags in the view
 * come back through the handle and band callbacks, which clamp and write them. Separately,
 * refreshDisplay pulls measured signals from the processor. The early-reflection mode steers the
 * view: 1 means learning and shows time, other values show frequency. m_settingBands marks the
 * panel's own band updates so that they are not written back as edits.
 */
#include "processors/restoration/DeRoomcastUI.h"

#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/processor/ProcessorParameter.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "gui/themes/Palette.h"
#include "processors/restoration/DeRoomcastProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

using velmor::ui::IconButton;

namespace velmor::audio
{
namespace
{
using DeRoomcast = Dereverberation;

/** Frequency, gain and the third value (slope or bandwidth) of an emphasis band, or none. */
std::array<int, 3> bandParameters(int band)
{
    // Bands run from 0, the low shelf, to 3, the high shelf. The gesture and change callbacks test
    // the first entry alone for -1, so an unknown band has to fail there.
    switch (band)
    {
    case 0:
        return {DeRoomcast::lowShelfFrequency, DeRoomcast::lowShelfGain, DeRoomcast::lowShelfSlope};
    case 1:
        return {DeRoomcast::lowMidFrequency, DeRoomcast::lowMidGain, DeRoomcast::lowMidBandwidth};
    case 2:
        return {DeRoomcast::highMidFrequency, DeRoomcast::highMidGain, DeRoomcast::highMidBandwidth};
    case 3:
        return {DeRoomcast::highShelfFrequency, DeRoomcast::highShelfGain, DeRoomcast::highShelfSlope};
    default:
        return {-1, -1, -1};
    }
}

// Decides what the third parameter of a band means: bandwidth for the two middle bands, slope for
// the shelves at 0 and 3.
bool isPeak(int band)
{
    return band == 1 || band == 2;
}

/** The parameter an early-reflection handle edits, or -1. */
int handleParameter(int id)
{
    // The view reports drags of other handles through the same callbacks; -1 tells those callbacks
    // that the id has no early-reflection parameter to write.
    switch (id)
    {
    case DeRoomcastUI::gainHandle:
        return DeRoomcast::erFilterGain;
    case DeRoomcastUI::lowCutHandle:
        return DeRoomcast::erLowCutFrequency;
    case DeRoomcastUI::highCutHandle:
        return DeRoomcast::erHighCutFrequency;
    default:
        return -1;
    }
}

// The leading 0x60 is the alpha, 96 of 255 or about 38 percent, so the two filled spectra stay
// visible through each other where they overlap.
constexpr juce::uint32 inputColour = 0x60bbac60;
constexpr juce::uint32 outputColour = 0x60a0a0a0;
constexpr juce::uint32 reverbColour = palette::highlight;
} // namespace

// The order matters: controls and axes are created first, then the size is set, then the view is
// listened to and filled from the parameters.
DeRoomcastUI::DeRoomcastUI(DeRoomcastProcessor* processor)
    : RepairPanel(processor), m_dereverb(processor),
      m_learn("ER mode", tr("Click to start the early reflections estimation")),
      m_curve("Enable ER curve", tr("Click to show or hide the early reflections filter controls")),
      m_enable("ER mode", tr("Click to enable or disable the early reflections filter")),
      m_difference("Residual mode",
                   tr("Enables or disables the difference monitoring. Use this to listen to the signal being "
                      "removed.")),
      m_emphasis("Enable emphasis filter", tr("Enable or disable the reverb profile emphasis curve"))
{
    m_estimationGroup.setText(tr("Reverb Estimation"));
    m_erGroup.setText(tr("Early Reflections"));
    addAndMakeVisible(m_estimationGroup);
    addAndMakeVisible(m_erGroup);

    const auto rotary = juce::Slider::RotaryVerticalDrag;
    // Hands back the address of the slider that addParameterSlider returns by reference. The knob
    // members keep this plain pointer and do not own the slider.
    auto knob = [&](int index, const char* caption, const char* tooltip)
    {
        auto& k = addParameterSlider(index, rotary, {tr(caption), {}});
        k.setTooltip(tr(tooltip));
        k.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 54, 20);
        return &k;
    };
    m_sensitivity = knob(DeRoomcast::voiceDetectionSensitivity, "Sensitivity",
                         "The sensitivity of the AI based reverb detection in percent.");
    m_dryLevel =
        knob(DeRoomcast::outputDryLevel, "Dry level", "The level of the estimated direct signal in the output mix");
    m_reverbTime = knob(DeRoomcast::reverbTime, "Reverb time", "The input reverberation time in seconds");
    // A skew below 1 gives the short times more of the knob's travel: a value a quarter of the way
    // through the range sits at 0.25 to the power 0.7, about 38 percent of the turn.
    m_reverbTime->setSkewFactor(0.7);
    m_reverbLevel = knob(DeRoomcast::inputReverbLevel, "Reverb level",
                         "The amount of reverberation in the input signal specified in dB. Start at low level and "
                         "increase until the reverberation is reduced without affecting the direct signal.");
    m_reverbOutput = knob(DeRoomcast::outputReverbLevel, "Reverb level",
                          "The level of the estimated reverb signal in the output mix");
    m_smoothing = knob(DeRoomcast::spectralSmoothing, "Smoothing",
                       "Spectral smoothing for artifact reduction (in percent). Lower values increase the level of "
                       "reverb reduction");

    addToggle(m_dry, DeRoomcast::enableDrySignal);
    m_dry.setTooltip(tr("Enable or disable the estimated dry signal"));
    addToggle(m_reverb, DeRoomcast::enableReverbSignal);
    m_reverb.setTooltip(tr("Enable or disable the estimated reverb signal"));

    addLabel(m_inputLegend, tr("Input"), juce::Justification::centredLeft);
    addLabel(m_outputLegend, tr("Output"), juce::Justification::centredLeft);
    addLabel(m_reverbLegend, tr("Reverberation"), juce::Justification::centredLeft);
    m_inputLegend.setName("inputLegendLabel");
    m_outputLegend.setName("outputLegendLabel");
    m_reverbLegend.setName("reverbLegendLabel");

    m_estimate.setButtonText("A");
    m_estimate.setTooltip(tr("Automatically estimates the source reverb settings based on the input audio signal."));
    m_other.setButtonText(tr("Other"));
    m_other.setTooltip(tr("Enables conventional reverb estimation based on reverb time and reverb level. "));
    m_voice.setButtonText(tr("Voice"));
    m_voice.setTooltip(tr("Enables AI based reverb estimation for voice, vocals and dialogue."));
    // Voice ends at x 120, where Other begins, so the joined edges make the pair look like one
    // two-way switch.
    m_voice.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_other.setConnectedEdges(juce::Button::ConnectedOnLeft);
    bindToggle(m_estimate, DeRoomcast::estimateReverbTime);
    // While the time is estimated, refreshDisplay overwrites this knob with the processor's value,
    // so turning it by hand is blocked.
    m_estimate.onClick = [this] { m_reverbTime->setEnabled(!m_estimate.getToggleState()); };
    addAndMakeVisible(m_estimate);
    // These two are not bound as toggles, because each click must write its own fixed mode value;
    // otherButtonClicked does that.
    for (juce::Button* b : {static_cast<juce::Button*>(&m_other), static_cast<juce::Button*>(&m_voice)})
        listenTo(*b);

    m_learn.setButtonText(tr("Learn"));
    m_learn.setIconText(juce::String(FontAwesomeIcons::GRADUATION_CAP));
    m_learn.setFlags(IconButton::styleIcon | IconButton::styleText);
    m_curve.setIconText(juce::String(FontAwesomeIcons::EYE));
    m_enable.setIconText(juce::String(FontAwesomeIcons::POWER_OFF));
    m_learn.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_curve.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    m_enable.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // Learn is no plain on/off switch: a click either clears the estimate and starts learning or
    // ends it with mode 2, so otherButtonClicked handles it.
    listenTo(m_learn);
    // The curve and enable buttons only apply while an estimate is held.
    const auto estimateHeld = [this] { return m_dereverb->hasEarlyReflectionEstimate(); };
    bindToggle(m_curve, DeRoomcast::enableErCurve, {0.0f, 1.0f}, {{}, estimateHeld, {}});
    // A full refresh, because the curve setting decides whether updateCurveEditor puts the filter
    // handles and curve into the view or takes them out.
    m_curve.onClick = [this] { updateParameterControls(); };
    addAndMakeVisible(m_curve);
    // Off takes the curve display with it, in the same step.
    bindToggle(m_enable, DeRoomcast::erMode, {0.0f, 2.0f},
               {{},
                estimateHeld,
                [this](int index, float mode)
                {
                    // Stored before the first write, so that one undo brings back both the mode
                    // and the curve setting.
                    if (auto* manager = getSettingsManager())
                        manager->storeUndoState();
                    // The button switches between 0 and 2 and skips 1, the learning mode, which is
                    // entered through the Learn button.
                    writeChanged(index, mode);
                    if (mode == 0.0f)
                        writeChanged(DeRoomcast::enableErCurve, 0.0f);
                    // The curve setting may just have been cleared along with the mode, so its
                    // button has to be brought up to date too.
                    refreshBoundControls();
                    updateAxisSettings();
                }});
    addAndMakeVisible(m_enable);
    addSwitch(m_difference, DeRoomcast::residualMode, tr("Difference"), FontAwesomeIcons::HEADPHONES);
    addSwitch(m_emphasis, DeRoomcast::enableEmphasisFilter, tr("Emphasis"), FontAwesomeIcons::SLIDERS);

    // The low shelf's gain range becomes the common scale for the right axis, the view's gains and
    // the early-reflection gain handle and curve. It replaces the member's initial -8 to 8 and
    // must be read before the axis is added.
    processor->getParameterRange(DeRoomcast::lowShelfGain, m_emphasisRange.start, m_emphasisRange.end);
    m_view.setName("spectrumCurveEditor");
    addAndMakeVisible(m_view);
    addAxis(m_levelAxis, "spectrumAxis", Axis::left, tr("Spectral level (dB)"), {lowestLevel, highestLevel});
    addAxis(m_horizontalAxis, "horizontalAxis", Axis::bottom, tr("Frequency (Hz)"));
    addAxis(m_emphasisAxis, "emphasisAxis", Axis::right, tr("Emphasis filter (dB)"),
            {m_emphasisRange.start, m_emphasisRange.end});
    m_view.gainRange = m_emphasisRange;
    m_view.magnitudeRange = getLevelRange();
    // The axes keep their own markers (steps of 10 and 2 dB), which fall on the view's eighths.
    m_view.gainGridStep = 1.0f / 8.0f;
    // The summed emphasis curve gets no fill, which would otherwise lie over the spectra.
    m_view.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);

    // The left column keeps fixed positions, so it is laid out once here; whatever depends on the
    // panel's size is placed in resized.
    m_estimationGroup.setBounds(16, 56, 208, 224);
    m_voice.setBounds(32, 96, 88, 28);
    m_other.setBounds(120, 96, 88, 28);
    // The sensitivity knob shares its area with the reverb time and level knobs.
    // updateParameterControls shows one set or the other, according to the processing mode.
    m_sensitivity->setBounds(66, 174, 112, 82);
    m_reverbTime->setBounds(36, 172, 88, 80);
    m_reverbLevel->setBounds(120, 172, 88, 80);
    m_estimate.setBounds(29, 231, 22, 22);
    m_erGroup.setBounds(16, 296, 208, 92);
    m_learn.setBounds(32, 338, 96, 28);
    m_curve.setBounds(128, 338, 40, 28);
    m_enable.setBounds(168, 338, 40, 28);

    // Setting the size runs resized at once, and that uses the knob pointers and axes, so they
    // must all exist by now.
    setSize(defaultWidth, defaultHeight);
    // From here on the view reports to this panel. The bands put in by the next call are reported
    // as well, and m_settingBands makes bandDefinitionChanged drop them.
    m_view.addListener(this);
    updateParameterControls();
    addHeaderBar();
    // At 40 ms this asks for 25 display passes a second.
    startTimer(refreshMilliseconds);
}

// Detaches from the controls and the view while the members still exist, since they are destroyed
// after this body has run.
DeRoomcastUI::~DeRoomcastUI()
{
    stopListening();
    m_view.removeListener(this);
}

float DeRoomcastUI::parameter(int index) const
{
    return getProcessor()->getParameterValue(index);
}

// Gives 0 for off, 1 for learning and 2 for a filter in use. The parameter is a float, so it is
// rounded: a plain cast would turn 1.9999 into 1.
int DeRoomcastUI::erMode() const
{
    return static_cast<int>(std::nearbyint(parameter(DeRoomcast::erMode)));
}

// Draws the legend's colour marks. They sit 16 pixels left of the labels placed in resized and use
// the same corner offsets, so both must be moved together.
void DeRoomcastUI::paint(juce::Graphics& g)
{
    RepairPanel::paint(g);
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(juce::Colour(0xffbbac60u));
    g.fillRect(w - 136, h - 137, 12, 12);
    g.setColour(juce::Colour(0x80a0a0a0u));
    g.fillRect(w - 136, h - 121, 12, 12);
    g.setColour(juce::Colour(reverbColour));
    // A strip 2 pixels high instead of a square, because the reverberation is drawn as a line and
    // the other two spectra as fills.
    g.fillRect(w - 136, h - 101, 12, 2);
}

void DeRoomcastUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The axes reach 16 pixels past the view at both ends. At 736 by 400 the view is 404 by 168
    // and runs from y 64 to 232, while the level axis runs from 48 to 248. Changing one rectangle
    // alone shifts the markers against the curves.
    m_levelAxis.setBounds(236, 48, 44, h - 200);
    m_view.setBounds(280, 64, w - 332, h - 232);
    m_emphasisAxis.setBounds(w - 52, 48, 44, h - 200);
    m_horizontalAxis.setBounds(264, h - 168, w - 300, 42);
    // Captions take the captionHeight pixels above each knob.
    m_smoothing->setBounds(248, h - 106, 88, 80);
    m_dryLevel->setBounds(378, h - 106, 88, 80);
    m_dry.setBounds(371, h - 30, 23, 24);
    m_reverbOutput->setBounds(478, h - 106, 88, 80);
    m_reverb.setBounds(471, h - 30, 23, 24);
    m_inputLegend.setBounds(w - 120, h - 140, 56, 16);
    m_outputLegend.setBounds(w - 120, h - 124, 56, 16);
    m_reverbLegend.setBounds(w - 120, h - 108, 96, 16);
    m_emphasis.setBounds(w - 136, h - 80, 120, 28);
    m_difference.setBounds(w - 136, h - 44, 120, 28);
    // Comes after the new bounds because the time view copies its grid lines from the axes, which
    // have just been resized.
    updateAxisSettings();
}

// Brings the whole panel in line with the parameters. The frequency range is set before the axes
// and the curve editor, as the latter places its handles with m_highestFrequency.
void DeRoomcastUI::updateParameterControls()
{
    const int m = erMode();
    const bool learnt = m_dereverb->hasEarlyReflectionEstimate();
    // Set without notification, as a reported change could be taken for a click and end up as an
    // undo step and a parameter write.
    m_learn.setToggleState(m == 1, juce::dontSendNotification);
    refreshBoundControls(); // the curve and enable buttons follow the estimate, which no parameter announces
    m_enable.setEnabled(learnt);
    // Stricter than the button's binding, which asks for an estimate alone: the curve also needs
    // the filter to be on. It therefore has to follow refreshBoundControls.
    m_curve.setEnabled(m == 2 && learnt);

    const int p = static_cast<int>(std::nearbyint(parameter(DeRoomcast::processingMode)));
    m_voice.setToggleState(p == 0, juce::dontSendNotification);
    m_other.setToggleState(p == 1, juce::dontSendNotification);
    // Mode 0 shows the sensitivity knob; the conventional controls appear for any other value, so
    // the two overlapping sets are never visible together.
    m_sensitivity->setVisible(p == 0);
    for (juce::Component* c :
         {static_cast<juce::Component*>(m_reverbTime), static_cast<juce::Component*>(m_reverbLevel),
          static_cast<juce::Component*>(&m_estimate)})
        c->setVisible(p != 0);
    // The same lock as in the button's onClick, repeated for changes that do not come from a
    // click. It reads the toggle after refreshBoundControls has updated it.
    m_reverbTime->setEnabled(!m_estimate.getToggleState());

    // The top frequency is half the sample rate, 24000 Hz at 48000, and is read anew here because
    // the rate can change during the panel's life.
    m_highestFrequency = static_cast<float>(getCurrentSampleRate() / 2.0);
    m_view.frequencyRange = {lowestFrequency, m_highestFrequency};
    m_view.sampleRate = getCurrentSampleRate();
    m_view.updateGrid();
    m_view.updateHandles();
    m_view.updateCurves();
    m_view.updateNyquistIndicator();
    m_view.repaint();
    updateAxisSettings();
    updateCurveEditor();
}

void DeRoomcastUI::updateAxisSettings()
{
    const double rate = getCurrentSampleRate();
    // While learning, both axes change meaning: the left one covers the 48 dB below full scale and
    // the bottom one counts milliseconds. Emphasis gains have no place there, so their axis is
    // hidden.
    if (erMode() == 1)
    {
        m_levelAxis.setRange(-impulseSpan, 0.0);
        m_levelAxis.setTitle(tr("Amplitude (dB)"));
        m_emphasisAxis.setVisible(false);
        // The logarithmic mapping is dropped before the range is set, because the time axis starts
        // at 0, which has no logarithm.
        m_horizontalAxis.setValueMapping(nullptr);
        const int n = m_dereverb->getEstimationFrameSize();
        // Half an estimation frame in milliseconds: 4096 samples at 48000 Hz give 2048 * 1000 /
        // 48000, about 42.7 ms. The lower bound of 1 keeps the axis from collapsing when the frame
        // size is 0.
        m_horizontalAxis.setRange(0.0, std::max(1.0, (n / 2) * 1000.0 / rate));
        m_horizontalAxis.setTitle(tr("Time (ms)"));
        m_view.showFrequencyGrid = false;
        // With the frequency grid off, the lines come from the axes' markers, read after the
        // ranges above have been set.
        m_view.yGridPositions = m_levelAxis.getCurrentMarkerPositions();
        m_view.xGridPositions = m_horizontalAxis.getCurrentMarkerPositions();
    }
    else
    {
        m_levelAxis.setRange(lowestLevel, highestLevel);
        m_levelAxis.setTitle(tr("Spectral level (dB)"));
        m_emphasisAxis.setVisible(true);
        m_horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
        m_horizontalAxis.setRange(lowestFrequency, rate / 2.0);
        m_horizontalAxis.setTitle(tr("Frequency (Hz)"));
        m_view.showFrequencyGrid = true;
        // Rebuilds the view's own frequency and gain lines, which the time view had replaced with
        // marker positions.
        m_view.updateGrid();
    }
    m_view.repaint();
}

void DeRoomcastUI::updateCurveEditor()
{
    const int m = erMode();
    const float gmin = m_emphasisRange.start;
    const float gmax = m_emphasisRange.end;
    // The cut handles stand for frequencies, so they are left out while the bottom axis shows
    // time, even if the curve is enabled.
    if (parameter(DeRoomcast::enableErCurve) > 0.5f && m != 1)
    {
        // The width of the view in decades; from 20 to 24000 Hz it is log10(1200), about 3.08.
        const float span = std::log10(m_highestFrequency / lowestFrequency);
        auto& g = m_view.handles[gainHandle];
        g.shape = CurveEditor::triangle;
        g.size = 32.0f;
        g.orientation = 1;
        g.colour = juce::Colours::lightsteelblue;
        g.guideLines = CurveEditor::horizontalGuide;
        // The gain handle stays on the right edge and its height is the gain as a fraction of the
        // range: with -8 to 8 dB, 0 dB sits at 0.5 and 4 dB at 0.75. handlePositionChanged does
        // the reverse.
        g.x = 1.0f;
        g.y = (parameter(DeRoomcast::erFilterGain) - gmin) / (gmax - gmin);
        for (int id : {lowCutHandle, highCutHandle})
        {
            auto& h = m_view.handles[id];
            h.shape = CurveEditor::triangle;
            h.size = 32.0f;
            h.orientation = 2;
            h.colour = juce::Colours::lightsteelblue;
            h.guideLines = CurveEditor::verticalGuide;
            h.y = 1.0f;
            // The distance from 20 Hz in decades over the whole span: 200 Hz is one decade up, so
            // with a top of 24000 Hz it lands at 1 / 3.08, about 0.32.
            h.x = std::log10(parameter(handleParameter(id)) / lowestFrequency) / span;
        }
        // One frequency for each pixel column. The minimum of 1 prevents a division by zero while
        // the view has no width.
        const int w = std::max(1, m_view.getWidth());
        std::vector<float> frequencies(static_cast<size_t>(w));
        // Equal steps on the logarithmic scale, so the curve lines up with the cut handles. The
        // first point is 20 Hz and the last falls just short of the top.
        for (int i = 0; i < w; ++i)
            frequencies[static_cast<size_t>(i)] =
                lowestFrequency * std::pow(10.0f, static_cast<float>(i) / static_cast<float>(w) * span);
        const Signal32 filter = m_dereverb->getEarlyReflectionsFilter(frequencies);
        juce::Array<float> values;
        for (int i = 0; i < filter.getNumSamples(); ++i)
        {
            // The floor of 1e-10 limits the level to -200 dB and keeps zero away from the
            // logarithm. A gain of 1 gives 0 dB, the middle of a symmetric range.
            const float db = 20.0f * std::log10(std::max(filter.getReadPointer(0)[i], 1e-10f));
            values.add((db - gmin) / (gmax - gmin));
        }
        Curve curve(values, juce::Colours::transparentBlack, juce::Colours::lightsteelblue.withAlpha(0.2f), 1.5f);
        curve.fillBase = 0.0f;
        m_view.setCurve(filterCurve, curve);
    }
    else
    {
        for (int id : {gainHandle, lowCutHandle, highCutHandle})
            m_view.removeHandle(id);
        m_view.removeCurve(filterCurve);
    }

    // The view reports the bands it is given as changes: they are not the user's.
    const juce::ScopedValueSetter<bool> setting(m_settingBands, true);
    // The flag set above holds until the method returns, so band reports caused by the removals
    // and by the final updates are ignored as well.
    if (parameter(DeRoomcast::enableEmphasisFilter) > 0.5f && m != 1)
    {
        // The lambda supplies frequency, gain and slope or bandwidth in the order of
        // bandParameters. It does not test the ids, so it expects bands 0 to 3.
        setEmphasisBands(m_view, static_cast<float>(peakSlope),
                         [this](int band)
                         {
                             const auto ids = bandParameters(band);
                             return std::array<float, 3>{parameter(ids[0]), parameter(ids[1]), parameter(ids[2])};
                         });
    }
    else
    {
        for (int band = 0; band < 4; ++band)
            m_view.removeBand(band);
        // No band may stay active once they are gone; handleDragStarted passes this number on, and
        // bandGestureChange ignores -1.
        m_view.activeBand = -1;
    }
    m_view.updateHandles();
    m_view.updateCurves();
    m_view.repaint();
}

void DeRoomcastUI::refreshDisplay()
{
    // Shows the running estimate. Without a notification the knob does not report it as a change
    // made by the user.
    if (m_estimate.getToggleState())
        m_reverbTime->setValue(parameter(DeRoomcast::reverbTime), juce::dontSendNotification);
    const double rate = getCurrentSampleRate();
    if (erMode() == 1)
    {
        Signal32 ir;
        // When no response can be had, the view keeps what it last showed and the next pass tries
        // again.
        if (!m_dereverb->tryGetLearntResponse(ir))
            return;
        const int length = ir.getNumSamples();
        if (length > 0)
        {
            const int w = std::max(1, m_view.getWidth());
            // The number of samples searched per pixel, at least one. A response of 100 samples on
            // 404 pixels repeats samples: pixels 0 to 4 all start at sample 0.
            const int step = std::max(1, length / w);
            juce::Array<float> values;
            for (int i = 0; i < w; ++i)
            {
                // The product is formed in 64 bits, since pixel times length can exceed an int for
                // a long response.
                const int start = static_cast<int>(static_cast<int64_t>(i) * length / w);
                // Takes the largest absolute value over all channels, so a short peak in one
                // channel is not averaged away.
                float v = 0.0f;
                for (int c = 0; c < ir.getNumChannels(); ++c)
                    for (int n = start; n < std::min(length, start + step); ++n)
                        v = std::max(v, std::abs(ir.getReadPointer(c)[n]));
                // Maps -48 to 0 dB onto 0 to 1, as on the level axis: a peak of 0.5 is about -6 dB
                // and gives 42 / 48, roughly 0.87.
                values.add((20.0f * std::log10(std::max(v, 1e-10f)) + impulseSpan) / impulseSpan);
            }
            // The response reuses the reverberation curve's id, so the next spectra after learning
            // replace it without a separate removal.
            m_view.setCurve(reverbCurve,
                            Curve(values, juce::Colour(reverbColour), juce::Colours::transparentBlack, 1.5f));
        }
        // The input and output spectra belong to the frequency scale and would be meaningless over
        // time.
        m_view.removeCurve(inputCurve);
        m_view.removeCurve(outputCurve);
        m_view.repaint();
        return;
    }
    Signal32 input;
    Signal32 output;
    Signal32 reverb;
    // Without new spectra the previous curves stay in place instead of blinking out.
    if (!m_dereverb->tryGetSpectra(input, output, reverb))
        return;
    const auto range = getLevelRange();
    m_view.setMagnitudesCurve(inputCurve, input, range, rate, juce::Colours::transparentBlack,
                              juce::Colour(inputColour), 1.5f);
    m_view.setMagnitudesCurve(outputCurve, output, range, rate, juce::Colours::transparentBlack,
                              juce::Colour(outputColour), 1.5f);
    // The two colours are swapped against the calls above, which makes this a line that stays
    // readable over the filled spectra.
    m_view.setMagnitudesCurve(reverbCurve, reverb, range, rate, juce::Colour(reverbColour),
                              juce::Colours::transparentBlack, 1.5f);
    m_view.repaint();
}

void DeRoomcastUI::otherButtonClicked(juce::Button* button)
{
    // Stored ahead of the branches, so the undo state holds the values from before whichever write
    // follows.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    if (button == &m_learn)
    {
        // updateParameterControls lights this button in mode 1 alone, so an unlit one means that
        // learning has to start.
        if (!m_learn.getToggleState())
        {
            // The old estimate goes before learning begins; a later click on the lit button moves
            // to mode 2, which puts the new one to use.
            m_dereverb->clearEarlyReflectionEstimate();
            writeChanged(DeRoomcast::erMode, 1.0f);
        }
        else
            writeChanged(DeRoomcast::erMode, 2.0f);
        updateParameterControls();
    }
    else if (button == &m_other)
        writeChanged(DeRoomcast::processingMode, 1.0f);
    else if (button == &m_voice)
        writeChanged(DeRoomcast::processingMode, 0.0f);
}

void DeRoomcastUI::writeChanged(int index, float value)
{
    auto& p = *getProcessor();
    // Exact comparison is enough here, as the values passed in are 0, 1 or 2, which a float holds
    // exactly.
    if (p.getParameterValue(index) != value)
        p.setParameterValueAndNotifyAsGesture(index, value);
}

void DeRoomcastUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // The whole drag is one undo step, taken before its first move.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // Both calls are made for any drag, and each ignores what is not its own: bandGestureChange
    // drops an active band of -1, handleParameter an unknown id.
    bandGestureChange(true, &m_view, m_view.activeBand);
    if (const int index = handleParameter(id); index >= 0)
        tellGesture(index, true);
}

void DeRoomcastUI::handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Closes what handleDragStarted opened, in reverse order, so that no parameter is left inside
    // an open gesture.
    if (const int index = handleParameter(id); index >= 0)
        tellGesture(index, false);
    bandGestureChange(false, &m_view, m_view.activeBand);
}

void DeRoomcastUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    const int index = handleParameter(id);
    if (index < 0)
        return;
    auto& p = *getProcessor();
    float value = 0.0f;
    if (id == gainHandle)
    {
        // Pinned to the right edge, so the handle moves vertically alone. With a range of -8 to 8
        // dB, a height of 0.75 gives 4 dB.
        handle.x = 1.0f;
        value = clampToParameterRange(index,
                                      m_emphasisRange.start + handle.y * (m_emphasisRange.end - m_emphasisRange.start));
    }
    else
    {
        // Pinned to the top edge; the horizontal place is turned back into a frequency. Halfway
        // across 20 to 24000 Hz is 20 * sqrt(1200), about 693 Hz, not the arithmetic middle.
        handle.y = 1.0f;
        const auto range = m_view.frequencyRange;
        value =
            clampToParameterRange(index, range.start * std::pow(10.0f, handle.x * std::log10(range.end / range.start)));
    }
    // A plain write rather than one wrapped as a gesture, because the gesture is already open
    // since the start of the drag.
    if (p.getParameterValue(index) != value)
        p.setParameterValue(index, value, nullptr, true);
}

// Opens or closes all three parameters of the band together, since one drag can change several of
// them.
void DeRoomcastUI::bandGestureChange(bool started, EqualizerCurveEditor*, int band)
{
    const auto ids = bandParameters(band);
    if (ids[0] < 0)
        return;
    for (int index : ids)
        tellGesture(index, started);
}

void DeRoomcastUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    const auto ids = bandParameters(band);
    // Besides unknown bands, this drops reports caused by the panel's own refresh. Writing those
    // back would add undo steps that nobody made.
    if (ids[0] < 0 || m_settingBands || isUpdatingControls())
        return;
    // The definition is passed by reference, so the view receives the limited values too and does
    // not show more than is stored.
    d.frequency = clampToParameterRange(DeRoomcast::lowShelfFrequency, d.frequency);
    d.gain = clampToParameterRange(DeRoomcast::lowShelfGain, d.gain);
    d.slope = clampToParameterRange(DeRoomcast::lowShelfSlope, d.slope);
    d.bandwidth = clampToParameterRange(DeRoomcast::lowMidBandwidth, d.bandwidth);
    // Peaks have no slope parameter, so theirs is held at 12; it is set after the clamping, which
    // therefore cannot alter it.
    if (isPeak(band))
        d.slope = static_cast<float>(peakSlope);
    const float third = isPeak(band) ? d.bandwidth : d.slope;
    auto& p = *getProcessor();
    // Compared after limiting, so pulling a band further past its limits writes nothing and takes
    // no undo step.
    if (p.getParameterValue(ids[0]) == d.frequency && p.getParameterValue(ids[1]) == d.gain &&
        p.getParameterValue(ids[2]) == third)
        return;
    // A change without a drag (the wheel) is its own undo step.
    if (m_view.getDragState() == CurveEditor::idle)
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
    p.setParameterValue(ids[0], d.frequency, nullptr, true);
    p.setParameterValue(ids[1], d.gain, nullptr, true);
    p.setParameterValue(ids[2], third, nullptr, true);
}

void DeRoomcastUI::resetBand(EqualizerCurveEditor*, int band)
{
    // Here -1 is a valid request and means all four bands.
    if (band < -1 || band > 3)
        return;
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // Resets a run of consecutive indices, which relies on the parameters being declared in band
    // order: band 1 goes from lowMidFrequency to lowMidBandwidth, -1 from the first shelf's
    // frequency to the last shelf's slope.
    const int first = band < 0 ? DeRoomcast::lowShelfFrequency : bandParameters(band)[0];
    const int last = band < 0 ? DeRoomcast::highShelfSlope : bandParameters(band)[2];
    for (int index = first; index <= last; ++index)
        getProcessor()->resetParameterValue(index);
    // Puts the reset values into the view, with the band reports held back.
    updateCurveEditor();
}
} // namespace velmor::audio
