/*
 * Draws a header strip with a power icon and a name, and turns a mouse release on the strip into a
 * switch of the group's state. mouseDown just marks the press, which paint shows in the line along
 * the strip's lower edge; mouseUp flips the state, calls the listeners and repaints. setState
 * changes the same state without calling them.
 */
#include "gui/widgets/OptionGroupComponent.h"

#include "gui/themes/FontAwesome.h"
#include "gui/themes/Palette.h"

#include <algorithm>

namespace velmor::ui
{

namespace
{
const juce::Colour accent(palette::highlight);
} // namespace

OptionGroupComponent::OptionGroupComponent() : m_iconFont(juce::Font(FontAwesome_ptr).withHeight(16.0f)) {}

void OptionGroupComponent::addListener(Listener* listener)
{
    if (listener != nullptr && !m_listeners.contains(listener))
        m_listeners.add(listener);
}

void OptionGroupComponent::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

void OptionGroupComponent::setState(bool state)
{
    m_state = state;
    repaint();
}

void OptionGroupComponent::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int strip = std::min(getHeight(), m_headerHeight);
    const juce::Colour steel(0xffb0c4de);
    g.setGradientFill(juce::ColourGradient(steel.withAlpha(static_cast<juce::uint8>(0x4c)), 0.0f, 0.0f,
                                           steel.withAlpha(static_cast<juce::uint8>(0x26)), 0.0f,
                                           static_cast<float>(m_headerHeight), false));
    g.fillRect(0, 0, width, strip);

    g.setColour(m_mouseDown ? accent : juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x80)));
    // The line is the strip's last pixel row. At full height 26 - 26 + 1 = 1 row is drawn; in a
    // component 20 high, 20 - 26 + 1 is negative, so none is.
    g.fillRect(0, m_headerHeight - 1, width, std::max(0, strip - m_headerHeight + 1));

    g.fillAll(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x0d)));

    g.setColour(juce::Colours::white);
    // Drawn before the icon font is set, so the name keeps the context's own font. It starts at
    // 28, just past the icon's box, which ends at 27.
    g.drawText(getName().toUpperCase(), juce::Rectangle<int>(28, 0, std::max(0, width - 28), strip),
               juce::Justification::centredLeft, true);

    g.setFont(m_iconFont);
    g.setColour(m_state ? accent : juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x4c)));
    g.drawText(juce::String(FontAwesomeIcons::POWER_OFF), juce::Rectangle<int>(3, 0, 24, 24),
               juce::Justification::centred, false);
}

void OptionGroupComponent::mouseDown(const juce::MouseEvent& event)
{
    if (event.position.y < static_cast<float>(m_headerHeight))
        m_mouseDown = true;
    repaint();
}

void OptionGroupComponent::mouseUp(const juce::MouseEvent& event)
{
    m_mouseDown = false;
    const juce::Point<int> at(static_cast<int>(event.position.x), static_cast<int>(event.position.y));
    if (juce::Rectangle<int>(0, 0, getWidth(), std::min(getHeight(), m_headerHeight)).contains(at))
    {
        // Flipped before the calls, so getState already agrees with what listeners are told.
        // m_state is read anew for each call: if a listener calls setState, the later ones get
        // that value.
        m_state = !m_state;
        // The last registered hears first; one removed meanwhile is skipped.
        const auto listeners = m_listeners.getListeners();
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
            if (m_listeners.contains(*it))
                (*it)->toggleStateChanged(this, m_state);
    }
    repaint();
}

} // namespace velmor::ui
