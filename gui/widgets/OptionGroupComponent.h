#pragma once

#include "core/types/ListenerList.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** The header strip of a group of controls that can be switched on and off: a power icon and
    the group's name (the component name) in capitals. A click on the strip switches the group
    and tells the listeners, the last registered first. */
class OptionGroupComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void toggleStateChanged(OptionGroupComponent* group, bool newState) = 0;
    };

    OptionGroupComponent();

    /** Ignores null and a listener already registered. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    /** Tells nobody: owners call it when what the group stands for changed elsewhere. */
    void setState(bool state);
    bool getState() const { return m_state; }
    int getHeaderHeight() const { return m_headerHeight; }

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    velmor::ListenerList<Listener> m_listeners;
    bool m_state = false;
    bool m_mouseDown = false;
    int m_headerHeight = 26;
    juce::Font m_iconFont;
};

} // namespace velmor::ui
