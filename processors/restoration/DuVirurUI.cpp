/*
 * Builds the full de-noise panel and keeps its controls in step with one mode parameter: 0 is
 * adaptive, 1 the fixed profile, 2 learning and 3 the dynamic profile. The learn and on buttons,
 * the dynamic switch and the two option groups all write that parameter, so none of them holds the
 * mode by itself. updateParameterControls turns the value back into button states, group states
 * and enabled controls. The remaining knobs, switches and the noise type box are bound to
 * parameters of their own. NoiseProfilePanel supplies the view, the header menu and the timer.
 */
#include "processors/restoration/DuVirurUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "gui/themes/FontAwesome.h"
#include "processors/restoration/DuVirurProcessor.h"

#include <cmath>

using velmor::ui::IconButton;
using velmor::ui::OptionGroupComponent;
using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{

// With skewed set, low values get more of the travel: a value a quarter of the way up its range
// sits at about 33 percent (0.25 to the power 0.8).
void setUpKnob(ProcessorParameterSlider& knob, bool skewed)
{
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    if (skewed)
        knob.setSkewFactor(0.8, false);
}

// The text is set in either case; withText decides whether the styleText flag joins styleIcon, so
// a button without it still carries its text.
void setUpButton(IconButton& button, const juce::String& text, const juce::CharPointer_UTF8& icon, bool withText)
{
    button.setButtonText(text);
    button.setIconText(juce::String(icon));
    button.setFlags(IconButton::styleIcon | (withText ? IconButton::styleText : 0));
}

/** The two profile modes the dynamic button picks between: fixed and dynamic. */
constexpr ProcessorUI::ToggleValues profileModes{1.0f, 3.0f};
} // namespace

