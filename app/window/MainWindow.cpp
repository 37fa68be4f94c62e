/*
 * Puts the main window on screen around a MainWindowContent it owns, at a computed first size or
 * the stored one, and then starts the update check. A newer version comes back through
 * updateAvailable, which sets m_updateNoticeShown; getContentComponentBorder and resized both read
 * that flag, so the content gives up exactly the strip the notice fills. The destructor drops the
 * notice first, then stores the position and releases the content.
 */
#include "app/window/MainWindow.h"

#include "app/ApplicationSession.h"
#include "core/settings/SettingsFile.h"

#include <algorithm>

using velmor::app::MainWindow;

namespace
{
const char* const positionKey = "mainWindowPosition";
const juce::Colour background(0xff393c46);

/** A first window that shows the work: most of the screen's work area, at least the size every
    page is laid out for when the work area has room for it, and no larger than a page needs. */
juce::Rectangle<int> firstBounds()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return {MainWindow::smallestWidth, MainWindow::smallestHeight};
    const auto area = display->userArea;
    // Nine tenths of the work area, clamped, but never more than is available. An area of 1920 by
    // 1040 gives 1728, cut to 1680, by 936; one only 900 wide gives 810, raised to 1024 and then
    // cut back to 900.
    const auto fit = [](int available, int smallest, int largest)
    { return std::min(available, std::clamp(available * 9 / 10, smallest, largest)); };
    return area.withSizeKeepingCentre(fit(area.getWidth(), MainWindow::smallestWidth, MainWindow::largestWidth),
                                      fit(area.getHeight(), MainWindow::smallestHeight, MainWindow::largestHeight));
}
} // namespace

namespace velmor::app
{

// The initialiser list copies quit for the close button, because the same argument is moved into
// the content further down.
MainWindow::MainWindow(const juce::String& title, PanelContext context, std::vector<PanelDescription> panels,
                       bool audioAvailable, std::function<void()> quit)
    : juce::DocumentWindow(title, background, juce::DocumentWindow::allButtons, false), m_settings(context.settings),
      m_quit(quit)
{
    setUsingNativeTitleBar(true);
    m_content = std::make_unique<MainWindowContent>(context, std::move(panels), audioAvailable, std::move(quit));
    setContentNonOwned(m_content.get(), false);
    setResizable(true, false);
    setBounds(firstBounds());
    const auto stored = m_settings.getValue(positionKey);
    if (stored.isNotEmpty())
        restoreWindowStateFromString(stored);
    m_content->onFirstFrame = [this]
    {
        // After the frame is on screen, not while it is being drawn.
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<MainWindow>(this)]
            {
                // Looked up when the message runs: the window may be gone by then, and
                // onFirstFrame may have been set after the constructor returned.
                if (safe != nullptr && safe->onFirstFrame)
                    safe->onFirstFrame();
            });
    };
    addToDesktop();
    setVisible(true);

    m_updateNotice = std::make_unique<UpdateNotificationComponent>(
        UpdateCheck::makeUpdateUrl(m_settings.getValue(UpdateNotificationComponent::endpointKey), title,
                                   ApplicationSession::applicationVersion),
        title, ApplicationSession::applicationVersion);
    // Joined before the check starts, so that its announcement finds the window listening.
    m_updateNotice->addListener(this);
    m_updateNotice->startUpdateCheckIfWanted();
}

MainWindow::~MainWindow()
{
    // Cancels a running check and leaves m_updateNotice null, which resized() tests for.
    m_updateNotice.reset();
    m_settings.setValue(positionKey, getWindowStateAsString());
    clearContentComponent();
    m_content.reset();
}

void MainWindow::closeButtonPressed()
{
    if (m_quit)
        m_quit();
}

void MainWindow::minimisationStateChanged(bool isNowMinimised)
{
    if (m_content == nullptr)
        return;
    // Floating panels follow the main window.
    for (auto* window : m_content->getDock().getFloatingWindows())
        window->setMinimised(isNowMinimised);
}

void MainWindow::updateAvailable(UpdateNotificationComponent* notice)
{
    addAndMakeVisible(notice);
    m_updateNoticeShown = true;
    resized();
}

void MainWindow::updateNotificationDismissed(UpdateNotificationComponent* notice)
{
    removeChildComponent(notice);
    m_updateNoticeShown = false;
    resized();
}

juce::BorderSize<int> MainWindow::getContentComponentBorder()
{
    auto border = juce::DocumentWindow::getContentComponentBorder();
    if (m_updateNoticeShown)
        border.setBottom(border.getBottom() + UpdateNotificationComponent::preferredHeight);
    return border;
}

void MainWindow::resized()
{
    // The base class lays out the content within the enlarged border; the notice then takes the
    // bottom of the plain one. With no other border, a window 600 high gives the content 0 to 572
    // and the notice 572 to 600.
    juce::DocumentWindow::resized();
    if (m_updateNoticeShown && m_updateNotice != nullptr)
        m_updateNotice->setBounds(juce::DocumentWindow::getContentComponentBorder()
                                      .subtractedFrom(getLocalBounds())
                                      .removeFromBottom(UpdateNotificationComponent::preferredHeight));
}

} // namespace velmor::app
