#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/tasks/BaseTask.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "model/content/Selection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor::audio
{
class AudioClip;
}

namespace velmor::editing
{
/** What an analysis hands out: a kind (0 for a noise analysis) and a result signal. */
class AnalysisResult : public PropertyContainer
{
public:
    int m_kind = 0;
    std::function<void()> m_callback;
    std::vector<float> m_list;
    audio::Signal32 m_result;
};

/** A background task that reads a time range of a clip block by block and looks at every block
    without changing the audio. Subclasses say what to do with the format, each block and the
    end; the base places the blocks, reports progress and honours a cancel after every block.

    Placement by block count: 0, blocks from the range start every hop, the last one zero padded;
    below 0, the same positions with blocks centred on them; above 0, that many positions spread
    evenly over the range, blocks centred on them. */
class BaseAnalysisTask : public BaseTask, public PropertyContainer
{
public:
    /** The block size is the smallest power of two not below the clip's sample rate. */
    BaseAnalysisTask(const std::string& name, std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                     BaseTask::Listener* unused);
    ~BaseAnalysisTask() override;

    void run() override;
    virtual void resetSettings() {}
    virtual void beginAnalysis(const audio::AudioFormat& format) = 0;
    virtual void analyze(const audio::Signal32& block) = 0;
    virtual void endAnalysis() = 0;
    virtual std::shared_ptr<AnalysisResult> getResult();
    virtual std::vector<uint32_t> createColorTable();

    int m_blockSize = 0;
    int m_hopSize = 0;
    int m_blockCount = 0;
    bool m_centred = false;
    std::string m_name;
    Selection m_selection;
    int64_t m_analysisStart = 0;
    std::shared_ptr<audio::AudioClip> m_clip;

protected:
    /** Block sizes and hops are kept within what a block signal can hold. */
    static constexpr int maximumBlockSize = 1 << 24;
};
} // namespace velmor::editing
