/*
 * Builds and runs the reverb's control panel: sliders, toggles and choices bound to processor
 * parameters, a level meter, and two five-band curve editors, one for the output equalizer and one
 * for the decay time per frequency. Parameter values reach the editors through readBand, and an
 * edited curve returns through bandDefinitionChanged, which converts, clamps and writes it. The
 * decay editor works in decibels although its parameters are percentages, so values are converted
 * in both directions. updateParameterControls is the common refresh after a change of algorithm,
 * band switch or reset. The edit helper m_edits holds state shared by these paths, including the
 * mark that stops a refresh from being taken for a user's edit.
 */
#include "processors/reverb/RoomcastUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "dsp/blocks/Butterworth.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "gui/panels/ProcessorHeaderComponent.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/reverb/RoomcastProcessor.h"

#include <algorithm>
#include <cmath>
#include <set>

using velmor::ui::CompactLevelMeter;
using velmor::ui::IconButton;
using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using Band = EqualizerCurveEditor::BandDefinition;

// The format is translated before the number goes in, so a translation has to keep exactly one
// floating-point conversion and write a literal percent sign as %%. Untranslated, "%.2f oct." with
// 1.5 gives "1.50 oct.".
juce::String trFormat(const char* format, float value)
{
    return juce::String::formatted(translatedText(format), static_cast<double>(value));
}

// Lower end, in Hz, of both frequency axes and both editors. setFrequencyRange does nothing unless
// half the sample rate lies above it.
constexpr float lowestFrequency = 20.0f;

// One slider of the panel. The constructor creates the sliders from these rows, and getSlider
// later finds a slider by the position of its row.
struct SliderRow
{
    int index;
    // LinearVertical also marks a level slider, which gets a text box 50 pixels wide instead of
    // 60.
    juce::Slider::SliderStyle style;
    // Below 1 the low values get more of the travel: with 0.5, the middle of the travel stands at
    // a quarter of the range. A value of exactly 1.0 leaves the slider's own skew alone.
    double skew;
    const char* caption;
    const char* tooltip;
};

const char* const swirlTooltip =
    "The swirl effect smooths the frequency spectrum as the reverb tail fades out, thus giving it a vintage "
    "\"swirley\" or \"cloudy\" effect. You can specify the effect strength in percent. Positive Swirl values produce "
    "a more modulated reverb tail, whereas negative values calm down the fluctuations in the Vivid Hall algorithm.";

// The panel's sliders, in the order of m_sliders.
const SliderRow sliderRows[] = {
    {Reverberation::dryLevel, juce::Slider::LinearVertical, 1.0, "Dry level",
     "The amount of dry signal in the output mix in dB."},
    {Reverberation::reverbLevel, juce::Slider::LinearVertical, 1.0, "Reverb level",
     "The amount of reverberation in the output mix in dB."},
    {Reverberation::erBoost, juce::Slider::LinearVertical, 1.0, "ER boost",
     "The amount of early reflections relative to the roomcast level in dB."},
    {Reverberation::reverbTime, juce::Slider::RotaryVerticalDrag, 0.5, "Reverb time",
     "The reverberation time in seconds"},
    {Reverberation::roomSize, juce::Slider::RotaryVerticalDrag, 0.7, "Room size", "The size of the room"},
    {Reverberation::preDelay, juce::Slider::RotaryVerticalDrag, 0.4, "Pre-delay", "The pre-delay in milliseconds"},
    {Reverberation::stereoSpread, juce::Slider::RotaryVerticalDrag, 1.0, "Stereo spread",
     "The stereo width in percent (0% = mono)"},
    {Reverberation::dispersion, juce::Slider::RotaryVerticalDrag, 1.0, "Dispersion",
     "Controls the frequency dispersion effect of real plate reverbs."},
    {Reverberation::swirl, juce::Slider::RotaryVerticalDrag, 1.0, "Swirl", swirlTooltip},
    {Reverberation::bloom, juce::Slider::RotaryVerticalDrag, 1.0, "Bloom",
     "The bloom parameter changes build-up time of the reverb and is specified in percent relative to the room "
     "size."},
    {Reverberation::modulationRate, juce::Slider::RotaryVerticalDrag, 0.7, "Mod. rate",
     "The output modulation rate in Hertz"},
    {Reverberation::modulationDepth, juce::Slider::RotaryVerticalDrag, 0.7, "Mod. depth",
     "The output modulation depth in percent"},
};
// Bounds the search in getSlider, which uses the same position in m_sliders; that list must
// therefore hold one entry per row.
constexpr int numSliders = static_cast<int>(std::size(sliderRows));

// The position of a name sets its combo box id, position + 1, so "Room" is 1 and "Reverse" is 15.
// Inserting a name in the middle renumbers those after it.
const char* const earlyReflectionNames[] = {
    "Room",       "Hall (near)",  "Hall (middle)", "Hall (far)",        "Chamber",
    "Mono plate", "Stereo plate", "Outdoor",       "Digital 1 (short)", "Digital 2 (long)",
    "Tiles",      "Wide (short)", "Wide (medium)", "Wide (long)",       "Reverse"};

