/*
 * Draws a bar with a text and a close button that tells of a newer version. startUpdateCheck
 * starts the check, its callback posts the result, and checkEnded stores it, then repaints and
 * tells the listeners, or writes the reason of a failure to stderr. The bar does not show or hide
 * itself here: that is left to the listeners, which hear of a found version and of a click on the
 * close button.
 */
#include "app/update/UpdateNotificationComponent.h"

#include "core/editing/EditingProperties.h"
#include "gui/themes/FontAwesome.h"
#include "gui/widgets/IconButton.h"

#include <cstdio>

using velmor::ui::IconButton;

namespace velmor::app
{

// m_currentVersion must be declared before m_check: members are initialised in declaration order,
// and the check copies its text.
UpdateNotificationComponent::UpdateNotificationComponent(juce::String updateUrl, juce::String applicationName,
                                                         juce::String currentVersion, UpdateCheck::Limits limits)
    : m_applicationName(std::move(applicationName)), m_currentVersion(std::move(currentVersion)),
      m_check(std::make_unique<UpdateCheck>(std::move(updateUrl), m_currentVersion, limits))
{
    m_closeButton = std::make_unique<IconButton>(juce::String(), juce::String());
    m_closeButton->setIconText(juce::String(FontAwesomeIcons::REMOVE));
    m_closeButton->setFlags(IconButton::styleNoBackground);
    m_closeButton->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    m_closeButton->setWantsKeyboardFocus(false);
    m_closeButton->addListener(this);
    addAndMakeVisible(m_closeButton.get());
}

UpdateNotificationComponent::~UpdateNotificationComponent()
{
    // First, so that no result is posted while the members go.
    m_check.reset();
}

bool UpdateNotificationComponent::startUpdateCheck()
{
    // The callback runs on the check's thread, so it only passes the result on, by value, as the
    // reference ends with the call.
    return m_check->start([this](const UpdateCheck::Result& result)
                          { callAsync([this, result] { checkEnded(result); }); });
}

// False when the preference is off, and also when start refuses for want of an address or on a
// second call.
bool UpdateNotificationComponent::startUpdateCheckIfWanted()
{
    using namespace velmor::editing::properties;
    if (!_gPropertiesContainer.getProperty<bool>(checkForUpdatesOnStart, true))
        return false;
    return startUpdateCheck();
}

void UpdateNotificationComponent::checkEnded(const UpdateCheck::Result& result)
{
    // Stored first, as paint and the listeners may call getText, which reads it.
    m_result = result;
    if (result.outcome == UpdateCheck::Outcome::newerVersion)
    {
        repaint();
        m_listeners.call([this](Listener& listener) { listener.updateAvailable(this); });
    }
    else if (result.detail.isNotEmpty())
    {
        // Nothing is shown for a failed check; the error stream keeps why.
        std::fprintf(stderr, "Zelvane: update check: %s\n", result.detail.toRawUTF8());
    }
}

juce::String UpdateNotificationComponent::getText() const
{
    return juce::translate("A newer version of #APPNAME#, #VERSION#, is available.")
        .replace("#APPNAME#", m_applicationName)
        .replace("#VERSION#", m_result.newestVersion);
}

void UpdateNotificationComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    g.setColour(juce::Colour(0xffeeac18));
    g.setFont(14.0f);
    g.drawText(getText(), juce::Rectangle<int>(8, 0, std::max(getWidth() - 16, 0), getHeight()),
               juce::Justification::centredLeft, true);
}

void UpdateNotificationComponent::resized()
{
    // In a component 20 wide the button shrinks to 20 and starts at 0; a height under 8 gives 0,
    // not a negative size.
    const int width = std::min(getWidth(), 28);
    m_closeButton->setBounds(getWidth() - width, 4, width, std::max(getHeight() - 8, 0));
}

void UpdateNotificationComponent::buttonClicked(juce::Button*)
{
    m_listeners.call([this](Listener& listener) { listener.updateNotificationDismissed(this); });
}

} // namespace velmor::app
