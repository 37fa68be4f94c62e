/*
 * Shows a reverb's levels, time, size, pre-delay and output equalizer, and keeps controls,
 * processor parameters and panel properties in step. Sliders and toggles are bound to their
 * parameters, while the equalizer bands are copied by hand: updateBands() carries parameters to
 * the editor and bandDefinitionChanged() carries edits back, with a copying flag to tell the two
 * apart. Undo steps for band edits and the arithmetic of the level lock are left to m_edits. A
 * click on a level switch goes through its property, and onPropertyChanged() updates the button
 * before the code that reads it.
 */
#include "processors/reverb/ReverbUI.h"

#include "core/localization/TranslatedText.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/reverb/ReverbProcessor.h"

#include <algorithm>
#include <cmath>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

// Indexed by band number in updateBands(), so the order here is the order of the bands.
constexpr juce::uint32 reverbBandColours[ReverbUI::numBands] = {0xFFFF0000, 0xFFB000FF, 0xFF0066FF, 0xFF0066FF,
                                                                0xFF00CC00};

void setUpReverbLabel(juce::Label& label, const juce::String& name, const juce::String& text)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false);
}
} // namespace

ReverbUI::ReverbUI(ReverbProcessor* processor)
    : ProcessorUI(processor),
      m_ignoreLevels(
          "ignoreLevelsButton",
          translatedText("Activate this if you don't want the roomcast and dry levels to be affected by the presets")),
      m_lockLevels("lockLevelsButton",
                   translatedText("Activate this to lock the relationship between the dry and the roomcast level."))
{
    m_lowerPanel.setName("lowerPanel");
    m_lowerPanel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_lowerPanel);

    struct SliderRow
    {
        ProcessorParameterSlider* slider;
        bool level;
        double skew;
        const char* tooltip;
        const char* labelName;
        const char* label;
    };
    const SliderRow rows[] = {
        {&m_dryLevel, true, 1.0, "The amount of dry signal in the output mix in dB.", "dryLevelLabel",
         "Dry level\n(dB)"},
        {&m_reverbLevel, true, 1.0, "The amount of reverberation in the output mix in dB.", "reverbLevelLabel",
         "Reverb\nlevel (dB)"},
        {&m_earlyReflectionsLevel, true, 1.0, "The amount of early reflections relative to the roomcast level in dB.",
         "erLevelLabel", "ER\nlevel (dB)"},
        {&m_reverbTime, false, 0.5, "The reverberation time in seconds", "reverbTimeLabel", "Reverb\ntime (s)"},
        {&m_roomSize, false, 0.7, "The size of the room", "roomSizeLabel", "Room\nsize (%)"},
        {&m_preDelay, false, 0.4, "The pre-delay in milliseconds", "preDelayLabel", "Pre-delay\n(ms)"},
    };
    // Runs parallel to rows and m_labels: entry i of all three belongs to the same slider, so a
    // new row needs its index at the same place.
    const int indices[] = {Reverberation::dryLevel,   Reverberation::reverbLevel, Reverberation::erBoost,
                           Reverberation::reverbTime, Reverberation::roomSize,    Reverberation::preDelay};
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto& row = rows[i];
        auto& slider = *row.slider;
        slider.setSliderStyle(row.level ? juce::Slider::LinearVertical : juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, row.level ? 50 : 60, 20);
        slider.setTooltip(translatedText(row.tooltip));
        // The label names the unit, so the box shows the number alone; a text that does not
        // begin with a finite number is no value and the slider keeps its own.
        const int decimals = std::max(m_processor->getParameterDescription(indices[i]).decimalPlaces, 0);
        slider.textFromValueFunction = [decimals](double v) { return juce::String(v, decimals); };
        slider.valueFromTextFunction = [raw = &slider](const juce::String& typed)
        {
            // Anything after the number is dropped, so "-6.5 dB" is read as -6.5, while "abc"
            // leaves no digits and the slider keeps its value.
            const juce::String number = typed.trimStart().initialSectionContainingOnly("+-.0123456789eE");
            const double v = number.getDoubleValue();
            if (!number.containsAnyOf("0123456789") || !std::isfinite(v))
                return raw->getValue();
            return v;
        };
        slider.attach(m_processor, indices[i]);
        // A skew below 1 gives the low values more of the travel. JUCE raises the slider position
        // to the power 1 / skew, so with 0.5 the middle of the travel stands at a quarter of the
        // range.
        if (row.skew != 1.0)
            slider.setSkewFactor(row.skew, false);
        // All six sliders report here, but only the dry and reverb levels lead to anything in the
        // callbacks; the others fall through.
        slider.addListener(this);
        addAndMakeVisible(slider);
        setUpReverbLabel(m_labels[i], row.labelName, translatedText(row.label));
        addAndMakeVisible(m_labels[i]);
    }
    // These three labels do not depend on the panel's height; the other three are placed in
    // resized().
    m_labels[0].setBounds(24, 56, 80, 32);
    m_labels[1].setBounds(112, 56, 80, 32);
    m_labels[2].setBounds(200, 56, 80, 32);

    const std::pair<juce::ToggleButton*, const char*> toggles[] = {
        {&m_dryToggle, "Enable or disable the dry signal"},
        {&m_reverbToggle, "Enable or disable the late reverberation"},
        {&m_earlyReflectionsToggle, "Enable or disable the early reflections"}};
    const char* toggleNames[] = {"dryToggle", "reverbToggle", "earlyReflectionsToggle"};
    const int muteIndices[] = {Reverberation::dryMute, Reverberation::reverbMute, Reverberation::erMute};
    for (size_t i = 0; i < std::size(toggles); ++i)
    {
        auto& [button, tooltip] = toggles[i];
        button->setName(toggleNames[i]);
        button->setButtonText({});
        button->setTooltip(translatedText(tooltip));
        button->setClickingTogglesState(true);
        // On is audible: the mute parameter is off.
        bindToggle(*button, muteIndices[i], {1.0f, 0.0f});
        addAndMakeVisible(*button);
    }
    for (auto* button : {&m_ignoreLevels, &m_lockLevels})
    {
        button->setButtonText("L");
        button->setIconText(juce::String(FontAwesomeIcons::LOCK));
        // The state follows the panel property the click sets.
        button->setClickingTogglesState(false);
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    float lowGain = -12.0f, highGain = 12.0f;
    // The low shelf's gain range serves the whole graph, and the editor and the axis get the same
    // pair so that a handle lines up with its mark.
    m_processor->getParameterRange(Reverberation::outputEq + BaseLateReverb::lowShelfGain, lowGain, highGain);
    m_equalizerEditor.setName("equalizerEditor");
    m_equalizerEditor.gainRange = {lowGain, highGain};
    addAndMakeVisible(m_equalizerEditor);
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {lowGain, highGain});
    addAxis(m_frequencyAxis, "eqFrequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_equalizerEditor.frequencyAxis = &m_frequencyAxis;
    m_equalizerEditor.gainAxis = &m_gainAxis;
    setUpReverbLabel(m_equalizerLabel, "equalizerLabel", translatedText("Output equalizer"));
    m_equalizerLabel.setFont(juce::Font(13.0f, juce::Font::bold));
    m_equalizerLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_equalizerLabel);

    addHeaderBar().setName("header");
    // It sits in the header bar, before the preset controls.
    m_ignoreLevels.toFront(false);
    // The size is set after the header bar exists, because resized() places the ignore button by
    // the header's preset button.
    setSize(defaultWidth, defaultHeight);

    // Defaults are written only where no value exists yet, so a choice already held by the panel
    // is kept.
    if (!hasProperty(ignoreLevelsPropertyId))
        setProperty(ignoreLevelsPropertyId, true, true);
    if (!hasProperty(lockLevelsPropertyId))
        setProperty(lockLevelsPropertyId, false, true);
    // Setting the lock property can take an offset through onPropertyChanged(), and the sliders
    // have not been refreshed from the processor yet. Clearing has to follow the property calls to
    // drop such an offset.
    m_edits.clearLockOffset();

    // The panel inherits several Listener types, so the cast names the one that is registered.
    m_equalizerEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    updateParameterControls();
    // If both properties were already present, nothing above has handed over the list, so it is
    // done here in any case.
    updateIgnoreList();
}

