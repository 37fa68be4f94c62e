/*
 * Renders a clip's selected range through a processor into a temporary region, then swaps the
 * result into the clip as one change. The path runs from run through process, which settles the
 * formats, wraps the processor in a filter when the selection carries a geometry, does the
 * analysis passes and then streams the audio to the region. The clip's change opens only after the
 * last block is written, so a cancel before that has nothing to roll back. m_processingInfo links
 * the two halves: it gives the output length and, through mapPosition, the new places of the
 * anchors, so it must be filled in first.
 */
#include "model/tasks/ApplyProcessorTask.h"

#include "core/localization/Translator.h"
#include "dsp/processor/CompositeAudioProcessor.h"
#include "model/clip/AudioClip.h"
#include "model/clip/AudioClipCommandInfo.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/tasks/ProcessingPass.h"
#include "neural/selection/FilteringProcessor.h"
#include "neural/selection/FrequencyScale.h"
#include "neural/selection/TimeFrequencyGeometry.h"

#include <cmath>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
long long roundHalfAway(double value)
{
    return static_cast<long long>(std::llround(value));
}

// Both values must be positive; process takes anything else as a processor that still needs a
// format.
bool isConfigured(const audio::AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}

// The rate is compared exactly and nothing else in the format counts, so 44100 against 48000 is a
// mismatch while a different number format passes.
bool sameRateAndChannels(const audio::AudioFormat& a, const audio::AudioFormat& b)
{
    return a.getSampleRate() == b.getSampleRate() && a.getNumChannels() == b.getNumChannels();
}

std::string processorFormatMismatchMessage()
{
    return localization::translate(
        "The processor is set up for another sample rate or channel count than the audio it should process.");
}
} // namespace

// The selection's initialiser already uses m_clip, which works because m_clip is declared before
// m_selection and m_range in the class. Moving those declarations would break it, and the clip
// must not be null.
ApplyProcessorTask::ApplyProcessorTask(std::string name, std::shared_ptr<audio::AudioClip> clip,
                                       const Selection& selection, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                       int blockSize, float dryGain, float processedGain)
    : m_blockSize(blockSize), m_name(std::move(name)), m_clip(std::move(clip)),
      m_selection(selection.applyHarmonics(m_clip->getLength())), m_range(m_selection.m_timeRange),
      m_processor(std::move(processor)), m_dryGain(dryGain), m_processedGain(processedGain)
{
}

// Exceptions from process end here as a failure notice instead of leaving the task; a change that
// was already open has been aborted by then.
void ApplyProcessorTask::run()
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