// The first three buttons share one name because all three act on the noise profile mode
// parameter.
DuVirurUI::DuVirurUI(DuVirurProcessor* processor)
    : NoiseProfilePanel(processor),
      m_learn("Noise Profile Mode",
              translatedText("Activates the noise learning mode. The audio should only contain noise when active.")),
      m_on("Noise Profile Mode", translatedText("Enables the processing")),
      m_dynamic("Noise Profile Mode", translatedText("Enables dynamic noise print")),
      m_midSide("MS Mode", translatedText("Enables mid and side channel processing mode")),
      m_emphasis("Emphasis", translatedText("Enable or disable the noise profile emphasis curve")),
      m_solo("Solo Noise",
             translatedText("Listen to the signal that was removed during the duvirur process (residual signal)."))
{
    m_profileGroup.setName(translatedText("Noise Profile"));
    addAndMakeVisible(m_profileGroup);
    m_adaptiveGroup.setName(translatedText("Adaptive"));
    addAndMakeVisible(m_adaptiveGroup);

    // Each addParameterSlider call hands back a reference whose address is kept. resized() uses
    // all five pointers, so they are filled before setSize below.
    m_reduction =
        &addParameterSlider(Zuvazero::reduction, juce::Slider::RotaryVerticalDrag, {translatedText("Reduction"), {}});
    m_reduction->setTooltip(
        translatedText("The reduction level in dB allows you to control the level of the subtracted noise signal."));
    setUpKnob(*m_reduction, false);
    m_softKnee =
        &addParameterSlider(Zuvazero::softKnee, juce::Slider::RotaryVerticalDrag, {translatedText("Soft knee"), {}});
    m_softKnee->setTooltip(translatedText("The amount of soft kneeing in percent to use in the noise gate"));
    setUpKnob(*m_softKnee, true);
    m_attenuation = &addParameterSlider(Zuvazero::maximumAttenuation, juce::Slider::RotaryVerticalDrag,
                                        {translatedText("Attenuation"), {}});
    m_attenuation->setTooltip(
        translatedText("The maximum attenuation allowed. You can use this to limit the amount of noise "
                       "reduction if processing artifacts are audible."));
    setUpKnob(*m_attenuation, true);
    m_reaction = &addParameterSlider(Zuvazero::reactionTime, juce::Slider::RotaryVerticalDrag,
                                     {translatedText("Reaction time"), {}});
    m_reaction->setTooltip(
        translatedText("The maximum allowed reaction time. Short reaction times results in a quicker "
                       "response, but can increase noise burst artifacts."));
    setUpKnob(*m_reaction, false);
    m_adaptation = &addParameterSlider(Zuvazero::adaptationTime, juce::Slider::LinearHorizontal,
                                       {translatedText("Adaptation time"), {}});
    m_adaptation->setTooltip(translatedText("Adaptivity of the noise floor estimation in seconds."));
    m_adaptation->setTextBoxStyle(juce::Slider::TextBoxRight, false, 52, 20);
    // A stronger skew than the knobs have: the first tenth of the range takes about 40 percent of
    // the travel (0.1 to the power 0.4), which gives short times finer control.
    m_adaptation->setSkewFactor(0.4, false);

    m_noiseType.setName("Estimation Mode");
    // Item ids start at 1, since JUCE reserves 0 for no selection.
    m_noiseType.addItem(translatedText("Broadband"), 1);
    m_noiseType.addItem(translatedText("Combined"), 2);
    m_noiseType.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_noiseType, Zuvazero::estimationMode);
    addAndMakeVisible(m_noiseType);
    addCaption(m_noiseType, translatedText("Noise type"));

    setUpButton(m_learn, translatedText("Learn"), FontAwesomeIcons::MICROPHONE, true);
    setUpButton(m_on, translatedText("On"), FontAwesomeIcons::POWER_OFF, false);
    setUpButton(m_dynamic, translatedText("Dynamic profile"), FontAwesomeIcons::REFRESH, true);
    setUpButton(m_midSide, translatedText("M/S mode"), FontAwesomeIcons::EXCHANGE, true);
    setUpButton(m_emphasis, "Emphasis", FontAwesomeIcons::FILTER, true);
    setUpButton(m_solo, translatedText("Solo noise"), FontAwesomeIcons::HEADPHONES, true);
    // Learn and on, and likewise M/S and emphasis, lie edge to edge in resized(), so their
    // touching sides are drawn as connected.
    m_learn.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_on.setConnectedEdges(juce::Button::ConnectedOnLeft);
    m_midSide.setConnectedEdges(juce::Button::ConnectedOnRight);
    m_emphasis.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // These two are not bound like the switches below: the value that on writes depends on the
    // dynamic switch, so buttonClicked works it out.
    for (auto* button : {&m_learn, &m_on})
        button->addListener(this);
    // Off stands for mode 1 and on for mode 3, in place of a plain off and on value.
    bindToggle(m_dynamic, Zuvazero::noiseProfileMode, profileModes);
    bindToggle(m_midSide, Zuvazero::msMode);
    bindToggle(m_solo, Zuvazero::soloNoise);
    bindToggle(m_emphasis, Zuvazero::emphasis);
    // The bands appear or vanish with this switch. updateBands reads the parameter, not the
    // button, and JUCE runs onClick after the button's listeners.
    m_emphasis.onClick = [this] { updateBands(); };
    for (auto* button : {&m_learn, &m_on, &m_dynamic, &m_midSide, &m_emphasis, &m_solo})
        addAndMakeVisible(*button);
    m_profileGroup.addListener(this);
    m_adaptiveGroup.addListener(this);

    // Sizing calls resized(), so every control it places must exist by now. The parameters are
    // read last, once the panel is complete.
    setSize(defaultWidth, defaultHeight);
    finishConstruction();
    updateParameterControls();
}

// Stops the ticks and detaches from the buttons and groups while all members still exist.
DuVirurUI::~DuVirurUI()
{
    stopTimer();
    for (auto* button : {&m_learn, &m_on})
        button->removeListener(this);
    m_profileGroup.removeListener(this);
    m_adaptiveGroup.removeListener(this);
}

void DuVirurUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // At 736 by 480 the plot spans y 56 to 240 and the side axes 40 to 256, 16 pixels more at each
    // end. A change to one height needs the same change to the other.
    layOutView({64, 56, w - 120, h - 296}, 40, h - 264);
    // Knob captions take the captionHeight pixels above each knob.
    const int knobY = h - 172;
    m_reduction->setBounds(16, knobY, 88, 96);
    m_softKnee->setBounds(104, knobY, 88, 96);
    m_attenuation->setBounds(192, knobY, 88, 96);
    m_reaction->setBounds(284, knobY, 88, 96);
    m_profileGroup.setBounds(384, h - 196, 332, 80);
    m_learn.setBounds(398, h - 156, 100, 28);
    m_on.setBounds(498, h - 156, 34, 28);
    m_dynamic.setBounds(548, h - 156, 152, 28);
    m_adaptiveGroup.setBounds(384, h - 104, 332, 96);
    // Below the group's caption strip, each control under its own caption.
    m_noiseType.setBounds(400, h - 54, 140, 24);
    m_adaptation->setBounds(556, h - 54, 150, 24);
    // This bottom row is anchored to the lower edge like the knobs, so extra panel height goes to
    // the plot.
    m_midSide.setBounds(18, h - 44, 112, 28);
    m_emphasis.setBounds(130, h - 44, 112, 28);
    m_solo.setBounds(248, h - 44, 120, 28);
}

// Derives all mode-dependent states from the parameter, so it can run after any change, whoever
// made it. In mode 3, for example, the profile group is on, the adaptive group off, learn off, on
// lit and the dynamic switch enabled.
void DuVirurUI::updateParameterControls()
{
    const auto& p = *getProcessor();
    // Parameter values are floats, so the mode is rounded before it is compared.
    const int mode = static_cast<int>(std::lround(p.getParameterValue(Zuvazero::noiseProfileMode)));
    const bool adaptive = mode == 0;
    m_profileGroup.setState(!adaptive);
    m_adaptiveGroup.setState(adaptive);
    m_profileGroup.repaint();
    m_adaptiveGroup.repaint();
    // Setting states without notification keeps this refresh from looking like a click and writing
    // the parameter again.
    m_learn.setToggleState(mode == 2, juce::dontSendNotification);
    m_on.setToggleState(mode == 1 || mode == 3, juce::dontSendNotification);
    // A click on the dynamic switch writes mode 1 or 3, which would end learning or adaptive
    // estimation; it is therefore disabled in modes 0 and 2.
    m_dynamic.setEnabled(mode == 1 || mode == 3);
    m_adaptation->setEnabled(adaptive);

    // Mid and side need exactly two input channels.
    m_midSide.setEnabled(p.getInputFormat().getNumChannels() == 2);
    updateViewAndBands();
}

// Learn writes mode 2 even if learning is already on; leaving it takes the on button or a group.
// On picks its mode from the dynamic switch: 1 if that is off, 3 if it is on.
void DuVirurUI::buttonClicked(juce::Button* button)
{
    if (button == &m_learn)
        setParameterFromControl(Zuvazero::noiseProfileMode, 2.0f);
    else if (button == &m_on)
        setParameterFromControl(Zuvazero::noiseProfileMode, profileModes.valueFor(m_dynamic.getToggleState()));
}

// The new state passed in is ignored, as a click on either group means choosing it. The profile
// group writes mode 1 only when coming from mode 0, so a click in mode 2 or 3 does not replace
// learning or the dynamic profile. The final update also switches a group back on if the user
// clicked the one already active.
void DuVirurUI::toggleStateChanged(OptionGroupComponent* group, bool)
{
    const float mode = getProcessor()->getParameterValue(Zuvazero::noiseProfileMode);
    if (group == &m_adaptiveGroup)
        setParameterFromControl(Zuvazero::noiseProfileMode, 0.0f);
    else if (group == &m_profileGroup && std::lround(mode) == 0)
        setParameterFromControl(Zuvazero::noiseProfileMode, 1.0f);
    // The two groups act as one pair of options: both follow the parameter.
    updateParameterControls();
}
} // namespace velmor::audio
