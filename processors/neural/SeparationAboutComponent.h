#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::audio
{

/** The remix processor's about box, 480 x 320 on white: the maker's name, the processor's name,
    the separation models' mark and a credit to their makers, and OK, which closes the window
    holding it. */
class SeparationAboutComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit SeparationAboutComponent(const juce::String& processorName);
    ~SeparationAboutComponent() override;

    juce::TextButton& getOkButton() { return m_okButton; }
    juce::Label& getNameLabel() { return m_nameLabel; }
    juce::Label& getCompanyLabel() { return m_companyLabel; }
    juce::Label& getCreditLabel() { return m_creditLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void buttonClicked(juce::Button* button) override;

private:
    juce::TextButton m_okButton;
    juce::Label m_creditLabel;
    juce::Label m_companyLabel;
    juce::Label m_nameLabel;
    std::unique_ptr<juce::Drawable> m_logo;
};

} // namespace velmor::audio