// What distinguishes the button of one band from the next; the same row serves the decay editor
// and the output equalizer.
struct BandButtonRow
{
    // Completed by a prefix for the editor, as in "EQ Low Cut Enable" or "Decay Low Cut Enable",
    // which keeps the component names distinct.
    const char* name;
    const char* text;
    const char* tooltip;
    // JUCE connected-edge flags. Neighbouring buttons touch, so the first and last rows leave
    // their outer side unconnected.
    int edges;
};

// The row order is the band numbering used by bandParameters and bandImage: 0 low cut, 1 low
// shelf, 2 peak, 3 high shelf, 4 high cut. The three tables have to change together.
const BandButtonRow bandButtonRows[RoomcastUI::numBands] = {
    {"Low Cut Enable", "LC", "Low cut filter", juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom},
    {"Low Shelf Enable", "LS", "Low shelf filter",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom},
    {"Peak Enable", "P", "Peak filter",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom},
    {"High Shelf Enable", "HS", "High shelf filter",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom},
    {"High Cut Enable", "HC", "High cut filter", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom},
};

/** The filter shape of a band as a small white line, for its button. */
std::unique_ptr<juce::Drawable> bandImage(int band)
{
    // Points of the shape on a 16 by 10 box, y downwards.
    static const std::vector<juce::Point<float>> shapes[RoomcastUI::numBands] = {
        {{0, 10}, {5, 3}, {8, 2}, {16, 2}},         {{0, 2}, {4, 2}, {8, 7}, {16, 7}},
        {{0, 7}, {5, 7}, {8, 1}, {11, 7}, {16, 7}}, {{0, 7}, {8, 7}, {12, 2}, {16, 2}},
        {{0, 2}, {8, 2}, {11, 3}, {16, 10}},
    };
    juce::Path path;
    // The band number indexes the table unchecked, so it must lie between 0 and numBands - 1.
    const auto& points = shapes[band];
    path.startNewSubPath(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    // A drawable path is filled in black by default, and filling would close the open line into an
    // area. The transparent fill leaves just the stroke.
    drawable->setFill(juce::Colours::transparentBlack);
    drawable->setStrokeFill(juce::Colours::white);
    drawable->setStrokeType(juce::PathStrokeType(1.5f));
    return drawable;
}

void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false);
}
} // namespace

// Evaluates one band at the given frequencies for drawing. The type picks the Butterworth
// function, and gain and bandwidth are passed on just where the shape has them.
Signal32 RoomcastCurveEditor::evaluateResponse(BandDefinition const& band, std::vector<double> const& frequencies) const
{
    const std::vector<float> f(frequencies.begin(), frequencies.end());
    // A Butterworth filter falls by 6 dB per octave for each order, so 18 dB per octave gives
    // order 3. The result is not rounded: 9 dB per octave gives 1.5.
    const float order = band.slope / 6.0f;
    switch (band.type)
    {
    case lowCut:
        return Butterworth::evaluateHighPassFilter(f, band.frequency, order, 0.0f);
    case lowShelf:
        return Butterworth::evaluateLowShelfFilter(f, band.gain, band.frequency, order, 0.0f);
    case peak:
        return Butterworth::evaluatePeakFilter(f, band.gain, band.frequency, band.bandwidth, order);
    case highShelf:
        return Butterworth::evaluateHighShelfFilter(f, band.gain, band.frequency, order, 0.0f);
    case highCut:
        return Butterworth::evaluateLowPassFilter(f, band.frequency, order, 0.0f);
    default:
        // A disabled band has no influence: one channel with the value 1.0 for every frequency
        // asked for.
        return Signal32(1, static_cast<int>(f.size()), 1.0f);
    }
}

// Writes the readout beside the cursor according to the handle in use. Decay gains and slopes are
// held as decibels, so they are converted back to percentages before they are shown. A handle that
// matches no branch leaves the text as it was.
void RoomcastUI::ReverbTimeEditor::updateCursorText()
{
    const auto active = bands.find(activeBand);
    if (activeBand < 0)
    {
        setCursorText({});
        return;
    }
    // If the active band has no entry in bands, the default definition with type peak is used,
    // which leads to the readout with both frequency and percentage.
    Band band;
    band.type = peak;
    if (active != bands.end())
        band = active->second;
    // The main handle of a band has the band's own number as its id; bandwidth, slope and
    // resonance handles have ids of their own.
    const int handle = getActiveHandleId();
    if (handle == activeBand)
    {
        // The comparison relies on the order of the enumeration: the five filter types have to
        // come before disabled.
        if (band.type >= disabled)
            setCursorText({});
        else if (band.type == lowCut || band.type == highCut)
            setCursorText(getFrequencyInfo(band.frequency));
        else
            setCursorText(getFrequencyInfo(band.frequency) +
                          juce::String::formatted(", %.1f%%", static_cast<double>(gainToTime(band.gain))));
    }
    else if (handle == lowerBandwidthHandle || handle == upperBandwidthHandle)
        setCursorText(trFormat("%.2f oct.", band.bandwidth));
    else if (handle == lowerSlopeHandle || handle == upperSlopeHandle)
        setCursorText(trFormat("%.1f %%/oct.", drawnToSlope(band.slope)));
    else if (handle == resonanceHandle)
        setCursorText(trFormat("%.1f%%", gainToTime(band.resonance)));
}

