#pragma once

#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/processor/BaseMediaSource.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/NumberFormat.h"
#include "dsp/signal/NumberFormatConversion.h"
#include "dsp/signal/Signal32.h"
#include "dsp/signal/SignalQueue.h"
#include "model/content/BaseAudioTarget.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::files
{
class BufferedInputStream;
class MappedOutputStream;
} // namespace velmor::files

namespace velmor::audio
{
class EnvelopeEncoder;
class TemporarySegmentManager;
struct TemporaryStorageFiles;

/** A region of a clip's temporary files: written once through its writer, committed, and from
    then on an immutable source. Samples are stored as interleaved 32-bit floats whatever number
    format was asked for. Always made by TemporarySegmentManager::create. */
class TemporaryAudio : public editing::BaseMediaSource,
                       public BaseAudioTarget,
                       public std::enable_shared_from_this<TemporaryAudio>
{
public:
    class AudioWriter;
    class AudioReader;

    TemporaryAudio(std::shared_ptr<TemporarySegmentManager> manager, TemporaryStorageFiles* files,
                   long long audioOffset, long long envelopeOffset);
    /** An uncommitted region hands its place at the end of the files back. */
    ~TemporaryAudio() override;
    TemporaryAudio(const TemporaryAudio&) = delete;
    TemporaryAudio& operator=(const TemporaryAudio&) = delete;

    /** Sets the format; only before a writer exists. */
    void setFormat(const AudioFormat& format) override;
    /** The region's one writer; null once the region is committed or failed, or while another
        writer of it is alive. */
    std::shared_ptr<BaseAudioWriter> createAudioWriter() override;

    /** Makes the read-ahead blocks of the readers opened at once by a drawing and by playback,
        each across a boundary between segments, ready beforehand (2 MiB for all clips), so
        that the first reads of a frame do not fault their memory in. */
    static void prepareReadAhead();
    /** The bytes of a reader's read-ahead block. */
    static int getReadAheadBytes();

    std::shared_ptr<BaseAudioReader> createAudioReader(int) const override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() const override;
    AudioFormat getAudioFormat() const override;
    int64_t getLength() const override { return m_length.load(); }

    NumberFormat getNumberFormat() const { return m_numberFormat; }
    long long getAudioOffset() const { return m_audioOffset; }
    long long getEnvelopeOffset() const { return m_envelopeOffset; }
    long long getNumOfEnvelopeLevels() const { return m_envelopeLevels.load(); }
    /** The manager whose files hold the region. */
    const std::shared_ptr<TemporarySegmentManager>& getManager() const { return m_manager; }
    bool isCommitted() const;
    /** True once a write did not reach the file; the region can then not be committed. */
    bool hasFailed() const;
    std::string getFailureMessage() const;

private:
    friend class TemporarySegmentManager;

    void markFailed(const std::string& message);

    std::shared_ptr<TemporarySegmentManager> m_manager;
    TemporaryStorageFiles* m_files;
    AudioFormat m_format;
    NumberFormat m_numberFormat = NumberFormat::float32;
    long long m_audioOffset;
    long long m_envelopeOffset;
    // Written on the writer's thread only after the bytes are in the file; read by any reader.
    std::atomic<long long> m_length{0};
    std::atomic<long long> m_envelopeLevels{0};

    // Guards the writer pointer and the state below against a commit from another thread.
    mutable std::mutex m_writeMutex;
    AudioWriter* m_writer = nullptr;
    bool m_committed = false;
    bool m_failed = false;
    std::string m_failureMessage;
};

/** Appends blocks of a whole number of envelope levels (close to 65536 samples) to the
    region's place in the sample and envelope files. */
class TemporaryAudio::AudioWriter : public BaseAudioWriter
{
public:
    explicit AudioWriter(std::shared_ptr<TemporaryAudio> region);
    /** Writes what is still queued. */
    ~AudioWriter() override;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    /** Collects the signal and writes every full block; returns the signal's length, or 0 when it
        was refused (wrong channel count, region committed) or a block could not be written in
        full, after which the region is failed. */
    int write(const Signal32& signal) override;
    /** Writes one block; false when it did not reach both files completely. */
    bool writeBlock(const Signal32& block);
    /** Writes everything queued; false when that failed or the region had failed before. */
    bool flush();

    int getBlockSize() const { return m_blockSize; }
    int64_t getStoredLength() const override;
    std::string getFailureMessage() const override;

private:
    friend class TemporarySegmentManager;

    bool flushQueued();
    bool writeBlockLocked(const Signal32& block);

    std::shared_ptr<TemporaryAudio> m_region;
    NumberFormatConversion m_conversion;
    int m_bytesPerSample;
    std::shared_ptr<files::MappedOutputStream> m_output;
    std::unique_ptr<EnvelopeEncoder> m_envelopeEncoder;
    Signal32 m_block; // samples waiting for a whole block, the first m_pending of each row
    int m_pending = 0;
    int m_blockSize;
    std::vector<char> m_bytes;
};

/** Reads a region's samples through a 64 KiB read-ahead buffer on the manager's thread. Its
    own format stays empty: users take format and length from the region. */
class TemporaryAudio::AudioReader : public BaseAudioReader
{
public:
    explicit AudioReader(std::shared_ptr<const TemporaryAudio> region);
    ~AudioReader() override;

    bool setPosition(int64_t position) override;
    /** Fills the block from the position on; samples past the region's end are zeros. Returns 0
        and leaves the block alone when its channel count differs from the region's. */
    int read(Signal32& block) override;

private:
    void openStream();

    std::shared_ptr<const TemporaryAudio> m_region;
    NumberFormatConversion m_conversion;
    int m_bytesPerSample;
    int m_frameBytes;
    long long m_streamStart = 0; // region bytes covered by the open stream: [start, end)
    long long m_streamEnd = 0;
    long long m_nextByte = 0; // region byte the next read starts at
    std::unique_ptr<files::BufferedInputStream> m_stream;
    std::vector<char> m_bytes;
};
} // namespace velmor::audio
