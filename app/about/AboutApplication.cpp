#include "app/about/AboutApplication.h"

#include "core/localization/TranslatedText.h"
#include "gui/panels/AboutDialog.h"

#include <cstring>

using velmor::translatedText;

using velmor::ui::AboutDialog;

namespace
{
// The splash artwork: a dusk sky over a record's grooves.
const char* const splashSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="180" viewBox="0 0 400 180">
<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#20242e"/><stop offset="1" stop-color="#4a3b2a"/></linearGradient></defs>
<rect width="400" height="180" fill="url(#sky)"/>
<circle cx="330" cy="64" r="52" fill="none" stroke="#eeac18" stroke-width="2" opacity="0.5"/>
<circle cx="330" cy="64" r="38" fill="none" stroke="#eeac18" stroke-width="2" opacity="0.4"/>
<circle cx="330" cy="64" r="24" fill="none" stroke="#eeac18" stroke-width="2" opacity="0.3"/>
<circle cx="330" cy="64" r="8" fill="#d2691e"/>
<text x="28" y="80" font-family="sans-serif" font-size="44" fill="#ffffff">Zelvane</text></svg>)svg";

// Gives null when the data cannot be read as a picture; paint tests for that and leaves the
// picture out.
std::unique_ptr<juce::Drawable> drawable(const char* svg)
{
    return juce::Drawable::createFromImageData(svg, std::strlen(svg));
}

// The placeholder text lasts until the constructor sets the real text.
std::unique_ptr<juce::Label> makeLabel(const char* name, const char* placeholder, juce::Colour colour,
                                       juce::Justification justification)
{
    auto label = std::make_unique<juce::Label>(name, translatedText(placeholder));
    label->setFont(juce::Font(13.0f).withTypefaceStyle("Regular"));
    label->setJustificationType(justification);
    label->setColour(juce::Label::textColourId, colour);
    label->setEditable(false, false, false);
    return label;
}
} // namespace

namespace velmor::app
{

AboutApplication::AboutApplication(const juce::String& version)
{
    m_okButton = std::make_unique<juce::TextButton>("okButton");
    m_okButton->setButtonText(translatedText("OK"));
    m_okButton->addListener(this);
    m_okButton->setBounds(280, 280, 108, 28);
    addAndMakeVisible(*m_okButton);
    m_infoLabel = makeLabel("infoLabel", "[INFOTEXT]", juce::Colours::black, juce::Justification::topLeft);
    m_copyrightLabel =
        makeLabel("copyrightLabel", "[COPYRIGHT]", juce::Colours::white, juce::Justification::centredLeft);
    addAndMakeVisible(*m_infoLabel);
    addAndMakeVisible(*m_copyrightLabel);
    m_splash = drawable(splashSvg);
    m_logo = drawable(AboutDialog::makerLogoSvg());
    // This triggers resized, which uses both labels without a null test, so they must exist by
    // now.
    setSize(400, 320);

    const auto notice = getCopyrightInfo();
    m_copyrightLabel->setText(notice, juce::dontSendNotification);
    // The credits name outside work and stay in English.
    m_infoLabel->setText(translatedText("Version") + " " + version + "\n" + notice + "\n\n" +
                             "VST PlugIn Technology by Steinberg.\nUses LAME - https://lame.sourceforge.io",
                         juce::dontSendNotification);
}

AboutApplication::~AboutApplication() = default;

juce::String AboutApplication::buildYear()
{
    // The compiler's date ends in the year: "Mar  1 2023" gives "2023".
    return juce::String(__DATE__).getLastCharacters(4);
}

juce::String AboutApplication::getCopyrightInfo()
{
    return juce::String::fromUTF8("Copyright \xc2\xa9 ") + buildYear() + " Velmor Digital. " +
           juce::translate("All rights reserved.");
}

void AboutApplication::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    // The target has the same 400 x 180 size as the artwork's view box, so stretching does not
    // distort it.
    if (m_splash != nullptr)
        m_splash->drawWithin(g, {0.0f, 0.0f, 400.0f, 180.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
    if (m_logo != nullptr)
        m_logo->drawWithin(g, {14.0f, 266.0f, 100.0f, 44.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

void AboutApplication::resized()
{
    const int w = getWidth();
    m_infoLabel->setBounds(12, 188, w - 24, 72);
    m_copyrightLabel->setBounds(28, 105, w - 54, 24);
}

void AboutApplication::buttonClicked(juce::Button* button)
{
    if (button == m_okButton.get())
        setVisible(false);
}

} // namespace velmor::app