// Expresses a share of the reverb time as decibels, the unit of the curve editor: 100% gives 0 dB,
// 50% about -6.02 dB and 200% about +6.02 dB. The percentage must be above zero, since the
// logarithm of zero is minus infinity.
float RoomcastUI::timeToGain(float percent)
{
    return 20.0f * std::log10(percent / 100.0f);
}

// Inverse of timeToGain: 0 dB gives 100%, and -6.02 dB gives about 50%.
float RoomcastUI::gainToTime(float decibels)
{
    return 100.0f * std::pow(10.0f, decibels / 20.0f);
}

// A decay time that drops by p percent per octave keeps the factor 1 - p / 100, and this is that
// factor as a positive number of decibels. A drop of 50% per octave is drawn as about 6.02 dB per
// octave. The input has to stay below 100, where the factor reaches zero.
float RoomcastUI::slopeToDrawn(float percentPerOctave)
{
    return -20.0f * std::log10(1.0f - percentPerOctave / 100.0f);
}

// Inverse of slopeToDrawn: 12.04 dB per octave leaves a quarter of the time, hence 75% per octave.
float RoomcastUI::drawnToSlope(float decibelsPerOctave)
{
    return (1.0f - std::pow(10.0f, -decibelsPerOctave / 20.0f)) * 100.0f;
}

// Maps a band number to its filter type and parameter indices, in the order type, enable,
// frequency, gain, bandwidth, slope. Both equalizers share one layout and differ in the base index
// added to it. An index of -1 means that the band has no such parameter, and callers must test for
// it before reading or writing.
RoomcastBand RoomcastUI::bandParameters(bool decay, int band)
{
    const int b = decay ? Reverberation::decayEq : Reverberation::outputEq;
    using L = BaseLateReverb;
    switch (band)
    {
    case 0:
        return {EqualizerCurveEditor::lowCut, b + L::lowCutEnable, b + L::lowCutFrequency, -1, -1, b + L::lowCutSlope};
    case 1:
        return {EqualizerCurveEditor::lowShelf,
                b + L::lowShelfEnable,
                b + L::lowShelfFrequency,
                b + L::lowShelfGain,
                -1,
                b + L::lowShelfSlope};
    case 2:
        return {EqualizerCurveEditor::peak, b + L::peakEnable, b + L::peakFrequency, b + L::peakGain,
                b + L::peakBandWidth,       b + L::peakSlope};
    case 3:
        return {EqualizerCurveEditor::highShelf,
                b + L::highShelfEnable,
                b + L::highShelfFrequency,
                b + L::highShelfGain,
                -1,
                b + L::highShelfSlope};
    // Band 4, and also whatever number the cases above do not name; bandSet therefore checks the
    // range before it calls here.
    default:
        return {
            EqualizerCurveEditor::highCut, b + L::highCutEnable, b + L::highCutFrequency, -1, -1, b + L::highCutSlope};
    }
}

