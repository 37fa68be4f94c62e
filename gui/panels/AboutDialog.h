#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{

class BaseTheme;

/** The processors' about box: 400 x 240 on white in the steel look, with the maker's logo and
    name, the processor's name (set by the opener), a rights notice and OK, which closes the
    window holding it. */
class AboutDialog : public juce::Component, public juce::Button::Listener
{
public:
    AboutDialog();
    ~AboutDialog() override;

    juce::Label& getNameLabel() { return *m_nameLabel; }
    juce::Label& getVersionLabel() { return *m_versionLabel; }
    juce::Label& getRightsLabel() { return *m_rightsLabel; }
    juce::Label& getMakerLabel() { return *m_makerLabel; }
    juce::TextButton& getOkButton() { return *m_okButton; }

    /** The maker's mark, an SVG document for a light background. */
    static const char* makerLogoSvg();

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void buttonClicked(juce::Button* button) override;

private:
    std::unique_ptr<juce::Drawable> m_logo;
    std::unique_ptr<BaseTheme> m_theme;
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::Label> m_versionLabel;
    std::unique_ptr<juce::Label> m_rightsLabel;
    std::unique_ptr<juce::Label> m_makerLabel;
    std::unique_ptr<juce::Label> m_nameLabel;
};

} // namespace velmor::ui
