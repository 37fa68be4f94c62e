#include "gui/menus/MenuCommandManager.h"

namespace velmor::ui
{

void MenuCommandManager::setTarget(juce::ApplicationCommandTarget* target)
{
    m_target = target;
    m_hasTarget = target != nullptr;
}

juce::ApplicationCommandTarget* MenuCommandManager::getFirstCommandTarget(juce::CommandID commandId)
{
    // A target that is gone must not hand its commands on to whatever has the focus.
    if (m_hasTarget)
        return m_target.get();
    return juce::ApplicationCommandManager::getFirstCommandTarget(commandId);
}

} // namespace velmor::ui
