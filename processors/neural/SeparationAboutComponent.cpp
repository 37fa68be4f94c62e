/*
 * Builds and draws a fixed-size about box. The constructor makes the button and labels through one
 * shared helper and parses the embedded SVG once, so painting only has to draw the finished logo.
 * The class listens to its own OK button and reacts by hiding the component that holds it.
 */
#include "processors/neural/SeparationAboutComponent.h"

#include "core/localization/TranslatedText.h"

#include <cstring>

using velmor::translatedText;

namespace velmor::audio
{

namespace
{
// The models' mark: five stems in their strip colours beside a waveform split into them.
const char* const separationLogoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="420" height="44" viewBox="0 0 420 44">
<path d="M4 22 C20 2 36 42 52 22 S84 2 100 22" fill="none" stroke="#555555" stroke-width="3"/>
<path d="M108 22 L128 6 M108 22 L128 14 M108 22 L128 22 M108 22 L128 30 M108 22 L128 38" stroke="#555555" stroke-width="2"/>
<rect x="136" y="3" width="270" height="6" rx="3" fill="#e0504a"/>
<rect x="136" y="11" width="200" height="6" rx="3" fill="#eeac18"/>
<rect x="136" y="19" width="240" height="6" rx="3" fill="#3b8ed0"/>
<rect x="136" y="27" width="160" height="6" rx="3" fill="#5cb85c"/>
<rect x="136" y="35" width="220" height="6" rx="3" fill="#9b6fc6"/></svg>)svg";

// Gives a label its name, text, font and place, and makes it read-only. Both click arguments of
// setEditable are false, so neither a single nor a double click opens an editor. The text is black
// because paint fills the background with white. The caller still has to add the label to the
// component.
void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, const juce::Font& font,
                juce::Justification justification, juce::Rectangle<int> bounds)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(font);
    label.setJustificationType(justification);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label.setBounds(bounds);
}
} // namespace

SeparationAboutComponent::SeparationAboutComponent(const juce::String& processorName)
{
    m_okButton.setName("okButton");
    m_okButton.setButtonText(translatedText("OK"));
    m_okButton.addListener(this);
    m_okButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffffda73));
    m_okButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffffda73));
    m_okButton.setBounds(344, 276, 110, 28);
    addAndMakeVisible(m_okButton);

    setUpLabel(m_companyLabel, "companyLabel", translatedText("Velmor Digital"),
               juce::Font("Segoe UI", 26.0f, juce::Font::bold), juce::Justification::bottomLeft, {24, 24, 368, 32});
    setUpLabel(m_nameLabel, "nameLabel", translatedText("#NAME"), juce::Font("Segoe UI", 48.0f, juce::Font::plain),
               juce::Justification::centredLeft, {24, 56, 432, 48});
    // Replaces the placeholder set just above with the name the caller passed in, which is not run
    // through translatedText.
    m_nameLabel.setText(processorName, juce::dontSendNotification);
    setUpLabel(m_creditLabel, "creditLabel",
               translatedText("This processor uses pre-trained AI models from their makers.") + "\n\n" +
                   translatedText("The separation models are the work of their makers, who keep all rights to them."),
               juce::Font(14.0f), juce::Justification::topLeft, {24, 184, 424, 72});
    for (auto* label : {&m_creditLabel, &m_companyLabel, &m_nameLabel})
        addAndMakeVisible(*label);

    // strlen gives the byte count without the closing zero. The result is null when the data
    // cannot be read as an image, which is why paint tests the pointer.
    m_logo = juce::Drawable::createFromImageData(separationLogoSvg, std::strlen(separationLogoSvg));
    setSize(480, 320);
}

SeparationAboutComponent::~SeparationAboutComponent()
{
    // Matches the addListener call in the constructor.
    m_okButton.removeListener(this);
}

void SeparationAboutComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    // stretchToFit fills the 420 by 44 area without keeping proportions. The area ends at y = 178,
    // six pixels above the credit label at 184.
    if (m_logo != nullptr)
        m_logo->drawWithin(g, {28.0f, 134.0f, 420.0f, 44.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

void SeparationAboutComponent::buttonClicked(juce::Button* button)
{
    // Only the direct parent is hidden and nothing is deleted here, so the window's lifetime stays
    // with its owner. Without a parent a click does nothing.
    if (button == &m_okButton)
        if (auto* parent = getParentComponent())
            parent->setVisible(false);
}

} // namespace velmor::audio
