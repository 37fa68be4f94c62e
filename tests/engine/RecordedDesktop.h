#pragma once

#include "engine/EngineDesktop.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zelvane::test
{
/** Keeps the engine's warnings and screen-saver requests instead of showing them. */
class RecordedDesktop : public velmor::audio::EngineDesktop
{
public:
    void showWarning(const juce::String& title, const juce::String& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alerts.push_back(title + ": " + message);
    }
    void setScreenSaverEnabled(bool enabled) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_screenSaver.push_back(enabled);
    }
    std::vector<juce::String> alerts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alerts;
    }
    /** Every request in order: false to disable, true to enable. */
    std::vector<bool> screenSaver()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_screenSaver;
    }

private:
    std::mutex m_mutex;
    std::vector<juce::String> m_alerts;
    std::vector<bool> m_screenSaver;
};

/** Puts a recording desktop in place for one scope. */
struct DesktopScope
{
    DesktopScope() : previous(velmor::audio::EngineDesktop::replace(desktop)) {}
    ~DesktopScope() { velmor::audio::EngineDesktop::replace(previous); }
    DesktopScope(const DesktopScope&) = delete;
    DesktopScope& operator=(const DesktopScope&) = delete;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::shared_ptr<velmor::audio::EngineDesktop> previous;
};
} // namespace zelvane::test
