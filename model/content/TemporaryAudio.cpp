/*
 * Writes a region's samples and envelope into a shared pair of files and reads them back. The
 * writer gathers incoming signals into blocks of whole envelope levels, gives each block first to
 * the envelope encoder and then, as interleaved bytes, to the sample file, and only then raises
 * the atomic length that readers go by. The region's m_writeMutex guards the writer pointer, the
 * committed and failed flags and the writer's queue. The format has to be set before the writer is
 * made, and the manager's commit ends all writing. Readers and writers hold the region, and the
 * region holds its manager, so the files outlive their users.
 */
#include "model/content/TemporaryAudio.h"

#include "core/streams/BufferedInputStream.h"
#include "core/streams/MappedInputStream.h"
#include "core/streams/MappedOutputStream.h"
#include "dsp/signal/VectorOperations.h"
#include "model/content/EnvelopeDecoder.h"
#include "model/content/EnvelopeEncoder.h"
#include "model/content/TemporaryFileStream.h"
#include "model/content/TemporarySegmentManager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace velmor::audio
{
namespace
{
// Large enough that the hand-off to the read-ahead thread is not what a long sequential read
// (export) waits on; small enough that every reader kept open per segment stays cheap.
constexpr int readAheadBytes = 1 << 18;
constexpr int storedBytesPerSample = 4;
// Two blocks a stream, four streams: a drawing and playback, each across a segment boundary.
constexpr int readAheadBlocksReady = 8;
} // namespace

void TemporaryAudio::prepareReadAhead()
{
    files::BufferedInputStream::prepareBlocks(readAheadBytes, readAheadBlocksReady);
}

int TemporaryAudio::getReadAheadBytes()
{
    return readAheadBytes;
}

TemporaryAudio::TemporaryAudio(std::shared_ptr<TemporarySegmentManager> manager, TemporaryStorageFiles* files,
                               long long audioOffset, long long envelopeOffset)
    : m_manager(std::move(manager)), m_files(files), m_audioOffset(audioOffset), m_envelopeOffset(envelopeOffset)
{
}

TemporaryAudio::~TemporaryAudio()
{
    // The manager knows an open region only by raw pointer, which must be cleared before this
    // memory goes. After a commit the pointer no longer names this region and the call changes
    // nothing.
    m_manager->releaseRegion(this);
}

void TemporaryAudio::setFormat(const AudioFormat& format)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // The channel count fixes the size of a frame in the file, so a late call is ignored without
    // an error. The length test covers a region whose writer has stored samples and is already
    // gone.
    if (m_writer != nullptr || m_committed || m_length.load() != 0)
        return;
    m_format = format;
    m_format.updateSpeakerDescriptions();
}

std::shared_ptr<BaseAudioWriter> TemporaryAudio::createAudioWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_writer != nullptr || m_committed || m_failed || m_format.getNumChannels() == 0)
            return nullptr;
    }
    // The lock has ended by now because the AudioWriter constructor takes the same std::mutex,
    // which a thread must not lock twice.
    return std::make_shared<AudioWriter>(shared_from_this());
}

std::shared_ptr<BaseAudioReader> TemporaryAudio::createAudioReader(int) const
{
    return std::make_shared<AudioReader>(shared_from_this());
}

std::shared_ptr<BaseEnvelopeReader> TemporaryAudio::createEnvelopeReader() const
{
    // The window has no real end, so levels added after this call stay within reach. How many are
    // valid comes from the callback below, which asks the region each time and holds it by shared
    // pointer.
    auto window = std::make_shared<files::MappedInputStream>(
        m_files->envelopeStream, m_envelopeOffset, std::numeric_limits<long long>::max(), m_files->envelopeMutex);
    auto self = shared_from_this();
    return std::make_shared<EnvelopeDecoder>(window, m_format, getSamplesPerEnvelopeLevel(m_format.getSampleRate()),
                                             [self] { return self->getNumOfEnvelopeLevels(); });
}