ReverbUI::~ReverbUI()
{
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    m_equalizerEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    for (auto* slider :
         {&m_dryLevel, &m_reverbLevel, &m_earlyReflectionsLevel, &m_reverbTime, &m_roomSize, &m_preDelay})
        slider->removeListener(this);
    for (auto* button : {&m_ignoreLevels, &m_lockLevels})
        button->removeListener(this);
}

float ReverbUI::value(int index) const
{
    return m_processor->getParameterValue(index);
}

void ReverbUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ReverbUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // The lower part grows with the panel while the left column keeps its width. At the default
    // 800 by 360 the level sliders are 360 - 224 = 136 high and the rotary sliders start at y 264.
    m_lowerPanel.setBounds(280, 56, w - 280, h - 68);
    m_dryLevel.setBounds(24, 88, 80, h - 224);
    m_reverbLevel.setBounds(112, 88, 80, h - 224);
    m_earlyReflectionsLevel.setBounds(200, 88, 80, h - 224);
    m_reverbTime.setBounds(15, h - 96, 88, 80);
    m_roomSize.setBounds(104, h - 96, 88, 80);
    m_preDelay.setBounds(192, h - 96, 88, 80);
    m_labels[3].setBounds(15, h - 128, 88, 32);
    m_labels[4].setBounds(104, h - 128, 88, 32);
    m_labels[5].setBounds(192, h - 128, 88, 32);
    m_dryToggle.setBounds(15, h - 158, 24, 24);
    m_reverbToggle.setBounds(103, h - 158, 24, 24);
    m_earlyReflectionsToggle.setBounds(191, h - 158, 24, 24);
    m_lockLevels.setBounds(99, juce::roundToInt(static_cast<double>(h) * 0.3694), 18, 18);
    // The axes have to touch the plot. At the default size the gain axis ends at x 280 + 44 = 324,
    // where the editor starts, and the editor ends at y 76 + 224 = 300, where the frequency axis
    // starts.
    m_gainAxis.setBounds(280, 56, 44, h - 104);
    m_frequencyAxis.setBounds(312, h - 60, w - 312, 40);
    m_equalizerEditor.setBounds(324, 76, w - 340, h - 136);
    m_equalizerLabel.setBounds(320, 52, w - 364, 24);
    // Without a header bar there is no button to measure from, and the ignore button keeps its
    // bounds.
    if (auto* header = getHeaderBar())
        m_ignoreLevels.setBounds(header->getPreviousPresetButton().getX() - 32, 8, 24, 24);
}

