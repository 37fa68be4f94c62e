/*
 * Shows the echo's taps as handles on a plane of time and gain, with the pattern of their repeats
 * drawn behind, and edits one tap at a time through a set of knobs. Edits from the plane, the time
 * unit box and the tempo field go to the processor first; updateParameterControls() then reads
 * everything back, so the processor holds the values and the panel only its view: selected tap,
 * time range and snap step. Undo states are stored before the first write of an edit. The tempo is
 * a processor property whose changes come back through propertyChanged().
 */
#include "processors/effects/EchoUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/settings/ProcessorSettingsManager.h"
#include "gui/themes/FontAwesome.h"
#include "processors/effects/EchoProcessor.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

using velmor::ui::IconButton;

namespace velmor::audio
{
namespace
{

// The range values and their texts are matched by index, here and in the two arrays for seconds.
// Each needs numRangeItems entries: a shorter list still compiles, and its missing values become
// 0, by which updateHandles() would divide.
constexpr std::array<float, EchoUI::numRangeItems> beatRanges{0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
constexpr std::array<const char*, EchoUI::numRangeItems> beatRangeTexts{"1/16",    "1/8",     "1 beat",
                                                                        "2 beats", "4 beats", "8 beats"};
constexpr std::array<float, EchoUI::numRangeItems> secondRanges{0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f};
constexpr std::array<const char*, EchoUI::numRangeItems> secondRangeTexts{"0.1 s", "0.2 s", "0.5 s",
                                                                          "1.0 s", "2.0 s", "5.0 s"};
// Snap steps in beats by item index of the snap box: none, quarters, quarter triplets, eighths,
// eighth triplets, sixteenths, sixteenth triplets.
constexpr std::array<float, 7> snapSteps{0.0f, 1.0f, 2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f};
// parseTempo() excludes both limits. Its error message spells them out as 20 and 400, so the text
// has to change along with them.
constexpr float lowestTempo = 20.0f;
constexpr float highestTempo = 400.0f;

void setUpTapButton(IconButton& button, const juce::CharPointer_UTF8& icon, const char* text)
{
    button.setButtonText(translatedText(text));
    button.setIconText(juce::String(icon));
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white.withAlpha(juce::uint8(0x80)));
}
} // namespace

EchoUI::EchoUI(EchoProcessor* processor)
    : ProcessorUI(processor), m_previousTap("previousTapButton", translatedText("Go to previous delay tap")),
      m_nextTap("nextTapButton", translatedText("Go to next delay tap"))
{
    m_dryLevel =
        &addParameterSlider(Echo::dryLevelIndex, juce::Slider::LinearVertical, {translatedText("Dry level"), {}});
    m_echoLevel =
        &addParameterSlider(Echo::echoLevelIndex, juce::Slider::LinearVertical, {translatedText("Echo level"), {}});
    for (auto* slider : {m_dryLevel, m_echoLevel})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);