AudioFormat TemporaryAudio::getAudioFormat() const
{
    return m_format;
}

bool TemporaryAudio::isCommitted() const
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_committed;
}

bool TemporaryAudio::hasFailed() const
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_failed;
}

std::string TemporaryAudio::getFailureMessage() const
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_failureMessage;
}

void TemporaryAudio::markFailed(const std::string& message)
{
    // Takes no lock itself, so callers must hold m_writeMutex. The first message is kept because
    // it names the cause; later failures may only follow from it.
    if (!m_failed)
        m_failureMessage = message;
    m_failed = true;
}

// ---------------------------------------------------------------------------------------------

TemporaryAudio::AudioWriter::AudioWriter(std::shared_ptr<TemporaryAudio> region) : m_region(std::move(region))
{
    m_conversion.setFormat(m_region->m_numberFormat, false);
    m_bytesPerSample = m_conversion.getBytesPerSample();
    m_output = std::make_shared<files::MappedOutputStream>(m_region->m_files->audioStream, m_region->m_audioOffset,
                                                           m_region->m_files->audioMutex);
    auto envelopeOutput = std::make_shared<files::MappedOutputStream>(
        m_region->m_files->envelopeStream, m_region->m_envelopeOffset, m_region->m_files->envelopeMutex);
    m_envelopeEncoder = std::make_unique<EnvelopeEncoder>(envelopeOutput, m_region->m_format);
    // With 441 samples per level, 65536 % 441 is 268, so a block holds 65268 samples, which is 148
    // whole levels. With 100000 per level the block is 100000.
    const int n = m_envelopeEncoder->getNumOfSamplesPerLevel();
    // Whole levels per block; a rate with more than 65536 samples per level gets one level.
    m_blockSize = n >= 65536 ? n : 65536 - (65536 % n);
    m_block.ensureDimensions(m_region->m_format.getNumChannels(), m_blockSize);

    // Registering comes last, when the writer is fully set up: from here on a commit on another
    // thread may call flushQueued through this pointer.
    std::lock_guard<std::mutex> lock(m_region->m_writeMutex);
    m_region->m_writer = this;
}

TemporaryAudio::AudioWriter::~AudioWriter()
{
    // Held over both steps, so a commit cannot reach the writer through m_writer while it is being
    // destroyed.
    std::lock_guard<std::mutex> lock(m_region->m_writeMutex);
    // The result is not needed here: a failed write is recorded in the region, where commit finds
    // it.
    flushQueued();
    if (m_region->m_writer == this)
        m_region->m_writer = nullptr;
}

int TemporaryAudio::AudioWriter::write(const Signal32& signal)
{
    // An empty signal gives 0 as well, so 0 means a refusal only when the signal had samples.
    if (signal.isEmpty())
        return 0;
    std::lock_guard<std::mutex> lock(m_region->m_writeMutex);
    if (m_region->m_committed || m_region->m_failed)
        return 0;
    // A wrong channel count fails the whole region, not just this call, so later writes are
    // refused too.
    if (signal.getNumChannels() != m_region->m_format.getNumChannels())
    {
        m_region->markFailed("Audio with " + std::to_string(signal.getNumChannels()) +
                             " channels cannot be stored in a region of " +
                             std::to_string(m_region->m_format.getNumChannels()) + " channels");
        return 0;
    }
    // The samples are copied, never queued by reference: a caller that reuses its signal for the
    // next block then does not have to separate it from ours (an allocation per block).
    const int channels = signal.getNumChannels();
    const int length = signal.getNumSamples();
    // Example with a block of 65268 and 65000 samples pending: of 1000 new samples the first pass
    // copies 268 and fills the block, the second writes it and copies the other 732, which stay
    // pending.
    for (int done = 0; done < length;)
    {
        // A full block waits for more samples or a flush before it is written.
        if (m_pending == m_blockSize)
        {
            m_pending = 0;
            if (!writeBlockLocked(m_block))
                return 0;
        }
        const int part = std::min(length - done, m_blockSize - m_pending);
        for (int c = 0; c < channels; ++c)
            vo::copy(signal.getReadPointer(c) + done, m_block.getWritePointer(c) + m_pending, part);
        m_pending += part;
        done += part;
    }
    // This counts samples taken, some of which may still be queued; getStoredLength shows them
    // only once their block has been written.
    return length;
}

