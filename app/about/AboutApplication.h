#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::app
{

/** The application's about box, 400 x 320 on white: the splash picture with the copyright line
    over it, the version with the notice and the credits, the maker's logo and "OK", which hides
    the panel (and so closes the window that holds it). */
class AboutApplication : public juce::Component, public juce::Button::Listener
{
public:
    /** version: the application's version, shown after "Version". */
    explicit AboutApplication(const juce::String& version);
    ~AboutApplication() override;

    /** One line: the copyright sign, the build's year, the company and a reservation of rights. */
    static juce::String getCopyrightInfo();
    /** The year of the build, from the compiler's build date. */
    static juce::String buildYear();

    juce::TextButton& getOkButton() { return *m_okButton; }
    juce::Label& getInfoLabel() { return *m_infoLabel; }
    juce::Label& getCopyrightLabel() { return *m_copyrightLabel; }
    bool hasPictures() const { return m_splash != nullptr && m_logo != nullptr; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    std::unique_ptr<juce::TextButton> m_okButton;
    std::unique_ptr<juce::Label> m_infoLabel;
    std::unique_ptr<juce::Label> m_copyrightLabel;
    std::unique_ptr<juce::Drawable> m_splash;
    std::unique_ptr<juce::Drawable> m_logo;
};

} // namespace velmor::app
