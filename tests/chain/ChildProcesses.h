#pragma once

// The processes this test program started and has not reaped, for checking that a scan leaves
// none behind. The framework's own display set-up starts gsettings and does not always wait for
// it; that one is not ours to judge.
#include <juce_core/juce_core.h>

namespace zelvane::test
{
inline juce::StringArray childProcessesLeft()
{
    juce::StringArray left;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        for (const auto& pid : juce::StringArray::fromTokens(task.getChildFile("children").loadFileAsString(), false))
        {
            const auto comm = juce::File("/proc/" + pid + "/comm").loadFileAsString().trim();
            if (pid.isNotEmpty() && comm != "gsettings")
                left.add(pid + " " + comm);
        }
    return left;
}
} // namespace zelvane::test
