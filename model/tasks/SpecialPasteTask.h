#pragma once

#include "core/tasks/BaseTask.h"
#include "model/clip/AudioClip.h"
#include "model/content/Selection.h"

#include <memory>
#include <string>

namespace velmor::audio
{
class AudioFormatConversion;
}

namespace velmor::editing
{
/** How a special paste combines the pasted audio with the target. */
enum class SpecialPasteMode : int
{
    Paste = 0,
    OverwritePaste = 1,
    MixPaste = 2
};

/** Pastes one clip into another in the background, converted to the target's sample rate and
    channel layout: inserted, overwriting, or mixed with the target. Keeps the target alive until
    it has run. */
class SpecialPasteTask : public BaseTask
{
public:
    /** sourceGain and listener are not used: the source always has gain 1, and the caller
        registers its listeners itself. */
    SpecialPasteTask(SpecialPasteMode mode, std::shared_ptr<audio::AudioClip> target, float targetGain,
                     audio::AudioClip source, float sourceGain, const Selection& selection, long long position,
                     bool recordUndoStep, const std::string& name, BaseTask::Listener* listener);
    ~SpecialPasteTask() override;

    void run() override;

    /** Target rate / source rate. */
    double getRateRatio() const { return m_rateRatio; }

private:
    void process();

    SpecialPasteMode m_mode;
    bool m_recordUndoStep;
    std::string m_name;
    Selection m_selection;
    long long m_position;
    std::shared_ptr<audio::AudioClip> m_target;
    float m_targetGain;
    audio::AudioClip m_source;
    float m_sourceGain = 1.0f;
    double m_rateRatio = 1.0;
    std::unique_ptr<audio::AudioFormatConversion> m_converter;
};
} // namespace velmor::editing
