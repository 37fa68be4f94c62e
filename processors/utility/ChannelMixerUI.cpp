/*
 * Shows the mixing matrix as tabs, one per output channel, with a column of caption, level slider
 * and polarity toggle per input. updateParameterControls compares the processor's channel counts
 * with those the tabs were built for, then either rebuilds the tabs or refreshes their sliders.
 * The controls find their parameters through levelIndex and invertIndex, so they depend on the
 * order in which the processor adds them.
 */
#include "processors/utility/ChannelMixerUI.h"

#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/ChannelMixerProcessor.h"

#include <algorithm>

using velmor::ui::ProcessorParameterSlider;

namespace velmor::audio
{
namespace
{
juce::String channelName(int number)
{
    return juce::String::fromUTF8(localization::translate("Channel").c_str()) + " " + juce::String(number);
}
} // namespace

ChannelMixerUI::OutputChannelControls::OutputChannelControls(ChannelMixerUI& panel, int output, int inputs)
    : m_panel(panel)
{
    auto* processor = panel.getProcessor();
    // The three vectors grow together, so index i means the same input in each; resized relies on
    // that.
    for (int i = 0; i < inputs; ++i)
    {
        auto caption = std::make_unique<juce::Label>(juce::String(),
                                                     juce::String::fromUTF8(localization::translate("Input").c_str()) +
                                                         " " + juce::String(i + 1));
        caption->setJustificationType(juce::Justification::centred);
        caption->setFont(juce::Font(13.0f));
        caption->setMinimumHorizontalScale(0.8f);
        addAndMakeVisible(*caption);
        m_captions.push_back(std::move(caption));

        const int level = ChannelMixerProcessor::levelIndex(output, i);
        auto slider = std::make_unique<ProcessorParameterSlider>(
            juce::String::fromUTF8(processor->getParameterDescription(level).name.c_str()));
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 56, 20);
        slider->setTextValueSuffix(" %");
        slider->attach(processor, level);
        addAndMakeVisible(*slider);
        m_sliders.push_back(std::move(slider));

        const int invert = ChannelMixerProcessor::invertIndex(output, i);
        auto toggle = std::make_unique<juce::ToggleButton>(juce::String::fromUTF8("\xc3\x98"));
        toggle->setName(juce::String::fromUTF8(processor->getParameterDescription(invert).name.c_str()));
        toggle->setTooltip(juce::String::fromUTF8(localization::translate("Invert phase").c_str()));
        m_panel.bindToggle(*toggle, invert);
        addAndMakeVisible(*toggle);
        m_toggles.push_back(std::move(toggle));
    }
    refresh();
}

ChannelMixerUI::OutputChannelControls::~OutputChannelControls() = default;

void ChannelMixerUI::OutputChannelControls::resized()
{
    const int inputs = getNumInputs();
    // Without inputs the column width below would divide by zero.
    if (inputs == 0)
        return;
    // Columns share the width less 16 pixels of margin but grow no wider than 80: at 680 pixels
    // ten inputs get 66 each, while two would get 332 and are held to 80.
    const int column = std::min(80, (getWidth() - 16) / inputs);
    for (int i = 0; i < inputs; ++i)
    {
        const int x = 8 + i * column;
        m_captions[size_t(i)]->setBounds(x, 4, column - 4, 18);
        // The slider takes what is left between 24 pixels for the caption and 32 for the toggle: a
        // height of 200 leaves 144.
        m_sliders[size_t(i)]->setBounds(x, 24, column - 4, getHeight() - 24 - 32);
        m_toggles[size_t(i)]->setBounds(x + (column - 4 - 40) / 2, getHeight() - 28, 40, 24);
    }
}

void ChannelMixerUI::OutputChannelControls::refresh()
{
    for (int i = 0; i < getNumInputs(); ++i)
        m_sliders[size_t(i)]->updateFromProcessor();
}

ChannelMixerUI::ChannelMixerUI(ChannelMixerProcessor* processor) : ProcessorUI(processor)
{
    m_tabs.setTabBarDepth(tabDepth);
    m_tabs.setOutline(0);
    addAndMakeVisible(m_tabs);
    addHeaderBar();
    setSize(defaultWidth, defaultHeight);
    // The stored counts start at 0 and channelCounts returns at least 1 for each side, so this
    // first call builds the tabs.
    updateParameterControls();
}

ChannelMixerUI::~ChannelMixerUI()
{
    // The tab contents hold a reference to this panel, so they are deleted while it is still
    // whole.
    m_tabs.clearTabs();
}

// One side out of range is enough for the fallback: 12 inputs with 2 outputs give {2, 2}, which
// keeps the indices of the controls inside the matrix.
std::pair<int, int> ChannelMixerUI::channelCounts() const
{
    const int limit = ChannelMixerProcessor::maxChannels;
    int outputs = getProcessor()->getOutputFormat().getNumChannels();
    int inputs = getProcessor()->getInputFormat().getNumChannels();
    // Before the first format, and for a refused one, the panel shows stereo.
    if (outputs <= 0 || inputs <= 0 || outputs > limit || inputs > limit)
        return {2, 2};
    return {outputs, inputs};
}

void ChannelMixerUI::rebuildTabs(int outputs, int inputs)
{
    // Deletes the old contents, which the tabs own through the true passed to addTab; pointers
    // taken from getOutputControls before a rebuild must not be used after it.
    m_tabs.clearTabs();
    for (int o = 0; o < outputs; ++o)
        m_tabs.addTab(channelName(o + 1), juce::Colours::transparentBlack, new OutputChannelControls(*this, o, inputs),
                      true);
    m_outputs = outputs;
    m_inputs = inputs;
    m_tabs.setCurrentTabIndex(0, false);
}

ChannelMixerUI::OutputChannelControls* ChannelMixerUI::getOutputControls(int output)
{
    // Null for an index without a tab, hence the check in updateParameterControls.
    return dynamic_cast<OutputChannelControls*>(m_tabs.getTabContentComponent(output));
}

void ChannelMixerUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ChannelMixerUI::resized()
{
    ProcessorUI::resized();
    m_tabs.setBounds(getLocalBounds().withTrimmedTop(headerHeight));
}

void ChannelMixerUI::updateParameterControls()
{
    const auto [outputs, inputs] = channelCounts();
    if (outputs != m_outputs || inputs != m_inputs)
    {
        rebuildTabs(outputs, inputs);
        // New controls refresh themselves in their constructor, so nothing is left to update.
        return;
    }
    for (int o = 0; o < m_outputs; ++o)
        if (auto* controls = getOutputControls(o))
            controls->refresh();
}
} // namespace velmor::audio
