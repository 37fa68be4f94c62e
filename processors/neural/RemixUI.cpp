/*
 * Shows one mixer strip per stem, with name, fader, switch and sensitivity knob, and lays the
 * strips out from left to right. The controls are tied to the processor's parameters by index when
 * they are created. If the processor has no models, a notice over the strips gives the reason and
 * lists the files and their folder. The About window is opened by the panel itself.
 */
#include "processors/neural/RemixUI.h"

#include "core/localization/TranslatedText.h"
#include "core/localization/Translator.h"
#include "gui/panels/ProcessorParameterSlider.h"
#include "neural/model/NeuralModel.h"
#include "processors/neural/RemixProcessor.h"
#include "processors/neural/SeparationAboutComponent.h"

#include <algorithm>

namespace velmor::audio
{

RemixUI::RemixUI(RemixProcessor* processor) : ProcessorUI(processor), m_remix(processor)
{
    // Parameters are grouped by kind and not by stem: gains first, then switches from index stems,
    // then sensitivities from 2 * stems. With five stems, the third strip (i = 2) uses 2, 7 and
    // 12. A different parameter order in the core would tie the controls to the wrong values.
    for (int i = 0; i < stems; ++i)
    {
        const auto s = static_cast<size_t>(i);
        m_names[s] = std::make_unique<juce::Label>(juce::String("stemName") + juce::String(i + 1),
                                                   translatedText(RemixProcessor::stemNames[s]));
        m_names[s]->setJustificationType(juce::Justification::centred);
        m_names[s]->setFont(juce::Font(15.0f, juce::Font::bold));
        m_names[s]->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*m_names[s]);

        // The captions above fader and knob are the strip's gain and sensitivity labels; the
        // units are in the captions, so the text boxes show the numbers alone.
        m_gains[s] =
            &addParameterSlider(i, juce::Slider::LinearVertical, {translatedText("Gain (dB)"), juce::String()});
        m_gains[s]->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 52, 20);
        m_sensitivities[s] = &addParameterSlider(i + 2 * stems, juce::Slider::RotaryHorizontalVerticalDrag,
                                                 {translatedText("Sensitivity (%)"), juce::String()});
        m_sensitivities[s]->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 52, 20);

        m_switches[s] = std::make_unique<juce::ToggleButton>();
        m_switches[s]->setName(juce::String("Enable stem ") + juce::String(i + 1));
        m_switches[s]->setTooltip(translatedText("Switch the stem on or off"));
        m_switches[s]->setClickingTogglesState(true);
        bindToggle(*m_switches[s], i + stems);
        addAndMakeVisible(*m_switches[s]);
    }

    m_modelNotice.setName("modelNotice");
    m_modelNotice.setJustificationType(juce::Justification::centred);
    m_modelNotice.setInterceptsMouseClicks(false, false);
    m_modelNotice.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha(0.75f));
    m_modelNotice.setColour(juce::Label::textColourId, juce::Colours::white);
    // Added hidden; updateParameterControls decides whether it is shown.
    addChildComponent(m_modelNotice);

    addHeaderBar().addListener(this);
    // This calls resized and so layoutMixer, which dereferences the controls of every strip; they
    // must all exist by now.
    setSize(defaultWidth, defaultHeight);
    updateParameterControls();
    layoutMixer();
}

RemixUI::~RemixUI() {}

void RemixUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RemixUI::resized()
{
    ProcessorUI::resized();
    layoutMixer();
}

void RemixUI::layoutMixer()
{
    const int width = getWidth();
    const int height = getHeight();
    // Heights are taken from the space that is left, each capped by what remains, so a small panel
    // shrinks parts to zero and never gives a negative size. At a height of 400, top is 64 and
    // strip 312; the label rows take 16 each and the knob 80, which leaves a fader of 160 from y
    // 96 to 256. The knob starts at 296, and the 40 pixels between hold its caption.
    const int h = std::min(height, 40);
    const int top = h + 24;
    const int strip = std::max(0, height - h - 48);
    int remaining = std::max(0, width - 32);
    int x = 16;
    for (size_t s = 0; s < static_cast<size_t>(stems); ++s)
    {
        // Strips are served from the left: in a narrow panel the last ones get less than
        // stripWidth, down to nothing.
        const int w = std::min(remaining, stripWidth);
        const int a = std::min(strip, 16);
        m_names[s]->setBounds(x, top, w, a);
        const int b = std::min(strip - a, 16);
        int r = strip - a - b;
        const int c = std::min(r, 80);
        m_sensitivities[s]->setBounds(x, top + strip - c, w, c);
        r -= c;
        const int d = std::min(r, 24);
        r -= d;
        // Another 16 pixels are kept free below the fader; with less than that left, the fader
        // gets no height.
        const int g = r < 16 ? 0 : r - 16;
        // The captions take the label rows above fader and knob.
        m_gains[s]->setBounds(x, top + a + b, w, g);
        // The switch overlaps the lower left corner of the fader, its bottom edge level with the
        // fader's.
        m_switches[s]->setBounds(x + 8, top + a + b + g - 20, 20, 20);
        x += w;
        remaining -= w;
    }
    // The notice lies across all strips, starting 40 pixels below their top and at most 96 high.
    m_modelNotice.setBounds(16, top + 40, std::max(0, width - 32), std::min(96, std::max(0, strip - 40)));
}

void RemixUI::updateParameterControls()
{
    if (m_remix->hasModels())
    {
        m_modelNotice.setVisible(false);
        return;
    }
    juce::StringArray files;
    // The full set is listed, not just the file that failed, because the processor needs all of
    // them.
    for (const auto& name : RemixProcessor::getModelFileNames())
        files.add(juce::String::fromUTF8(name.c_str()));
    // The core's reason: not installed, or which file cannot be used.
    m_modelNotice.setText(juce::String::fromUTF8(m_remix->getModelError().c_str()) + "\n" +
                              translatedText("Place the model files") + " " + files.joinIntoString(", ") + " " +
                              translatedText("in the folder") + "\n" +
                              juce::String::fromUTF8(neural::NeuralModel::getModelFolder().c_str()),
                          juce::dontSendNotification);
    m_modelNotice.setVisible(true);
    // Raised above the strips it covers, without taking the keyboard focus.
    m_modelNotice.toFront(false);
}

void RemixUI::showCustomAboutWindow(bool& handled)
{
    handled = true;
    showAbout();
}

juce::DialogWindow* RemixUI::showAbout()
{
    const juce::String name = juce::String::fromUTF8(m_remix->getName().c_str());
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the content component and deletes it.
    options.content.setOwned(new SeparationAboutComponent(name));
    options.dialogTitle = translatedText("About") + " " + name;
    options.dialogBackgroundColour = juce::Colours::white;
    options.componentToCentreAround = getParentComponent();
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // The call returns at once, with the window open. JUCE deletes the window when it is
    // dismissed, so callers must neither delete the returned pointer nor keep it beyond that.
    auto* window = options.launchAsync();
    if (window != nullptr)
        window->setAlwaysOnTop(true);
    return window;
}
} // namespace velmor::audio
