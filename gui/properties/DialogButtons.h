#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmor::ui
{

/** What OK, Cancel and Apply do in the toolkit's dialogs: Apply applies and keeps the dialog,
    OK applies and closes with result 1, Cancel closes with result 2 without applying. False
    for any other button (or a button the dialog does not have). */
inline bool handleDialogButton(const juce::Button* clicked, const juce::Button* ok, const juce::Button* cancel,
                               const juce::Button* apply, const std::function<void()>& applyAll,
                               const std::function<void(int)>& close)
{
    if (clicked == nullptr)
        return false;
    if (clicked == apply)
        applyAll();
    else if (clicked == ok)
    {
        applyAll();
        close(1);
    }
    else if (clicked == cancel)
        close(2);
    else
        return false;
    return true;
}

} // namespace velmor::ui