int64_t TemporaryAudio::AudioWriter::getStoredLength() const
{
    return m_region->getLength();
}

std::string TemporaryAudio::AudioWriter::getFailureMessage() const
{
    return m_region->getFailureMessage();
}

// Goes around the queue, so the block lands in the file ahead of samples still pending from write.
// Call flush first where the order matters.
bool TemporaryAudio::AudioWriter::writeBlock(const Signal32& block)
{
    std::lock_guard<std::mutex> lock(m_region->m_writeMutex);
    if (m_region->m_committed || m_region->m_failed)
        return false;
    return writeBlockLocked(block);
}

bool TemporaryAudio::AudioWriter::flush()
{
    std::lock_guard<std::mutex> lock(m_region->m_writeMutex);
    return flushQueued();
}

// The caller holds m_writeMutex, as the destructor, flush and the manager's commit do. A committed
// region counts as success, since the commit did its own flush beforehand.
bool TemporaryAudio::AudioWriter::flushQueued()
{
    if (m_region->m_committed)
        return true;
    if (m_region->m_failed)
        return false;
    if (m_pending == 0)
        return true;
    const int channels = m_block.getNumChannels();
    // writeBlockLocked stores as many samples as the block is long, so the block is cut to the
    // pending part for the call. This relies on ensureDimensions keeping the start of each row
    // when it shrinks.
    m_block.ensureDimensions(channels, m_pending);
    m_pending = 0;
    const bool written = writeBlockLocked(m_block);
    // Back to full size, because write copies into the block on the assumption that m_blockSize
    // samples fit.
    m_block.ensureDimensions(channels, m_blockSize);
    return written;
}

// The caller holds m_writeMutex and has checked that the region is neither committed nor failed.
// An empty block is a success that writes nothing.
bool TemporaryAudio::AudioWriter::writeBlockLocked(const Signal32& block)
{
    const int channels = m_region->m_format.getNumChannels();
    const int length = block.getNumSamples();
    if (length <= 0)
        return true;
    if (block.getNumChannels() != channels)
    {
        m_region->markFailed("Audio with the wrong number of channels cannot be stored in this region");
        return false;
    }

    // The envelope goes first, but its level count is published only at the end, so levels of a
    // block whose samples did not arrive are never counted.
    if (m_envelopeEncoder->write(block) != length)
    {
        m_region->markFailed(
            TemporarySegmentManager::getWriteFailureMessage(m_region->m_files->envelopeStream->getLastError()));
        return false;
    }

    // Convert and write in pieces of at most one block, so the byte buffer stays small.
    for (int start = 0; start < length; start += m_blockSize)
    {
        const int part = std::min(m_blockSize, length - start);
        // For example, 65268 samples of 2 channels at 4 bytes each make 522144 bytes.
        const int byteCount = part * channels * m_bytesPerSample;
        m_bytes.resize(static_cast<size_t>(byteCount));
        m_conversion.writeInterleaved(block, start, part, m_bytes.data());
        // A short write may leave part of a piece in the file. Those bytes are not added to the
        // length, so readers do not see them, while pieces stored before it still count.
        if (m_output->write(m_bytes.data(), byteCount) != byteCount)
        {
            m_region->markFailed(
                TemporarySegmentManager::getWriteFailureMessage(m_region->m_files->audioStream->getLastError()));
            return false;
        }
        m_region->m_length.fetch_add(part);
    }
    m_region->m_envelopeLevels.store(m_envelopeEncoder->getNumOfLevels());
    return true;
}

// ---------------------------------------------------------------------------------------------

