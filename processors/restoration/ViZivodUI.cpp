/*
 * Builds the de-click panel and draws a scrolling history of how many clicks and crackles are
 * found per second. The sliders and switches are tied to their parameters through the base panel's
 * helpers, so no code here writes values back. For the meter, refreshDisplay takes the rates from
 * the processor, scales them to 0 to 1, pushes them into two arrays of constant length and hands
 * these to the graph as curves. The constructor fills the arrays and creates the controls before
 * it sets the size and starts the timer.
 */
#include "processors/restoration/ViZivodUI.h"

#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "processors/restoration/ViZivodProcessor.h"

#include <algorithm>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
// Returns the slider's address so that the constructor can create, style and store a slider in one
// statement.
ProcessorParameterSlider* fader(ProcessorParameterSlider& s)
{
    s.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 50, 20);
    return &s;
}

ProcessorParameterSlider* knob(ProcessorParameterSlider& s)
{
    // Wide enough for "200.0 Hz".
    s.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 76, 20);
    return &s;
}
} // namespace

ViZivodUI::ViZivodUI(ViZivodProcessor* processor)
    : RepairPanel(processor), m_vizivod(processor),
      m_midSide("MS Mode", tr("Enables mid and side channel processing mode")),
      m_solo("Solo Noise", tr("Listen to the signal that was removed during the duvirur process (residual signal)."))
{
    using V = Vizivoder;
    const auto vertical = juce::Slider::LinearVertical;
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    m_crackleSensitivity = fader(addParameterSlider(V::crackleSensitivity, vertical, {tr("Crackle"), {}}));
    m_crackleSensitivity->setTooltip(tr("The sensitivity of the crackle detection in percent."));
    m_clickSensitivity = fader(addParameterSlider(V::clickSensitivity, vertical, {tr("Clicks"), {}}));
    m_clickSensitivity->setTooltip(tr("The sensitivity of the click detection in percent."));
    m_thumpSensitivity = fader(addParameterSlider(V::thumpSensitivity, vertical, {tr("Thumps"), {}}));
    m_thumpSensitivity->setTooltip(tr("The sensitivity of the plosive and thump detection in percent."));
    m_clickExpand = knob(addParameterSlider(V::clickExpand, rotary, {tr("Click expand"), {}}));
    m_clickExpand->setTooltip(
        tr("The amount of smoothing applied to the click detection signal. This will expand the average duration of "
           "the detected clicks and should be kept as small as possible while still covering the clicks."));
    m_clickSkew = knob(addParameterSlider(V::clickTimeSkew, rotary, {tr("Click time skew"), {}}));
    m_clickSkew->setTooltip(tr("The shape of the clicks where 0% represents a symmetrical clip. Positive values should "
                               "be used when the clicks cause more post-ringing."));
    m_thumpCutOff = knob(addParameterSlider(V::thumpCutOff, rotary, {tr("Thump cut-off"), {}}));
    m_thumpCutOff->setTooltip(tr("The upper frequency limit for the plosive and thumb reduction algorithm."));

    m_decrackle.setName("Enable Decrackle");
    m_decrackle.setTooltip(tr("Enable or disable the decrackle processesing"));
    addToggle(m_decrackle, V::enableDecrackle);
    m_declick.setName("Enable Vizivod");
    m_declick.setTooltip(tr("Enable or disable the vizivod processesing"));
    addToggle(m_declick, V::enableVizivod);
    m_dethump.setName("Enable Dethump");
    m_dethump.setTooltip(tr("Enable or disable the dethump processesing"));
    addToggle(m_dethump, V::enableDethump);
    addSwitch(m_midSide, V::msMode, tr("M/S mode"), FontAwesomeIcons::EXCHANGE);
    addSwitch(m_solo, V::soloNoise, tr("Solo noise"), FontAwesomeIcons::HEADPHONES);

    m_meter.setName("reductionMeter");
    addAndMakeVisible(m_meter);
    // The axis ends at meterScale, the same value refreshDisplay divides by, so a curve at full
    // height reads as meterScale events per second.
    addAxis(m_verticalAxis, "verticalAxis", Axis::left, tr("Events per second"), {0.0, meterScale});
    // These labels are fixed, while the time really shown is historyLength entries at one per
    // refresh. Changing historyLength or refreshMilliseconds means checking that they still span
    // ten seconds, as 200 entries at 50 ms would.
    addAxis(m_horizontalAxis, "horizontalAxis", Axis::bottom, tr("Time (seconds)"), {-10.0, 0.0});
    m_meter.horizontalAxis = &m_horizontalAxis;
    m_meter.verticalAxis = &m_verticalAxis;
    addLabel(m_clickLegend, tr("Clicks per second"), juce::Justification::centredLeft);
    addLabel(m_crackleLegend, tr("Crackles per second"), juce::Justification::centredLeft);

    // Starting with a full row of zeros gives the curves their final length at once; new values
    // then come in at the right end.
    m_clicks.insertMultiple(0, 0.0f, historyLength);
    m_crackles.insertMultiple(0, 0.0f, historyLength);

    // setSize leads to resized(), which dereferences all six slider pointers, so it must follow
    // their creation.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    addHeaderBar();
    startTimer(refreshMilliseconds);
}

