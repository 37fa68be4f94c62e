/*
 * Renders the selected range through the processor into a temporary float region, then swaps the
 * result into the clip as one undo step. Rendering comes first and takes no content lock here; the
 * lock is taken once the result is complete, so a cancel or a rendering error ends the task before
 * it has edited anything. The edits sit between initChange and commitChange, and an exception
 * among them rolls the content back before run reports it.
 */
#include "model/tasks/RetouchTask.h"

#include "core/localization/Translator.h"
#include "dsp/processor/BaseAudioProcessor.h"
#include "model/clip/AudioClip.h"
#include "model/clip/AudioClipCommandInfo.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/tasks/ProcessingPass.h"

#include <cmath>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
/** The smallest power of two not below rate / 25. */
int blockSizeFor(double sampleRate)
{
    // At 44100 Hz the target is 1764 and the loop stops at 2048, about 46 ms of audio. The lower
    // bound of 1 covers rates below 25.
    const long long target = std::max(1LL, static_cast<long long>(sampleRate / 25.0));
    long long size = 1;
    while (size < target)
        size *= 2;
    return static_cast<int>(size);
}
} // namespace

// Members are initialised in declaration order, so m_clip already owns the clip when the selection
// asks for its length; the parameter has been moved from by then. The clip must not be null.
RetouchTask::RetouchTask(std::shared_ptr<AudioClip> clip, const Selection& selection,
                         std::shared_ptr<BaseAudioProcessor> processor)
    : m_clip(std::move(clip)), m_selection(selection.applyHarmonics(m_clip->getLength())),
      m_processor(std::move(processor))
{
}

void RetouchTask::run()
{
    try
    {
        process();
    }
    catch (const std::exception& error)
    {
        notifyTaskFailed(error);
    }
}

void RetouchTask::process()
{
    const std::string name = localization::translate("Retouch");
    notifyTaskStarted(name);

    const AudioFormat format = m_clip->getAudioFormat();
    auto region = m_clip->create(NumberFormat::float32);
    if (region == nullptr)
    {
        notifyTaskFailed(TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (writer == nullptr)
    {
        notifyTaskFailed(TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }
    if (m_processor == nullptr)
        throw std::runtime_error(localization::translate("There is nothing to apply to the selection."));
    const AudioFormat& processorInput = m_processor->getInputFormat();
    // A processor whose input format has no channels skips this check; otherwise both the channel
    // count and the rate must match the clip.
    if (processorInput.getNumChannels() > 0 && (processorInput.getNumChannels() != format.getNumChannels() ||
                                                processorInput.getSampleRate() != format.getSampleRate()))
        throw std::runtime_error(localization::translate(
            "The processor is set up for another sample rate or channel count than the audio it should process."));

    const long long s = m_selection.m_timeRange.start;
    const long long e = m_selection.m_timeRange.end;
    const int blockSize = blockSizeFor(format.getSampleRate());
    auto reader = m_clip->createAudioReader(0);
    m_processor->setProcessingPosition(s);
    reader->setPosition(s);
    const ProcessingInfo info = m_processor->getProcessingInfo();
    // The output length follows the processor's ratio: 1000 selected samples at a ratio of 1.5
    // make 1500.
    const long long total = std::llround(static_cast<double>(e - s) * info.lengthRatio);

    const bool completed =
        ProcessingPass::run(*reader, *m_processor, *writer, format.getNumChannels(), blockSize, total, info,
                            [this, total](long long written)
                            {
                                notifyTaskStatusUpdate(static_cast<float>(static_cast<double>(written) * 100.0 /
                                                                          static_cast<double>(total)));
                                return !isCancelled();
                            });
    if (!completed)
    {
        notifyTaskCancelled();
        return;
    }
    // Ends the writing before commit turns the region into segments.
    writer.reset();

    auto lock = m_clip->lockContent();
    const std::vector<AudioSegment> segments = m_clip->getTemporaryManager()->commit(region);
    // Taken before the first edit, because abortChange needs the old content to return to.
    const Variant before = m_clip->getContentAsVariant();
    m_clip->initChange(true, name, AudioClipCommandInfo::create(AudioClipCommandId::Retouch, m_selection, nullptr));
    try
    {
        // Retouching keeps the length, so the markers stay where they are.
        const AnchorSupport::AnchorList anchors = m_clip->getAnchorList();
        if (m_clip->getAudioFormat() != format)
            m_clip->setFormat(format);
        const ChannelSelection channels =
            m_selection.getProperty<ChannelSelection>(Selection::channelsProperty, ChannelSelection());
        // For a generating processor nothing is deleted: the result goes in at s and the old range
        // is kept.
        if (info.processingKind != ProcessingInfo::generates)
            m_clip->deleteTimeRange(channels, types::Range<long long>(s, e), true);
        // Segment c belongs to channel c. Unselected channels were rendered too, but their
        // segments are not inserted.
        for (int c = 0; c < format.getNumChannels() && c < static_cast<int>(segments.size()); ++c)
        {
            if (channels.isSelected(c))
                m_clip->insertSegment(m_clip->getSingleChannelSelection(c), s, segments[static_cast<size_t>(c)], false);
        }
        // An empty range joins nothing, so it stays untouched.
        if (m_clip->isSpliceVizivodEnabled() && (e > s || total > 0))
        {
            // Both ends of the new audio are joints: with s = 1000 and total = 500 they lie at
            // 1000 and 1500.
            m_clip->spliceVizivod(s, channels);
            m_clip->spliceVizivod(s + total, channels);
        }
        m_clip->setAnchorList(anchors);
    }
    catch (...)
    {
        m_clip->abortChange(before);
        throw;
    }
    if (!m_clip->commitChange())
    {
        notifyTaskFailed(localization::translate(audio::AudioClip::commitFailedMessage));
        return;
    }
    // Released first, so that listeners told of the completion do not run under this lock.
    lock.unlock();
    notifyTaskCompleted();
}
} // namespace velmor::audio
