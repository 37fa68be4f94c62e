#pragma once

#include "core/tasks/AsyncNotifications.h"
#include "core/tasks/BaseTask.h"
#include "files/cd/AudioCDRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmor::ui
{
class ProgressStatusBar;
} // namespace velmor::ui

namespace velmor::editing
{
class AudioCdLayout;
}

namespace velmor::wizard
{

/** Burns an audio CD layout: the user picks a recorder and a speed and presses "Burn"; the
    burn runs as a RecordingTask on the recorder's own thread and its texts and progress show
    in a status bar. Burn stays disabled, with the reason shown beside it, while there is no
    recorder or the layout is not one an audio CD can hold. */
class BurnCDComponent : public juce::Component,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener,
                        public velmor::BaseTask::Listener,
                        public velmor::AsyncNotifications
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void burnCompleted() = 0;
        virtual void burnFailed() {}
    };

    /** The recorders' addresses; libburn's scan unless a test puts another in. */
    using DeviceScanner = std::function<std::vector<std::string>()>;
    /** The write speeds (kilobytes per second) a recorder reports for its medium; libburn's
        unless a test puts another in. */
    using SpeedReader = std::function<std::vector<int>(const std::string& address)>;

    /** How long teardown waits for a cancelled burn before it lets it go. */
    static constexpr int teardownWaitMilliseconds = 5000;

    explicit BurnCDComponent(std::shared_ptr<velmor::editing::AudioCdLayout> layout);
    ~BurnCDComponent() override;

    /** Scans for recorders and rebuilds both combos; enables Burn when a recorder is listed
        and the layout can be burnt. */
    void updateDeviceList();
    /** Runs the scan on a thread of its own, so that a slow drive never stalls the window, and
        rebuilds the combos when it ends; Burn stays disabled meanwhile. A scan already running
        is not started twice. */
    void scanDevicesInBackground();
    bool isScanning() const { return m_scanThread.joinable() && !m_scanApplied; }
    void updateRecordingSpeedList();
    /** Re-checks the layout and enables Burn or shows why not. */
    void updateBurnButton();

    void setDeviceScanner(DeviceScanner scanner) { m_scanner = std::move(scanner); }
    void setSpeedReader(SpeedReader reader) { m_speedReader = std::move(reader); }
    velmor::cd::AudioCDRecorder& getRecorder() { return *m_recorder; }
    /** Empty while Burn may be pressed. */
    juce::String getDisabledReason() const { return m_reasonLabel.getText(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    void buttonClicked(juce::Button* button) override;

    void taskStarted(velmor::BaseTask* task, const std::string& title) override;
    void taskCompleted(velmor::BaseTask* task) override;
    void taskFailed(velmor::BaseTask* task, const std::string& message) override;
    void taskStatusUpdate(velmor::BaseTask* task, const std::string& status, float percent) override;

    bool m_embedded = false;
    std::list<Listener*> m_listeners;

    juce::Label m_deviceLabel;
    juce::Label m_speedLabel;
    juce::ComboBox m_deviceCombo;
    juce::ComboBox m_speedCombo;
    juce::TextButton m_burnButton;
    juce::TextButton m_cancelButton;
    juce::ToggleButton m_ejectToggle;
    juce::Label m_reasonLabel;
    std::unique_ptr<ui::ProgressStatusBar> m_statusBar;

protected:
    /** The modal alert of a failed burn. */
    virtual void showFailure(const juce::String& title, const juce::String& message);

private:
    void burnEnded();
    /** Each recorder's speeds, read where the scan runs. */
    static std::vector<std::vector<int>> readSpeeds(const SpeedReader& reader, const std::vector<std::string>& devices);
    void showDevices(const std::vector<std::string>& devices, std::vector<std::vector<int>> speeds);

    std::shared_ptr<velmor::editing::AudioCdLayout> m_layout;
    DeviceScanner m_scanner;
    SpeedReader m_speedReader;
    // Per recorder of the last scan, in kilobytes per second.
    std::vector<std::vector<int>> m_deviceSpeeds;
    /** Hears the burn on the recorder's thread in the panel's place. The panel's destructor
        unregisters it first thing; registered itself, the panel would be torn down (its vtable
        rewritten) while a call from the burn was still under way. Its calls are not virtual for
        the same reason. */
    struct TaskRelay : velmor::BaseTask::Listener
    {
        explicit TaskRelay(BurnCDComponent& panel) : m_panel(panel) {}
        void taskStarted(velmor::BaseTask* task, const std::string& title) override
        {
            m_panel.BurnCDComponent::taskStarted(task, title);
        }
        void taskCompleted(velmor::BaseTask* task) override { m_panel.BurnCDComponent::taskCompleted(task); }
        void taskFailed(velmor::BaseTask* task, const std::string& message) override
        {
            m_panel.BurnCDComponent::taskFailed(task, message);
        }
        void taskStatusUpdate(velmor::BaseTask* task, const std::string& status, float percent) override
        {
            m_panel.BurnCDComponent::taskStatusUpdate(task, status, percent);
        }
        BurnCDComponent& m_panel;
    };
    TaskRelay m_taskRelay{*this};
    std::unique_ptr<velmor::cd::AudioCDRecorder> m_recorder;
    std::shared_ptr<velmor::cd::RecordingTask> m_task;
    std::thread m_scanThread;
    // Set by the scan thread as its last step; a scan that has not ended when the panel goes is
    // handed on rather than waited for.
    std::shared_ptr<std::atomic<bool>> m_scanEnded = std::make_shared<std::atomic<bool>>(true);
    bool m_scanApplied = true;
};

} // namespace velmor::wizard