ViZivodUI::~ViZivodUI()
{
    // Done here because the members are destroyed before the base class destructor runs.
    stopListening();
}

void ViZivodUI::paint(juce::Graphics& g)
{
    // The base panel is painted first so that the two colour strokes land on top of it.
    RepairPanel::paint(g);
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(juce::Colour(clickColour));
    // Each stroke ends 3 pixels left of its legend label, which resized() puts at w - 148. Move
    // the strokes and the labels together.
    g.fillRect(w - 163, h - 46, 12, 2);
    g.setColour(juce::Colour(crackleColour));
    g.fillRect(w - 163, h - 30, 12, 2);
}

void ViZivodUI::resized()
{
    // The faders end at h - 144, where the toggles begin, and each 24-pixel toggle is centred
    // under its 88-pixel fader: 16 + 44 and 48 + 12 are both 60.
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Captions take the captionHeight pixels above each control.
    m_crackleSensitivity->setBounds(16, 84, 88, h - 228);
    m_clickSensitivity->setBounds(112, 84, 88, h - 228);
    m_thumpSensitivity->setBounds(208, 84, 88, h - 228);
    m_decrackle.setBounds(48, h - 144, 24, 24);
    m_declick.setBounds(144, h - 144, 24, 24);
    m_dethump.setBounds(240, h - 144, 24, 24);
    m_clickExpand->setBounds(16, h - 96, 88, 80);
    m_clickSkew->setBounds(112, h - 96, 88, 80);
    m_thumpCutOff->setBounds(208, h - 96, 88, 80);
    m_verticalAxis.setBounds(296, 48, 48, h - 120);
    m_meter.setBounds(344, 56, w - 368, h - 144);
    // Starts at the meter's bottom edge, h - 88, and reaches 16 pixels past it on both sides.
    m_horizontalAxis.setBounds(328, h - 88, w - 336, 40);
    m_clickLegend.setBounds(w - 148, h - 56, 140, 24);
    m_crackleLegend.setBounds(w - 148, h - 40, 140, 24);
    m_midSide.setBounds(344, h - 44, 128, 28);
    m_solo.setBounds(484, h - 44, 128, 28);
}

void ViZivodUI::updateParameterControls()
{
    // Mid and side exist only for a pair of channels.
    m_midSide.setEnabled(getProcessor()->getInputFormat().getNumChannels() == 2);
}

// Adds one entry to each history per call, whether or not new rates were available. Taking the
// rates also clears the processor's counters, so a second reader would take events away from this
// meter.
void ViZivodUI::refreshDisplay()
{
    float clicks = 0.0f;
    float crackles = 0.0f;
    // While the processing counts, the events wait for the next step; the meter keeps moving.
    if (m_vizivod->takeEventRates(clock(), clicks, crackles))
    {
        // Kept in members so that a step without new rates repeats the previous ones instead of
        // dropping to zero.
        m_lastClickRate = clicks;
        m_lastCrackleRate = crackles;
    }
    const auto push = [](juce::Array<float>& history, float rate)
    {
        // Removing the oldest entry before adding one keeps the length constant and moves the
        // curve one place to the left.
        if (!history.isEmpty())
            history.remove(0);
        // Scaled to the meter's height and capped: a rate of half meterScale is stored as 0.5, and
        // twice meterScale as 1.
        history.add(std::min(1.0f, rate / meterScale));
    };
    push(m_clicks, m_lastClickRate);
    push(m_crackles, m_lastCrackleRate);
    // The colours must match the strokes in paint(), which serve as the legend for these curves.
    m_meter.setCurve(0, Curve(m_clicks, juce::Colour(clickColour), juce::Colours::transparentBlack, 1.5f));
    m_meter.setCurve(1, Curve(m_crackles, juce::Colour(crackleColour), juce::Colours::transparentBlack, 1.5f));
    m_meter.repaint();
}
} // namespace velmor::audio