// Creates and binds the controls first, then sizes the panel, sets its default properties,
// connects the meter and starts the timer. The later steps use controls made in the earlier ones,
// so the order matters.
RoomcastUI::RoomcastUI(RoomcastProcessor* processor)
    : ProcessorUI(processor), m_freeze("Freeze", translatedText("Freeze reverb (infinite reverb time)")),
      m_ignoreLevels(
          "ignoreLevelsButton",
          translatedText("Activate this if you don't want the roomcast and dry levels to be affected by the presets")),
      m_lockLevels("lockLevelsButton",
                   translatedText("Activate this to lock the relationship between the dry and the roomcast level."))
{
    // Behind the controls: the two editors with their axes.
    const float lowTime = [&]
    {
        // 50 and 200 percent apply if getParameterRange leaves the two variables unwritten. The
        // gain range of the low shelf sets the scale for the whole decay editor.
        float lo = 50.0f, hi = 200.0f;
        m_processor->getParameterRange(Reverberation::decayEq + BaseLateReverb::lowShelfGain, lo, hi);
        return lo;
    }();
    const float highTime = [&]
    {
        float lo = 50.0f, hi = 200.0f;
        m_processor->getParameterRange(Reverberation::decayEq + BaseLateReverb::lowShelfGain, lo, hi);
        return hi;
    }();
    float lowGain = -12.0f, highGain = 12.0f;
    m_processor->getParameterRange(Reverberation::outputEq + BaseLateReverb::lowShelfGain, lowGain, highGain);

    m_decayEditor.setName("reverbTimeEditor");
    // The limits are converted because the editor measures in decibels: 50 to 200 percent becomes
    // about -6.02 to +6.02 dB.
    m_decayEditor.gainRange = {timeToGain(lowTime), timeToGain(highTime)};
    // The built-in grid is turned off here; updateReverbTimeHandles supplies the positions of the
    // lines instead.
    m_decayEditor.showFrequencyGrid = false;
    m_decayEditor.gainGridStep = 0.0f;
    m_equalizerEditor.setName("equalizerEditor");
    m_equalizerEditor.gainRange = {lowGain, highGain};
    // The casts give the braced list a single element type, without which the loop would not
    // compile for two different pointer types.
    for (auto* editor :
         {static_cast<EqualizerCurveEditor*>(&m_decayEditor), static_cast<EqualizerCurveEditor*>(&m_equalizerEditor)})
    {
        addAndMakeVisible(*editor);
        editor->addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    }
    // The axis is labelled in percent but spaced logarithmically, which matches the decibel scale
    // of the editor: in a range of 50 to 200, 100% falls halfway, just where 0 dB lies.
    addAxis(m_timeAxis, "timeAxis", Axis::left, translatedText("Decay (% of reverb time)"), {lowTime, highTime})
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    // No range is given here; setFrequencyRange sets it from the sample rate.
    addAxis(m_decayFrequencyAxis, "rtFrequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {lowGain, highGain});
    addAxis(m_equalizerFrequencyAxis, "eqFrequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    // The editors hold pointers to these axes. The decay editor gets no gain axis, as m_timeAxis
    // is in percent while the editor's gains are decibels.
    m_decayEditor.frequencyAxis = &m_decayFrequencyAxis;
    m_equalizerEditor.frequencyAxis = &m_equalizerFrequencyAxis;
    m_equalizerEditor.gainAxis = &m_gainAxis;
    setUpLabel(m_decayLabel, "reverbTimeEditorLabel", translatedText("Decay Editor"));
    setUpLabel(m_equalizerLabel, "equalizerLabel", translatedText("Output Equalizer"));
    addAndMakeVisible(m_decayLabel);
    addAndMakeVisible(m_equalizerLabel);

    // The first index of m_bandButtons is 0 for the output equalizer and 1 for the decay editor.
    for (int decay = 0; decay < 2; ++decay)
        for (int band = 0; band < numBands; ++band)
        {
            const auto& row = bandButtonRows[band];
            auto button = std::make_unique<IconButton>(juce::String(decay ? "Decay " : "EQ ") + row.name,
                                                       translatedText(row.tooltip));
            button->setButtonText(row.text);
            button->setIconDrawable(bandImage(band));
            button->setFlags(IconButton::styleIcon);
            button->setConnectedEdges(row.edges);
            // A click does not flip the button by itself; the state shown is left to the binding
            // made below.
            button->setClickingTogglesState(false);
            ToggleRules rules;
            // Usability depends on the current algorithm, so it is asked for whenever the rule is
            // evaluated instead of being fixed here. The band is captured by value because the
            // loop variable changes.
            if (decay != 0)
                rules.applies = [this, band] { return isDecayBandUsable(band); };
            bindToggle(*button, bandParameters(decay != 0, band).enable, {0.0f, 1.0f}, rules);
            // Switching a band changes its curve as well as its button, hence the full refresh.
            button->onClick = [this] { updateParameterControls(); };
            addAndMakeVisible(*button);
            // Comes last in the loop body, since the local pointer is empty after the move.
            m_bandButtons[size_t(decay)][size_t(band)] = std::move(button);
        }

    for (const auto& row : sliderRows)
    {
        auto& slider = addParameterSlider(row.index, row.style, {translatedText(row.caption), {}});
        slider.setTooltip(translatedText(row.tooltip));
        const bool level = row.style == juce::Slider::LinearVertical;
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, level ? 50 : 60, 20);
        if (row.skew != 1.0)
            slider.setSkewFactor(row.skew, false);
        // The panel listens to every slider, and the level lock picks out the dry and reverb
        // levels in its callbacks.
        slider.addListener(this);
        // The unit shows in the text box; a long caption is narrowed rather than cut.
        if (auto* caption = getCaption(slider))
            caption->setMinimumHorizontalScale(0.6f);
        // Keeps a plain pointer at the same position as the row in sliderRows, on which getSlider
        // depends.
        m_sliders.push_back(&slider);
    }

    m_algorithm.setName("Algorithm");
    m_algorithm.setTooltip(translatedText("List of available reverb algorithms"));
    // Ids start at 1 because JUCE uses 0 for "nothing selected". isVividHall expects the first
    // algorithm at parameter value 0.
    m_algorithm.addItem(translatedText("Vivid Hall"), 1);
    m_algorithm.addItem(translatedText("Legacy Hall"), 2);
    m_earlyReflections.setName("EarlyReflectionsType");
    m_earlyReflections.setTooltip(translatedText("List of available early reflection models"));
    for (int i = 0; i < static_cast<int>(std::size(earlyReflectionNames)); ++i)
        m_earlyReflections.addItem(translatedText(earlyReflectionNames[i]), i + 1);
    for (auto* box : {&m_algorithm, &m_earlyReflections})
    {
        box->setEditableText(false);
        box->setJustificationType(juce::Justification::centredLeft);
        box->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
        addAndMakeVisible(*box);
    }
    bindChoice(m_algorithm, Reverberation::algorithm);
    bindChoice(m_earlyReflections, Reverberation::earlyReflectionsType);
    // The algorithm decides which controls there are.
    m_algorithm.onChange = [this] { updateParameterControls(); };
    addCaption(m_algorithm, "Algorithm:");
    addCaption(m_earlyReflections, "Early reflections:");

    const char* muteNames[] = {"Dry Mute", "Reverb Mute", "ER Mute"};
    const char* muteTips[] = {"Enable or disable the dry signal", "Enable or disable the late reverberation",
                              "Enable or disable the early reflections"};
    // The mute parameters lie two indices apart: dryMute, dryMute + 2 and dryMute + 4. The name
    // and tooltip arrays have three entries, so m_mutes must not hold more.
    for (size_t i = 0; i < m_mutes.size(); ++i)
    {
        m_mutes[i].setName(muteNames[i]);
        m_mutes[i].setTooltip(translatedText(muteTips[i]));
        // On is audible: the mute parameter is off.
        bindToggle(m_mutes[i], Reverberation::dryMute + 2 * static_cast<int>(i), {1.0f, 0.0f});
        addAndMakeVisible(m_mutes[i]);
    }
    m_freeze.setIconText(juce::String(FontAwesomeIcons::SNOWFLAKE_O));
    m_freeze.setMarginRatio(0.2f);
    for (auto* button : {&m_ignoreLevels, &m_lockLevels})
    {
        button->setButtonText("L");
        button->setIconText(juce::String(FontAwesomeIcons::LOCK));
    }
    m_freeze.setClickingTogglesState(false);
    bindToggle(m_freeze, Reverberation::freeze);
    addAndMakeVisible(m_freeze);
    for (auto* button : {&m_ignoreLevels, &m_lockLevels})
    {
        // These two switches stand for panel properties, not processor parameters. A click goes to
        // buttonClicked, and the visible state is set when onPropertyChanged reports the property.
        button->setClickingTogglesState(false);
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    m_levelMeter.setName("levelMeter");
    m_levelMeter.setColour(CompactLevelMeter::backgroundColourId, juce::Colour(0x1000000Au));
    // The same floor as the level axis below, which runs from -60 to 0 dB; the two have to agree
    // for the scale to fit the meter.
    m_levelMeter.setRange(-60.0f);
    m_levelMeter.setHistoryTime(5.0f);
    m_levelMeter.setOversamplingFactor(1);
    m_levelMeter.setFormat(m_processor->getOutputFormat());
    addAndMakeVisible(m_levelMeter);
    addAxis(m_levelAxis, "levelAxis", Axis::left, translatedText("Output level (dB)"), {-60.0, 0.0});

    addHeaderBar();
    // It sits in the header bar, beside the preset controls.
    m_ignoreLevels.toFront(false);
    // Setting the size calls resized at once, and that places the sliders, band buttons and
    // header-relative controls. They must all exist by this point.
    setSize(defaultWidth, defaultHeight);

    // The default is written just when the property is missing, so a value that is already there
    // is kept.
    if (!hasProperty(ignoreLevelsPropertyId))
        setProperty(ignoreLevelsPropertyId, false, true);
    if (!hasProperty(lockLevelsPropertyId))
        setProperty(lockLevelsPropertyId, false, true);
    // Follows the property writes because onPropertyChanged takes an offset when the lock switch
    // is shown; the panel starts without one.
    m_edits.clearLockOffset();

    roomcast().addOutputTap(&m_levelMeter);
    updateParameterControls();
    updateIgnoreList();
    // About one callback every 33 ms, used to update the level meter.
    startTimerHz(30);
}

// Disconnects the panel from whatever could still call it, before the members those calls would
// use are destroyed.
RoomcastUI::~RoomcastUI()
{
    stopTimer();
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    // The processor was given the address of a member, so the tap has to be gone before the meter
    // is.
    roomcast().removeOutputTap(&m_levelMeter);
    m_decayEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    m_equalizerEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    for (auto* slider : m_sliders)
        slider->removeListener(this);
    for (auto* button : {&m_ignoreLevels, &m_lockLevels})
        button->removeListener(this);
}

// The cast holds because the constructor accepts no other kind of processor.
RoomcastProcessor& RoomcastUI::roomcast() const
{
    return static_cast<RoomcastProcessor&>(*m_processor);
}

float RoomcastUI::value(int index) const
{
    return m_processor->getParameterValue(index);
}

// Parameters are floats, so the value is rounded before the comparison: 0.2 still counts as the
// first algorithm, 1.0 does not.
bool RoomcastUI::isVividHall() const
{
    return std::lround(value(Reverberation::algorithm)) == 0;
}

// The two shelves, bands 1 and 3, work with either algorithm; the cuts and the peak need Vivid
// Hall.
bool RoomcastUI::isDecayBandUsable(int band) const
{
    return band == 1 || band == 3 || isVividHall();
}

// Searches the table for the parameter and returns the slider at the same position. It needs
// m_sliders to be filled. An index without a row asserts in a debug build and otherwise yields the
// first slider, the dry level.
ProcessorParameterSlider& RoomcastUI::getSlider(int index)
{
    for (int i = 0; i < numSliders; ++i)
        if (sliderRows[i].index == index)
            return *m_sliders[size_t(i)];
    jassertfalse;
    return *m_sliders.front();
}

void RoomcastUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// The left column has a fixed width of about 320 pixels, and the editors take the remaining width.
// Heights on the left are measured from the bottom edge, so extra height goes to the level sliders
// and the meter.
void RoomcastUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Vertical measures of the two editor areas. With a height of 600, U is 270 and L is 324: the
    // decay editor spans 72 to 278, where its frequency axis starts, and the equalizer spans 345
    // to 554.
    const int U = juce::roundToInt(static_cast<float>(h) * 0.45f);
    const int L = juce::roundToInt(static_cast<float>(h) * 0.5397f);

    getSlider(Reverberation::dryLevel).setBounds(20, 84, 72, h - 420);
    getSlider(Reverberation::reverbLevel).setBounds(100, 84, 72, h - 420);
    getSlider(Reverberation::erBoost).setBounds(180, 84, 72, h - 420);
    m_lockLevels.setBounds(84, (h - 420) / 2 + 62, 20, 20);
    m_levelAxis.setBounds(243, 46, 44, h - 372);
    m_levelMeter.setBounds(286, 62, 24, h - 404);
    m_mutes[0].setBounds(8, h - 358, 24, 24);
    m_mutes[1].setBounds(88, h - 358, 24, 24);
    m_mutes[2].setBounds(168, h - 358, 24, 24);
    m_algorithm.setBounds(136, h - 318, 176, 22);
    m_earlyReflections.setBounds(136, h - 280, 176, 22);
    // The combo boxes' captions sit above them; both pairs fit between the mutes and the knobs.
    getSlider(Reverberation::reverbTime).setBounds(24, h - 232, 96, 96);
    getSlider(Reverberation::roomSize).setBounds(132, h - 232, 96, 96);
    getSlider(Reverberation::preDelay).setBounds(240, h - 208, 80, 72);
    m_freeze.setBounds(12, h - 158, 24, 24);
    // Four to a row, 80 pixels apart: each a little wider than its knob, so its caption fits.
    getSlider(Reverberation::stereoSpread).setBounds(4, h - 88, 80, 72);
    getSlider(Reverberation::dispersion).setBounds(84, h - 88, 80, 72);
    // Swirl shares its place with the modulation rate, and bloom with the modulation depth.
    // updateParameterControls shows one pair at a time, depending on the algorithm.
    getSlider(Reverberation::swirl).setBounds(164, h - 88, 80, 72);
    getSlider(Reverberation::modulationRate).setBounds(164, h - 88, 80, 72);
    getSlider(Reverberation::bloom).setBounds(244, h - 88, 76, 72);
    getSlider(Reverberation::modulationDepth).setBounds(244, h - 88, 76, 72);
    // The button is 24 pixels wide and starts 32 to the left of the previous-preset button, which
    // leaves a gap of 8. Without a header bar it gets a fixed place.
    if (auto* header = getHeaderBar())
        m_ignoreLevels.setBounds(header->getPreviousPresetButton().getX() - 32, 8, 24, 24);
    else
        m_ignoreLevels.setBounds(264, 8, 24, 24);

    // The axes reach about 16 pixels past their editor at both ends, so moving an editor means
    // moving its axes by the same amount.
    m_timeAxis.setBounds(320, 56, 44, U - 32);
    m_decayEditor.setBounds(364, 72, w - 380, U - 64);
    m_decayFrequencyAxis.setBounds(348, U + 8, w - 348, 40);
    m_decayLabel.setBounds(360, 50, w - 528, 24);
    m_gainAxis.setBounds(320, L + 4, 44, U - 28);
    m_equalizerEditor.setBounds(364, L + 21, w - 380, U - 61);
    m_equalizerFrequencyAxis.setBounds(348, L + U - 40, w - 348, 40);
    m_equalizerLabel.setBounds(360, L - 1, w - 528, 24);
    for (int band = 0; band < numBands; ++band)
    {
        // The step equals the button width of 28, so the five buttons form one strip. In the decay
        // row they end at y = 72, where the editor begins.
        getBandButton(true, band).setBounds(w - 157 + 28 * band, 52, 28, 20);
        getBandButton(false, band).setBounds(w - 158 + 28 * band, L, 28, 20);
    }
    updateReverbTimeHandles();
}

void RoomcastUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    ProcessorUI::formatChanged(input, output);
    // The processor may change its format on any thread; the meter is the message thread's.
    juce::MessageManager::callAsync(
        [panel = juce::Component::SafePointer<RoomcastUI>(this), output]
        {
            // The panel may have been closed before this message is delivered, in which case the
            // SafePointer is null. The format was captured by value and does not depend on the
            // caller's object.
            if (panel != nullptr)
                panel->m_levelMeter.setFormat(output);
        });
}

