/*
 * Builds and lays out the volume panel, whose slider and toggle are tied to the processor's
 * parameters by index. The constructor must create the slider before setSize, because resized uses
 * m_level without a null check.
 */
#include "processors/utility/VolumeUI.h"

#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/utility/VolumeProcessor.h"

namespace velmor::audio
{
VolumeUI::VolumeUI(VolumeProcessor* processor) : ProcessorUI(processor)
{
    m_level = &addParameterSlider(VolumeProcessor::levelIndex, juce::Slider::LinearHorizontal, {"Volume level", {}});
    m_level->setTextBoxStyle(juce::Slider::TextBoxRight, false, 80, 20);

    m_invert.setName("Invert");
    // The translated text is UTF-8, so it goes through fromUTF8; juce::String's plain char
    // constructor expects ASCII.
    m_invert.setButtonText(juce::String::fromUTF8(localization::translate("Invert phase").c_str()) +
                           juce::String::fromUTF8(" (\xc3\x98)"));
    bindToggle(m_invert, VolumeProcessor::invertIndex);
    addAndMakeVisible(m_invert);

    addHeaderBar();
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

VolumeUI::~VolumeUI() = default;

void VolumeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void VolumeUI::resized()
{
    ProcessorUI::resized();
    // The slider's caption takes the captionHeight pixels above it.
    m_level->setBounds(16, 80, getWidth() - 32, 24);
    m_invert.setBounds(16, 112, getWidth() - 40, 24);
}

// Empty because the panel itself derives nothing from the parameter values.
void VolumeUI::updateParameterControls() {}
} // namespace velmor::audio
