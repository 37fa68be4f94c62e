/*
 * Builds the control panel of the test signal generator and keeps its frequency sliders in step
 * with the chosen signal type. The constructor creates the controls against the processor's
 * parameter indices, and resized places them in two columns. The slider pointers are filled only
 * in the constructor body, yet resized and updateParameterControls dereference them unchecked, so
 * nothing may trigger either method earlier.
 */
#include "processors/effects/SignalGeneratorUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/SignalGeneratorProcessor.h"

#include <array>
#include <cmath>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{

SignalGeneratorUI::SignalGeneratorUI(SignalGeneratorProcessor* processor) : ProcessorUI(processor)
{
    m_type.setName("signalTypeCombo");
    // The order must follow SignalType, since the position stands for the enum value. Item ids
    // start at 1 because a ComboBox uses 0 for no selection: linearSweep is 2 and gets id 3.
    const std::array<const char*, 6> types{"Sine",        "Exponential sweep", "Linear sweep",
                                           "White noise", "Pink noise",        "Brown noise"};
    for (size_t i = 0; i < types.size(); ++i)
        m_type.addItem(translatedText(types[i]), static_cast<int>(i) + 1);
    m_type.setJustificationType(juce::Justification::centredLeft);
    m_type.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_type, SignalGeneratorProcessor::typeIndex);
    addAndMakeVisible(m_type);
    addCaption(m_type, "Signal type");

    const auto slider = [this](int index, const char* caption, std::optional<juce::String> unit, const char* tooltip)
    {
        auto* s =
            &addParameterSlider(index, juce::Slider::LinearHorizontal, {translatedText(caption), std::move(unit)});
        s->setTextBoxStyle(juce::Slider::TextBoxRight, false, 96, 20);
        s->setTooltip(translatedText(tooltip));
        return s;
    };
    // The skew of 0.4 set below puts the middle of the travel at 0.5^(1 / 0.4), about 18 % of the
    // range.
    m_duration = slider(SignalGeneratorProcessor::durationIndex, "Duration", juce::String("s"),
                        "How long the signal lasts, in seconds; a sweep takes this long");
    // Short durations get most of the travel.
    m_duration->setSkewFactor(0.4);
    m_amplitude = slider(SignalGeneratorProcessor::levelIndex, "Amplitude", juce::String("dB"),
                         "The peak level of a sine or sweep, the RMS level of white noise");
    m_startFrequency = slider(SignalGeneratorProcessor::startFrequencyIndex, "Start frequency", {},
                              "The frequency of the sine, or where a sweep starts");
    m_endFrequency = slider(SignalGeneratorProcessor::endFrequencyIndex, "End frequency", {}, "Where a sweep ends");
    // Equal drags make equal musical steps from 0.1 Hz to 24 kHz.
    for (auto* frequency : {m_startFrequency, m_endFrequency})
        frequency->setDisplayRange(0.1, 24000.0, ProcessorParameterSlider::Mapping::logarithmic);

    addHeaderBar();
    // Calls resized at once, so the four sliders must exist by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

SignalGeneratorUI::~SignalGeneratorUI()
{
    // Done before the members go, so that no parameter change reaches a half-destroyed panel.
    m_processor->removeListener(this);
}

void SignalGeneratorUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void SignalGeneratorUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    // Two margins of 16 and a gap of 8 make the 40: at width 800 a column is 380 wide and the
    // second runs from 404 to 784.
    const int column = (w - 40) / 2;
    // Each control leaves its captionHeight pixels above it to its caption.
    m_type.setBounds(16, 74, column, 24);
    m_duration->setBounds(16, 132, column, 28);
    m_amplitude->setBounds(24 + column, 132, column, 28);
    m_startFrequency->setBounds(16, 190, column, 28);
    m_endFrequency->setBounds(24 + column, 190, column, 28);
}

void SignalGeneratorUI::updateParameterControls()
{
    // Rounded rather than truncated, so that a value of 1.9999 counts as type 2.
    const int type = static_cast<int>(std::lround(m_processor->getParameterValue(SignalGeneratorProcessor::typeIndex)));
    // Relies on the sine and the two sweeps being adjacent in SignalType. Type 0 enables just the
    // start slider, 1 and 2 both, 3 to 5 neither.
    m_startFrequency->setEnabled(type >= SignalGeneratorProcessor::sine &&
                                 type <= SignalGeneratorProcessor::linearSweep);
    m_endFrequency->setEnabled(type == SignalGeneratorProcessor::exponentialSweep ||
                               type == SignalGeneratorProcessor::linearSweep);
}
} // namespace velmor::audio
