/*
 * Builds the transpose panel and ties each control to a processor parameter by its index. The
 * values live in the processor, and updateParameterControls brings the panel in line with them,
 * including whether the smoothing knob can be used. That refresh runs once at the end of
 * construction and again on each click of the timbre toggle.
 */
#include "processors/pitch/TransposeUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/TransposeProcessor.h"

namespace velmor::audio
{

TransposeUI::TransposeUI(TransposeProcessor* processor)
    : ProcessorUI(processor),
      m_interval(*this, TransposeProcessor::intervalIndex, TransposeProcessor::directionIndex, {})
{
    addAndMakeVisible(m_interval);
    addCaption(m_interval, translatedText("Interval"));
    m_fineTune = &addParameterSlider(TransposeProcessor::fineTuningIndex, juce::Slider::LinearHorizontal,
                                     {translatedText("Fine tune"), {}});
    m_fineTune->setTextBoxStyle(juce::Slider::TextBoxRight, false, 96, 20);
    m_fineTune->setTooltip(translatedText("Fine tuning in cents (hundredths of a semitone)"));
    m_smoothing = &addParameterSlider(TransposeProcessor::timbreSmoothingIndex, juce::Slider::RotaryVerticalDrag,
                                      {translatedText("Timbre smoothing"), {}});
    m_smoothing->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 88, 20);

    m_maintainDuration.setName("maintainDurationToggle");
    m_maintainDuration.setButtonText(translatedText("Maintain duration"));
    m_maintainDuration.setTooltip(translatedText("Enable to ensure that the duration isn't changed after processing"));
    bindToggle(m_maintainDuration, TransposeProcessor::maintainDurationIndex);
    addAndMakeVisible(m_maintainDuration);
    m_maintainTimbre.setName("maintainTimbreToggle");
    m_maintainTimbre.setButtonText(translatedText("Maintain timbre"));
    m_maintainTimbre.setTooltip(
        translatedText("Enable to maintain the overall timbre of the recording and avoid \"chipmunk\" effects."));
    bindToggle(m_maintainTimbre, TransposeProcessor::maintainTimbreIndex);
    // The click decides whether smoothing has any effect, so the knob's state is refreshed with
    // it.
    m_maintainTimbre.onClick = [this] { updateParameterControls(); };
    addAndMakeVisible(m_maintainTimbre);

    addHeaderBar();
    // This calls resized(), which uses both slider pointers, so the sliders must have been added
    // before.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

TransposeUI::~TransposeUI() = default;

void TransposeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void TransposeUI::resized()
{
    ProcessorUI::resized();
    // The left column ends at w - 144 and the knob starts at w - 120, which leaves a gap of 24
    // pixels at any width.
    const int w = getWidth();
    // Captions take the captionHeight pixels above each control.
    m_interval.setBounds(16, 74, w - 160, 24);
    m_fineTune->setBounds(16, 124, w - 160, 24);
    m_maintainDuration.setBounds(16, 156, 200, 24);
    m_maintainTimbre.setBounds(16, 180, 200, 24);
    m_smoothing->setBounds(w - 120, 74, 104, 110);
}

void TransposeUI::updateParameterControls()
{
    auto* processor = getProcessor();
    m_interval.refresh();
    // The switch is read as a float, so 0.5 divides off from on. Disabling the knob leaves its
    // smoothing value as it is.
    const bool timbre = processor->getParameterValue(TransposeProcessor::maintainTimbreIndex) >= 0.5f;
    m_smoothing->setEnabled(timbre);
}
} // namespace velmor::audio