    m_tapEditor.setName("delayEditor");
    addAndMakeVisible(m_tapEditor);
    // The same 60 dB span is built into updateHandles(), updateCurve() and the two methods that
    // turn a point back into a gain.
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {-60.0, 0.0});
    // This range only lasts until updateParameterControls() sets the end to m_range.
    addAxis(m_timeAxis, "timeAxis", Axis::bottom, translatedText("Time (s)"), {0.0, 1.0});
    m_tapEditor.horizontalAxis = &m_timeAxis;
    m_tapEditor.verticalAxis = &m_gainAxis;

    m_rangeButton.setName("rangeButton");
    m_rangeButton.setTooltip(translatedText("Length of the time axis"));
    addAndMakeVisible(m_rangeButton);

    m_tapGroup.setName("delayGroup");
    addAndMakeVisible(m_tapGroup);
    // The four knobs start on the first parameter of their kind; updateParameterControls()
    // attaches them to the tap shown.
    m_delay = &addParameterSlider(Echo::tapDelayIndex, juce::Slider::RotaryVerticalDrag, {translatedText("Delay"), {}});
    m_gain = &addParameterSlider(Echo::tapGainIndex, juce::Slider::RotaryVerticalDrag, {translatedText("Gain"), {}});
    m_feedback =
        &addParameterSlider(Echo::tapFeedbackIndex, juce::Slider::RotaryVerticalDrag, {translatedText("Feedback"), {}});
    m_highCut = &addParameterSlider(Echo::tapHighCutFrequencyIndex, juce::Slider::RotaryVerticalDrag,
                                    {translatedText("High cut"), {}});
    for (auto* slider : {m_delay, m_gain, m_feedback, m_highCut})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 86, 20);
    // These follow the shown tap: their text is formatted by the parameter they are bound to now.
    for (auto* slider : {m_delay, m_gain, m_feedback, m_highCut})
        slider->textFromValueFunction = [this, slider](double v)
        {
            return juce::String::fromUTF8(
                m_processor->formatParameterValue(slider->getParameterIndex(), static_cast<float>(v)).c_str());
        };
    // The low end gets more of the travel: a delay at a tenth of the range sits at about half, as
    // 0.1^0.3 = 0.50.
    m_delay->setSkewFactor(0.3);
    // A skew above 1 does the opposite, for finer control near the top: the middle of the travel
    // is at 71 % of the range, as 0.71^2 = 0.50.
    m_gain->setSkewFactor(2.0);
    m_feedback->setSkewFactor(2.0);
    // The echo pattern follows the knobs while they turn.
    for (auto* slider : {m_delay, m_gain, m_feedback})
        slider->onValueChange = [this]
        {
            // Both calls read the processor and not the knob, so the knob's new value must have
            // reached the processor before this runs.
            updateHandles();
            updateCurve();
        };

    m_highCutToggle.setName("highCutToggle");
    m_highCutToggle.setTooltip(translatedText("Low-pass the repeats of this tap"));
    m_bounceToggle.setName("channelBounceToggle");
    m_bounceToggle.setButtonText(translatedText("Ping pong echo"));
    setUpTapButton(m_previousTap, FontAwesomeIcons::CHEVRON_LEFT, "<");
    setUpTapButton(m_nextTap, FontAwesomeIcons::CHEVRON_RIGHT, ">");
    // The toggles show the parameters of the tap shown.
    const ToggleRules ofShownTap{[this] { return shownTap(); }, {}, {}};
    for (const auto& [toggle, index] : {std::pair{&m_highCutToggle, int(Echo::tapHighCutEnabledIndex)},
                                        std::pair{&m_bounceToggle, int(Echo::tapChannelBounceIndex)}})
    {
        // A click does not flip the button by itself; what it shows is left to the binding.
        toggle->setClickingTogglesState(false);
        bindToggle(*toggle, index, {0.0f, 1.0f}, ofShownTap);
        addAndMakeVisible(*toggle);
    }
    for (juce::Button* button : {static_cast<juce::Button*>(&m_previousTap), static_cast<juce::Button*>(&m_nextTap),
                                 static_cast<juce::Button*>(&m_rangeButton)})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    // The rest of the panel goes by item index, 0 for seconds and 1 for beats. The ids start at 1
    // because JUCE keeps 0 for no selection.
    m_timeMode.setName("timeModeCombo");
    m_timeMode.addItem(translatedText("Seconds"), 1);
    m_timeMode.addItem(translatedText("Beats"), 2);
    m_snapMode.setName("snapModeCombo");
    // The order has to match snapSteps, because comboBoxChanged() uses the index of the chosen
    // name to look up the step.
    const std::array<const char*, 7> snapNames{"No snap",         "Quarters",   "Quarter triplets",  "Eighths",
                                               "Eighth triplets", "Sixteenths", "Sixteenth triplets"};
    for (size_t i = 0; i < snapNames.size(); ++i)
        m_snapMode.addItem(translatedText(snapNames[i]), static_cast<int>(i) + 1);
    m_snapMode.setSelectedItemIndex(0, juce::dontSendNotification);
    for (auto* box : {&m_timeMode, &m_snapMode})
    {
        box->setJustificationType(juce::Justification::centredLeft);
        box->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
        box->addListener(this);
        addAndMakeVisible(*box);
    }
    addCaption(m_timeMode, "Time mode");
    addCaption(m_snapMode, "Snap mode");

    m_tempo.setName("bpmTextEditor");
    // A comma is let through because parseTempo() reads it as a decimal point, and the exponent
    // letters allow input such as 1.2e2 for 120.
    m_tempo.setInputRestrictions(12, "0123456789.,-+eE");
    m_tempo.addListener(this);
    addAndMakeVisible(m_tempo);
    addCaption(m_tempo, "Beats per minute");
    m_tempoError.setName("tempoError");
    m_tempoError.setFont(juce::Font(13.0f));
    m_tempoError.setColour(juce::Label::textColourId, juce::Colour(0xffff6060));
    m_tempoError.setMinimumHorizontalScale(0.7f);
    addAndMakeVisible(m_tempoError);

    m_tapEditor.addListener(this);
    // The qualified name and the cast select the property listener; the processor's parameter
    // listeners are a separate list.
    m_processor->PropertyContainer::addListener(static_cast<PropertyContainer::Listener*>(this));
    addHeaderBar();
    // Sizing runs resized(), which uses every knob pointer, so it has to follow the creation of
    // all controls.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