void ReverbUI::updateParameterControls()
{
    for (auto* slider :
         {&m_dryLevel, &m_reverbLevel, &m_earlyReflectionsLevel, &m_reverbTime, &m_roomSize, &m_preDelay})
        slider->updateFromProcessor();
    updateBands();
    setFrequencyRange();
}

void ReverbUI::setFrequencyRange()
{
    const double rate = getCurrentSampleRate();
    const float high = static_cast<float>(rate / 2.0);
    // Written as a negation so that a NaN rate is refused too. A rate of 0 gives a high end of 0
    // and leaves the previous range standing; 48000 gives 10 to 24000 Hz.
    if (!(high > lowestFrequency))
        return;
    if (m_frequencyAxis.getRange().start != lowestFrequency || m_frequencyAxis.getRange().end != high)
        m_frequencyAxis.setRange(lowestFrequency, high);
    m_equalizerEditor.sampleRate = rate;
    m_equalizerEditor.frequencyRange = {lowestFrequency, high};
    m_equalizerEditor.updateGrid();
    m_equalizerEditor.updateHandles();
    m_equalizerEditor.updateCurves();
    m_equalizerEditor.updateNyquistIndicator();
}

void ReverbUI::updateBands()
{
    // Held until the function returns: bandDefinitionChanged() ignores reports while it is set, so
    // showing the parameters never writes them back or records an undo step.
    const auto copying = m_edits.copyingBands();
    for (int b = 0; b < numBands; ++b)
    {
        const auto p = RoomcastUI::bandParameters(false, b);
        // A band switched off may still be in the editor from an earlier pass, so it is removed
        // rather than just skipped.
        if (!(value(p.enable) > 0.5f))
        {
            if (m_equalizerEditor.bands.count(b) != 0)
                m_equalizerEditor.removeBand(b);
            continue;
        }
        Band band;
        band.type = p.type;
        band.frequency = value(p.frequency);
        // A negative index means the band has no such parameter; the editor then gets a gain of 0
        // and a bandwidth of 1.
        band.gain = p.gain >= 0 ? value(p.gain) : 0.0f;
        band.bandwidth = p.bandwidth >= 0 ? value(p.bandwidth) : 1.0f;
        band.slope = value(p.slope);
        band.colour = juce::Colour(reverbBandColours[b]);
        m_equalizerEditor.setBand(b, band);
    }
    m_equalizerEditor.repaint();
}

// A band number outside the range gives an empty set, so a press or reset without a band touches
// no parameter. Negative indices are left out: a band with neither gain nor bandwidth yields
// frequency and slope. The enable is not in the set, so a reset leaves it alone.
std::vector<int> ReverbUI::bandSet(int band)
{
    if (band < 0 || band >= numBands)
        return {};
    const auto p = RoomcastUI::bandParameters(false, band);
    std::vector<int> set;
    for (const int index : {p.frequency, p.gain, p.bandwidth, p.slope})
        if (index >= 0)
            set.push_back(index);
    return set;
}

