/*
 * Connects a small set of controls to the fade processor's parameters and plots the gain they
 * produce. The constructor creates and binds the children, then sizes the panel, which lays them
 * out. Layout, a parameter refresh and a move of the range slider all end in updateCurve, which
 * reads the processor's current values instead of keeping its own. The plot therefore shows the
 * processor's state, and the time ruler above it follows the processing range.
 */
#include "processors/utility/FadeUI.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/FadeProcessor.h"

#include <algorithm>
#include <cmath>

namespace velmor::audio
{
FadeUI::FadeUI(FadeProcessor* processor) : ProcessorUI(processor)
{
    m_function.setName("FadeFunction");
    const char* functions[] = {"Exponential", "Linear",       "Sinusoidal",
                               "Logarithmic", "Power linear", "Power sinusoidal"};
    // The item id is the FadeFunction value.
    for (int k = 0; k < 6; ++k)
        m_function.addItem(translatedText(functions[k]), k + 1);
    m_function.setJustificationType(juce::Justification::centredLeft);
    m_function.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
    bindChoice(m_function, FadeProcessor::functionIndex, 0);
    addAndMakeVisible(m_function);
    addCaption(m_function, "Fade function");

    m_range = &addParameterSlider(FadeProcessor::rangeIndex, juce::Slider::LinearHorizontal,
                                  {translatedText("Range (dB)"), {}});
    m_range->setTextBoxStyle(juce::Slider::TextBoxRight, false, 80, 20);
    // The slider changes the shape of the plot, so its moves redraw the curve directly.
    m_range->onValueChange = [this] { updateCurve(); };

    m_fadeIn.setName("fadeInToggle");
    m_fadeIn.setButtonText(translatedText("Fade in"));
    m_fadeOut.setName("fadeOutToggle");
    m_fadeOut.setButtonText(translatedText("Fade out"));
    for (auto* toggle : {&m_fadeIn, &m_fadeOut})
    {
        // The shared group id makes JUCE switch one toggle off when the other goes on, so the two
        // show a single direction.
        toggle->setRadioGroupId(1);
        addAndMakeVisible(*toggle);
    }
    // Both toggles drive the one direction parameter, and each pair ends with the toggle's own
    // direction.
    const auto in = static_cast<float>(FadeProcessor::fadeIn);
    const auto out = static_cast<float>(FadeProcessor::fadeOut);
    bindToggle(m_fadeIn, FadeProcessor::directionIndex, {out, in});
    bindToggle(m_fadeOut, FadeProcessor::directionIndex, {in, out});

    m_curveEditor.setName("fadeCurve");
    addAndMakeVisible(m_curveEditor);
    addAxis(m_timeRuler, "timeRuler", Axis::top, translatedText("Time (s)"), {0.0, 10.0});
    addAxis(m_levelAxis, "levelAxis", Axis::left, translatedText("Gain (%)"), {0.0, 100.0});

    // JUCE calls resized from within setSize, and resized dereferences m_range, so the children
    // must exist by now.
    addHeaderBar();
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

FadeUI::~FadeUI()
{
    // The callback captures this and draws into m_curveEditor, so it is cut off before the members
    // go.
    m_range->onValueChange = nullptr;
}

void FadeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void FadeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    // Captions take the captionHeight pixels above the box and the slider.
    m_function.setBounds(16, 74, 200, 24);
    m_range->setBounds(232, 74, std::max(0, w - 248), 24);
    m_fadeIn.setBounds(16, 108, 120, 24);
    m_fadeOut.setBounds(140, 108, 120, 24);
    // The axes reach their margin beyond the editor at each end, so that their ends meet its edges.
    m_timeRuler.setBounds(40, 136, std::max(0, w - 40), 40);
    m_levelAxis.setBounds(8, 160, 48, std::max(0, h - 160));
    m_curveEditor.setBounds(56, 176, std::max(0, w - 72), std::max(0, h - 192));
    // Read after the axis has its new bounds, so that the grid lines match its markers.
    m_curveEditor.yGridPositions = m_levelAxis.getCurrentMarkerPositions();
    m_curveEditor.xGridPositions.clear();
    updateCurve();
}

void FadeUI::updateParameterControls()
{
    const auto* p = getProcessor();
    // Without a processing range the ruler keeps its earlier one, at first 0 to 10 s. Samples
    // 48000 to 96000 at 48 kHz read as 1 to 2 s.
    if (const auto range = static_cast<const FadeProcessor*>(p)->getProcessingRange())
    {
        const double rate = getCurrentSampleRate();
        m_timeRuler.setRange(static_cast<double>(range->start) / rate, static_cast<double>(range->end) / rate);
    }
    const int function = static_cast<int>(std::lround(p->getParameterValue(FadeProcessor::functionIndex)));
    // Only the exponential and logarithmic shapes have a dynamic range.
    m_range->setEnabled(function == FadeProcessor::exponential || function == FadeProcessor::logarithmic);
    updateCurve();
}

void FadeUI::updateCurve()
{
    const int n = m_curveEditor.getWidth();
    // One sample stands for one pixel, all at 1.0, so what applyCurve leaves in the buffer is the
    // gain itself. At the default width that is a fade of 608 samples.
    Signal32 gains(1, std::max(n, 0), 1.0f);
    if (n > 0)
    {
        const auto* p = getProcessor();
        FadeProcessor::applyCurve(static_cast<int>(std::lround(p->getParameterValue(FadeProcessor::functionIndex))),
                                  static_cast<int>(std::lround(p->getParameterValue(FadeProcessor::directionIndex))),
                                  p->getParameterValue(FadeProcessor::rangeIndex), 0, n, gains);
    }
    m_curveEditor.setCurve(0, Curve(gains, 0, juce::Colour(curveColour), juce::Colours::transparentBlack, 1.5f));
    m_curveEditor.repaint();
}
} // namespace velmor::audio
