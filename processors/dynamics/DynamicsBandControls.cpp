/*
 * Builds, wires and lays out the controls of one frequency band: a transfer curve with axes and
 * meters, six knobs and the band's toggles. A control finds its parameter by adding the band
 * number to the parameter family's first index. Knob changes redraw the curve where they affect
 * it, and handle drags in the plane go through m_transferCurve. With Shift held, a knob or the
 * auto-release button writes to all four bands. Size and gain range changes both end in
 * updateGrid, because the plane's grid is copied from the axes.
 */
#include "processors/dynamics/DynamicsBandControls.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/dynamics/MultibandDynamicsProcessor.h"
#include "processors/dynamics/MultibandDynamicsUI.h"

#include <cmath>
#include <stdexcept>

using velmor::ui::IconButton;
using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using M = MultibandDynamics;

// One row describes a knob for every band; the constructor turns it into a slider.
struct BandKnob
{
    // Parameter index of band 0; the constructor adds the band to reach its own parameter.
    int family;
    const char* caption;
    const char* tooltip;
    // 1.0 keeps the slider's own scale; below 1.0 the low values get more of its travel.
    double skew;
    // Whether the transfer curve depends on it.
    bool shapesCurve;
};

// The order is also the layout: resized puts the first three in the upper row and the rest in the
// lower one.
constexpr BandKnob bandKnobs[] = {
    {M::inputBandGainIndex, "Gain in", "Sets the input level of the band processing", 1.0, true},
    {M::thresholdIndex, "Threshold",
     "Sets the level above (in compression mode) or below (in expander mode) which the output level is reduced", 1.0,
     true},
    {M::ratioIndex, "Ratio", "Sets the gain reduction factor", 0.3, true},
    {M::kneeIndex, "Knee", "Sets the smoothness of the curve around the threshold level", 1.0, true},
    {M::attackIndex, "Attack", "Sets how quickly the dynamic processor reacts to increasing levels", 0.4, false},
    {M::releaseIndex, "Release", "Sets how quickly the dynamic processor reacts to decreasing levels", 0.3, false}};

constexpr int bandPlaneMargin = 8;
constexpr int bandKnobWidth = 74;

// Indexed by the band number, which must therefore lie between 0 and 3.
constexpr const char* titles[] = {"Low Band", "Low Mid Band", "High Mid Band", "High Band"};
} // namespace

juce::Colour DynamicsBandControls::colourOf(int band)
{
    // Spreads the hues evenly: bands 0 to 3 get 0, 0.25, 0.5 and 0.75. The cast matters, as an
    // integer division would give all four hue 0.
    return juce::Colour::fromHSV(static_cast<float>(band) / 4.0f, 0.5f, 0.8f, 1.0f);
}

