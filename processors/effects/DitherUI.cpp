/*
 * Lays out the dither controls and plots the gain of the noise-shaping filter above them. The
 * constructor creates and binds the controls; from then on updateParameterControls() sets the
 * frequency axis and grid from the sample rate and ends in updateNoiseShapingCurve(), which asks
 * the processor for one level per pixel. A resize runs the same path, and turning the filter
 * length or maximum shaping knob redraws the curve alone.
 */
#include "processors/effects/DitherUI.h"

#include "core/localization/TranslatedText.h"
#include "dsp/blocks/BaseValueMapping.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/effects/DitherProcessor.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
DitherUI::DitherUI(DitherProcessor* processor) : ProcessorUI(processor), m_dither(processor)
{
    addAxis(m_levelAxis, "spectralLevelAxis", Axis::left, translatedText("Noise shaping filter gain (dB)"),
            {lowestGain, highestGain});
    addAxis(m_frequencyAxis, "frequencyAxis", Axis::bottom, translatedText("Frequency (Hz)"))
        .setValueMapping(std::make_shared<LogarithmicValueMapping>());
    m_curveEditor.setName("noiseShapingEditor");
    // The plot only shows the filter, so mouse clicks pass through it to the component behind.
    m_curveEditor.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_curveEditor);

    m_resolution.setName("Target resolution");
    for (int bits : {8, 12, 16, 20, 24})
        m_resolution.addItem(juce::String(bits), bits);
    m_resolution.setTooltip(translatedText("The number of bits used in the quantization"));
    m_resolution.setJustificationType(juce::Justification::centredLeft);
    m_resolution.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    // An item's id is its number of bits.
    bindChoice(m_resolution, Dithering::targetResolutionIndex, 0);
    addAndMakeVisible(m_resolution);
    addCaption(m_resolution, translatedText("Target resolution (bits)"));

    m_filterLength = &addParameterSlider(Dithering::filterLengthIndex, juce::Slider::RotaryVerticalDrag,
                                         {translatedText("Filter length"), {}});
    m_ditherLevel = &addParameterSlider(Dithering::ditherLevelIndex, juce::Slider::RotaryVerticalDrag,
                                        {translatedText("Dither level"), {}});
    // A skew below 1 gives low levels more of the knob's travel: a quarter of the range sits at
    // the middle, as 0.25^0.5 = 0.5.
    m_ditherLevel->setSkewFactor(0.5);
    m_maximumLevel = &addParameterSlider(Dithering::maximumShapingLevelIndex, juce::Slider::RotaryVerticalDrag,
                                         {translatedText("Max. shaping"), {}});
    for (auto* slider : {m_filterLength, m_ditherLevel, m_maximumLevel})
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
    m_filterLength->onValueChange = [this] { updateNoiseShapingCurve(); };
    m_maximumLevel->onValueChange = [this] { updateNoiseShapingCurve(); };

    m_noiseShaping.setName("enableNoiseShapingToggle");
    m_noiseShaping.setButtonText(translatedText("Enable noise shaping"));
    m_noiseShaping.setTooltip(translatedText("Click to enable or disable noise shaping"));
    bindToggle(m_noiseShaping, Dithering::noiseShapingIndex);
    addAndMakeVisible(m_noiseShaping);

    addHeaderBar();
    // resized() uses the three knob pointers, so the size is set only after they have been
    // assigned.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

DitherUI::~DitherUI()
{
    // These callbacks capture this and draw into m_curveEditor. The class holds the knobs only by
    // plain pointer, so they may outlive that member.
    m_filterLength->onValueChange = nullptr;
    m_maximumLevel->onValueChange = nullptr;
}

void DitherUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void DitherUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    m_levelAxis.setBounds(18, 56, 48, std::max(0, h - 208));
    m_curveEditor.setBounds(66, 72, std::max(0, w - 80), std::max(0, h - 240));
    m_frequencyAxis.setBounds(48, h - 168, std::max(0, w - 48), 40);
    m_resolution.setBounds(20, h - 104, 216, 24);
    m_noiseShaping.setBounds(20, h - 64, 216, 24);
    m_ditherLevel->setBounds(248, h - 104, 104, 96);
    m_filterLength->setBounds(360, h - 104, 104, 96);
    m_maximumLevel->setBounds(472, h - 104, 104, 96);
    // The curve has one point per pixel of width and must be computed again for the new size.
    updateParameterControls();
}

double DitherUI::topFrequency() const
{
    const double rate = getCurrentSampleRate();
    // Without a sample rate the axis ends at 24000 Hz, half of 48000.
    return (rate > 0.0 ? rate : 48000.0) / 2.0;
}

std::vector<float> DitherUI::frequencyGrid(double top)
{
    std::vector<float> positions;
    // Written as a negation so that NaN is refused too; a top of 20 Hz would make the divisor
    // below log10(1) = 0.
    if (!(top > 20.0))
        return positions;
    double step = 10.0;
    for (double f = 20.0; f < top; f += step)
    {
        positions.push_back(static_cast<float>(std::log10(f / 20.0) / std::log10(top / 20.0)));
        // The step grows after the decade's own line is stored: 90, 100, then 200. With a top of
        // 24000 Hz, the line at 100 Hz lies at log10(5) / log10(1200) = 0.23.
        if (f >= 10.0 * step - 1e-9)
            step *= 10.0;
    }
    return positions;
}

void DitherUI::updateParameterControls()
{
    const double top = topFrequency();
    m_frequencyAxis.setRange(20.0, top);
    m_curveEditor.xGridPositions = frequencyGrid(top);
    m_curveEditor.yGridPositions.clear();
    // Seven inner lines split the 40 dB range into steps of 5 dB, from -15 to 15 dB.
    for (int k = 1; k < 8; ++k)
        m_curveEditor.yGridPositions.push_back(k / 8.0f);
    updateNoiseShapingCurve();
}

void DitherUI::updateNoiseShapingCurve()
{
    const int n = m_curveEditor.getWidth();
    juce::Array<float> values;
    if (n > 0)
    {
        const bool shaping = getProcessor()->getParameterValue(Dithering::noiseShapingIndex) > 0.5f;
        // With shaping off, the plot is a flat line at 0 dB.
        Signal32 levels =
            shaping ? m_dither->getWeightingCurve(20.0f, static_cast<float>(topFrequency()), n) : Signal32(1, n, 0.0f);
        const float* level = levels.getReadPointer(0);
        for (int i = 0; i < n; ++i)
        {
            // Should fewer than n levels come back, the remaining pixels are drawn at 0 dB.
            const float v = i < levels.getNumSamples() ? level[i] : 0.0f;
            // Maps dB to a height from 0 to 1, cut off at the edges: 0 dB gives 0.5, 10 dB gives
            // 0.75 and 30 dB gives 1.
            values.add(std::clamp((v - lowestGain) / (highestGain - lowestGain), 0.0f, 1.0f));
        }
    }
    m_curveEditor.setCurve(0, Curve(values, juce::Colour(curveColour), juce::Colours::transparentBlack, 1.5f));
    m_curveEditor.repaint();
}
} // namespace velmor::audio