// Gives each child that needs analysis its own pass over the whole range, fed through the children
// before it, so that it hears the audio as it will arrive in the chain. The passes go in chain
// order, because a later child depends on what the earlier ones put out.
bool ApplyProcessorTask::runAnalysisPasses(audio::BaseAudioReader& reader, int& numPasses)
{
    auto chain = std::dynamic_pointer_cast<audio::CompositeAudioProcessor>(m_processor);
    if (chain == nullptr)
    {
        // A single processor becomes a chain of one, so the loop below serves both cases.
        chain = std::make_shared<audio::CompositeAudioProcessor>();
        chain->addProcessor(0, m_processor);
        chain->setFormat(m_processor->getInputFormat(), m_processor->getOutputFormat());
    }
    const auto children = chain->getProcessors();
    // The indices are collected first because the progress formula needs the number of passes from
    // the start.
    std::vector<int> analysed;
    for (int i = 0; i < static_cast<int>(children.size()); ++i)
    {
        if (children[static_cast<size_t>(i)]->getProcessingInfo().processingKind ==
            audio::ProcessingInfo::needsAnalysis)
            analysed.push_back(i);
    }
    numPasses = static_cast<int>(analysed.size());

    for (int k = 0; k < numPasses; ++k)
    {
        const int index = analysed[static_cast<size_t>(k)];
        // The prefix gets the same child objects as the chain, not copies, and stays empty when
        // the analysed child comes first.
        auto prefix = std::make_shared<audio::CompositeAudioProcessor>();
        for (int i = 0; i < index; ++i)
            prefix->addProcessor(i, children[static_cast<size_t>(i)]);
        const audio::AudioFormat format = reader.getFormat();
        prefix->setFormat(format, format);
        prefix->reset();
        const auto& child = children[static_cast<size_t>(index)];
        child->setFormat(format, format);
        child->reset();

        // The child sees the prefix's output, so the length is scaled: 1000 selected samples
        // behind a prefix of ratio 2 make 2000 samples to analyse.
        const long long length =
            roundHalfAway(static_cast<double>(m_range.end - m_range.start) * prefix->getProcessingInfo().lengthRatio);
        audio::Signal32 block(format.getNumChannels(), m_blockSize);
        // The previous pass left the reader further on, so each pass starts again at the range
        // start.
        reader.setPosition(m_range.start);
        long long done = 0;
        while (done < length)
        {
            reader.read(block);
            const audio::Signal32 output = prefix->process(block, false);
            const long long available = output.getNumSamples();
            // An exact fit takes the other branch too, so that the last section carries the final
            // flag. With a length of 1000 and outputs of 400, the child gets 400, 400 and then 200
            // with the flag set.
            if (done + available < length)
            {
                child->analyze(output, false);
                done += available;
            }
            else
            {
                const int rest = static_cast<int>(length - done);
                child->analyze(output.extractSection(0, rest), true);
                done += rest;
            }
            // The processing run counts as one more pass. With two analysis passes, halfway
            // through the second is (0.5 + 1) * 100 / 3, or 50 percent.
            const float progress = static_cast<float>((static_cast<double>(done) / static_cast<double>(length) + k) *
                                                      100.0 / (numPasses + 1));
            notifyTaskStatusUpdate(progress);
            if (isCancelled())
                return false;
        }
    }
    return true;
}

// Tells where a position from before the change lies after it. Generated audio pushes back
// everything from the range start on; otherwise positions inside the range scale and later ones
// shift. For a range of 1000 to 2000 at ratio 0.5, 1500 goes to 1250 and 2500 to 2000.
long long ApplyProcessorTask::mapPosition(long long position) const
{
    const long long s = m_range.start;
    const long long e = m_range.end;
    if (m_processingInfo.processingKind == audio::ProcessingInfo::generates)
        return position >= s ? position + m_processingInfo.length : position;
    const double r = m_processingInfo.lengthRatio;
    if (position <= s)
        return position;
    if (position < e)
        return s + roundHalfAway(r * static_cast<double>(position - s));
    // A ratio above 1 makes the subtracted term negative, so later positions move back in time: at
    // 1.5, the same range sends 2500 to 3000.
    return position - roundHalfAway(static_cast<double>(e - s) * (1.0 - r));
}