TemporaryAudio::AudioReader::AudioReader(std::shared_ptr<const TemporaryAudio> region) : m_region(std::move(region))
{
    m_conversion.setFormat(m_region->m_numberFormat, false);
    m_bytesPerSample = m_conversion.getBytesPerSample();
    // A frame is one sample of each channel, 8 bytes for stereo floats. Positions inside the
    // reader are bytes counted from the region's start.
    m_frameBytes = m_bytesPerSample * m_region->m_format.getNumChannels();
}

TemporaryAudio::AudioReader::~AudioReader() = default;

bool TemporaryAudio::AudioReader::setPosition(int64_t position)
{
    // The exact end is a valid position; a read from there gives zeros until the region grows.
    if (position < 0 || position > m_region->getLength())
        return false;
    const long long byte = position * m_frameBytes;
    // A place inside the open window keeps the stream and its blocks: it reads ahead from the
    // new place itself, and reopening would allocate and fill both blocks again. Only a place
    // before the window reopens.
    if (byte != m_nextByte && m_stream != nullptr && byte < m_streamStart)
        m_stream.reset();
    // Only the target is noted here. The stream is moved or opened by the next read, so repeated
    // calls cost no file access.
    m_nextByte = byte;
    return true;
}

// The window ends at the length the region has now. With the region at file byte 1000, the next
// byte at 800 and 8000 bytes stored, it covers file bytes 1800 to 9000, while m_streamStart and
// m_streamEnd hold 800 and 8000, relative to the region.
void TemporaryAudio::AudioReader::openStream()
{
    m_stream.reset();
    const long long regionBytes = m_region->getLength() * m_frameBytes;
    auto* files = m_region->m_files;
    auto window = std::make_shared<files::MappedInputStream>(files->audioStream, m_region->m_audioOffset + m_nextByte,
                                                             m_region->m_audioOffset + regionBytes, files->audioMutex);
    m_stream = std::make_unique<files::BufferedInputStream>(window, readAheadBytes, m_region->m_manager->m_threadPool);
    m_streamStart = m_nextByte;
    m_streamEnd = regionBytes;
}

int TemporaryAudio::AudioReader::read(Signal32& block)
{
    const int channels = m_region->m_format.getNumChannels();
    if (block.getNumChannels() != channels)
        return 0;
    const int length = block.getNumSamples();
    if (length <= 0 || channels == 0)
        return length;

    const long long wantedBytes = static_cast<long long>(length) * m_frameBytes;
    const long long regionBytes = m_region->getLength() * m_frameBytes;
    // With 8-byte frames, 8000 bytes stored and the position at 7200, a request for 200 frames
    // wants 1600 bytes and gets 800; the other 100 frames become zeros. A position past the end
    // would give a negative count, which the clamp turns into 0.
    const long long availableBytes = std::clamp<long long>(regionBytes - m_nextByte, 0, wantedBytes);
    int delivered = 0;
    if (availableBytes > 0)
    {
        // A region still being recorded may have grown past the open window.
        if (m_stream == nullptr || m_nextByte + availableBytes > m_streamEnd)
            openStream();
        m_bytes.resize(static_cast<size_t>(availableBytes));
        m_stream->setPosition(m_nextByte - m_streamStart);
        // The division drops an incomplete frame: 803 bytes of 8-byte frames deliver 100, and the
        // rest of the block is zeroed.
        delivered = m_stream->read(m_bytes.data(), static_cast<int>(availableBytes)) / m_frameBytes;
    }
    if (delivered > 0)
        m_conversion.readInterleaved(m_bytes.data(), block, delivered);
    if (delivered < length)
        for (int c = 0; c < channels; ++c)
            vo::setToZero(block.getWritePointer(c) + delivered, length - delivered);
    // Moves by the full request even when zeros filled part of it, so the position keeps step with
    // the caller's timeline and may pass the region's end.
    m_nextByte += static_cast<long long>(length) * m_frameBytes;
    return length;
}
} // namespace velmor::audio
