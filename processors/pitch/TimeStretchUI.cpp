/*
 * Shows one stretch factor in three forms, as a percentage, as a duration and as a tempo, and lets
 * the user set it through each of them. The processor's parameter is the only state: a typed
 * duration or tempo is turned into a percentage, clamped and set there, and the fields are then
 * written again from the parameter. The original length and tempo are processor properties that
 * this code only reads. Typed text counts when Return is pressed; until then the next refresh
 * overwrites it.
 */
#include "processors/pitch/TimeStretchUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "core/text/TimeString.h"
#include "core/types/Range.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/TimeStretchProcessor.h"

#include <cmath>

namespace velmor::audio
{
namespace
{

// Formatting and parsing share these settings, so a duration the panel has written is read back by
// the same rules.
const TimeFormatSettings clockTime{0, 120.0, 4};

void setUpLabel(juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(justification);
    label.setEditable(false);
}

// With the new line on Return switched off, Return calls the listener instead of inserting text,
// which is how typed values get applied. A read-only field still lets its text be selected and
// copied.
void setUpEditor(juce::TextEditor& editor, bool editable, const juce::String& tooltip)
{
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setReadOnly(!editable);
    editor.setCaretVisible(editable);
    editor.setScrollbarsShown(true);
    editor.setPopupMenuEnabled(true);
    editor.setTooltip(tooltip);
}
} // namespace

TimeStretchUI::TimeStretchUI(TimeStretchProcessor* processor) : ProcessorUI(processor)
{
    m_factor = &addParameterSlider(TimeScaleModification::timeScaleFactor, juce::Slider::LinearHorizontal,
                                   {translatedText("New duration"), {}});
    m_factor->setTextBoxStyle(juce::Slider::TextBoxRight, false, 88, 20);
    // A skew below 1 gives the low end of the range more of the slider's travel; false measures it
    // from the minimum instead of mirroring it around the middle.
    m_factor->setSkewFactor(0.4, false);
    m_factor->setTooltip(translatedText("Sets the new duration in percent of the original duration"));
    // The fields follow the slider while it moves.
    m_factor->onValueChange = [this] { updateParameterControls(); };

    setUpLabel(m_durationCaption, translatedText("Original duration:"), juce::Justification::centredLeft);
    setUpLabel(m_tempoCaption, translatedText("Original tempo (BPM):"), juce::Justification::centredLeft);
    setUpLabel(m_toDuration, translatedText("to"), juce::Justification::centred);
    setUpLabel(m_toTempo, translatedText("to"), juce::Justification::centred);
    setUpLabel(m_error, {}, juce::Justification::centredLeft);
    m_error.setColour(juce::Label::textColourId, juce::Colours::orangered);
    setUpEditor(m_originalDuration, false, translatedText("Shows the original duration"));
    setUpEditor(m_newDuration, true, translatedText("Enter the desired duration after processing"));
    setUpEditor(m_originalTempo, false, translatedText("Shows the original tempo in BPM"));
    setUpEditor(m_newTempo, true, translatedText("Enter the desired tempo in BPM after processing"));
    m_newDuration.addListener(this);
    m_newTempo.addListener(this);
    // The casts give the list a single element type, which cannot be deduced from a mix of label
    // and editor pointers.
    for (juce::Component* c :
         {static_cast<juce::Component*>(&m_durationCaption), static_cast<juce::Component*>(&m_originalDuration),
          static_cast<juce::Component*>(&m_toDuration), static_cast<juce::Component*>(&m_newDuration),
          static_cast<juce::Component*>(&m_tempoCaption), static_cast<juce::Component*>(&m_originalTempo),
          static_cast<juce::Component*>(&m_toTempo), static_cast<juce::Component*>(&m_newTempo),
          static_cast<juce::Component*>(&m_error)})
        addAndMakeVisible(c);

    addHeaderBar();
    // Setting the size calls resized(), which uses m_factor, so the slider has to exist by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

TimeStretchUI::~TimeStretchUI()
{
    m_newDuration.removeListener(this);
    m_newTempo.removeListener(this);
}

void TimeStretchUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// Only the slider and the error line follow the panel's width. The two rows of fields use the same
// fixed columns, so that original and new values line up, and end at x = 424.
void TimeStretchUI::resized()
{
    ProcessorUI::resized();
    m_factor->setBounds(16, 74, getWidth() - 32, 24);
    m_durationCaption.setBounds(16, 112, 150, 24);
    m_originalDuration.setBounds(176, 112, 104, 24);
    m_toDuration.setBounds(280, 112, 40, 24);
    m_newDuration.setBounds(320, 112, 104, 24);
    m_tempoCaption.setBounds(16, 148, 150, 24);
    m_originalTempo.setBounds(176, 148, 104, 24);
    m_toTempo.setBounds(280, 148, 40, 24);
    m_newTempo.setBounds(320, 148, 104, 24);
    m_error.setBounds(16, 180, getWidth() - 32, 24);
}

std::optional<std::int64_t> TimeStretchUI::getRangeLength() const
{
    // The default range ends before it starts, so a property that was never set takes the same
    // path as a reversed range and gives no length. A range from 1000 to 1000 is different: it is
    // known and has length 0, which applyNewDuration reports to the user.
    const auto range = getProcessor()->getProperty<types::Range<long long>>(TimeStretchProcessor::rangePropertyId,
                                                                            types::Range<long long>(0, -1));
    if (range.end < range.start)
        return std::nullopt;
    return static_cast<std::int64_t>(range.end - range.start);
}

float TimeStretchUI::getTempo() const
{
    return getProcessor()->getProperty<float>(TimeStretchProcessor::tempoPropertyId, 120.0f);
}

// Writes the four fields from the parameter and the properties, and leaves the slider alone. It
// sends no notifications, so that filling a field is not taken for an edit.
void TimeStretchUI::updateParameterControls()
{
    const float factor = getProcessor()->getParameterValue(TimeScaleModification::timeScaleFactor);
    const float tempo = getTempo();
    m_originalTempo.setText(juce::String(tempo, 2), juce::dontSendNotification);
    // Tempo goes against duration: at 80 percent, 120 BPM becomes 120 / 0.8 = 150 BPM.
    m_newTempo.setText(juce::String(tempo / (factor / 100.0f), 2), juce::dontSendNotification);
    if (const auto length = getRangeLength())
    {
        const double rate = getCurrentSampleRate();
        // At 150 percent, a range of 48000 samples becomes 72000.
        const auto stretched = static_cast<std::int64_t>(std::lround(factor / 100.0f * static_cast<float>(*length)));
        m_originalDuration.setText(TimeString::format(*length, rate, clockTime), juce::dontSendNotification);
        m_newDuration.setText(TimeString::format(stretched, rate, clockTime), juce::dontSendNotification);
    }
    else
    {
        // Without a range both fields are emptied, so that no duration of an earlier range stays
        // on show.
        m_originalDuration.clear();
        m_newDuration.clear();
    }
}

// Both editable fields share this listener and are told apart by address. Losing the focus applies
// nothing.
void TimeStretchUI::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &m_newDuration)
        applyNewDuration();
    else if (&editor == &m_newTempo)
        applyNewTempo();
}

