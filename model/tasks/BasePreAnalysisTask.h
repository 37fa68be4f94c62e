#pragma once

#include "core/tasks/BaseTask.h"

#include <functional>
#include <utility>

namespace velmor::editing
{
/** A task that may run analysis passes over its source before it processes it, with a
    completion callback that whoever handles its taskCompleted runs (on its own thread). */
class BasePreAnalysisTask : public BaseTask
{
public:
    void setCompletionCallback(std::function<void()> callback) { m_completionCallback = std::move(callback); }
    /** Empty unless the creator set one. */
    const std::function<void()>& getCompletionCallback() const { return m_completionCallback; }

private:
    std::function<void()> m_completionCallback;
};
} // namespace velmor::editing
