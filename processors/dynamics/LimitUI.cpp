/*
 * Builds and lays out the limiter's panel around the level history that LevelHistoryPanel runs.
 * The constructor makes the controls and binds them to the processor's parameters, then sets the
 * size, which runs resized, and starts the history last. After that a new depth arrives through
 * gainRangeChanged, which rescales the level axis and redraws the grid lines. Parameter values
 * travel through the bound controls alone, so nothing here is redrawn when a parameter changes.
 */
#include "processors/dynamics/LimitUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/dynamics/LimitProcessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
using L = Limiter;

// The lower end of the level scale in dB, hence negative. A new panel shows -30 to 0, and the
// range menu goes down to the -60 passed to the base.
constexpr float limitGainRange = -30.0f;
constexpr int limitKnobWidth = 90;
constexpr int limitKnobHeight = 84;
} // namespace

LimitUI::LimitUI(LimitProcessor* processor)
    : LevelHistoryPanel(processor, {processor->m_mutex, processor->m_outputWriters, processor->m_gainWriters},
                        limitGainRange, -60),
      m_limiter(*processor)
{
    // The plane has no handles to drag here, so it lets mouse clicks pass through.
    m_curveEditor.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_curveEditor);
    addAxis(m_timeAxis, "timeAxis", Axis::bottom, translatedText("Time (s)"), {-historySeconds, 0.0});
    // Unlike the time axis this one gets no range here: its lower end is the chosen depth, which
    // gainRangeChanged sets.
    addAxis(m_levelAxis, "m_levelAxis", Axis::right, translatedText("Output level & change (dB)"));

    for (auto* meter : {&m_levelMeter, &m_changeMeter})
        addAndMakeVisible(*meter);

    struct Knob
    {
        int index;
        const char* caption;
        juce::Slider::SliderStyle style;
        double skew;
    };
    // A skew below 1 gives the low end of a scale more travel. At 0.4 the middle of the knob
    // stands at 0.5^2.5, about 18% of the range; at 0.3 it stands at about 10%. Short times can
    // thus be set finely.
    const Knob knobs[] = {{L::inputLevelIndex, "Input", juce::Slider::LinearVertical, 1.0},
                          {L::outputLevelIndex, "Output", juce::Slider::LinearVertical, 1.0},
                          {L::attackIndex, "Attack time", juce::Slider::RotaryVerticalDrag, 0.4},
                          {L::releaseIndex, "Release time", juce::Slider::RotaryVerticalDrag, 0.3},
                          {L::compressorLinkingIndex, "Linking", juce::Slider::RotaryVerticalDrag, 1.0},
                          {L::lookAheadIndex, "Look-ahead", juce::Slider::RotaryVerticalDrag, 1.0},
                          {L::peakLinkingIndex, "Linking", juce::Slider::RotaryVerticalDrag, 1.0}};
    for (const auto& knob : knobs)
    {
        auto& slider = addParameterSlider(knob.index, knob.style, {translatedText(knob.caption), {}});
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false,
                               knob.style == juce::Slider::LinearVertical ? 64 : limitKnobWidth, 20);
        // The whole range of the parameter: the automatic display range would stop a level
        // range that starts at a default of 0 at a tenth of its travel.
        float minimum = 0.0f, maximum = 0.0f;
        processor->getParameterRange(knob.index, minimum, maximum);
        slider.setDisplayRange(minimum, maximum, ProcessorParameterSlider::Mapping::linear);
        if (knob.skew != 1.0)
            slider.setSkewFactor(knob.skew);
        // The list holds plain pointers for getSlider and does not own the sliders.
        m_sliders.push_back(&slider);
    }
    getSlider(L::compressorLinkingIndex)
        .setTooltip(translatedText(
            "Adjusts how independently the channels are processed from 0% (completely independent) to 100% "
            "(linked) in the pre-compressor."));
    getSlider(L::peakLinkingIndex)
        .setTooltip(translatedText(
            "Adjusts how independently the channels are processed from 0% (completely independent) to 100% "
            "(linked) in the peak suppression."));
    // Each look-ahead rebuilds the delay: only the value the drag ends on is written.
    getSlider(L::lookAheadIndex).setChangeNotificationOnlyOnRelease(true);
    // Shift mirrors the input level onto the output, as one more write of the same drag.
    getSlider(L::inputLevelIndex).onValueChange = [this]
    {
        // An input of 6 dB writes -6 dB to the output, clamped to the output's own range. The
        // isUpdatingControls check keeps a refresh of the controls from counting as a user's move
        // while Shift happens to be held.
        if (juce::ModifierKeys::currentModifiers.isShiftDown() && !isUpdatingControls())
            m_processor->setParameterValue(
                L::outputLevelIndex,
                clampToParameterRange(L::outputLevelIndex,
                                      -static_cast<float>(getSlider(L::inputLevelIndex).getValue())),
                nullptr, true);
    };

    m_autoRelease.setName("Auto-Release");
    m_autoRelease.setButtonText("A");
    m_autoRelease.setTooltip(
        translatedText("Enables or disables automatic release time. When enabled, the release time knob "
                       "defines the maximum allowed release time and the algorithm adjusts the release "
                       "depending on the audio material."));
    // A click does not flip the button by itself; its state is left to the binding with the
    // parameter.
    m_autoRelease.setClickingTogglesState(false);
    bindToggle(m_autoRelease, L::autoReleaseIndex);
    addAndMakeVisible(m_autoRelease);

    // One item per factor the processor runs, the item id being the factor.
    m_oversampling.setName("Oversampling");
    // The ids count up from 1, so "Off" is factor 1 and "4x" is factor 4. A new entry must keep
    // this order without gaps.
    m_oversampling.addItemList({translatedText("Off"), "2x", "3x", "4x"}, 1);
    m_oversampling.setTooltip(
        translatedText("Sets the oversampling factor. Higher factors reduce modulation artifacts at the "
                       "cost of CPU usage."));
    bindChoice(m_oversampling, L::oversamplingIndex, 0);
    addAndMakeVisible(m_oversampling);
    addCaption(m_oversampling, "Oversampling");

    for (auto [label, name, text, colour] :
         {std::make_tuple(&m_preCompressor, "preCompressorLabel", "PRE-COMPRESSOR", 0x4030801eu),
          std::make_tuple(&m_peakSuppression, "peakSuppressionLabel", "PEAK SUPPRESSION", 0x40801e1eu)})
    {
        label->setName(name);
        label->setText(translatedText(text), juce::dontSendNotification);
        label->setFont(juce::Font(14.0f, juce::Font::bold));
        // The colours are ARGB with an alpha of 0x40, about a quarter, so the panel's background
        // shows through the group titles.
        label->setColour(juce::Label::backgroundColourId, juce::Colour(colour));
        label->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(*label);
    }

    addAndMakeVisible(m_rangeButton);
    addHeaderBar();
    // Setting the size runs resized at once, which looks up all seven sliders and would throw if
    // one were not made yet.
    setSize(defaultWidth, defaultHeight);
    startLevelHistory();
}

