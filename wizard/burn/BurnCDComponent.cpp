/*
 * Shows the CD recorders with their speeds, starts a burn and reports its progress. A background
 * scan posts its result to the message thread, where showDevices fills the device list, the speed
 * list and the state of the Burn button. Burning hands m_layout and a new RecordingTask to
 * m_recorder, and the task callbacks pass their changes to the controls through callAsync.
 * m_deviceSpeeds runs parallel to the recorder's device list, index by index. burnEnded closes
 * each burn, hiding the panel or, when m_embedded is set, bringing the Burn button back.
 */
#include "wizard/burn/BurnCDComponent.h"

#include "core/localization/TranslatedText.h"
#include "files/cd/AudioCdLayout.h"
#include "files/cd/AudioTrackProducer.h"
#include "files/cd/LibburnDiscWriter.h"
#include "gui/themes/BaseTheme.h"
#include "gui/widgets/ProgressStatusBar.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

using velmor::ui::BaseTheme;
using velmor::ui::ProgressStatusBar;

namespace velmor::wizard
{

namespace
{
/** Scans that outlived their panel: joined once they have ended, at the latest when the program
    ends, so that closing the page never waits for a drive. */
class LeftoverScans
{
public:
    static LeftoverScans& get()
    {
        // Created on first use and destroyed at program end, where the destructor joins what is
        // left.
        static LeftoverScans scans;
        return scans;
    }
    void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> ended)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto scan = m_scans.begin(); scan != m_scans.end();)
        {
            // The flag is the last thing a scan sets, so joining here takes hardly any time. Scans
            // still running stay in the list: of two earlier ones with one ended, one remains and
            // the new one makes two.
            if (scan->second->load())
            {
                scan->first.join();
                scan = m_scans.erase(scan);
            }
            else
                ++scan;
        }
        m_scans.emplace_back(std::move(thread), std::move(ended));
    }
    ~LeftoverScans()
    {
        // Destroying a joinable std::thread would terminate the program, so the exit waits for
        // scans still running.
        for (auto& scan : m_scans)
            scan.first.join();
    }

private:
    std::mutex m_mutex;
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_scans;
};

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

void setUpCombo(juce::ComboBox& combo, const char* tooltip)
{
    combo.setTooltip(translatedText(tooltip));
    combo.setEditableText(false);
    combo.setJustificationType(juce::Justification::centredLeft);
    combo.setTextWhenNoChoicesAvailable(translatedText("(no choices)"));
}
} // namespace

BurnCDComponent::BurnCDComponent(std::shared_ptr<velmor::editing::AudioCdLayout> layout)
    : m_deviceLabel("deviceLabel", translatedText("CD recording device:")),
      m_speedLabel("recordingSpeedLabel", translatedText("Recording speed:")), m_deviceCombo("deviceCombo"),
      m_speedCombo("recordingSpeedCompo"), m_burnButton(translatedText("Burn")),
      m_cancelButton(translatedText("Cancel")), m_ejectToggle(translatedText("Eject medium when completed")),
      m_reasonLabel("burnDisabledReason"), m_statusBar(std::make_unique<ProgressStatusBar>()),
      m_layout(std::move(layout)), m_scanner([] { return velmor::cd::LibburnDiscWriter::scanDrives(); }),
      m_speedReader(
          [](const std::string& address)
          {
              std::string error;
              return velmor::cd::LibburnDiscWriter::readWriteSpeeds(address, error);
          }),
      m_recorder(std::make_unique<velmor::cd::AudioCDRecorder>())
{
    addAndMakeVisible(m_deviceLabel);
    addAndMakeVisible(m_speedLabel);
    addAndMakeVisible(m_deviceCombo);
    setUpCombo(m_deviceCombo, "Choose a recording device");
    m_deviceCombo.addListener(this);
    addAndMakeVisible(m_speedCombo);
    setUpCombo(m_speedCombo, "Choose the recording speed");
    m_speedCombo.setTextWhenNothingSelected({});
    m_speedCombo.addListener(this);
    m_burnButton.setName("burnButton");
    m_cancelButton.setName("cancelButton");
    m_ejectToggle.setName("ejectToggle");
    // The casts give the braced list a single pointer type, since a toggle and the other buttons
    // differ in class.
    for (juce::Button* button : {static_cast<juce::Button*>(&m_ejectToggle), static_cast<juce::Button*>(&m_burnButton),
                                 static_cast<juce::Button*>(&m_cancelButton)})
    {
        addAndMakeVisible(button);
        button->addListener(this);
    }
    m_reasonLabel.setJustificationType(juce::Justification::centredLeft);
    m_reasonLabel.setMinimumHorizontalScale(1.0f);
    // The reason and the status bar start hidden; updateBurnButton and taskStarted show them when
    // needed.
    addChildComponent(m_reasonLabel);
    addChildComponent(*m_statusBar);
    m_statusBar->getStatusLabel().setText(translatedText("Ready"), juce::dontSendNotification);
    m_statusBar->setProgress(0.0);
    // The recorders are looked for when the panel is first shown with its layout, not here.
    m_recorder->setDevices({});
    // With no recorder known yet, these two calls leave the speed list empty and Burn disabled.
    updateRecordingSpeedList();
    updateBurnButton();
    m_recorder->addTaskListener(&m_taskRelay);
    setSize(600, 176);
}