void RoomcastUI::timerCallback()
{
    m_levelMeter.update();
}

// Brings the controls and both curves into line with the current parameters. The algorithm is read
// first because it decides which decay bands can be used and which of the overlapping sliders are
// visible.
void RoomcastUI::updateParameterControls()
{
    const bool vivid = isVividHall();
    for (int band = 0; band < numBands; ++band)
        getBandButton(true, band).setEnabled(isDecayBandUsable(band));
    refreshBoundControls(); // the decay buttons follow the algorithm, which other controls set
    for (const int index : {Reverberation::swirl, Reverberation::bloom})
        getSlider(index).setVisible(vivid);
    for (const int index : {Reverberation::modulationRate, Reverberation::modulationDepth})
        getSlider(index).setVisible(!vivid);

    // The bands are set before the frequency range, whose update recomputes handles and curves
    // from them. The grid comes last because it reads the range just set.
    updateEqualizerBands();
    updateDecayBands();
    setFrequencyRange();
    updateReverbTimeHandles();
}

// Builds the editor's definition of one band from the parameters, converting decay values to drawn
// decibels. It is the counterpart of bandDefinitionChanged.
Band RoomcastUI::readBand(bool decay, int b) const
{
    const auto p = bandParameters(decay, b);
    const bool vivid = isVividHall();
    Band band;
    const bool usable = !decay || vivid || b == 1 || b == 3;
    // An unusable or switched-off band is marked disabled, yet its other values are still filled
    // in below.
    band.type = usable && value(p.enable) > 0.5f ? p.type : EqualizerCurveEditor::disabled;
    band.frequency = value(p.frequency);
    // A band without a gain parameter gets the neutral value, 100% for decay and 0 dB for the
    // equalizer. Both end up as 0 dB.
    const float gain = p.gain >= 0 ? value(p.gain) : (decay ? 100.0f : 0.0f);
    band.gain = decay ? timeToGain(gain) : gain;
    band.bandwidth = p.bandwidth >= 0 ? value(p.bandwidth) : 1.0f;
    band.slope = decay ? slopeToDrawn(value(p.slope)) : value(p.slope);
    if (decay && !vivid)
    {
        // The network reverb's shelves have a slope of their own.
        band.slope = 18.0f;
        // Tells bandDefinitionChanged not to write the slope, so the drawn 18 dB per octave never
        // replaces the stored parameter.
        band.fixedSlope = true;
    }
    band.colour = juce::Colour(bandColours[b]);
    return band;
}

