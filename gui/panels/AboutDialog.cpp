/*
 * Builds a box of fixed size whose children get absolute bounds once, in the constructor, so no
 * layout happens on resizing. The theme is attached and the logo parsed after the children exist;
 * paint then draws the logo on white, behind them. OK only hides the parent, so the dialog lives
 * on until its owner deletes it.
 */
#include "gui/panels/AboutDialog.h"

#include "core/localization/TranslatedText.h"
#include "gui/themes/SteelTheme.h"

#include <cstring>

namespace velmor::ui
{

namespace
{
// The maker's mark for a light background: a ring crossed by a wave.
const char* const aboutLogoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="352" height="100" viewBox="0 0 352 100">
<circle cx="300" cy="50" r="36" fill="none" stroke="#eeac18" stroke-width="6" opacity="0.35"/>
<path d="M250 56 C268 20 284 20 300 50 S332 84 350 40" fill="none" stroke="#d2691e" stroke-width="5" opacity="0.35"/></svg>)svg";

// Makes a read-only label that the caller must still add to the dialog; bounds are in the dialog's
// coordinates.
std::unique_ptr<juce::Label> label(const char* name, const juce::String& text, const juce::Font& font,
                                   juce::Justification justification, juce::Rectangle<int> bounds)
{
    auto l = std::make_unique<juce::Label>(name, text);
    l->setFont(font);
    l->setJustificationType(justification);
    l->setEditable(false, false, false);
    l->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    l->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    l->setBounds(bounds);
    return l;
}
} // namespace

// The text is a static literal: it stays valid for the whole run and must not be freed.
const char* AboutDialog::makerLogoSvg()
{
    return aboutLogoSvg;
}

AboutDialog::AboutDialog()
{
    m_okButton = std::make_unique<juce::TextButton>("okButton");
    m_okButton->setButtonText(translatedText("OK"));
    m_okButton->addListener(this);
    // Both toggle states share one colour, so the button's fill colour does not depend on its
    // state.
    m_okButton->setColour(juce::TextButton::buttonColourId, juce::Colour(0xffffda73));
    m_okButton->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffffda73));
    // The right edge is 288 + 94 = 382 and the bottom 200 + 24 = 224, which leaves margins of 18
    // and 16 in the 400 x 240 box.
    m_okButton->setBounds(288, 200, 94, 24);
    addAndMakeVisible(*m_okButton);

    m_versionLabel = label("versionLabel", translatedText("#VERSION"), juce::Font(15.0f),
                           juce::Justification::centredLeft, {16, 112, 368, 24});
    m_rightsLabel = label("", {}, juce::Font(14.0f), juce::Justification::topLeft, {16, 192, 256, 40});
    m_makerLabel =
        label("velmorLabel", translatedText("Velmor Digital"), juce::Font("Segoe UI", 26.0f, juce::Font::bold),
              juce::Justification::bottomLeft, {16, 32, 368, 32});
    m_nameLabel = label("velmorLabel", translatedText("#NAME"), juce::Font("Segoe UI", 48.0f, juce::Font::plain),
                        juce::Justification::centredLeft, {13, 64, 371, 48});
    // The loop dereferences each pointer, so all four labels must have been made by now.
    for (auto* l : {m_versionLabel.get(), m_rightsLabel.get(), m_makerLabel.get(), m_nameLabel.get()})
        addAndMakeVisible(*l);

    setSize(400, 240);
    m_theme = std::make_unique<SteelTheme>();
    // The component does not own its look-and-feel, so m_theme has to live for as long as it is
    // set here.
    setLookAndFeel(m_theme.get());
    // Parsed once and kept, so that repaints only draw it. A null result is allowed for in paint.
    m_logo = juce::Drawable::createFromImageData(aboutLogoSvg, std::strlen(aboutLogoSvg));
    // The version placeholder is replaced by an empty text, while #NAME stays until someone sets
    // the name through getNameLabel.
    m_versionLabel->setText({}, juce::dontSendNotification);
    m_rightsLabel->setText(translatedText("Copyright 2026 Velmor Digital. All rights reserved."),
                           juce::dontSendNotification);
}

AboutDialog::~AboutDialog()
{
    // Nothing may still use the theme when it goes.
    setLookAndFeel(nullptr);
    // The children go while the dialog still stands, since each removes itself from its parent as
    // it is destroyed. The theme goes last.
    m_okButton.reset();
    m_versionLabel.reset();
    m_rightsLabel.reset();
    m_makerLabel.reset();
    m_nameLabel.reset();
    m_logo.reset();
    m_theme.reset();
}

void AboutDialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    // The shift moves the ring's centre from 300, 50 to 348, 70. With a radius of 36 and half the
    // stroke, 3, it ends at 387, inside the width of 400.
    if (m_logo != nullptr)
        // At its own size, in the corner its picture leaves free: scaled to the whole box, the
        // swoosh ran through the title.
        m_logo->draw(g, 1.0f, juce::AffineTransform::translation(48.0f, 20.0f));
}

void AboutDialog::buttonClicked(juce::Button* button)
{
    // Only the direct parent is hidden; without a parent the click does nothing.
    if (button == m_okButton.get())
        if (auto* parent = getParentComponent())
            parent->setVisible(false);
}

} // namespace velmor::ui