// Early exits report their failure or cancellation here, while an exception leaves the report to
// run.
void ApplyProcessorTask::process()
{
    notifyTaskStarted(m_name);
    const audio::AudioFormat clipFormat = m_clip->getAudioFormat();

    auto region = m_clip->create(audio::NumberFormat::float32);
    if (region == nullptr)
    {
        notifyTaskFailed(audio::TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }

    // Stays the clip's format without a processor; otherwise the processor may change it, and the
    // clip takes it over inside the change.
    audio::AudioFormat outputFormat = clipFormat;
    if (m_processor != nullptr)
    {
        // A processor that was never set up works on the clip as it is; one set up for other
        // audio would turn the clip into noise.
        if (!isConfigured(m_processor->getInputFormat()) || !isConfigured(m_processor->getOutputFormat()))
            m_processor->setFormat(clipFormat, clipFormat);
        else if (!sameRateAndChannels(m_processor->getInputFormat(), clipFormat))
            throw std::runtime_error(processorFormatMismatchMessage());
        outputFormat = m_processor->getOutputFormat();
        m_processor->setEstimatedBlockSize(m_blockSize);
    }
    region->setFormat(outputFormat);
    auto writer = region->createAudioWriter();
    if (writer == nullptr)
    {
        notifyTaskFailed(audio::TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }
    auto reader = m_clip->createAudioReader(0);

    std::shared_ptr<audio::BaseAudioProcessor> processorToRun = m_processor;
    if (m_selection.hasProperty(Selection::geometryProperty))
    {
        // The filter takes the processor's place in the run and holds it as its region processor,
        // which may be null. The dry and processed gains are used only here, so they have no
        // effect without a geometry.
        auto filter = std::make_shared<audio::FilteringProcessor>();
        filter->setFilterGeometry(m_selection.getProperty<audio::TimeFrequencyGeometry>(Selection::geometryProperty));
        filter->setRegionProcessor(m_processor);
        filter->setFormat(clipFormat, clipFormat);
        filter->setParameterValue(0, m_dryGain, nullptr, true);
        filter->setParameterValue(1, m_processedGain, nullptr, true);
        const auto scale =
            m_selection.getProperty<FrequencyScale>(Selection::frequencyScaleProperty, FrequencyScale::Linear);
        // Parameter values are floats, so the enum goes through its integer value.
        filter->setParameterValue(2, static_cast<float>(static_cast<int>(scale)), nullptr, true);
        processorToRun = filter;
    }
    if (processorToRun == nullptr)
        throw std::runtime_error(localization::translate("There is nothing to apply to the selection."));
    // Read from the processor that really runs, which is the filter when there is a geometry.
    m_processingInfo = processorToRun->getProcessingInfo();
    processorToRun->setProcessingPosition(m_range.start);

    int numPasses = 0;
    if (m_processor != nullptr)
    {
        // The passes use the bare processor and the plain reader, not the filter, so the children
        // learn from the whole range even when a geometry limits the processing.
        if (!runAnalysisPasses(*reader, numPasses))
        {
            notifyTaskCancelled();
            return;
        }
        // The analysis has pushed audio through the children, so their state and the position are
        // set back before the real run.
        m_processor->reset();
        processorToRun->setProcessingPosition(m_range.start);
    }

    reader->setPosition(m_range.start);
    // Counted in output samples: 1000 selected samples at ratio 0.5 give 500, while a generator
    // brings its own length.
    const long long total =
        m_processingInfo.processingKind == audio::ProcessingInfo::generates
            ? m_processingInfo.length
            : roundHalfAway(static_cast<double>(m_range.end - m_range.start) * m_processingInfo.lengthRatio);
    const bool completed = audio::ProcessingPass::run(
        *reader, *processorToRun, *writer, clipFormat.getNumChannels(), m_blockSize, total, m_processingInfo,
        [this, total, numPasses](long long written)
        {
            // The run takes the last share of the progress: after one analysis pass, half the
            // output is (0.5 + 1) * 100 / 2, or 75 percent. With a total of zero the pass loop
            // never calls this, so the division is not reached.
            const float progress = static_cast<float>(
                (static_cast<double>(written) / static_cast<double>(total) + numPasses) * 100.0 / (numPasses + 1));
            notifyTaskStatusUpdate(progress);
            return !isCancelled();
        });
    if (!completed)
    {
        notifyTaskCancelled();
        return;
    }
    // The writer goes before the region is committed, so that this task no longer holds it open.
    writer.reset();

    // Held until the change is committed, so that the snapshot, the edits and the anchors belong
    // to one state of the content.
    auto lock = m_clip->lockContent();
    const std::vector<audio::AudioSegment> segments = m_clip->getTemporaryManager()->commit(region);
    // The anchors are copied before the edits, because mapPosition expects positions from the
    // unchanged clip.
    m_savedAnchors.clearAnchors();
    AnchorSupport::copyAnchors(*m_clip, m_savedAnchors, 0);
    const Variant before = m_clip->getContentAsVariant();
    m_clip->initChange(
        true, m_name,
        audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::ApplyProcessor, m_selection, m_processor));
    try
    {
        if (m_processor != nullptr)
        {
            if (m_processor->hasProperty(0))
                m_clip->setProperty(audio::AudioClip::tempoProperty, m_processor->getProperty<float>(0), true);
            // Property 5 is read as a bit depth and rounded up to a format the clip can store, so
            // 12 becomes 16 and 20 becomes 24. Other values, such as 32, leave the number format
            // as it is.
            if (m_processor->hasProperty(5))
            {
                const int bits = m_processor->getProperty<int>(5);
                if (bits == 8)
                    m_clip->setProperty(audio::AudioClip::numberFormatProperty, audio::NumberFormat::unsigned8, true);
                else if (bits == 12 || bits == 16)
                    m_clip->setProperty(audio::AudioClip::numberFormatProperty, audio::NumberFormat::signed16, true);
                else if (bits == 20 || bits == 24)
                    m_clip->setProperty(audio::AudioClip::numberFormatProperty, audio::NumberFormat::signed24, true);
            }
        }
        if (m_clip->getAudioFormat() != outputFormat)
            m_clip->setFormat(outputFormat);

        const ChannelSelection channels =
            m_selection.getProperty<ChannelSelection>(Selection::channelsProperty, ChannelSelection());
        // Generated audio is inserted without removing the range; other results replace it.
        if (m_processingInfo.processingKind != audio::ProcessingInfo::generates)
            m_clip->deleteTimeRange(channels, m_range, true);
        // The segment index doubles as the channel number. Channels outside the selection were
        // processed too, but their segments are not inserted.
        for (int c = 0; c < static_cast<int>(segments.size()); ++c)
        {
            if (channels.isSelected(c))
                m_clip->insertSegment(m_clip->getSingleChannelSelection(c), m_range.start,
                                      segments[static_cast<size_t>(c)], false);
        }
        // An empty range joins nothing, so it stays untouched.
        if (m_clip->isSpliceVizivodEnabled() && (m_range.end > m_range.start || total > 0))
        {
            // The seams lie at both ends of the new audio: 500 samples placed at 1000 give 1000
            // and 1500.
            m_clip->spliceVizivod(m_range.start, channels);
            m_clip->spliceVizivod(m_range.start + total, channels);
        }

        Selection processed = m_selection;
        processed.m_hasTimeRange = true;
        processed.m_timeRange = types::Range<long long>(m_range.start, m_range.start + total);
        m_clip->setProperty(audio::AudioClip::selectionProperty, processed, true);

        // The markers follow the changed length inside the change, so that listeners and the
        // recovery file see them where they belong.
        AnchorSupport::AnchorList moved;
        for (const auto& anchor : m_savedAnchors.getAnchorList())
        {
            auto copy = std::make_shared<Anchor>(*anchor);
            if (anchor->isMarker())
            {
                copy->m_position = mapPosition(anchor->m_position);
            }
            else
            {
                // Both ends are mapped and the length follows from them. With 1000 to 2000 halved,
                // an anchor from 1500 to 2500 becomes 1250 to 2000, so its length drops from 1000
                // to 750.
                const long long end = anchor->m_position + anchor->m_length;
                const long long newEnd = mapPosition(end);
                const long long newStart = std::min(mapPosition(anchor->m_position), end);
                copy->m_position = newStart;
                copy->m_length = std::max(newEnd - newStart, 0LL);
            }
            moved.push_back(std::move(copy));
        }
        m_clip->setAnchorList(std::move(moved));
    }
    catch (...)
    {
        // Puts back the content saved before the change, then lets run report the error.
        m_clip->abortChange(before);
        throw;
    }
    if (!m_clip->commitChange())
    {
        notifyTaskFailed(localization::translate(audio::AudioClip::commitFailedMessage));
        return;
    }
    // Released first, so that listeners told of the completion do not run under the content lock.
    lock.unlock();
    notifyTaskCompleted();
}
} // namespace velmor::editing