void RoomcastUI::updateEqualizerBands()
{
    // The object looks unused but must live until the end of the function: while it exists,
    // bandDefinitionChanged returns early. Without it, setBand could send the values just read
    // back to the processor as edits.
    const auto copying = m_edits.copyingBands();
    for (int b = 0; b < numBands; ++b)
        m_equalizerEditor.setBand(b, readBand(false, b));
    m_equalizerEditor.repaint();
}

void RoomcastUI::updateDecayBands()
{
    // Guarded like the equalizer. Here a write-back would also pass through percent, decibels and
    // percent again, which can shift a value by rounding.
    const auto copying = m_edits.copyingBands();
    for (int b = 0; b < numBands; ++b)
        m_decayEditor.setBand(b, readBand(true, b));
    m_decayEditor.repaint();
}

// Spans both editors and their axes from 20 Hz to half the sample rate, for example 24000 Hz at a
// rate of 48000.
void RoomcastUI::setFrequencyRange()
{
    const double rate = getCurrentSampleRate();
    const float high = static_cast<float>(rate / 2.0);
    // Written as a negation so that a NaN is refused too. With a sample rate of 0 the previous
    // range stays in force.
    if (!(high > lowestFrequency))
        return;
    for (auto* axis : {&m_decayFrequencyAxis, &m_equalizerFrequencyAxis})
        if (axis->getRange().start != lowestFrequency || axis->getRange().end != high)
            axis->setRange(lowestFrequency, high);
    for (auto* editor :
         {static_cast<EqualizerCurveEditor*>(&m_decayEditor), static_cast<EqualizerCurveEditor*>(&m_equalizerEditor)})
    {
        // Rate and range are assigned before the four update calls, which work from the editor's
        // current settings.
        editor->sampleRate = rate;
        editor->frequencyRange = {lowestFrequency, high};
        editor->updateGrid();
        editor->updateHandles();
        editor->updateCurves();
        editor->updateNyquistIndicator();
    }
}