EchoUI::~EchoUI()
{
    // Nothing may reach the panel while its members go.
    m_processor->removeListener(this);
    m_processor->PropertyContainer::removeListener(static_cast<PropertyContainer::Listener*>(this));
    m_tapEditor.removeListener(this);
    for (juce::Button* button : {static_cast<juce::Button*>(&m_previousTap), static_cast<juce::Button*>(&m_nextTap),
                                 static_cast<juce::Button*>(&m_rangeButton)})
        button->removeListener(this);
    m_timeMode.removeListener(this);
    m_snapMode.removeListener(this);
    m_tempo.removeListener(this);
    // m_highCut is not in this list because it was never given an onValueChange: the plot does not
    // show the high cut.
    for (auto* slider : {m_delay, m_gain, m_feedback})
        slider->onValueChange = nullptr;
}

EchoProcessor& EchoUI::echo() const
{
    // The cast holds because the constructor accepts nothing but an EchoProcessor and hands that
    // same pointer to the base.
    return static_cast<EchoProcessor&>(*m_processor);
}

bool EchoUI::inBeats() const
{
    return echo().getTimeUnit() == Echo::beats;
}

float EchoUI::value(int index) const
{
    return m_processor->getParameterValue(index);
}

float EchoUI::toParameterValue(int index, float v) const
{
    // A point on the plane becomes a value the text box can show as it is: 0.300 s, not 0.30019.
    const float step = std::pow(10.0f, static_cast<float>(m_processor->getParameterDescription(index).decimalPlaces));
    // The clamp comes after the rounding, so that rounding at the edge cannot carry the value out
    // of the parameter's range.
    return clampToParameterRange(index, std::round(v * step) / step);
}

// Gives the text and length of a menu entry in the present time unit. The index is not checked
// here: callers must keep it from 0 to numRangeItems - 1.
std::pair<juce::String, float> EchoUI::rangeItem(int item) const
{
    const auto i = static_cast<size_t>(item);
    if (inBeats())
        return {beatRangeTexts[i], beatRanges[i]};
    return {secondRangeTexts[i], secondRanges[i]};
}

void EchoUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void EchoUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Each captioned control leaves its captionHeight pixels above it to the caption.
    m_dryLevel->setBounds(8, 92, 64, h - 300);
    m_echoLevel->setBounds(80, 92, 64, h - 300);
    // Both axes reach 16 pixels past the tap editor at each end. This one runs from y = 40 to h -
    // 224, the editor from 56 to h - 240. Moving one means moving the others.
    m_gainAxis.setBounds(144, 40, 48, h - 264);
    m_tapEditor.setBounds(192, 56, w - 216, h - 296);
    m_timeAxis.setBounds(176, h - 240, w - 184, 48);
    m_rangeButton.setBounds(w - 43, h - 237, 32, 20);
    m_tapGroup.setBounds(16, h - 192, 392, 182);
    m_delay->setBounds(38, h - 146, 86, 90);
    m_gain->setBounds(126, h - 146, 86, 90);
    m_feedback->setBounds(214, h - 146, 86, 90);
    m_highCut->setBounds(316, h - 146, 86, 90);
    m_highCutToggle.setBounds(300, h - 82, 20, 24);
    m_bounceToggle.setBounds(44, h - 44, 348, 24);
    m_previousTap.setBounds(20, h - 112, 20, 20);
    m_nextTap.setBounds(390, h - 112, 20, 20);
    m_timeMode.setBounds(424, h - 166, 280, 24);
    m_tempo.setBounds(424, h - 118, 120, 24);
    m_tempoError.setBounds(548, h - 118, w - 556, 24);
    m_snapMode.setBounds(424, h - 70, 280, 24);
    // The curve is built per pixel of width and has to be made again. The handles are kept as
    // fractions of the plane and need no update.
    updateCurve();
}

// Brings every control in line with the processor and the selected tap. The handlers below call it
// after they change a parameter, the selection or the range, so a new control that depends on any
// of these belongs here.
void EchoUI::updateParameterControls()
{
    const int s = shownTap();
    const bool beats = inBeats();
    // Passing false sends no text change, so parseTempo() does not run on it. A tempo typed but
    // not confirmed is replaced by the processor's, which is why the error is cleared as well.
    m_tempo.setText(juce::String(echo().getTempo(), 2), false);
    m_tempoError.setText({}, juce::dontSendNotification);
    // Parameters of one kind lie next to each other, one per tap, so the base index plus s is the
    // tap's own: the third tap's delay is at tapDelayIndex + 2.
    m_delay->attach(m_processor, Echo::tapDelayIndex + s);
    m_gain->attach(m_processor, Echo::tapGainIndex + s);
    m_feedback->attach(m_processor, Echo::tapFeedbackIndex + s);
    m_highCut->attach(m_processor, Echo::tapHighCutFrequencyIndex + s);
    for (auto* slider : {m_delay, m_gain, m_feedback, m_highCut})
    {
        // This has to follow attach(), because the text is formatted for the parameter the knob is
        // attached to at that moment.
        slider->updateText();
        slider->setName(
            juce::String::fromUTF8(m_processor->getParameterDescription(slider->getParameterIndex()).name.c_str()));
    }
    // m_range is a bare number in the present unit. Switching the unit leaves it alone, so a
    // length of 2 beats becomes one of 2 s.
    m_timeAxis.setRange(0.0, m_range);
    m_timeAxis.setTitle(beats ? translatedText("Time (beats)") : translatedText("Time (s)"));
    m_tapGroup.setText(translatedText("Delay Tap ") + juce::String(s + 1));
    refreshBoundControls(); // the toggles follow the tap shown
    // Without a notification, comboBoxChanged() does not mistake this for a choice by the user.
    m_timeMode.setSelectedItemIndex(beats ? 1 : 0, juce::dontSendNotification);
    // Snap steps are lengths in beats, and handlePositionChanged() ignores them while the unit is
    // seconds.
    m_snapMode.setEnabled(beats);
    m_rangeButton.setButtonText(juce::String(m_range, 2));
    updateHandles();
    updateCurve();
}

// Rebuilds the handles from the parameters. A handle's id is its tap's index, which the mouse
// callbacks rely on, and a disabled tap has no handle.
void EchoUI::updateHandles()
{
    for (int i = 0; i < Echo::numTaps; ++i)
    {
        if (!(value(Echo::enableTapIndex + i) > 0.5f))
        {
            m_tapEditor.removeHandle(i);
            continue;
        }
        CurveEditor::Handle handle;
        // Position as a fraction of the plane: with a range of 2, a delay of 0.5 is at x = 0.25,
        // and a gain of -15 dB is at y = 0.75. A delay longer than the range gives an x above 1.
        handle.x = value(Echo::tapDelayIndex + i) / m_range;
        handle.y = value(Echo::tapGainIndex + i) / 60.0f + 1.0f;
        handle.size = 15.0f;
        handle.shape = CurveEditor::circle;
        handle.orientation = 2;
        // When no tap is selected m_currentTap is -1, which matches no index, so every handle gets
        // the other colour.
        handle.colour = juce::Colour(i == m_currentTap ? currentTapColour : otherTapColour);
        m_tapEditor.handles[i] = handle;
    }
    m_tapEditor.repaint();
}

