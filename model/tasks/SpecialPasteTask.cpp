/*
 * Renders the paste block by block into a temporary region, then edits the target under its
 * content lock as one change. The mode decides which range is rendered, what is deleted and where
 * the result goes; the mixing formula is the same throughout. A converter exists only when the
 * sample rate or speaker layout differs, and a queue then collects its output until a whole target
 * block is available. Until rendering is complete the target is only read, so a cancel needs no
 * rollback.
 */
#include "model/tasks/SpecialPasteTask.h"

#include "core/localization/Translator.h"
#include "dsp/signal/AudioFormatConversion.h"
#include "dsp/signal/SignalQueue.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
// Returns the untranslated text, which process passes to translate. Values outside the enum count
// as a plain paste.
const char* statusText(SpecialPasteMode mode)
{
    switch (mode)
    {
    case SpecialPasteMode::OverwritePaste:
        return "Overwrite paste";
    case SpecialPasteMode::MixPaste:
        return "Mix paste";
    case SpecialPasteMode::Paste:
    default:
        return "Paste";
    }
}

/** The smallest power of two not below the rate: blocks of about a second. */
int blockSizeFor(double sampleRate)
{
    // At 48000 Hz the result is 65536, about 1.4 seconds. This also sets how often progress is
    // reported and a cancel is noticed.
    const long long rate = std::max(1LL, static_cast<long long>(sampleRate));
    long long size = 1;
    while (size < rate)
        size *= 2;
    return static_cast<int>(size);
}
} // namespace

SpecialPasteTask::SpecialPasteTask(SpecialPasteMode mode, std::shared_ptr<audio::AudioClip> target, float targetGain,
                                   audio::AudioClip source, float, const Selection& selection, long long position,
                                   bool recordUndoStep, const std::string& name, BaseTask::Listener*)
    : m_mode(mode), m_recordUndoStep(recordUndoStep), m_name(name), m_selection(selection), m_position(position),
      m_target(std::move(target)), m_targetGain(targetGain), m_source(std::move(source))
{
    const audio::AudioFormat targetFormat = m_target->getAudioFormat();
    const audio::AudioFormat sourceFormat = m_source.getAudioFormat();
    // The speaker layouts are compared, not just the channel counts, so two different layouts of
    // equal size are converted as well. Both formats come from the members, since the parameters
    // have been moved from.
    if (targetFormat.getSampleRate() != sourceFormat.getSampleRate() ||
        targetFormat.getSpeakers() != sourceFormat.getSpeakers())
    {
        m_converter = std::make_unique<audio::AudioFormatConversion>();
        m_converter->setFormat(sourceFormat, targetFormat);
        // From 44100 to 48000 Hz the ratio is about 1.088. It stays 1 when only the layout
        // differs.
        m_rateRatio = targetFormat.getSampleRate() / sourceFormat.getSampleRate();
    }
}

// Defined here because the header only declares AudioFormatConversion, and the unique_ptr needs
// the complete type to delete it.
SpecialPasteTask::~SpecialPasteTask() = default;

void SpecialPasteTask::run()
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

