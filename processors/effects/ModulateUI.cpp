/*
 * Builds the panel by tying sliders and choice boxes to the processor's parameter indices, so that
 * edits need no handler here. The constructor creates the controls and then sets the size, and
 * resized() places them: two level columns on the left, with a row of boxes and a row of knobs
 * beside them.
 */
#include "processors/effects/ModulateUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/ModulateProcessor.h"

#include <cmath>

namespace velmor::audio
{

ModulateUI::ModulateUI(ModulateProcessor* processor) : ProcessorUI(processor)
{
    // The sliders are kept as plain pointers that this class never deletes; resized() and the
    // getters use them without a null check, so the constructor has to set all five.
    m_dryLevel =
        &addParameterSlider(Modulation::dryLevelIndex, juce::Slider::LinearVertical, {translatedText("Dry level"), {}});
    m_effectLevel = &addParameterSlider(Modulation::effectLevelIndex, juce::Slider::LinearVertical,
                                        {translatedText("Effect level"), {}});
    m_dryLevel->setTooltip(translatedText("The amount of dry signal in the output mix in dB."));
    m_effectLevel->setTooltip(translatedText("The amount of effect in the output mix in dB."));
    for (auto* slider : {m_dryLevel, m_effectLevel})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 20);

    m_effectType.setName("effectModeCombo");
    m_effectType.addItem(translatedText("Flanger"), 1);
    m_effectType.addItem(translatedText("Phaser"), 2);
    bindChoice(m_effectType, Modulation::effectModeIndex);
    m_shape.setName("modulationShapeCombo");
    m_shape.addItem(translatedText("Sinusoidal"), 1);
    m_shape.addItem(translatedText("Random"), 2);
    m_shape.addItem(translatedText("Triangular"), 3);
    // The shapes are numbered from 1, as their items.
    bindChoice(m_shape, Modulation::modulationShapeIndex, 0);
    for (auto* box : {&m_effectType, &m_shape})
    {
        box->setJustificationType(juce::Justification::centredLeft);
        box->setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
        addAndMakeVisible(*box);
    }
    addCaption(m_effectType, "Effect type");
    addCaption(m_shape, "Modulation shape");

    // A skew below 1 gives more of the turn to the low values, one above 1 to the high values. At
    // half a turn, 0.3 stands at about 10 percent of the range and 2.0 at about 71 percent.
    const auto knob = [this](int index, const char* caption, const char* tooltip, double skew)
    {
        auto* slider = &addParameterSlider(index, juce::Slider::RotaryVerticalDrag, {translatedText(caption), {}});
        slider->setTooltip(translatedText(tooltip));
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
        slider->setSkewFactor(skew);
        return slider;
    };
    // The depth is a percentage of the 5 ms that the delay can sweep; the unit says so.
    m_depth =
        knob(Modulation::modulationDepthIndex, "Modulation depth",
             "How far the delay or the notches sweep, in percent of the widest sweep (5 ms for the flanger)", 2.0);
    m_frequency = knob(Modulation::modulationFrequencyIndex, "Modulation frequency",
                       "How often the sweep repeats, in Hertz", 2.0);
    m_delay = knob(Modulation::delayTimeIndex, "Delay", "The delay of the effect signal in milliseconds", 0.3);

    addHeaderBar();
    // setSize() calls resized() at once, which uses the slider pointers, so it has to follow the
    // creation of all controls.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

ModulateUI::~ModulateUI()
{
    // Deregisters while the panel is still whole, so that the processor cannot notify a destroyed
    // listener.
    m_processor->removeListener(this);
}

void ModulateUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ModulateUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Each control leaves its captionHeight pixels above it to its caption.
    m_dryLevel->setBounds(8, 74, 72, h - 82);
    m_effectLevel->setBounds(84, 74, 72, h - 82);
    // At the default width of 600 each box is 204 wide, at 172 and 384, with a gap of 8.
    const int boxWidth = (w - 192) / 2;
    m_effectType.setBounds(172, 74, boxWidth, 24);
    m_shape.setBounds(180 + boxWidth, 74, boxWidth, 24);
    // Whole-number division drops the rest: at 600 it gives 134, so the knobs start at 172, 310
    // and 448.
    const int knobWidth = (w - 196) / 3;
    m_depth->setBounds(172, 132, knobWidth, h - 140);
    m_frequency->setBounds(176 + knobWidth, 132, knobWidth, h - 140);
    m_delay->setBounds(180 + 2 * knobWidth, 132, knobWidth, h - 140);
}

// Nothing to refresh: no control here changes its range or visibility with another parameter.
void ModulateUI::updateParameterControls() {}
} // namespace velmor::audio
