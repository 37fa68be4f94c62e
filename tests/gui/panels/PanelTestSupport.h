#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "gui/panels/ProcessorUI.h"

#include "tests/support/TestFolders.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace zelvane::test
{
/** Every notification a processor gave while the log lived, in order: "start 0",
    "change 0 -3.0000", "end 0", "settings". */
class ProcessorEventLog : public velmor::audio::BaseAudioProcessor::Listener
{
public:
    explicit ProcessorEventLog(velmor::audio::BaseAudioProcessor& processor) : m_processor(processor)
    {
        m_processor.addListener(this);
    }
    ~ProcessorEventLog() override { m_processor.removeListener(this); }
    ProcessorEventLog(const ProcessorEventLog&) = delete;
    ProcessorEventLog& operator=(const ProcessorEventLog&) = delete;

    void parameterChanged(int index, float value, void*) override
    {
        m_events.push_back("change " + std::to_string(index) + " " + juce::String(value, 4).toStdString());
    }
    void parameterStartGesture(int index) override { m_events.push_back("start " + std::to_string(index)); }
    void parameterEndGesture(int index) override { m_events.push_back("end " + std::to_string(index)); }
    void settingsChanged() override { m_events.push_back("settings"); }
    void formatChanged(const velmor::audio::AudioFormat&, const velmor::audio::AudioFormat&) override
    {
        m_events.push_back("format");
    }
    std::vector<std::string> m_events;

private:
    velmor::audio::BaseAudioProcessor& m_processor;
};

/** Runs the message loop until the condition holds (at most 20 s); whether it does. */
inline bool dispatchUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return condition();
}

/** Runs the message loop until everything posted so far has been handled. */
inline void dispatchPending()
{
    bool done = false;
    juce::MessageManager::callAsync([&done] { done = true; });
    dispatchUntil([&done] { return done; });
}
/** Puts a fake xdg-open first on the PATH for its lifetime; it records its argument vector. */
class FakeXdgOpen
{
public:
    FakeXdgOpen() : m_oldPath(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "")
    {
        const juce::File script(m_scratch.child("xdg-open"));
        script.replaceWithText("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + recordFile().getFullPathName() +
                                   ".part'\nmv '" + recordFile().getFullPathName() + ".part' '" +
                                   recordFile().getFullPathName() + "'\n",
                               false, false, "\n");
        ::chmod(script.getFullPathName().toRawUTF8(), 0755);
        ::setenv("PATH", (m_scratch.path() + ":" + m_oldPath).c_str(), 1);
    }
    ~FakeXdgOpen() { ::setenv("PATH", m_oldPath.c_str(), 1); }

    juce::File recordFile() const { return juce::File(m_scratch.child("argv")); }
    juce::File folder() const { return juce::File(m_scratch.path()); }

    /** The arguments of the one call, once it has been made (empty after 20 s without). */
    juce::StringArray waitForArguments() const
    {
        for (int i = 0; i < 1000 && !recordFile().existsAsFile(); ++i)
            juce::Thread::sleep(20);
        juce::MemoryBlock bytes;
        recordFile().loadFileAsData(bytes);
        juce::StringArray arguments;
        const auto* data = static_cast<const char*>(bytes.getData());
        for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
            if (data[i] == '\0')
            {
                arguments.add(juce::String::fromUTF8(data + start, static_cast<int>(i - start)));
                start = i + 1;
            }
        return arguments;
    }

private:
    ScratchFolder m_scratch;
    std::string m_oldPath;
};
} // namespace zelvane::test
