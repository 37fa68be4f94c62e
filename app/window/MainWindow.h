#pragma once

#include "app/update/UpdateNotificationComponent.h"
#include "app/window/MainWindowContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmor::app
{

/** The application's only document window: its content is the dock of the wizard and the panels.
    It keeps its position and size under "mainWindowPosition". */
class MainWindow : public juce::DocumentWindow, public UpdateNotificationComponent::Listener
{
public:
    /** Every page is laid out to be usable at this size; the first window is no smaller unless
        the screen's work area is. */
    static constexpr int smallestWidth = 1024;
    static constexpr int smallestHeight = 600;
    /** The first window takes no more than this of a large screen. */
    static constexpr int largestWidth = 1680;
    static constexpr int largestHeight = 1050;

    /** quit: asked by the close button and by closing the document. The window starts over most
        of the screen's work area, or where it was stored. */
    MainWindow(const juce::String& title, PanelContext context, std::vector<PanelDescription> panels,
               bool audioAvailable, std::function<void()> quit);
    /** Stores the window's position, then the content's layout. */
    ~MainWindow() override;

    MainWindowContent& getContent() { return *m_content; }

    /** Called once, after the window's first frame was drawn. */
    std::function<void()> onFirstFrame;

    void closeButtonPressed() override;
    void minimisationStateChanged(bool isNowMinimised) override;

    /** The update notice below the content; shown only while a newer version is announced. */
    UpdateNotificationComponent& getUpdateNotice() { return *m_updateNotice; }
    void updateAvailable(UpdateNotificationComponent*) override;
    void updateNotificationDismissed(UpdateNotificationComponent*) override;
    juce::BorderSize<int> getContentComponentBorder() override;
    void resized() override;

private:
    std::unique_ptr<MainWindowContent> m_content;
    velmor::settings::SettingsFile& m_settings;
    std::function<void()> m_quit;
    std::unique_ptr<UpdateNotificationComponent> m_updateNotice;
    bool m_updateNoticeShown = false;
};

} // namespace velmor::app
