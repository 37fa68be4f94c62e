/*
 * Builds the controls of a small de-noise panel on top of NoiseProfilePanel, which supplies the
 * spectrum view, header menu and timer. The constructor creates the knobs and switches, sizes the
 * panel, calls finishConstruction and then reads the parameters into the controls. The learn
 * button is handled here by hand, as one click picks between two of the mode values; the other two
 * switches are bound straight to their parameters.
 */
#include "processors/restoration/DuVirurLightUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/restoration/DuVirurLightProcessor.h"

#include <cmath>

namespace velmor::audio
{

DuVirurLightUI::DuVirurLightUI(DuVirurLightProcessor* processor) : NoiseProfilePanel(processor)
{
    m_reduction =
        &addParameterSlider(Zuvazero::reduction, juce::Slider::RotaryVerticalDrag, {translatedText("Reduction"), {}});
    m_reduction->setTooltip(
        translatedText("The reduction level in dB allows you to control the level of the subtracted noise signal."));
    m_softKnee =
        &addParameterSlider(Zuvazero::softKnee, juce::Slider::RotaryVerticalDrag, {translatedText("Soft knee"), {}});
    m_softKnee->setTooltip(translatedText("The amount of soft kneeing in percent to use in the noise gate"));
    // A skew below 1 gives the low values more of the travel: the middle of the range sits at
    // about 57 percent (0.5 to the power 0.8).
    m_softKnee->setSkewFactor(0.8, false);
    m_attenuation = &addParameterSlider(Zuvazero::maximumAttenuation, juce::Slider::RotaryVerticalDrag,
                                        {translatedText("Attenuation"), {}});
    m_attenuation->setTooltip(
        translatedText("The maximum attenuation allowed. You can use this to limit the amount of noise "
                       "reduction if processing artifacts are audible."));
    m_attenuation->setSkewFactor(0.8, false);
    for (auto* knob : {m_reduction, m_softKnee, m_attenuation})
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);

    m_learn.setName("learnButton");
    m_learn.setButtonText(translatedText("Learn"));
    m_learn.setTooltip(translatedText("Click to enable or disable the noise learn mode."));
    m_residual.setName("residualToggle");
    m_residual.setButtonText(translatedText("Listen to removed signal"));
    m_residual.setTooltip(
        translatedText("Listen to the signal that was removed during the duvirur process (residual signal)."));
    m_emphasis.setName("toggleEmphasis");
    m_emphasis.setButtonText(translatedText("Use emphasis filter"));
    m_emphasis.setTooltip(translatedText("Enable or disable the noise profile emphasis curve"));
    m_learn.addListener(this);
    for (juce::Button* button : {static_cast<juce::Button*>(&m_learn), static_cast<juce::Button*>(&m_residual),
                                 static_cast<juce::Button*>(&m_emphasis)})
        addAndMakeVisible(*button);
    bindToggle(m_residual, Zuvazero::soloNoise);
    bindToggle(m_emphasis, Zuvazero::emphasis);
    // updateBands reads the emphasis parameter, not the button. JUCE runs onClick after the
    // button's listeners.
    m_emphasis.onClick = [this] { updateBands(); };

    // Sizing calls resized(), which dereferences the three knob pointers, so they have to be set
    // by now.
    setSize(defaultWidth, defaultHeight);
    finishConstruction();
    updateParameterControls();
}

DuVirurLightUI::~DuVirurLightUI()
{
    // No tick may arrive once this class's members start to go.
    stopTimer();
    m_learn.removeListener(this);
}

void DuVirurLightUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // At 720 by 440 the plot spans y 64 to 256 and the side axes 48 to 272, 16 pixels more at each
    // end.
    layOutView({56, 64, w - 112, h - 248}, 48, h - 216);
    m_reduction->setBounds(16, h - 112, 88, 96);
    m_softKnee->setBounds(112, h - 112, 88, 96);
    m_attenuation->setBounds(208, h - 112, 88, 96);
    m_learn.setBounds(328, h - 112, 150, 28);
    m_emphasis.setBounds(324, h - 73, 228, 24);
    m_residual.setBounds(324, h - 48, 228, 24);
}

void DuVirurLightUI::updateParameterControls()
{
    const auto& p = *getProcessor();
    // Mode 2 is learning. Any other mode shows the button as off, so the next click starts
    // learning.
    m_learn.setToggleState(std::lround(p.getParameterValue(Zuvazero::noiseProfileMode)) == 2,
                           juce::dontSendNotification);
    updateViewAndBands();
}

void DuVirurLightUI::buttonClicked(juce::Button* button)
{
    if (button == &m_learn)
    {
        // The button's state is flipped by hand: off to on writes mode 2, on to off writes mode 1,
        // the static profile.
        const bool learning = !m_learn.getToggleState();
        m_learn.setToggleState(learning, juce::dontSendNotification);
        setParameterFromControl(Zuvazero::noiseProfileMode, learning ? 2.0f : 1.0f);
    }
}
} // namespace velmor::audio