void ReverbUI::handleDragStarted(CurveEditor* editor, int, CurveEditor::Handle&)
{
    if (editor != &m_equalizerEditor)
        return;
    // The band is taken from the editor's activeBand, not from the handle that is passed in.
    m_edits.pressStarted(bandSet(m_equalizerEditor.activeBand));
}

void ReverbUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    // No check of the editor is needed, since pressEnded() does nothing when no press is open.
    m_edits.pressEnded();
}

void ReverbUI::bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band)
{
    if (editor != &m_equalizerEditor)
        return;
    m_edits.wheelStep(starting, bandSet(band));
}

void ReverbUI::bandDefinitionChanged(EqualizerCurveEditor* editor, int b, Band& d)
{
    if (editor != &m_equalizerEditor || b < 0 || b >= numBands || m_edits.isCopyingBands())
        return;
    const auto p = RoomcastUI::bandParameters(false, b);
    std::vector<std::pair<int, float>> writes;
    // Each value is clamped, queued and also put back into d, so the editor's band matches what is
    // sent to the processor. With a gain range ending at 12, a drag to 14 leaves 12 in both.
    const auto take = [&](int index, float shown)
    {
        const float v = clampToParameterRange(index, shown);
        writes.emplace_back(index, v);
        return v;
    };
    d.frequency = take(p.frequency, d.frequency);
    if (p.gain >= 0)
        d.gain = take(p.gain, d.gain);
    if (p.bandwidth >= 0)
        d.bandwidth = take(p.bandwidth, d.bandwidth);
    d.slope = take(p.slope, d.slope);
    // All the band's values go in one call, so a drag that moves frequency and gain together is
    // compared and recorded as one edit.
    m_edits.write(writes);
}

void ReverbUI::resetBand(EqualizerCurveEditor* editor, int b)
{
    if (editor != &m_equalizerEditor)
        return;
    const auto set = bandSet(b);
    // The undo state is stored before the first reset. A band already at its defaults ends here,
    // with no step and no redraw.
    if (!m_edits.storeStepBeforeReset(set))
        return;
    for (const int index : set)
        m_processor->resetParameterValue(index);
    // The editor does not follow the parameters by itself here, so the reset values are copied
    // into it.
    updateBands();
}

void ReverbUI::takeLockOffset()
{
    m_edits.takeLockOffset(m_dryLevel, m_reverbLevel);
}

void ReverbUI::sliderDragStarted(juce::Slider* slider)
{
    // The bound slider records the undo step itself as its gesture opens.
    if (slider == &m_dryLevel || slider == &m_reverbLevel)
        takeLockOffset();
}

void ReverbUI::sliderValueChanged(juce::Slider* slider)
{
    m_edits.followLockedLevel(slider, m_dryLevel, m_reverbLevel, m_lockLevels.getToggleState());
}

void ReverbUI::buttonClicked(juce::Button* button)
{
    m_edits.clickLevelSwitch(button, m_ignoreLevels, m_lockLevels);
}

std::set<int> ReverbUI::ignoredParameters(bool ignoreLevels)
{
    std::set<int> set;
    for (int b = 0; b < numBands; ++b)
        if (b != 2)
            set.insert(RoomcastUI::bandParameters(false, b).enable);
    // The reverb mute and the early reflections' level and mute are not added, so presets still
    // set them.
    if (ignoreLevels)
        set.insert({Reverberation::dryLevel, Reverberation::reverbLevel, Reverberation::dryMute});
    return set;
}

void ReverbUI::updateIgnoreList()
{
    // The list is built from the button's state, not from the property, so the button has to be up
    // to date before this runs.
    if (auto* manager = getSettingsManager())
        manager->setPresetParametersToIgnore(ignoredParameters(m_ignoreLevels.getToggleState()));
}

void ReverbUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    ReverbPanelEdits::addLevelSwitchProperties(list);
}

void ReverbUI::onPropertyChanged(int id, const Variant& v)
{
    ProcessorUI::onPropertyChanged(id, v);
    // The button is updated first because updateIgnoreList() reads it. Another property gives -1
    // and matches neither branch.
    const int shown = m_edits.showLevelSwitch(id, v, m_ignoreLevels, m_lockLevels);
    // Each change of the lock takes the offset again, so switching it on starts from the present
    // distance and not from an older drag.
    if (shown == lockLevelsPropertyId)
        takeLockOffset();
    else if (shown == ignoreLevelsPropertyId)
        updateIgnoreList();
}
} // namespace velmor::audio