// Computes the decay editor's grid lines as proportions from 0 to 1 of its width and height, both
// on logarithmic scales.
void RoomcastUI::updateReverbTimeHandles()
{
    const float low = m_decayEditor.frequencyRange.start;
    const float high = m_decayEditor.frequencyRange.end;
    std::vector<float> xs;
    // Keeps the logarithms and the division below meaningful; without a usable range there are no
    // vertical lines.
    if (high > 20.0f && low > 0.0f)
    {
        float step = 10.0f;
        for (float f = 20.0f; f < high;)
        {
            xs.push_back(std::log10(f / low) / std::log10(high / low));
            // The step grows tenfold at each power of ten. From 20 it goes in tens up to 100;
            // there f reaches 10 * 10, the step becomes 100 and the next line is 200, and so on to
            // 1000, 2000. In a range of 20 to 24000, the line for 200 Hz lies at about 0.325.
            const float o = 10.0f * step;
            if (f >= o)
            {
                step = o;
                f += o;
            }
            else
                f += step;
        }
    }
    std::vector<float> ys;
    // Lines from 50 to 190 percent in steps of 10, placed for a scale from 50 to 200, a ratio of
    // 4. For 100 this gives log 2 / log 4 = 0.5, the middle.
    for (int t = 50; t < 200; t += 10)
        ys.push_back((std::log(float(t)) - std::log(50.0f)) / std::log(4.0f));
    m_decayEditor.xGridPositions = xs;
    m_decayEditor.yGridPositions = ys;
    m_decayEditor.repaint();
}

// The adjustable parameters of a band, without its enable switch, so gestures and resets built on
// this set leave the switch alone. A low cut yields frequency and slope, the peak all four. A
// number outside the bands, such as -1 for no active band, yields an empty set.
std::vector<int> RoomcastUI::bandSet(bool decay, int band) const
{
    if (band < 0 || band >= numBands)
        return {};
    const auto p = bandParameters(decay, band);
    std::vector<int> set;
    for (const int index : {p.frequency, p.gain, p.bandwidth, p.slope})
        if (index >= 0)
            set.push_back(index);
    return set;
}