void EchoUI::updateCurve()
{
    const int n = m_tapEditor.getWidth();
    // The x positions below are divided by n - 1, so a single pixel is not enough.
    if (n < 2)
        return;
    std::array<std::vector<float>, 2> channels{std::vector<float>(static_cast<size_t>(n), 0.0f),
                                               std::vector<float>(static_cast<size_t>(n), 0.0f)};
    // Adds up the height of each tap's repeats per pixel. With a range of 1, 400 pixels, a delay
    // of 0.25 and gain and feedback both -6 dB, the repeats fall on pixels 100, 200 and 300 with
    // heights 0.9, 0.8 and 0.7. A bouncing tap puts the middle one in the second channel.
    for (int i = 0; i < Echo::numTaps; ++i)
    {
        if (value(Echo::enableTapIndex + i) == 0.0f)
            continue;
        const float d = value(Echo::tapDelayIndex + i);
        const float feedback = value(Echo::tapFeedbackIndex + i);
        const bool bounce = value(Echo::tapChannelBounceIndex + i) > 0.5f;
        float level = value(Echo::tapGainIndex + i);
        // The loop below tests the delay as well, since a delay of 0 would never move it forward.
        size_t c = 0;
        // Each repeat is at least 1 dB lower or as long as the display allows: the walk ends.
        for (float at = d; d > 0.0f && at < m_range; at += d)
        {
            // Rounding can put a repeat just short of the range on pixel n, hence the check before
            // the write.
            const auto pixel = static_cast<size_t>(std::floor(at * static_cast<float>(n) / m_range));
            if (pixel < static_cast<size_t>(n))
                channels[c][pixel] += std::max(level / 60.0f + 1.0f, 0.0f);
            level += feedback;
            if (bounce)
                c = 1 - c;
        }
    }
    // The second curve stays flat at the bottom unless an enabled tap bounces.
    for (size_t c = 0; c < channels.size(); ++c)
    {
        Curve curve;
        curve.lineColour = juce::Colour(c == 0 ? firstChannelColour : secondChannelColour);
        curve.fillColour = juce::Colours::transparentBlack;
        curve.thickness = 1.5f;
        for (int j = 0; j < n; ++j)
        {
            const float x = static_cast<float>(j) / static_cast<float>(n - 1);
            const float v = channels[c][static_cast<size_t>(j)];
            curve.points.add({x, 0.0f});
            // Going up and back down at the same x makes a vertical line; without the return point
            // it would slope to the next pixel.
            if (v != 0.0f)
            {
                curve.points.add({x, v});
                curve.points.add({x, 0.0f});
            }
        }
        m_tapEditor.setCurve(static_cast<int>(c), curve);
    }
    m_tapEditor.repaint();
}

void EchoUI::propertyChanged(int id, const Variant&)
{
    if (id != Echo::tempoProperty)
        return;
    // The refresh is posted, so it runs on the message thread whichever thread set the property.
    // The panel may be gone by then; the SafePointer is null in that case.
    juce::MessageManager::callAsync(
        [self = juce::Component::SafePointer<EchoUI>(this)]
        {
            if (self != nullptr)
                self->updateParameterControls();
        });
}

void EchoUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // The step is taken at the first move that changes a value: a click alone is no edit.
    m_dragStepTaken = false;
}

void EchoUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id < 0 || id >= Echo::numTaps)
        return;
    // Moves the handle itself to the nearest step. With a range of 4 beats and a step of 0.5, x =
    // 0.3 is 1.2 beats, becomes 1 beat and puts x at 0.25.
    if (inBeats() && m_snap > 0.0f)
        handle.x = std::nearbyint(handle.x * m_range / m_snap) * m_snap / m_range;
    const int delay = Echo::tapDelayIndex + id;
    const int gain = Echo::tapGainIndex + id;
    const float newDelay = toParameterValue(delay, handle.x * m_range);
    // The inverse of the height in updateHandles(): y = 0.75 gives -15 dB.
    const float newGain = toParameterValue(gain, (1.0f - handle.y) * -60.0f);
    const auto differs = [this](int index, float v)
    {
        const auto d = m_processor->getParameterDescription(index);
        // Half of the last decimal place is the threshold, 0.005 for two places. Smaller
        // differences are float noise, since the new value is already rounded to that place.
        return std::fabs(v - value(index)) >= 0.5f * std::pow(10.0f, -static_cast<float>(d.decimalPlaces));
    };
    if (!differs(delay, newDelay) && !differs(gain, newGain))
        return;
    // The state is stored before the first write, so undo returns to the values from before the
    // drag. The flag makes the whole drag one step.
    if (!m_dragStepTaken)
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
    m_dragStepTaken = true;
    m_processor->setParameterValue(delay, newDelay, nullptr, true);
    m_processor->setParameterValue(gain, newGain, nullptr, true);
    updateParameterControls();
}

void EchoUI::handleFocusChanged(CurveEditor*, int id)
{
    // Any id that is not a tap clears the selection; -1 stands for none.
    m_currentTap = id >= 0 && id < Echo::numTaps ? id : -1;
    updateParameterControls();
}

void EchoUI::backGroundClick(CurveEditor*, juce::Point<float> const&, juce::ModifierKeys const&)
{
    if (m_currentTap == -1)
        return;
    m_currentTap = -1;
    updateParameterControls();
}

void EchoUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id < 0 || id >= Echo::numTaps)
        return;
    // Only the enable parameter is written here; the tap's other settings are left as they are.
    setParameterFromControl(Echo::enableTapIndex + id, 0.0f);
    updateParameterControls();
}

void EchoUI::backGroundDoubleClick(CurveEditor*, juce::Point<float> const& point)
{
    // Takes the first disabled tap: with taps 0 and 2 in use it is tap 1. When all are in use the
    // double click does nothing.
    int tap = -1;
    for (int i = 0; i < Echo::numTaps && tap < 0; ++i)
        if (value(Echo::enableTapIndex + i) < 0.5f)
            tap = i;
    if (tap < 0)
        return;
    // The three values are one step.
    if (auto* manager = getSettingsManager())
        manager->storeUndoState();
    const int delay = Echo::tapDelayIndex + tap;
    const int gain = Echo::tapGainIndex + tap;
    // Delay and gain come from the clicked point, without snapping, while feedback, high cut and
    // bounce keep what the tap had before.
    m_processor->setParameterValue(Echo::enableTapIndex + tap, 1.0f, nullptr, true);
    m_processor->setParameterValue(delay, toParameterValue(delay, point.x * m_range), nullptr, true);
    m_processor->setParameterValue(gain, toParameterValue(gain, (1.0f - point.y) * -60.0f), nullptr, true);
    m_currentTap = tap;
    updateParameterControls();
}

void EchoUI::stepTap(int direction)
{
    const int from = m_currentTap;
    // Looks for the next enabled tap in the given direction, 1 or -1, wrapping at the ends, and
    // leaves the selection alone if there is none.
    for (int step = 1; step < Echo::numTaps; ++step)
    {
        // The remainder of a negative number is negative in C++: going back from tap 0 gives -1,
        // and adding numTaps turns it into the last tap. The second remainder brings results that
        // were already positive back into range.
        const int tap = ((from + direction * step) % Echo::numTaps + Echo::numTaps) % Echo::numTaps;
        if (value(Echo::enableTapIndex + tap) > 0.5f)
        {
            m_currentTap = tap;
            updateParameterControls();
            return;
        }
    }
}

