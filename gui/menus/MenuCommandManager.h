#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmor::ui
{

/** A command manager that holds its first command target weakly. The framework's own first
    target is a plain pointer: a document closed while it is the target would leave every menu
    that shows or performs its commands with a dangling pointer. Here a deleted target simply
    makes its commands unavailable. */
class MenuCommandManager : public juce::ApplicationCommandManager
{
public:
    /** The target asked first; null restores the framework's search from the focused
        component. */
    void setTarget(juce::ApplicationCommandTarget* target);
    juce::ApplicationCommandTarget* getFirstCommandTarget(juce::CommandID) override;

private:
    juce::WeakReference<juce::ApplicationCommandTarget> m_target;
    bool m_hasTarget = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MenuCommandManager)
};

} // namespace velmor::ui