// Turns the typed duration into a percentage of the range's length. Each failed check returns
// before the parameter is set and before the fields are refreshed, so the typed text stays there
// to be corrected. Without a known range there is nothing to compare with, and Return does
// nothing.
void TimeStretchUI::applyNewDuration()
{
    const auto length = getRangeLength();
    if (!length)
        return;
    // An empty range has no duration to scale: any factor from it would be a division by zero.
    if (*length <= 0)
    {
        setErrorText(translatedText("The processed range is empty, so its duration cannot be changed"));
        return;
    }
    std::int64_t samples = 0;
    std::string reason;
    if (!TimeString::parse(m_newDuration.getText(), getCurrentSampleRate(), clockTime, samples, reason))
    {
        setErrorText(juce::String::fromUTF8(reason.c_str()));
        return;
    }
    // 96000 samples typed for a range of 48000 give 200 percent. A typed duration of 0 gives 0
    // percent and is left to the clamping below.
    const float factor = static_cast<float>(samples) * 100.0f / static_cast<float>(*length);
    setErrorText({});
    setParameterFromControl(TimeScaleModification::timeScaleFactor,
                            clampToParameterRange(TimeScaleModification::timeScaleFactor, factor));
    // The factor may have been clamped, so the fields are rewritten to show the duration and tempo
    // that really result, not the ones typed.
    updateParameterControls();
}

// Works without a processed range, as only the ratio of the two tempos matters.
void TimeStretchUI::applyNewTempo()
{
    const auto text = m_newTempo.getText().trim();
    const double tempo = text.getDoubleValue();
    // Text without a number reads as 0 and is refused. The finite check is needed beside the
    // comparison because NaN <= 0 is false.
    if (!text.containsAnyOf("0123456789") || !std::isfinite(tempo) || tempo <= 0.0)
    {
        setErrorText(translatedText("Enter a tempo above 0 BPM"));
        return;
    }
    // The typed tempo is the divisor because slower means longer: from 120 BPM, 60 gives 200
    // percent and 240 gives 50.
    const float factor = getTempo() * 100.0f / static_cast<float>(tempo);
    setErrorText({});
    setParameterFromControl(TimeScaleModification::timeScaleFactor,
                            clampToParameterRange(TimeScaleModification::timeScaleFactor, factor));
    updateParameterControls();
}

void TimeStretchUI::setErrorText(const juce::String& text)
{
    m_error.setText(text, juce::dontSendNotification);
}
} // namespace velmor::audio