void EchoUI::buttonClicked(juce::Button* button)
{
    if (button == &m_previousTap)
        stepTap(-1);
    else if (button == &m_nextTap)
        stepTap(1);
    else if (button == &m_rangeButton)
    {
        juce::PopupMenu menu;
        for (int item = 0; item < numRangeItems; ++item)
            menu.addItem(firstRangeItemId + item, rangeItem(item).first);
        // The menu is answered later, when the panel may already have been deleted.
        juce::Component::SafePointer<EchoUI> self(this);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&m_rangeButton),
                           [self](int result)
                           {
                               if (self != nullptr)
                                   self->chooseRangeItem(result);
                           });
    }
}

void EchoUI::chooseRangeItem(int itemId)
{
    const int item = itemId - firstRangeItemId;
    // A menu closed without a choice answers 0, which this check drops as long as firstRangeItemId
    // is positive.
    if (item < 0 || item >= numRangeItems)
        return;
    // The unit is read at the moment of choice, not when the menu opened.
    m_range = rangeItem(item).second;
    updateParameterControls();
}

void EchoUI::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &m_timeMode)
    {
        const auto unit = m_timeMode.getSelectedItemIndex() == 1 ? Echo::beats : Echo::seconds;
        // Changes made while the controls are being refreshed are not the user's, and choosing the
        // present unit again must not leave an empty undo step.
        if (isUpdatingControls() || unit == echo().getTimeUnit())
            return;
        if (auto* manager = getSettingsManager())
            manager->storeUndoState();
        // Every tap delay is converted, not just the one shown: at 120 beats per minute 0.5 s
        // becomes 1 beat.
        echo().switchTimeUnit(unit);
        updateParameterControls();
    }
    else if (box == &m_snapMode)
    {
        // The snapping is the panel's own: no processor change, no undo step.
        const int index = m_snapMode.getSelectedItemIndex();
        // An index of -1, for no selection, falls back to 0, which handlePositionChanged() takes
        // as no snapping.
        m_snap =
            index >= 0 && index < static_cast<int>(snapSteps.size()) ? snapSteps[static_cast<size_t>(index)] : 0.0f;
    }
}

// Checks the typed tempo and returns it, or nothing if it cannot be used. The error label is set
// or cleared on the way; the processor is not touched.
std::optional<float> EchoUI::parseTempo()
{
    const juce::String text = m_tempo.getText().trim().replaceCharacter(',', '.');
    // getDoubleValue() gives 0 for text that is no number instead of failing, so the characters
    // are checked separately. At least one digit is needed, which refuses a lone "-" or "e".
    const bool number =
        text.isNotEmpty() && text.containsOnly("0123456789.eE+-") && text.retainCharacters("0123456789").isNotEmpty();
    const double tempo = text.getDoubleValue();
    // An exponent too large for a double gives infinity, which is refused here.
    if (!number || !std::isfinite(tempo))
    {
        m_tempoError.setText(translatedText("Type a number of beats per minute"), juce::dontSendNotification);
        return std::nullopt;
    }
    if (!(tempo > lowestTempo && tempo < highestTempo))
    {
        m_tempoError.setText(translatedText("Between 20 and 400, both excluded"), juce::dontSendNotification);
        return std::nullopt;
    }
    m_tempoError.setText({}, juce::dontSendNotification);
    return static_cast<float>(tempo);
}

void EchoUI::textEditorTextChanged(juce::TextEditor& editor)
{
    // While typing only the error label matters; the tempo is handed over when Return is pressed.
    if (&editor == &m_tempo)
        parseTempo();
}

void EchoUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor != &m_tempo)
        return;
    const auto tempo = parseTempo();
    // The typed text and its error message stay, and the processor keeps its former tempo.
    if (!tempo)
        return;
    // The tempo is no part of the state: no undo step, taken at once by the processor.
    m_processor->setProperty(Echo::tempoProperty, *tempo, true);
    // Writes the tempo back into the field with two decimals, so 120 then reads 120.00.
    updateParameterControls();
    m_snapMode.grabKeyboardFocus();
}
} // namespace velmor::audio
