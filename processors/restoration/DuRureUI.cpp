/*
 * Lets the user set two clipping thresholds by slider or by dragging markers over a histogram of
 * signal levels. Slider changes and parameter updates both end in moveMarkers, which places the
 * markers from the parameters; a drag goes the other way, from position to decibels to parameter.
 * The view is linear in amplitude with silence in the middle, so the positive threshold lives in
 * the right half and the negative one in the left. refreshDisplay fetches the input and output
 * histograms and draws them behind the markers.
 */
#include "processors/restoration/DuRureUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/restoration/DuRureProcessor.h"

#include <algorithm>
#include <cmath>

using velmor::ui::IconButton;

namespace velmor::audio
{
DuRureUI::DuRureUI(DuRureProcessor* processor)
    : RepairPanel(processor), m_durure(processor),
      m_link("Link Thresholds", tr("Enable this option if the upper and lower threshold values are always identical")),
      m_detect("Detect Button", tr("Click this button to let DuRure detect the threshold values automatically "
                                   "(requires audio input)"))
{
    using D = Durureper;
    m_group.setName("new group");
    m_group.setText(tr("Threshold settings"));
    addAndMakeVisible(m_group);
    const auto horizontal = juce::Slider::LinearHorizontal;
    m_positive = &addParameterSlider(D::positiveThreshold, horizontal, {tr("Positive threshold (dBFS)"), {}});
    m_positive->setTooltip(tr("The positive threshold value in dBFS. Signals above this value are interpolated."));
    m_negative = &addParameterSlider(D::negativeThreshold, horizontal, {tr("Negative threshold (dBFS)"), {}});
    m_negative->setTooltip(tr("The negative threshold value in dBFS. Signals below this value are interpolated."));
    for (auto* s : {m_positive, m_negative})
        s->setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    m_inputGain = &addParameterSlider(D::inputGain, rotary, {tr("Input gain"), {}});
    m_inputGain->setTooltip(tr("The input gain in dB controls the signal level prior to the durureping process."));
    m_outputGain = &addParameterSlider(D::outputGain, rotary, {tr("Output gain"), {}});
    m_outputGain->setTooltip(tr("The output gain in dB allows you to make up for changes in the signel level caused "
                                "by the durureping process."));
    m_quality = &addParameterSlider(D::qualityFactor, rotary, {tr("Quality"), {}});
    m_quality->setTooltip(tr("Adjusts the quality of the algorithm. Increased quality causes higher CPU usage."));
    for (auto* s : {m_inputGain, m_outputGain, m_quality})
        s->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);

    addSwitch(m_link, D::linkThresholds, tr("Link thresholds"), FontAwesomeIcons::CHAIN);
    m_link.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_detect.setButtonText(tr("Detect"));
    m_detect.setIconText(juce::String(FontAwesomeIcons::MAGIC));
    m_detect.setFlags(IconButton::styleIcon | IconButton::styleText);
    m_detect.setConnectedEdges(juce::Button::ConnectedOnLeft);
    listenTo(m_detect);

    m_histogramLabel.setFont(juce::Font(14.0f, juce::Font::bold));
    m_histogramLabel.setText(tr("Histogram"), juce::dontSendNotification);
    m_histogramLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_histogramLabel);

    m_view.setName("histogramCurveEditor");
    addAndMakeVisible(m_view);
    // The axis runs linearly from full negative to full positive amplitude while its markers are
    // given in decibels, so 0 dB appears at both ends.
    addAxis(m_horizontalAxis, "horizontalAxis", Axis::bottom, tr("Signal level (dB)"), {-1.0, 1.0})
        .setMarkerMode(Axis::decibelMarkers);
    addAxis(m_verticalAxis, "verticalAxis", Axis::left, tr("Log10 density"), {-5.0, 0.0});
    m_view.horizontalAxis = &m_horizontalAxis;
    m_view.verticalAxis = &m_verticalAxis;

    // The handles must exist before updateParameterControls runs below. Their horizontal place is
    // left open here, because moveMarkers sets it from the parameters.
    for (int id : {negativeHandle, positiveHandle})
    {
        CurveEditor::Handle h;
        h.shape = CurveEditor::triangle;
        h.size = 25.0f;
        h.orientation = 0;
        h.y = 1.0f;
        h.guideLines = CurveEditor::verticalGuide;
        // Green for positive and red for negative, matching the swatches that paint draws beside
        // the sliders.
        h.colour = juce::Colour(id == positiveHandle ? 0xff90ee90 : 0xffff0000);
        m_view.handles[id] = h;
    }
    m_view.addListener(this);

    // Runs resized, which uses the slider pointers, so it comes after all the sliders have been
    // added.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    addHeaderBar();
    // Keeps the markers on the sliders while they move, before the processor's message arrives.
    m_positive->onValueChange = [this] { moveMarkers(); };
    m_negative->onValueChange = [this] { moveMarkers(); };
    startTimer(refreshMilliseconds);
}

