/*
 * Stores what a task tells its listener in plain, unlocked members, so a test can run the task to
 * its end and then compare the reports.
 */
#pragma once

#include "core/tasks/BaseTask.h"

#include <string>
#include <vector>

namespace zelvane::test
{
/** Records what a task reports. */
struct TaskRecorder : velmor::BaseTask::Listener
{
    void taskStarted(velmor::BaseTask*, const std::string& title) override { started.push_back(title); }
    void taskCompleted(velmor::BaseTask*) override { ++completed; }
    void taskFailed(velmor::BaseTask*, const std::string& message) override { failures.push_back(message); }
    void taskStatusUpdate(velmor::BaseTask*, const std::string& status, float percent) override
    {
        // Both lists grow together, so equal indexes belong to the same update.
        statuses.push_back(status);
        progress.push_back(percent);
    }

    std::vector<std::string> started;
    int completed = 0;
    std::vector<std::string> failures;
    std::vector<std::string> statuses;
    std::vector<float> progress;
};
} // namespace zelvane::test