BurnCDComponent::~BurnCDComponent()
{
    // A burn still running is cancelled through libburn; the recording task waits for it to
    // stop only so long, so closing never hangs on a drive that does not answer.
    if (m_task)
    {
        // The relay is taken off before cancelling, so that nothing the cancelled task reports
        // reaches a panel being destroyed.
        m_task->removeListener(&m_taskRelay);
        m_task->cancel();
    }
    // The recorder holds the relay too and must lose it before it is destroyed, for the same
    // reason.
    auto& listeners = m_recorder->m_taskListeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), &m_taskRelay), listeners.end());
    m_recorder.reset();
    // Released after the recorder, which keeps the task object alive while the recorder shuts
    // down.
    m_task.reset();
    // A scan still running ends by itself (its result then finds the panel gone); the message
    // thread must not wait for a drive that takes long to answer.
    if (m_scanThread.joinable())
    {
        if (m_scanEnded->load())
            m_scanThread.join();
        else
            LeftoverScans::get().adopt(std::move(m_scanThread), m_scanEnded);
    }
}

// Does the same as scanDevicesInBackground but on the calling thread, which is blocked until the
// drives have answered.
void BurnCDComponent::updateDeviceList()
{
    auto devices = m_scanner ? m_scanner() : std::vector<std::string>{};
    auto speeds = readSpeeds(m_speedReader, devices);
    showDevices(devices, std::move(speeds));
}

// Returns exactly one list per device, empty for an empty address or a missing reader, because
// updateRecordingSpeedList looks speeds up by device index. It uses no panel state, so the scan
// thread can call it after the panel is gone.
std::vector<std::vector<int>> BurnCDComponent::readSpeeds(const SpeedReader& reader,
                                                          const std::vector<std::string>& devices)
{
    std::vector<std::vector<int>> speeds;
    for (const auto& address : devices)
        speeds.push_back(reader && !address.empty() ? reader(address) : std::vector<int>{});
    return speeds;
}

void BurnCDComponent::scanDevicesInBackground()
{
    if (isScanning())
        return;
    // An ended thread stays joinable until joined, and assigning a new one over it would terminate
    // the program.
    if (m_scanThread.joinable())
        m_scanThread.join();
    m_scanApplied = false;
    m_burnButton.setEnabled(false);
    m_reasonLabel.setText(translatedText("Looking for CD recorders..."), juce::dontSendNotification);
    m_reasonLabel.setVisible(m_burnButton.isVisible());
    resized();
    // A fresh flag for each scan, shared with its thread, so it remains valid when LeftoverScans
    // takes the thread over.
    m_scanEnded = std::make_shared<std::atomic<bool>>(false);
    // The thread works on copies of the two functions and does not touch the panel. The
    // SafePointer is tested in the posted message, on the message thread, where it is null if the
    // panel was deleted meanwhile.
    m_scanThread = std::thread(
        [scanner = m_scanner, reader = m_speedReader, self = juce::Component::SafePointer<BurnCDComponent>(this),
         ended = m_scanEnded]
        {
            auto devices = scanner ? scanner() : std::vector<std::string>{};
            auto speeds = readSpeeds(reader, devices);
            juce::MessageManager::callAsync(
                [self, devices = std::move(devices), speeds = std::move(speeds)]() mutable
                {
                    if (self == nullptr)
                        return;
                    // Comes before showDevices, since updateBurnButton asks isScanning there.
                    self->m_scanApplied = true;
                    self->showDevices(devices, std::move(speeds));
                });
            // Last step of the thread, after the result was posted: whoever reads true can join
            // without waiting for a drive.
            ended->store(true);
        });
}

