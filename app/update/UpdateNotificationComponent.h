#pragma once

#include "app/update/UpdateCheck.h"
#include "core/tasks/AsyncNotifications.h"
#include "core/types/ListenerList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velmor::ui
{
class IconButton;
} // namespace velmor::ui

namespace velmor::app
{

/** The one-line notice below the main window's content that announces a newer version of the
    program. It runs the update check at most once and only announces: it offers no download and
    opens nothing it received. The close button dismisses it until the next start. */
class UpdateNotificationComponent : public juce::Component,
                                    public juce::Button::Listener,
                                    public velmor::AsyncNotifications
{
public:
    /** Those who show the notice; called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A newer version is listed: show the notice. */
        virtual void updateAvailable(UpdateNotificationComponent*) = 0;
        /** The user closed the notice: remove it. */
        virtual void updateNotificationDismissed(UpdateNotificationComponent*) = 0;
    };

    /** The settings key of the update endpoint's base address. Without one nothing is requested. */
    static constexpr const char* endpointKey = "UPDATE-ENDPOINT";
    static constexpr int preferredHeight = 28;

    /** updateUrl: where the version list is (UpdateCheck::makeUpdateUrl); empty for none. */
    UpdateNotificationComponent(juce::String updateUrl, juce::String applicationName, juce::String currentVersion,
                                UpdateCheck::Limits limits = UpdateCheck::Limits());
    /** Cancels a running check without waiting for it. */
    ~UpdateNotificationComponent() override;

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    /** Starts the check in the background and returns at once; false, and nothing requested, when
        there is no address or the check ran before. */
    bool startUpdateCheck();

    /** The check at start: only while the global editing property "CHECKFORUPDATESONSTART" is on
        (it is when missing). */
    bool startUpdateCheckIfWanted();

    /** The last check's result; notAsked before one ended. */
    const UpdateCheck::Result& getResult() const { return m_result; }
    /** The line the notice shows. */
    juce::String getText() const;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    void checkEnded(const UpdateCheck::Result& result);

    std::unique_ptr<velmor::ui::IconButton> m_closeButton;
    velmor::ListenerList<Listener> m_listeners;
    juce::String m_applicationName;
    juce::String m_currentVersion;
    UpdateCheck::Result m_result;
    std::unique_ptr<UpdateCheck> m_check;
};

} // namespace velmor::app
