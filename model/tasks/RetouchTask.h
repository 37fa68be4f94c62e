#pragma once

#include "core/tasks/BaseTask.h"
#include "model/content/Selection.h"

#include <memory>

namespace velmor::audio
{
class AudioClip;
class BaseAudioProcessor;

/** Runs a configured retouch processor over the selected time range of a clip in the
    background and replaces the range by the result, as one undo step. Keeps the clip alive
    until it has run. */
class RetouchTask : public BaseTask
{
public:
    /** The selection is kept with its harmonics applied for the clip's length. */
    RetouchTask(std::shared_ptr<AudioClip> clip, const Selection& selection,
                std::shared_ptr<BaseAudioProcessor> processor);

    void run() override;

    const Selection& getSelection() const { return m_selection; }

private:
    void process();

    std::shared_ptr<AudioClip> m_clip;
    Selection m_selection;
    std::shared_ptr<BaseAudioProcessor> m_processor;
};
} // namespace velmor::audio