void BurnCDComponent::showDevices(const std::vector<std::string>& devices, std::vector<std::vector<int>> speeds)
{
    m_recorder->setDevices(devices);
    m_deviceSpeeds = std::move(speeds);
    m_deviceCombo.clear(juce::sendNotificationAsync);
    for (const auto& address : m_recorder->getDevices())
        if (!address.empty())
            m_deviceCombo.addItem(fromUtf8(address), m_deviceCombo.getNumItems() + 1);
    // Item ids start at 1 because a ComboBox uses 0 for no selection. An index without an item
    // gives id 0 and so selects nothing.
    m_deviceCombo.setSelectedId(m_deviceCombo.getItemId(m_recorder->m_deviceIndex), juce::sendNotificationAsync);
    // Called directly, as the combo's own notification arrives later and the speeds and the button
    // should match the new devices now.
    updateRecordingSpeedList();
    updateBurnButton();
}

void BurnCDComponent::updateRecordingSpeedList()
{
    // Keeps the position in the list, not the speed: if the second entry was selected, the new
    // drive's second entry is taken. Without a selection the index -1 becomes 0, the first entry.
    const int previous = std::max(0, m_speedCombo.getSelectedItemIndex());
    m_speedCombo.clear(juce::sendNotificationAsync);
    // The cast turns -1, no device selected, into a huge index that fails the size test below.
    const auto index = static_cast<size_t>(static_cast<unsigned>(m_recorder->m_deviceIndex));
    if (index < m_recorder->getDevices().size() && index < m_deviceSpeeds.size())
        for (const int kilobytes : m_deviceSpeeds[index])
        {
            // Ids are sectors per second (75 is 1X); two speeds within one sector are one.
            const int id = static_cast<int>(static_cast<int64_t>(kilobytes) * 1000 / velmor::cd::cdBlockBytes);
            // With 2352-byte sectors, 706 gives 706000 / 2352 = 300, shown as 4X; 707 also gives
            // 300 and is dropped as a duplicate. An id of 0 is not usable in a ComboBox. The
            // 64-bit product above keeps large values from overflowing int.
            if (id > 0 && m_speedCombo.indexOfItemId(id) < 0)
                m_speedCombo.addItem(juce::String(id / velmor::cd::cdBlocksPerSecond) + "X", id);
        }
    // If the new list is shorter than the old position, getItemId returns 0: nothing is selected
    // and m_speed becomes 0.
    m_speedCombo.setSelectedId(m_speedCombo.getItemId(previous), juce::sendNotificationAsync);
    m_recorder->m_speed = std::max(0, m_speedCombo.getItemId(previous));
}

// The first obstacle found is the one shown, and an empty reason enables the button. The layout is
// checked last because it matters once there is a recorder and a layout at all.
void BurnCDComponent::updateBurnButton()
{
    juce::String reason;
    if (isScanning())
        reason = translatedText("Looking for CD recorders...");
    else if (m_deviceCombo.getNumItems() == 0)
        reason = translatedText("No CD recorder was found.");
    else if (!m_layout)
        reason = translatedText("There are no tracks to burn.");
    else
        reason = fromUtf8(velmor::cd::RecordingTask::checkLayout(*m_layout));
    m_burnButton.setEnabled(reason.isEmpty());
    m_reasonLabel.setText(reason, juce::dontSendNotification);
    m_reasonLabel.setVisible(reason.isNotEmpty() && m_burnButton.isVisible());
    resized();
}

