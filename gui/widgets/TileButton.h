#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** A large picture button: the picture fills the button and a dark band at the bottom shows the text. */
class TileButton : public juce::TextButton
{
public:
    TileButton(juce::String const& name, juce::String const& tooltip);

    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image m_image;
};

} // namespace velmor::ui
