/*
 * Builds one set of controls per voice, attaches them to the processor's parameters and lays them
 * out in a fixed grid. A voice's parameters are found by adding its number to the first index of
 * each kind. getSection supplies the geometry to both painting and layout, so the tinted areas and
 * the controls stay aligned. updateParameterControls refreshes what depends on parameter values:
 * the direction buttons and whether the smoothing slider is enabled.
 */
#include "processors/pitch/HarmonizeUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "processors/pitch/HarmonizeProcessor.h"

namespace velmor::audio
{
namespace
{

// One ARGB tint per voice, indexed by voice number, so there must be at least numVoices entries.
// The alpha of 0x40 lets about three quarters of the background show through.
constexpr juce::uint32 tints[] = {0x40600000, 0x40254000, 0x40002060, 0x40503000};
} // namespace

HarmonizeUI::HarmonizeUI(HarmonizeProcessor* processor) : ProcessorUI(processor)
{
    using P = PitchScaleModification;
    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = getVoice(v);
        // Voices count from 0 in the code and from 1 in labels and component names.
        const juce::String number(v + 1);
        voice.enable = std::make_unique<juce::ToggleButton>(translatedText("VOICE") + " " + number);
        voice.enable->setName("enableVoiceToggle" + number);
        // Relies on the four enableVoice parameters being consecutive: voice 2 uses enableVoice +
        // 2. The other parameter kinds below follow the same rule.
        bindToggle(*voice.enable, P::enableVoice + v);
        addAndMakeVisible(*voice.enable);
        voice.interval =
            std::make_unique<IntervalChooser>(*this, P::transposeInterval + v, P::transposeDirection + v, number);
        addAndMakeVisible(*voice.interval);
        voice.fineTune = &addParameterSlider(P::fineTuning + v, juce::Slider::RotaryVerticalDrag,
                                             {translatedText("Fine tune"), juce::String("cents")});
        voice.fineTune->setTooltip(translatedText("Fine tuning in cents (hundredths of a semitone)"));
        voice.volume = &addParameterSlider(P::volume + v, juce::Slider::RotaryVerticalDrag,
                                           {translatedText("Volume"), juce::String("dB")});
        voice.pan = &addParameterSlider(P::pan + v, juce::Slider::RotaryVerticalDrag,
                                        {translatedText("Pan"), juce::String("%")});
        for (auto* knob : {voice.fineTune, voice.volume, voice.pan})
            knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 80, 20);
    }
    m_maintainTimbre.setName("maintainTimbreToggle");
    m_maintainTimbre.setButtonText(translatedText("Maintain timbre"));
    m_maintainTimbre.setTooltip(
        translatedText("Enable to maintain the overall timbre of the recording and avoid \"chipmunk\" effects."));
    bindToggle(m_maintainTimbre, P::maintainTimbre);
    // A click reruns the refresh, which is where the smoothing slider is enabled or disabled.
    m_maintainTimbre.onClick = [this] { updateParameterControls(); };
    addAndMakeVisible(m_maintainTimbre);
    m_smoothing = &addParameterSlider(P::timbreSmoothing, juce::Slider::LinearHorizontal,
                                      {translatedText("Timbre smoothing"), {}});
    m_smoothing->setTextBoxStyle(juce::Slider::TextBoxRight, false, 88, 20);

    addHeaderBar();
    // This triggers resized, which dereferences the controls of all voices and the smoothing
    // slider, so it must follow their creation.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
}

HarmonizeUI::~HarmonizeUI() = default;

juce::Rectangle<int> HarmonizeUI::getSection(int v)
{
    // The column is v % 2 and the row v / 2, with 16 pixels between sections. Voice 3 lands at x =
    // 16 + 336 = 352 and y = 56 + 224 = 280, and ends at 672 by 488, leaving a 16-pixel margin at
    // the default width of 688.
    return {16 + 336 * (v % 2), 56 + 224 * (v / 2), 320, 208};
}

void HarmonizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    for (int v = 0; v < numVoices; ++v)
    {
        g.setColour(juce::Colour(tints[v]));
        g.fillRect(getSection(v));
    }
}

void HarmonizeUI::resized()
{
    ProcessorUI::resized();
    for (int v = 0; v < numVoices; ++v)
    {
        const auto s = getSection(v);
        auto& voice = getVoice(v);
        voice.enable->setBounds(s.getX() + 8, s.getY() + 8, 224, 24);
        voice.interval->setBounds(s.getX() + 8, s.getY() + 40, 296, 24);
        // Each knob's caption takes the captionHeight pixels above it.
        const int y = s.getY() + 72 + captionHeight;
        // Three knobs of 96 pixels with 8-pixel gaps fill the 320-pixel section. Vertically they
        // start at 72 + captionHeight and are 100 high, so they stay inside the 208-pixel section
        // while captionHeight is at most 36.
        voice.fineTune->setBounds(s.getX() + 8, y, 96, 100);
        voice.volume->setBounds(s.getX() + 112, y, 96, 100);
        voice.pan->setBounds(s.getX() + 216, y, 96, 100);
    }
    const int h = getHeight();
    // The bottom row follows the panel's height, while the sections above are fixed. At the
    // default width the slider ends at 672, level with the right-hand sections.
    m_maintainTimbre.setBounds(16, h - 35, 168, 24);
    m_smoothing->setBounds(200, h - 35, getWidth() - 216, 24);
}

void HarmonizeUI::updateParameterControls()
{
    using P = PitchScaleModification;
    auto* processor = getProcessor();
    for (int v = 0; v < numVoices; ++v)
        getVoice(v).interval->refresh();
    // Smoothing applies to the timbre option, so its slider is usable only while that parameter is
    // on. The switch is stored as a float, with 0.5 and above meaning on.
    m_smoothing->setEnabled(processor->getParameterValue(P::maintainTimbre) >= 0.5f);
}
} // namespace velmor::audio