void BurnCDComponent::paint(juce::Graphics& g)
{
    if (m_embedded)
        return;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void BurnCDComponent::resized()
{
    constexpr int margin = 16, rowHeight = 24, gap = 8;
    // The limits matter because updateBurnButton calls this from the constructor while the size is
    // still 0 by 0. At 600 by 176 the inner area is 568 by 144, starting at 16, 16.
    auto inner = juce::Rectangle<int>(margin, margin, std::max(getWidth() - 2 * margin, 0),
                                      std::max(getHeight(), 2 * margin) - 2 * margin);
    const int leftWidth = std::min(176, inner.getWidth());
    const int rightX = margin + leftWidth;
    const int rightWidth = std::max(0, inner.getRight() - rightX);

    auto bottom = inner.removeFromBottom(std::min(32, inner.getHeight()));
    m_burnButton.setBounds(bottom.getX(), bottom.getY(), std::min(112, inner.getWidth()), bottom.getHeight());
    const int cancelX = m_burnButton.getRight() + margin;
    m_cancelButton.setBounds(cancelX, bottom.getY(), std::max(0, std::min(112, bottom.getRight() - cancelX)),
                             bottom.getHeight());
    // The reason moves left into the gap when Cancel is hidden: at width 600 it starts at 272
    // beside Cancel, at 144 without it.
    const int reasonX = (m_cancelButton.isVisible() ? m_cancelButton.getRight() : m_burnButton.getRight()) + margin;
    m_reasonLabel.setBounds(reasonX, bottom.getY(), std::max(0, bottom.getRight() - reasonX), bottom.getHeight());

    int y = inner.getY();
    const auto row = [&](juce::Component& left, juce::Component& right, int rightW)
    {
        left.setBounds(margin, y, leftWidth, rowHeight);
        right.setBounds(rightX, y, rightW, rowHeight);
        y += rowHeight + gap;
    };
    row(m_deviceLabel, m_deviceCombo, rightWidth);
    row(m_speedLabel, m_speedCombo, std::min(96, rightWidth));
    m_ejectToggle.setBounds(rightX - 4, y, rightWidth + 4, rowHeight);

    const int barHeight = std::min(32, getHeight());
    // Overlaps the button row, which is why taskStarted hides the buttons when it shows the bar.
    m_statusBar->setBounds(0, getHeight() - barHeight, getWidth(), barHeight);
}

void BurnCDComponent::comboBoxChanged(juce::ComboBox* combo)
{
    if (combo == &m_deviceCombo)
    {
        // Each drive has its own speeds, so the speed list is rebuilt for the new index.
        m_recorder->m_deviceIndex = m_deviceCombo.getSelectedItemIndex();
        updateRecordingSpeedList();
    }
    else if (combo == &m_speedCombo)
        m_recorder->m_speed = std::max(0, m_speedCombo.getSelectedId());
}

void BurnCDComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_burnButton)
    {
        // Checked again at the click, since the layout is shared and may have changed after the
        // last check.
        updateBurnButton();
        if (!m_burnButton.isEnabled())
            return;
        m_recorder->m_layout = m_layout;
        // Kept in m_task so that the destructor can cancel a burn still running.
        m_task = std::make_shared<velmor::cd::RecordingTask>(m_recorder.get(), m_ejectToggle.getToggleState());
        m_recorder->addTask(m_task);
    }
    else if (button == &m_cancelButton)
        setVisible(false);
}

void BurnCDComponent::taskStarted(velmor::BaseTask*, const std::string& title)
{
    // The text is captured by copy, because the reference may be gone when the lambda runs.
    callAsync(
        [this, title]
        {
            m_statusBar->getStatusLabel().setText(fromUtf8(title), juce::dontSendNotification);
            m_statusBar->setVisible(true);
            m_burnButton.setVisible(false);
            m_cancelButton.setVisible(false);
            m_reasonLabel.setVisible(false);
        });
}

void BurnCDComponent::taskStatusUpdate(velmor::BaseTask*, const std::string& status, float percent)
{
    callAsync(
        [this, status, percent]
        {
            m_statusBar->getStatusLabel().setText(fromUtf8(status), juce::dontSendNotification);
            // The task counts from 0 to 100, the bar from 0 to 1: 50 becomes 0.5.
            m_statusBar->setProgress(percent / 100.0);
        });
}

void BurnCDComponent::taskCompleted(velmor::BaseTask*)
{
    callAsync(
        [this]
        {
            m_statusBar->getStatusLabel().setText(translatedText("Ready"), juce::dontSendNotification);
            m_statusBar->setProgress(0.0);
            for (auto* listener : m_listeners)
                listener->burnCompleted();
            burnEnded();
        });
}

void BurnCDComponent::taskFailed(velmor::BaseTask*, const std::string& message)
{
    callAsync(
        [this, message]
        {
            m_statusBar->getStatusLabel().setText(translatedText("Ready"), juce::dontSendNotification);
            m_statusBar->setProgress(0.0);
            // A failure without a message opens no box, but the listeners are still told and the
            // panel is still reset.
            if (!message.empty())
                showFailure(translatedText("Sorry, an error occurred :("), fromUtf8(message));
            for (auto* listener : m_listeners)
                listener->burnFailed();
            burnEnded();
        });
}

void BurnCDComponent::showFailure(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, translatedText("OK"),
                                           this);
}

void BurnCDComponent::burnEnded()
{
    m_task.reset();
    if (!m_embedded)
    {
        setVisible(false);
        return;
    }
    m_statusBar->setVisible(false);
    // Made visible before updateBurnButton, which shows the reason only beside a visible Burn
    // button.
    m_burnButton.setVisible(true);
    updateBurnButton();
}

} // namespace velmor::wizard