void SpecialPasteTask::process()
{
    const audio::AudioFormat format = m_target->getAudioFormat();
    const int channels = format.getNumChannels();
    const long long sourceLength = m_source.getLength();
    // With the ratio above, 44100 source samples become 48000 target samples.
    const long long pastedLength = std::llround(static_cast<double>(sourceLength) * m_rateRatio);

    const long long s = m_selection.m_timeRange.start;
    const long long e = m_selection.m_timeRange.end;
    types::Range<long long> range(0, pastedLength);
    // Overwriting and mixing stay inside the selection and stop at the shorter length. For a
    // selection from 1000 to 1500, 800 pasted samples give 1000 to 1500, and 300 give 1000 to
    // 1300.
    if (m_mode != SpecialPasteMode::Paste)
        range = types::Range<long long>(s, s + std::min(pastedLength, e - s));

    notifyTaskStarted(localization::translate(statusText(m_mode)));

    auto region = m_target->create(audio::NumberFormat::float32);
    if (region == nullptr)
    {
        notifyTaskFailed(audio::TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }
    region->setFormat(format);
    auto writer = region->createAudioWriter();
    if (writer == nullptr)
    {
        notifyTaskFailed(audio::TemporarySegmentManager::getWriteFailureMessage(0));
        return;
    }
    auto targetReader = m_target->createAudioReader(0);
    audio::SegmentedAudio::AudioReader sourceReader(&m_source);

    const int blockSize = blockSizeFor(format.getSampleRate());
    targetReader->setPosition(range.start);
    audio::Signal32 targetBlock(channels, blockSize);
    audio::Signal32 sourceBlock(channels, blockSize);
    const int sourceChannels = m_source.getAudioFormat().getNumChannels();
    // Has the source's channel count, unlike the other blocks, because it is filled before the
    // conversion.
    audio::Signal32 converterInput(sourceChannels, blockSize);
    audio::SignalQueue<audio::Signal32> queue;

    // Output the converter delays is dropped so that the pasted audio starts on time; what it
    // holds back is pushed out by reading on past the source's end (silence).
    long long toSkip = 0;
    if (m_converter != nullptr)
    {
        m_converter->reset();
        // A negative latency counts as none.
        toSkip = std::max(0, m_converter->getProcessingInfo().latency);
    }

    for (long long p = range.start; p < range.end;)
    {
        // The last block may be shorter: 100000 samples at a block size of 65536 are written as
        // 65536 and 34464.
        const int length = static_cast<int>(std::min<long long>(blockSize, range.end - p));
        targetBlock.ensureDimensions(channels, length);
        targetReader->read(targetBlock);

        sourceBlock.ensureDimensions(channels, length);
        if (m_converter == nullptr)
        {
            sourceReader.read(sourceBlock);
        }
        else
        {
            // One converted block need not fill a target block, so this repeats until enough is
            // queued. What is left over stays in the queue for the next round.
            while (queue.getNumSamples() < length)
            {
                sourceReader.read(converterInput);
                audio::Signal32 converted = m_converter->process(converterInput, false);
                if (toSkip > 0)
                {
                    // The skip can span several blocks: with a latency of 100 and 60 samples
                    // delivered, all 60 are dropped and 40 remain to be skipped from the next
                    // block.
                    const int skipped = static_cast<int>(std::min<long long>(toSkip, converted.getNumSamples()));
                    toSkip -= skipped;
                    converted = converted.extractSection(skipped, converted.getNumSamples() - skipped);
                }
                queue.add(converted);
            }
            queue.get(sourceBlock);
        }

        // The mode does not touch the gains: a target gain of 0 leaves the source alone, while a
        // gain of 0.5 turns a target sample of 0.4 and a source sample of 0.1 into 0.3.
        audio::Signal32 output(channels, length);
        for (int c = 0; c < channels; ++c)
        {
            const float* t = targetBlock.getReadPointer(c);
            const float* src = sourceBlock.getReadPointer(c);
            float* out = output.getWritePointer(c);
            for (int i = 0; i < length; ++i)
                out[i] = t[i] * m_targetGain + src[i] * m_sourceGain;
        }
        if (writer->write(output) != length)
            throw std::runtime_error(audio::TemporarySegmentManager::getWriteFailureMessage(0));

        notifyTaskStatusUpdate(static_cast<float>(static_cast<double>(p - range.start) * 100.0 /
                                                  static_cast<double>(range.end - range.start)));
        p += length;
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    // Ends the writing before commit turns the region into segments.
    writer.reset();

    auto lock = m_target->lockContent();
    const std::vector<audio::AudioSegment> segments = m_target->getTemporaryManager()->commit(region);
    const Variant before = m_target->getContentAsVariant();
    m_target->initChange(m_recordUndoStep, m_name);
    const ChannelSelection selectedChannels =
        m_selection.getProperty<ChannelSelection>(Selection::channelsProperty, ChannelSelection());
    // The given position counts only for a plain paste with an empty selection; in the other cases
    // it is replaced below.
    long long insertAt = m_position;
    try
    {
        if (m_mode == SpecialPasteMode::Paste)
        {
            if (s < e)
            {
                m_target->deleteTimeRange(selectedChannels, types::Range<long long>(s, e), true);
                insertAt = s;
            }
        }
        else
        {
            // Deletes just as much as was rendered. If the pasted audio is shorter than the
            // selection, the rest of the selection stays.
            m_target->deleteTimeRange(selectedChannels, range, true);
            insertAt = range.start;
        }

        bool everyChannel = true;
        for (int c = 0; c < channels; ++c)
            everyChannel = everyChannel && selectedChannels.isSelected(c);
        bool first = true;
        for (int c = 0; c < channels && c < static_cast<int>(segments.size()); ++c)
        {
            if (!selectedChannels.isSelected(c))
                continue;
            // The last argument is true at most once per paste: for the first inserted channel,
            // and only when the selection covers every channel of the target.
            m_target->insertSegment(m_target->getSingleChannelSelection(c), insertAt, segments[static_cast<size_t>(c)],
                                    first && everyChannel);
            first = false;
        }
    }
    catch (...)
    {
        // Restores the content taken before initChange, then lets run report the error.
        m_target->abortChange(before);
        throw;
    }
    if (!m_target->commitChange())
    {
        notifyTaskFailed(localization::translate(audio::AudioClip::commitFailedMessage));
        return;
    }
    lock.unlock();

    if (m_mode == SpecialPasteMode::Paste)
    {
        // Leaves an empty selection right behind the pasted audio: 300 samples inserted at 1000
        // put it at 1300. It is sent after the lock is released.
        Selection cursor;
        cursor.m_hasTimeRange = true;
        cursor.m_hasFrequencyRange = false;
        cursor.m_timeRange = types::Range<long long>(insertAt + pastedLength, insertAt + pastedLength);
        cursor.setProperty(Selection::channelsProperty, selectedChannels, true);
        m_target->notifyNewSelection(cursor, true);
    }
    notifyTaskCompleted();
}
} // namespace velmor::editing