void RoomcastUI::handleDragStarted(CurveEditor* editor, int, CurveEditor::Handle&)
{
    // Comparing addresses identifies the editor and recovers its derived type without a runtime
    // cast; another editor is ignored.
    auto* eq = editor == &m_decayEditor       ? static_cast<EqualizerCurveEditor*>(&m_decayEditor)
               : editor == &m_equalizerEditor ? static_cast<EqualizerCurveEditor*>(&m_equalizerEditor)
                                              : nullptr;
    if (eq == nullptr)
        return;
    m_edits.pressStarted(bandSet(isDecay(eq), eq->activeBand));
}

void RoomcastUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    m_edits.pressEnded();
}

// Wheel changes have no press and release, so the start and end of the gesture arrive here and are
// passed on with the parameters of the band concerned.
void RoomcastUI::bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band)
{
    if (editor != &m_decayEditor && editor != &m_equalizerEditor)
        return;
    m_edits.wheelStep(starting, bandSet(isDecay(editor), band));
}

// Takes an edit from a curve editor to the parameters. The values are collected first and handed
// over in one call, and the definition is corrected in place, so the curve cannot show more than
// the parameters accept.
void RoomcastUI::bandDefinitionChanged(EqualizerCurveEditor* editor, int b, Band& d)
{
    if ((editor != &m_decayEditor && editor != &m_equalizerEditor) || b < 0 || b >= numBands ||
        m_edits.isCopyingBands())
        return;
    const bool decay = isDecay(editor);
    const auto p = bandParameters(decay, b);
    // (index, value in the parameter's units), clamped; the definition takes the clamped value back.
    std::vector<std::pair<int, float>> writes;
    // Converts the shown value to parameter units, clamps it, records it and converts it back. If
    // the decay gain ends at 200%, a drag to 7 dB means about 223.9%, is stored as 200 and returns
    // as about 6.02 dB.
    const auto take = [&](int index, float shown, auto toParameter, auto toShown) -> float
    {
        const float v = clampToParameterRange(index, toParameter(shown));
        writes.emplace_back(index, v);
        return toShown(v);
    };
    const auto same = [](float v) { return v; };
    d.frequency = take(p.frequency, d.frequency, same, same);
    if (p.gain >= 0)
        d.gain = decay ? take(p.gain, d.gain, gainToTime, timeToGain) : take(p.gain, d.gain, same, same);
    if (p.bandwidth >= 0)
        d.bandwidth = take(p.bandwidth, d.bandwidth, same, same);
    // A fixed slope is drawn, not set: the network reverb's shelves keep their own.
    if (!d.fixedSlope)
        d.slope = decay ? take(p.slope, d.slope, drawnToSlope, slopeToDrawn) : take(p.slope, d.slope, same, same);
    m_edits.write(writes);
}

void RoomcastUI::resetBand(EqualizerCurveEditor* editor, int b)
{
    if (editor != &m_decayEditor && editor != &m_equalizerEditor)
        return;
    const auto set = bandSet(isDecay(editor), b);
    // Has to precede the loop, because the values to be stored are overwritten there.
    m_edits.storeStepBeforeReset(set);
    for (const int index : set)
        m_processor->resetParameterValue(index);
    updateParameterControls();
}

void RoomcastUI::takeLockOffset()
{
    m_edits.takeLockOffset(getSlider(Reverberation::dryLevel), getSlider(Reverberation::reverbLevel));
}

// Takes the offset afresh when either level is grabbed, so the lock works from the levels as they
// stand at the start of the drag.
void RoomcastUI::sliderDragStarted(juce::Slider* slider)
{
    if (slider == &getSlider(Reverberation::dryLevel) || slider == &getSlider(Reverberation::reverbLevel))
        takeLockOffset();
}

// Called for every slider; the helper receives both level sliders and the state of the lock, and
// decides whether the other one follows.
void RoomcastUI::sliderValueChanged(juce::Slider* slider)
{
    m_edits.followLockedLevel(slider, getSlider(Reverberation::dryLevel), getSlider(Reverberation::reverbLevel),
                              m_lockLevels.getToggleState());
}

void RoomcastUI::buttonClicked(juce::Button* button)
{
    m_edits.clickLevelSwitch(button, m_ignoreLevels, m_lockLevels);
}

// With the switch on, presets leave the dry level, the dry mute and the reverb level untouched,
// while the early-reflection boost still follows them. With it off, the empty list removes the
// exception. Without a settings manager there is nothing to tell.
void RoomcastUI::updateIgnoreList()
{
    auto* manager = getSettingsManager();
    if (manager == nullptr)
        return;
    if (m_ignoreLevels.getToggleState())
        manager->setPresetParametersToIgnore(
            {Reverberation::dryLevel, Reverberation::dryMute, Reverberation::reverbLevel});
    else
        manager->setPresetParametersToIgnore({});
}

void RoomcastUI::getPersistentProperties(std::list<std::tuple<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    ReverbPanelEdits::addLevelSwitchProperties(list);
}

void RoomcastUI::onPropertyChanged(int id, const Variant& v)
{
    ProcessorUI::onPropertyChanged(id, v);
    // The helper returns the id of the switch it updated. Showing the lock takes a new offset,
    // showing the ignore switch renews the manager's list, and other properties need neither.
    const int shown = m_edits.showLevelSwitch(id, v, m_ignoreLevels, m_lockLevels);
    if (shown == lockLevelsPropertyId)
        takeLockOffset();
    else if (shown == ignoreLevelsPropertyId)
        updateIgnoreList();
}
} // namespace velmor::audio