DynamicsBandControls::DynamicsBandControls(MultibandDynamicsUI& panel, MultibandDynamicsProcessor& processor, int band)
    : m_panel(panel), m_processor(processor), m_band(band), m_colour(colourOf(band)),
      m_enable("activateButton", translatedText("Enables or disables this frequency band")),
      m_solo("soloButton", translatedText("Enable or disable solo mode (disables other band outputs)")),
      m_transferCurve(panel, m_plane, {M::thresholdIndex + band, M::ratioIndex + band, M::kneeIndex + band}, 24.0f)
{
    setName("band " + juce::String(band + 1));
    // Room around the plane, so that the handles on its edges can be grabbed.
    m_plane.marginX = m_plane.marginY = static_cast<float>(bandPlaneMargin);
    addAndMakeVisible(m_plane);
    m_plane.addListener(this);
    for (auto* meter : {&m_changeMeter, &m_levelMeter})
        addAndMakeVisible(*meter);
    m_outputAxis.setName("outputLevelAxis");
    m_outputAxis.setSide(Axis::left);
    addAndMakeVisible(m_outputAxis);
    m_inputAxis.setName("inputLevelAxis");
    m_inputAxis.setSide(Axis::bottom);
    m_inputAxis.setTitle(translatedText("Levels (dB)"));
    addAndMakeVisible(m_inputAxis);

    m_title.setName("headerLabel");
    m_title.setText(translatedText(titles[band]), juce::dontSendNotification);
    m_title.setFont(juce::Font(15.0f));
    m_title.setJustificationType(juce::Justification::centredLeft);
    m_title.setColour(juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible(m_title);

    // Both show the band mode: on for enabled or solo, on for solo.
    m_enable.setIconText(FontAwesomeIcons::POWER_OFF);
    m_solo.setIconText(FontAwesomeIcons::HEADPHONES);
    for (auto* button : {&m_enable, &m_solo})
    {
        button->setFlags(IconButton::styleNoBackground);
        // A click must not flip the button by itself, since both buttons show one shared
        // parameter.
        button->setClickingTogglesState(false);
        addAndMakeVisible(*button);
    }
    // With a single mode parameter behind both buttons, a band cannot be disabled and solo at
    // once. The two value pairs meet at enabledBand, so leaving solo leads back to an enabled
    // band.
    const int mode = M::bandModeIndex + band;
    panel.bindToggle(m_enable, mode, {float(M::disabledBand), float(M::enabledBand)});
    panel.bindToggle(m_solo, mode, {float(M::enabledBand), float(M::soloBand)});

    for (const auto& knob : bandKnobs)
    {
        const int index = knob.family + band;
        auto& slider = panel.addBandSlider(index, {translatedText(knob.caption), {}}, *this);
        slider.setTooltip(translatedText(knob.tooltip));
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, bandKnobWidth, 20);
        if (knob.skew != 1.0)
            slider.setSkewFactor(knob.skew);
        const int family = knob.family;
        const bool shapesCurve = knob.shapesCurve;
        // The callback holds this and a reference to a slider that outlives this object, so the
        // destructor has to clear it.
        slider.onValueChange = [this, family, shapesCurve, &slider]
        {
            // The panel is refreshing its controls, not the user turning a knob; going on could
            // copy the value to other bands if Shift happens to be down.
            if (m_panel.isUpdatingControls())
                return;
            if (juce::ModifierKeys::currentModifiers.isShiftDown())
                linkKnob(family, slider.getValue());
            // Attack and release skip this, as the curve shows levels and not timing.
            if (shapesCurve)
            {
                m_transferCurve.updateMappingCurve();
                m_transferCurve.updateHandles();
            }
        };
        // Kept in table order, from which resized works out each knob's cell.
        m_knobs.push_back(&slider);
    }

    addAndMakeVisible(m_rangeButton);
    m_autoRelease.setName("Auto-Release " + juce::String(band + 1));
    m_autoRelease.setButtonText("A");
    m_autoRelease.setTooltip(
        translatedText("Enables or disables automatic release time. When enabled, the release time knob "
                       "defines the maximum allowed release time and the algorithm adjusts the release "
                       "depending on the audio material."));
    m_autoRelease.setClickingTogglesState(false);
    // With Shift, all four bands as one edit.
    auto writeAutoRelease = [this](int index, float value)
    {
        if (!juce::ModifierKeys::currentModifiers.isShiftDown())
        {
            m_panel.setParameterFromControl(index, value);
            return;
        }
        // Saved once before the loop, so the four writes share one undo step. Without a manager
        // the writes still happen, with no undo state stored here.
        if (auto* manager = m_panel.getSettingsManager())
            manager->storeUndoState();
        // Includes this band, which linkKnob leaves to the knob being moved.
        for (int b = 0; b < M::numBands; ++b)
            m_processor.setParameterValueAndNotifyAsGesture(M::autoReleaseIndex + b, value);
    };
    panel.bindToggle(m_autoRelease, M::autoReleaseIndex + band, {0.0f, 1.0f}, {{}, {}, writeAutoRelease});
    addAndMakeVisible(m_autoRelease);

    // Comes last because the size change calls resized, which places the knobs and throws if the
    // release knob is not there yet.
    setSize(defaultWidth, defaultHeight);
}

DynamicsBandControls::~DynamicsBandControls()
{
    m_plane.removeListener(this);
    // The panel owns the bandKnobs and keeps them a little longer.
    for (auto* knob : m_knobs)
        knob->onValueChange = nullptr;
}

// Takes the family's first index, not the band's own: for band 2 it looks for familyIndex + 2. A
// family without a knob, such as auto-release, ends in the exception.
ProcessorParameterSlider& DynamicsBandControls::getKnob(int familyIndex) const
{
    for (auto* knob : m_knobs)
        if (knob->getParameterIndex() == familyIndex + m_band)
            return *knob;
    throw std::out_of_range("DynamicsBandControls has no knob for the parameter");
}

