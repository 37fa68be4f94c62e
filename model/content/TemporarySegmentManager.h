#pragma once

#include "core/files/File.h"
#include "core/ubf/UUID.h"
#include "dsp/signal/NumberFormat.h"
#include "model/content/AudioSegment.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor
{
class ThreadPool;
}

namespace velmor::files
{
class OutputStream;
}

namespace velmor::audio
{
class TemporaryAudio;
class TemporaryFileStream;

/** One append-only sample file and its envelope file. At most one region at a time writes at
    their end; it holds the end until it is committed or released. */
struct TemporaryStorageFiles
{
    files::File audioFile;
    files::File envelopeFile;
    std::shared_ptr<TemporaryFileStream> audioStream;
    std::shared_ptr<TemporaryFileStream> envelopeStream;
    std::mutex audioMutex;
    std::mutex envelopeMutex;
    long long audioBytesUsed = 0;
    long long envelopeBytesUsed = 0;
    const TemporaryAudio* openRegion = nullptr;
};

/** Owns a clip's temporary sample and envelope files. Audio is written into regions that are
    appended and committed, never rewritten or freed one by one; the files go with the manager.
    Regions that are open at the same time (a task writing while the recorder or a paste opens
    another) each get their own pair of files, so no two regions ever share bytes. */
class TemporarySegmentManager
{
public:
    /** A fresh identifier and a read-ahead pool of one thread; the files are made on first use. */
    TemporarySegmentManager();
    /** Closes and removes every file. */
    virtual ~TemporarySegmentManager();
    TemporarySegmentManager(const TemporarySegmentManager&) = delete;
    TemporarySegmentManager& operator=(const TemporarySegmentManager&) = delete;

    /** A new region at the end of a pair of files that no other open region writes to. Stored
        as 32-bit float whatever the number format. Null, with a line on the standard error,
        when the files cannot be created; the next call tries again. self must own this. */
    std::shared_ptr<TemporaryAudio> create(const std::shared_ptr<TemporarySegmentManager>& self,
                                           NumberFormat numberFormat);

    /** Writes what the region's writer still holds and fixes the region; returns one segment per
        channel. Throws std::runtime_error with a user-readable message when any of its audio did
        not reach the file (the region is then dropped and nothing may refer to it), and
        std::invalid_argument for a region of another manager. Committing twice returns the
        same segments again. */
    std::vector<AudioSegment> commit(const std::shared_ptr<TemporaryAudio>& region);
    /** As commit, but a region whose writes failed (a full disk) keeps every sample that reached
        the file instead of being dropped: for audio that cannot be made again, such as a
        recording. The region still reports its failure. */
    std::vector<AudioSegment> commitWritten(const std::shared_ptr<TemporaryAudio>& region);

    /** The manager's record in the clip's recovery file: the identifier, the number of pairs of
        files (int32), then per pair in creation order the paths of the sample and envelope files
        and their used bytes. */
    void saveState(const std::shared_ptr<files::OutputStream>& stream) const;
    /** The index of the region's pair of files among getFiles(); -1 for a region of another
        manager. */
    int getFilePairIndex(const TemporaryAudio& region) const;

    const UUID& getId() const { return m_id; }
    bool haveFilesBeenCreated() const;
    /** The pairs of files made so far, in creation order. */
    std::vector<std::pair<files::File, files::File>> getFiles() const;
    /** Committed bytes of each sample file and each envelope file, in creation order. */
    std::vector<std::pair<long long, long long>> getBytesUsed() const;

    /** The translated message for audio that could not be written to the temporary files. */
    static std::string getWriteFailureMessage(int errorCode);

private:
    std::vector<AudioSegment> commitRegion(const std::shared_ptr<TemporaryAudio>& region, bool keepWritten);
    friend class TemporaryAudio;

    /** Makes a new pair of files in the temporary folder; throws on failure. */
    std::unique_ptr<TemporaryStorageFiles> createFiles() const;
    void releaseRegion(const TemporaryAudio* region);

    UUID m_id;
    std::shared_ptr<ThreadPool> m_threadPool;
    mutable std::mutex m_mutex; // guards the list of files, their counters and their open regions
    std::vector<std::unique_ptr<TemporaryStorageFiles>> m_files;
    bool m_filesCreated = false;
};
} // namespace velmor::audio
