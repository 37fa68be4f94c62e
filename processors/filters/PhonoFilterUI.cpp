/*
 * Draws the phono filter's frequency response from the processor's settings, not from the audio. A
 * change of mode, of a time constant or of the panel's size ends in updateCurve, which asks the
 * processor for the gain at one frequency per pixel column and hands the graph a curve scaled to
 * 0..1. The constructor creates the controls first and sets the size last, because the layout uses
 * all of them.
 */
#include "processors/filters/PhonoFilterUI.h"

#include "core/localization/TranslatedText.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/filters/PhonoFilterProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmor::audio
{
PhonoFilterUI::PhonoFilterUI(PhonoFilterProcessor* processor) : ProcessorUI(processor)
{
    m_filterMode.setName("Filter mode");
    // Item ids start at 1 because a juce::ComboBox keeps id 0 for "nothing selected".
    m_filterMode.addItem(translatedText("Emphasis"), 1);
    m_filterMode.addItem(translatedText("Deemphasis"), 2);
    m_filterMode.setJustificationType(juce::Justification::centredLeft);
    m_filterMode.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_filterMode, PhonoFilterProcessor::filterModeIndex);
    m_filterMode.onChange = [this] { updateCurve(); };
    addAndMakeVisible(m_filterMode);
    addCaption(m_filterMode, "Filter mode");

    m_outputLevel = &addParameterSlider(PhonoFilterProcessor::outputLevelIndex, juce::Slider::LinearHorizontal,
                                        {translatedText("Output level (dB)"), {}});
    m_outputLevel->setTextBoxStyle(juce::Slider::TextBoxRight, false, 80, 20);

    m_responseCaption.setName("frequencyResponseLabel");
    m_responseCaption.setText(translatedText("Frequency response"), juce::dontSendNotification);
    m_responseCaption.setFont(juce::Font(13.0f));
    m_responseCaption.setJustificationType(juce::Justification::bottomLeft);
    addAndMakeVisible(m_responseCaption);

    m_curveEditor.setName("gainCurveEditor");
    addAndMakeVisible(m_curveEditor);
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"),
            {lowestFrequency, highestFrequency})
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_frequencyAxis.setRange(lowestFrequency, highestFrequency);
    addAxis(m_gainAxis, "gainAxis", Axis::left, translatedText("Gain (dB)"), {lowestGain, highestGain});

    m_timeConstantGroup.setName("advancedGroup");
    m_timeConstantGroup.setText(translatedText("Time constants"));
    addAndMakeVisible(m_timeConstantGroup);
    const char* captions[] = {"T1", "T2", "T3"};
    // Adding k to t1Index relies on the three time constants having consecutive indices: 2, 3 and
    // 4.
    for (int k = 0; k < 3; ++k)
    {
        auto& slider = addParameterSlider(PhonoFilterProcessor::t1Index + k, juce::Slider::IncDecButtons,
                                          {juce::String(captions[k]), {}});
        slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 80, 24);
        // The curve follows a time constant while it changes, not only when the processor's
        // notification arrives.
        slider.onValueChange = [this] { updateCurve(); };
        m_timeConstants[static_cast<size_t>(k)] = &slider;
    }

    addHeaderBar();
    // Setting the size calls resized() at once, which dereferences m_outputLevel and the three
    // time constant pointers, so the sliders must exist by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

PhonoFilterUI::~PhonoFilterUI()
{
    // The callbacks capture this and the sliders are held here by plain pointers, so a late value
    // change must not find its way into updateCurve.
    for (auto* slider : m_timeConstants)
        slider->onValueChange = nullptr;
    m_filterMode.onChange = nullptr;
}

void PhonoFilterUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void PhonoFilterUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Captions take the captionHeight pixels above each control.
    m_filterMode.setBounds(16, 74, 176, 24);
    m_outputLevel->setBounds(208, 74, std::max(0, w - 224), 24);
    m_responseCaption.setBounds(56, 108, 520, 16);
    // The axes reach 16 pixels past the graph at both ends. At 680 x 440 the graph covers x 56 to
    // 656 and y 128 to 304, the frequency axis x 40 to 672 and the gain axis y 112 to 320.
    m_curveEditor.setBounds(56, 128, std::max(0, w - 80), std::max(0, h - 264));
    m_gainAxis.setBounds(8, 112, 48, std::max(0, h - 232));
    m_frequencyAxis.setBounds(40, h - 136, std::max(0, w - 48), 48);
    m_timeConstantGroup.setBounds(16, h - 88, std::max(0, w - 40), 80);
    for (int k = 0; k < 3; ++k)
        m_timeConstants[static_cast<size_t>(k)]->setBounds(40 + 208 * k, h - 44, 176, 24);
    // The grid lines are read after both axes have their new bounds, so that they match the
    // present size.
    m_curveEditor.yGridPositions = m_gainAxis.getCurrentMarkerPositions();
    m_curveEditor.xGridPositions = m_frequencyAxis.getCurrentMarkerPositions();
    updateCurve();
}

void PhonoFilterUI::updateParameterControls()
{
    updateCurve();
}

void PhonoFilterUI::updateCurve()
{
    const int n = m_curveEditor.getWidth();
    juce::Array<float> values;
    if (n > 0)
    {
        std::vector<float> frequencies(static_cast<size_t>(n));
        // Equal steps in x are equal frequency ratios: with 601 columns, column 0 is 20 Hz, column
        // 300 about 632 Hz and column 600 is 20 kHz. A single column takes exponent 0, which
        // avoids dividing by zero.
        for (int k = 0; k < n; ++k)
            frequencies[static_cast<size_t>(k)] =
                lowestFrequency * std::pow(highestFrequency / lowestFrequency,
                                           n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f);
        const auto response = static_cast<PhonoFilterProcessor*>(getProcessor())->evaluateReponseCurve(frequencies);
        const float* gain = response.getReadPointer(0);
        values.ensureStorageAllocated(n);
        for (int k = 0; k < n; ++k)
        {
            // The floor of 1e-12 keeps the logarithm finite for a gain of 0. The result is a share
            // of the -24 to 24 dB range, so 0 dB gives 0.5, -12 dB gives 0.25, and values outside
            // the range stick to the edge.
            const float db = 20.0f * std::log10(std::max(gain[k], 1e-12f));
            values.add(std::clamp((db - lowestGain) / (highestGain - lowestGain), 0.0f, 1.0f));
        }
    }
    m_curveEditor.setCurve(0, Curve(values, juce::Colour(curveColour), juce::Colours::transparentBlack, 1.5f));
    m_curveEditor.repaint();
}
} // namespace velmor::audio