// Gives the other three bands the same absolute value, not the same change, so earlier differences
// between the bands are lost.
void DynamicsBandControls::linkKnob(int familyIndex, double value)
{
    // Inside the knob's own gesture, whose undo step was taken before its first change.
    for (int b = 0; b < M::numBands; ++b)
        if (b != m_band)
            m_processor.setParameterValue(familyIndex + b, static_cast<float>(value), nullptr, true);
}

void DynamicsBandControls::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    g.setGradientFill(juce::ColourGradient(m_colour.withMultipliedBrightness(1.4f), 0.0f, 0.0f, m_colour, 0.0f,
                                           static_cast<float>(stripHeight), false));
    g.fillRect(0.0f, 0.0f, w, static_cast<float>(stripHeight));
    // The cast picks the 8-bit overload of withAlpha; a plain int would be ambiguous with the
    // float one. 0x1A is 26 of 255, about a tenth opaque.
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x1A)));
    g.fillRect(0, stripHeight, getWidth(), getHeight() - stripHeight);
}

// The lower part has fixed heights measured from the bottom edge, and the plane takes what is
// left. Its inner area runs from y = 36 to h - 240, the same span as both meters, so levels line
// up across them.
void DynamicsBandControls::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    m_title.setBounds(4, 0, w - 56, stripHeight);
    m_enable.setBounds(w - 24, 0, 24, 24);
    m_solo.setBounds(w - 48, 0, 24, 24);
    m_outputAxis.setBounds(0, 28, 32, h - 252);
    // Grown by the same margin the constructor gave the plane, so the extra room for handles does
    // not shift the curve area.
    m_plane.setBounds(juce::Rectangle<int>(32, 36, w - 72, h - 276).expanded(bandPlaneMargin));
    m_changeMeter.setBounds(w - 40, 36, 16, h - 276);
    m_levelMeter.setBounds(w - 24, 36, 16, h - 276);
    m_inputAxis.setBounds(24, h - 240, w - 56, 40);
    m_rangeButton.setBounds(3, h - 251 + 8, 28, 18);

    // Two rows of three bandKnobs, each under its caption.
    const int column = w / 3;
    for (size_t i = 0; i < m_knobs.size(); ++i)
    {
        const int row = static_cast<int>(i) / 3;
        const int col = static_cast<int>(i) % 3;
        // At a width of 240 a column is 80 wide. Knob 4 falls in row 1, column 1, so x is 80 + 3 =
        // 83 and y is h - 78, which leaves 2 pixels below it.
        m_knobs[i]->setBounds(col * column + (column - bandKnobWidth) / 2, h - 184 + row * 104 + 2, bandKnobWidth, 76);
    }
    // Read after the loop, since the auto-release button sits on the upper right corner of the
    // release knob's new bounds.
    const auto release = getKnob(M::releaseIndex).getBounds();
    m_autoRelease.setBounds(release.getRight() - 16, release.getY() - 2, 20, 20);
    updateGrid();
    m_transferCurve.updateMappingCurve();
}

// The plane holds copies of the marker positions, so this has to run again whenever an axis
// changes its size or range.
void DynamicsBandControls::updateGrid()
{
    m_plane.xGridPositions = m_inputAxis.getCurrentMarkerPositions();
    m_plane.yGridPositions = m_outputAxis.getCurrentMarkerPositions();
    m_plane.repaint();
}

void DynamicsBandControls::updateParameterControls()
{
    m_transferCurve.updateMappingCurve();
    m_transferCurve.updateHandles();
}

void DynamicsBandControls::updateGainRange()
{
    const float range = m_panel.getGainRange();
    // Both axes take the new range before updateGrid reads their markers; the other order would
    // leave the old grid lines.
    m_inputAxis.setRange(range, 0.0);
    m_outputAxis.setRange(range, 0.0);
    updateGrid();
    m_transferCurve.updateHandles();
    m_transferCurve.updateMappingCurve();
}

void DynamicsBandControls::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    m_transferCurve.dragStarted(id);
}

void DynamicsBandControls::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    // When the curve answers false, nothing is redrawn for this move.
    if (m_transferCurve.positionChanged(id, handle))
        updateParameterControls();
}

void DynamicsBandControls::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_transferCurve.dragEnded();
    // Also covers a last move that was answered with false and so left the handles without an
    // update.
    m_transferCurve.updateHandles();
}
} // namespace velmor::audio
