/*
 * Works in two phases: samples are first copied block by block into temporary audio, then
 * committed and inserted into the clip as one change under its content lock. A read or write
 * failure or a cancel ends the first phase before initChange is reached, while an exception inside
 * the change goes through abortChange with the content saved beforehand. The decoder beneath the
 * reader is consulted twice, to judge a short read and to collect the warnings at the end.
 */
#include "files/tasks/ImportAudioTask.h"

#include "core/localization/Translator.h"
#include "core/properties/PropertyContainer.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/metadata/MetadataIds.h"
#include "model/clip/AudioClip.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporarySegmentManager.h"
#include "model/readers/AudioProcessingReader.h"

#include <algorithm>
#include <stdexcept>

namespace velmor::editing
{
namespace
{
/** The decoder the reader pulls from, under any processing readers; null when there is none. */
const files::BaseAudioDecoder* findDecoder(const audio::BaseAudioReader* reader)
{
    // Goes down one source at a time and gives up with null at a reader that is neither a decoder
    // nor a processing reader.
    while (reader != nullptr)
    {
        if (const auto* decoder = dynamic_cast<const files::BaseAudioDecoder*>(reader))
            return decoder;
        const auto* processing = dynamic_cast<const audio::AudioProcessingReader*>(reader);
        reader = processing != nullptr ? processing->getSource().get() : nullptr;
    }
    return nullptr;
}
} // namespace

ImportAudioTask::ImportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioReader> reader, long long start,
                                 long long end, std::shared_ptr<audio::AudioClip> clip, long long position,
                                 const audio::AudioFormat& format, std::shared_ptr<AnchorSupport> anchors,
                                 bool undoable)
    : m_name(std::move(name)), m_reader(std::move(reader)), m_start(start), m_end(end), m_clip(std::move(clip)),
      m_position(position), m_format(format), m_anchors(std::move(anchors)), m_undoable(undoable)
{
}

void ImportAudioTask::run()
{
    notifyTaskStarted(m_name);
    const std::string temporaryFileError =
        localization::translate("Unable to write to temporary file. Please check your temporary file folder setting "
                                "in the Preferences (Edit menu)");

    // A clip without a number format property gets 32-bit float temporary audio.
    const auto numberFormat =
        m_clip->getProperty<audio::NumberFormat>(files::metadata::numberFormat, audio::NumberFormat::float32);
    std::shared_ptr<audio::TemporaryAudio> region = m_clip->create(numberFormat);
    if (!region)
    {
        notifyTaskFailed(temporaryFileError);
        return;
    }
    region->setFormat(m_format);
    std::shared_ptr<audio::BaseAudioWriter> writer = region->createAudioWriter();
    if (!writer)
    {
        notifyTaskFailed(temporaryFileError);
        return;
    }

    const int channels = m_format.getNumChannels();
    const auto* decoder = findDecoder(m_reader.get());
    audio::Signal32 work;
    for (long long position = m_start; position < m_end;)
    {
        // The minimum is taken in 64 bits, so the cast to int sees at most 65536 however long the
        // range is.
        const int n = static_cast<int>(std::min<long long>(m_end - position, blockSize));
        // Allocates once: the writer copies what it keeps, so the signal is free for the next block.
        work.ensureDimensions(channels, n);
        // A short read would leave the previous block's samples in the work signal.
        const int got = m_reader->read(work);
        // A decoder that explains its shortfall (a damaged or truncated file) keeps what it
        // delivered; any other short read fails.
        const bool damaged = got >= 0 && got < n && decoder != nullptr && !decoder->getWarnings().empty();
        // If 65536 samples were asked for and 20000 came, the import goes on with 20000 when the
        // decoder has a warning and fails when it has none. A negative result fails in either
        // case.
        if (got != n && !damaged)
        {
            notifyTaskFailed(localization::translate("Error occurred while reading audio."));
            return;
        }
        // The write below covers the whole signal, so it is cut to the delivered samples.
        if (damaged)
            work.ensureDimensions(channels, got);
        if (writer->write(work) != work.getNumSamples())
        {
            notifyTaskFailed(region->hasFailed() ? region->getFailureMessage() : temporaryFileError);
            return;
        }
        if (damaged)
            break;
        position += n;
        notifyTaskStatusUpdate(
            static_cast<float>(static_cast<double>(position - m_start) * 100.0 / static_cast<double>(m_end - m_start)));
        // Also checked after the last block, so a cancel that arrives by then still leaves the
        // clip as it was.
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    // Gives up the writer first, so this task cannot write to the region any more once it is
    // committed.
    writer.reset();

    // Held until the change is committed, so the length read for appendAtEnd is still the clip's
    // end when the segments go in.
    auto lock = m_clip->lockContent();
    std::vector<audio::AudioSegment> segments;
    try
    {
        segments = m_clip->getTemporaryManager()->commit(region);
    }
    catch (const std::exception& error)
    {
        notifyTaskFailed(error);
        return;
    }

    // Two imports queued on an empty clip, the first 48000 samples long, land at 0 and 48000; only
    // the second is undoable. The undoable flag given to the constructor is overridden here.
    const bool append = m_position == appendAtEnd;
    if (append)
    {
        m_position = m_clip->getLength();
        m_undoable = m_position > 0;
    }
    // Must be taken before the change begins, as abortChange needs the earlier content.
    const Variant before = m_clip->getContentAsVariant();
    m_clip->initChange(m_undoable, localization::translate("Import audio"));
    try
    {
        if (append)
            m_clip->setFormat(m_format);
        for (int c = 0; c < channels && c < static_cast<int>(segments.size()); ++c)
            m_clip->insertSegment(m_clip->getSingleChannelSelection(c), m_position, segments[static_cast<size_t>(c)],
                                  c == 0);
        if (const auto* properties = dynamic_cast<const PropertyContainer*>(m_reader.get()))
        {
            for (const int id : properties->getPropertyIds())
                m_clip->setProperty(id, properties->getVariant(id), true);
        }
        // By now m_position is a real position, even when appendAtEnd was asked for.
        if (m_anchors)
            AnchorSupport::copyAnchors(*m_anchors, *m_clip, m_position);
    }
    catch (const std::exception& error)
    {
        m_clip->abortChange(before);
        notifyTaskFailed(error);
        return;
    }
    if (!m_clip->commitChange())
    {
        notifyTaskFailed(localization::translate(audio::AudioClip::commitFailedMessage));
        return;
    }
    // Listeners hear of the completion with the content lock released, so they can take it
    // themselves.
    lock.unlock();
    if (decoder != nullptr)
        m_warnings.assign(decoder->getWarnings().begin(), decoder->getWarnings().end());
    notifyTaskCompleted();
}
} // namespace velmor::editing