// Stops the callbacks from the controls and the view before those members are destroyed.
DuRureUI::~DuRureUI()
{
    stopListening();
    m_view.removeListener(this);
}

// Turns decibels into a place from 0 to 1 across the view, mirrored about the centre. For -20 dB
// the amplitude is 0.1, so the markers sit at 0.55 and 0.45; 0 dB puts them at the edges, 1 and 0.
float DuRureUI::markerPosition(float decibels, bool positive)
{
    const float a = 0.5f * std::pow(10.0f, decibels / 20.0f);
    return positive ? 0.5f + a : 0.5f - a;
}

void DuRureUI::paint(juce::Graphics& g)
{
    RepairPanel::paint(g);
    // The pale outline keeps the dark swatches distinct from the background.
    const auto swatch = [&](juce::uint32 colour, int x, int y)
    {
        g.setColour(juce::Colour(colour));
        g.fillRect(x, y, 12, 12);
        g.setColour(juce::Colour(0x80ffffffu));
        g.drawRect(x, y, 12, 12, 1);
    };
    swatch(0xff008000, 24, 88);
    swatch(0xffa00000, 24, 136);
}

void DuRureUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    m_group.setBounds(16, 56, 272, 184);
    // Captions take the captionHeight pixels above each control.
    m_positive->setBounds(40, 108, 236, 24);
    m_negative->setBounds(40, 156, 236, 24);
    m_link.setBounds(32, 192, 144, 28);
    m_detect.setBounds(176, 192, 96, 28);
    m_inputGain->setBounds(8, 270, 88, 86);
    m_outputGain->setBounds(104, 270, 88, 86);
    m_quality->setBounds(200, 270, 88, 86);
    m_histogramLabel.setBounds(344, 52, 360, 24);
    // As the view spans y 76 to h - 44 and x 344 to w - 24, both axes reach 16 pixels past it at
    // either end; keep that when moving any of the three.
    m_verticalAxis.setBounds(304, 60, 40, h - 88);
    m_view.setBounds(344, 76, w - 368, h - 120);
    m_horizontalAxis.setBounds(328, h - 44, w - 336, 40);
}

void DuRureUI::moveMarkers()
{
    // From the parameters, which a drag sets finer than the sliders' steps.
    const auto& p = *getProcessor();
    // Both markers are placed whichever threshold changed. Their height was fixed at the top edge
    // when they were created.
    m_view.handles[positiveHandle].x = markerPosition(p.getParameterValue(Durureper::positiveThreshold), true);
    m_view.handles[negativeHandle].x = markerPosition(p.getParameterValue(Durureper::negativeThreshold), false);
    m_view.repaint();
}

// Moves the markers outright instead of relying on the sliders' onValueChange, which need not fire
// when a slider already shows the value.
void DuRureUI::updateParameterControls()
{
    m_positive->updateFromProcessor();
    m_negative->updateFromProcessor();
    moveMarkers();
}

void DuRureUI::otherButtonClicked(juce::Button* button)
{
    if (button != &m_detect)
        return;
    // Detection is about to replace thresholds the user may have set by hand, so the state before
    // it is kept for undo.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // Written as a trigger: 1 is sent on each click, and the button itself holds no on or off
    // state.
    getProcessor()->setParameterValueAndNotifyAsGesture(Durureper::detectThresholds, 1.0f);
    updateParameterControls();
}

// Gives -1 for ids other than the two markers, which makes the handle callbacks leave them alone.
int DuRureUI::parameterOf(int handleId)
{
    return handleId == positiveHandle ? Durureper::positiveThreshold
                                      : (handleId == negativeHandle ? Durureper::negativeThreshold : -1);
}

void DuRureUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    const int index = parameterOf(id);
    if (index < 0)
        return;
    // The whole drag is one undo step, taken before its first move.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    // Opens the gesture that handleDragEnded closes; the position changes in between write plain
    // values inside it.
    tellGesture(index, true);
}

void DuRureUI::handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&)
{
    const int index = parameterOf(id);
    if (index >= 0)
        tellGesture(index, false);
}

// Reverses markerPosition: the place becomes an amplitude, then decibels, and is limited to the
// parameter's range before it is written.
void DuRureUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    const int index = parameterOf(id);
    if (index < 0)
        return;
    const bool positive = id == positiveHandle;
    // Holds the marker at the top edge, so it slides sideways alone.
    handle.y = 1.0f;
    float low = 0.0f;
    float high = 0.0f;
    getProcessor()->getParameterRange(index, low, high);
    // Neither marker can cross the centre, where its threshold would change sign.
    const float x = positive ? std::max(handle.x, 0.5f) : std::min(handle.x, 0.5f);
    // The distance from the centre as an amplitude: 0.75 and 0.25 both give 0.5, about -6 dB.
    const float a = std::abs(2.0f * x - 1.0f);
    // At the exact centre the amplitude is 0 and has no logarithm, so the lowest threshold is used
    // instead.
    const float t = std::clamp(a > 0.0f ? std::max(20.0f * std::log10(a), low) : low, low, high);
    // The marker is put back where the limited value belongs. If the lowest threshold were -20 dB,
    // a positive marker dragged to the centre would stop at 0.55.
    handle.x = markerPosition(t, positive);
    // Nothing is written while the value stays the same, for instance when the mouse moves on
    // beyond a limit.
    if (getProcessor()->getParameterValue(index) != t)
        getProcessor()->setParameterValue(index, t, nullptr, true);
}

void DuRureUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    // The test comes before the undo state is stored, so a double click on another handle leaves
    // no empty step.
    const int index = parameterOf(id);
    if (index < 0)
        return;
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    getProcessor()->resetParameterValue(index);
}

void DuRureUI::backGroundDoubleClick(CurveEditor*, juce::Point<float> const&)
{
    // One state covers both resets, so a single undo restores the two thresholds together.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    getProcessor()->resetParameterValue(Durureper::positiveThreshold);
    getProcessor()->resetParameterValue(Durureper::negativeThreshold);
}

void DuRureUI::refreshDisplay()
{
    // Comes first so that waiting notifications go out on every pass, even when there is no
    // histogram to draw.
    m_durure->deliverPendingNotifications();
    const auto input = m_durure->getInputHistogram();
    const auto output = m_durure->getOutputHistogram();
    // With no data or no input channel the last curves remain. This also guarantees at least one
    // value for the maximum search below.
    if (input.isEmpty() || output.isEmpty() || getProcessor()->getInputFormat().getNumChannels() < 1)
        return;
    // Both curves are cut to the shorter histogram, so neither read runs past its end.
    const int n = std::min(input.getNumSamples(), output.getNumSamples());
    const float* in = input.getReadPointer(0);
    const float* out = output.getReadPointer(0);
    // Histograms that are all zero hold no measurement yet; drawing them would replace the curves
    // with flat lines at the bottom.
    if (std::max(*std::max_element(in, in + n), *std::max_element(out, out + n)) <= 0.0f)
        return;
    juce::Array<float> inValues;
    juce::Array<float> outValues;
    inValues.ensureStorageAllocated(n);
    outValues.ensureStorageAllocated(n);
    // A density from 1e-5 to 1 spans the view from bottom to top.
    for (int i = 0; i < n; ++i)
    {
        // The floor keeps empty bins away from log10(0) and puts them at 0. A density of 0.01 has
        // the logarithm -2 and lands at -2 / 5 + 1 = 0.6.
        inValues.add(std::log10(std::max(0.00001f, in[i])) / 5.0f + 1.0f);
        outValues.add(std::log10(std::max(0.00001f, out[i])) / 5.0f + 1.0f);
    }
    // The fixed ids 0 and 1 make each pass replace the previous curves instead of adding more.
    m_view.setCurve(0, Curve(inValues, juce::Colour(inputColour), juce::Colours::transparentBlack, 1.5f));
    m_view.setCurve(1, Curve(outValues, juce::Colour(outputColour), juce::Colours::transparentBlack, 1.5f));
    m_view.repaint();
}
} // namespace velmor::audio
