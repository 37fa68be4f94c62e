#pragma once

#include "dsp/processor/ProcessingInfo.h"
#include "model/content/AnchorSupport.h"
#include "model/content/Selection.h"
#include "model/tasks/BasePreAnalysisTask.h"

#include <memory>
#include <string>

namespace velmor::audio
{
class AudioClip;
class BaseAudioProcessor;
class BaseAudioReader;
} // namespace velmor::audio

namespace velmor::editing
{
/** Replaces the selected part of a clip by the same part run through a processor, as one undo
    step; with a time-frequency shape only what lies inside it is processed. Runs on the clip's
    task pool and keeps the clip alive until it has run. */
class ApplyProcessorTask : public BasePreAnalysisTask
{
public:
    /** name is the translated undo step name; processor may be empty when the selection has a
        time-frequency shape. */
    ApplyProcessorTask(std::string name, std::shared_ptr<audio::AudioClip> clip, const Selection& selection,
                       std::shared_ptr<audio::BaseAudioProcessor> processor, int blockSize, float dryGain,
                       float processedGain);

    void run() override;

    const Selection& getSelection() const { return m_selection; }
    /** Of the processor actually run; filled in by run. */
    const audio::ProcessingInfo& getProcessingInfo() const { return m_processingInfo; }

private:
    void process();
    /** Runs the analysis passes of the chain's children that need one; false when cancelled. */
    bool runAnalysisPasses(audio::BaseAudioReader& reader, int& numPasses);
    long long mapPosition(long long position) const;

    int m_blockSize;
    std::string m_name;
    std::shared_ptr<audio::AudioClip> m_clip;
    Selection m_selection;
    types::Range<long long> m_range;
    audio::ProcessingInfo m_processingInfo;
    std::shared_ptr<audio::BaseAudioProcessor> m_processor;
    float m_dryGain;
    float m_processedGain;
    AnchorSupport m_savedAnchors;
};
} // namespace velmor::editing
