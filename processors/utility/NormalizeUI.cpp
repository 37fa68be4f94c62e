/*
 * Binds the measurement settings to the normalize processor and reports in words what its analysis
 * found. updateParameterControls enables the controls that matter for the chosen method and
 * refreshes the status line. An analysis can finish without any parameter changing, so a timer
 * also polls the processor and the status line catches up by itself. The processor's getters read
 * atomics, which lets the panel look at them while an analysis runs.
 */
#include "processors/utility/NormalizeUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/NormalizeProcessor.h"

#include <cmath>

namespace velmor::audio
{
NormalizeUI::NormalizeUI(NormalizeProcessor* processor) : ProcessorUI(processor)
{
    m_method.setName("MeasurementMethod");
    const char* methods[] = {"ITU-R BS.1770 (EBU R-128)", "True peak", "Sample peak", "Global RMS (AES)",
                             "Global RMS (Mathematical)"};
    // The item index is the MeasurementMethod value.
    for (int k = 0; k < 5; ++k)
        m_method.addItem(translatedText(methods[k]), k + 1);
    m_method.setJustificationType(juce::Justification::centredLeft);
    m_method.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_method, NormalizeProcessor::methodIndex);
    addAndMakeVisible(m_method);
    addCaption(m_method, "Level measurement method");

    const auto horizontal = juce::Slider::LinearHorizontal;
    m_target = &addParameterSlider(NormalizeProcessor::targetLevelIndex, horizontal,
                                   {translatedText("Target level (LUFS/LKFS)"), {}});
    m_absoluteThreshold = &addParameterSlider(NormalizeProcessor::absoluteThresholdIndex, horizontal,
                                              {translatedText("Absolute gate (LUFS/LKFS)"), juce::String("LUFS")});
    m_relativeThreshold = &addParameterSlider(NormalizeProcessor::relativeThresholdIndex, horizontal,
                                              {translatedText("Relative gate (LU)"), juce::String("LU")});
    for (auto* slider : {m_target, m_absoluteThreshold, m_relativeThreshold})
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 96, 20);

    m_absoluteGate.setName("EnableAbsoluteGate");
    m_absoluteGate.setButtonText(translatedText("Absolute gate"));
    m_relativeGate.setName("EnableRelativeGate");
    m_relativeGate.setButtonText(translatedText("Relative gate"));
    for (auto* toggle : {&m_absoluteGate, &m_relativeGate})
    {
        // The state follows the parameter when its notification comes back.
        toggle->setClickingTogglesState(false);
        addAndMakeVisible(*toggle);
    }
    bindToggle(m_absoluteGate, NormalizeProcessor::absoluteGateIndex);
    bindToggle(m_relativeGate, NormalizeProcessor::relativeGateIndex);

    m_status.setName("analysisStatus");
    m_status.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(m_status);

    addHeaderBar();
    // Calls resized at once, which dereferences the three sliders, so they have to be created
    // before this point.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    // Four looks a second, started once the controls are complete.
    startTimer(250);
}

NormalizeUI::~NormalizeUI()
{
    // The timer is a base class and outlives the members, so it is stopped before m_status is
    // destroyed.
    stopTimer();
}

void NormalizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void NormalizeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    // Captions take the captionHeight pixels above the box and each slider.
    m_method.setBounds(16, 74, 280, 24);
    // The subtracted widths are the left edge plus a margin of 16 pixels: at the default width of
    // 800 the slider is 472 wide and ends at 784. The clamp keeps a narrow panel from producing a
    // negative width.
    m_target->setBounds(312, 74, std::max(0, w - 328), 24);
    m_absoluteGate.setBounds(16, 128, 200, 24);
    m_absoluteThreshold->setBounds(232, 128, std::max(0, w - 248), 24);
    m_relativeGate.setBounds(16, 176, 200, 24);
    m_relativeThreshold->setBounds(232, 176, std::max(0, w - 248), 24);
    m_status.setBounds(16, 212, std::max(0, w - 32), 24);
}

void NormalizeUI::updateParameterControls()
{
    const auto* p = getProcessor();
    // Parameter values arrive as floats, so the method is rounded before it is compared with the
    // enum.
    const int method = static_cast<int>(std::lround(p->getParameterValue(NormalizeProcessor::methodIndex)));
    const bool loudness = method == NormalizeProcessor::ituLoudness;
    // The target is a loudness for one method and a plain dB level for the others, so the caption
    // changes with the method.
    if (auto* caption = getCaption(*m_target))
        caption->setText(translatedText(loudness ? "Target level (LUFS/LKFS)" : "Target level (dB)"),
                         juce::dontSendNotification);
    // Switches are read as floats too, with 0.5 dividing off from on.
    const bool absolute = p->getParameterValue(NormalizeProcessor::absoluteGateIndex) >= 0.5f;
    const bool relative = p->getParameterValue(NormalizeProcessor::relativeGateIndex) >= 0.5f;
    // The gates belong to the loudness method alone.
    m_absoluteGate.setEnabled(loudness);
    m_relativeGate.setEnabled(loudness);
    // A threshold is open to editing when its own gate is on as well; with the gate off its value
    // has no effect on the result.
    m_absoluteThreshold->setEnabled(loudness && absolute);
    m_relativeThreshold->setEnabled(loudness && relative);
    updateStatus();
}

void NormalizeUI::updateStatus()
{
    const auto* p = static_cast<const NormalizeProcessor*>(getProcessor());
    juce::String text;
    // Asked first, because the measured level starts at 0.0, a finite value that would otherwise
    // pass for a measurement.
    if (!p->hasAnalysis())
        text = translatedText("Not analysed yet: the audio keeps its level until the processor is applied to a "
                              "region, which measures it first.");
    else if (!std::isfinite(p->getMeasuredLevel()))
        text = translatedText("The last analysis found no signal: the audio keeps its level.");
    else
        text = translatedText(
            "Measured #LEVEL#, gain #GAIN# dB.",
            {{"#LEVEL#", juce::String(p->getMeasuredLevel(), 2) + " " +
                             (p->getParameterValue(NormalizeProcessor::methodIndex) < 0.5f ? "LUFS" : "dBFS")},
             {"#GAIN#", juce::String(20.0f * std::log10(p->getGain()), 2)}});
    // Most timer calls find the same text, and then the label is left alone. After a measured -29
    // against a target of -23 the gain part reads 6.00 dB.
    if (m_status.getText() != text)
        m_status.setText(text, juce::dontSendNotification);
}
} // namespace velmor::audio