LimitUI::~LimitUI()
{
    // The timer stops while the axes and controls of this class still exist. The meters belong to
    // the base, whose destructor takes them off their feeds.
    stopTimer();
}

// Finds a slider by its parameter index. Only the seven parameters of the constructor's table have
// one; asking for auto-release or oversampling throws, as those use a button and a box.
ProcessorParameterSlider& LimitUI::getSlider(int parameterIndex) const
{
    for (auto* slider : m_sliders)
        if (slider->getParameterIndex() == parameterIndex)
            return *slider;
    throw std::out_of_range("LimitUI has no slider for the parameter");
}

void LimitUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void LimitUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    const int h = getHeight();
    const int plotTop = headerHeight + 16;
    // The 256 pixels cover everything above and below the plot, so the default height of 424
    // leaves 168 for it, and a panel must be taller than 256 to show any plot.
    const int plotHeight = h - 256;
    getSlider(L::inputLevelIndex).setBounds(8, plotTop + captionHeight, 64, plotHeight + 16);
    getSlider(L::outputLevelIndex).setBounds(80, plotTop + captionHeight, 64, plotHeight + 16);
    m_curveEditor.setBounds(160, plotTop, w - 248, plotHeight);
    m_levelMeter.setBounds(w - 88, plotTop, 16, plotHeight);
    m_changeMeter.setBounds(w - 72, plotTop, 16, plotHeight);
    // Both axes reach 16 pixels beyond the plane at either end. At a width of 680 the plane spans
    // 160 to 592 and the time axis 144 to 608. Move the plane and its axes together, or the scales
    // no longer match the picture.
    m_levelAxis.setBounds(w - 56, plotTop - 16, 48, plotHeight + 32);
    m_timeAxis.setBounds(144, plotTop + plotHeight, w - 216, 40);
    m_rangeButton.setBounds(w - 56, plotTop + plotHeight + 4, 48, 24);

    // Two groups of knobs below: the pre-compressor and the peak suppression.
    const int groupTop = h - 140;
    const int half = (w - 16) / 2;
    m_preCompressor.setBounds(8, groupTop, half - 4, 22);
    m_peakSuppression.setBounds(8 + half + 4, groupTop, half - 4, 22);
    const int knobTop = groupTop + 26 + captionHeight;
    // Each group is split into three equal cells with the knobs centred in them. At a width of
    // 680, half is 332 and step is 109, which leaves 9 pixels on the left of a 90-pixel knob.
    const int step = (half - 4) / 3;
    const auto place = [&](int index, int x)
    { getSlider(index).setBounds(x + (step - limitKnobWidth) / 2, knobTop, limitKnobWidth, limitKnobHeight); };
    place(L::attackIndex, 8);
    place(L::releaseIndex, 8 + step);
    place(L::compressorLinkingIndex, 8 + 2 * step);
    place(L::lookAheadIndex, 8 + half + 4);
    place(L::peakLinkingIndex, 8 + half + 4 + step);
    const auto& release = getSlider(L::releaseIndex).getBounds();
    // The small button sits on the top left corner of the release knob, so that knob has to be
    // placed first.
    m_autoRelease.setBounds(release.getX() - 6, release.getY() - 2, 22, 20);
    m_oversampling.setBounds(8 + half + 4 + 2 * step + 4, knobTop + 20, step - 8, 24);
    updateGrid();
}

void LimitUI::updateGrid()
{
    m_curveEditor.xGridPositions = m_timeAxis.getCurrentMarkerPositions();
    m_curveEditor.yGridPositions = m_levelAxis.getCurrentMarkerPositions();
    m_curveEditor.repaint();
}

// Stays empty because the sliders, the button and the box are bound to their parameters one by
// one, and no curve or handle here is computed from a parameter.
void LimitUI::updateParameterControls() {}

void LimitUI::gainRangeChanged(float range)
{
    // The range is the negative lower end, so -30 gives a scale from -30 to 0 dB. The grid copies
    // the axis markers and has to follow.
    m_levelAxis.setRange(range, 0.0);
    updateGrid();
}
} // namespace velmor::audio
