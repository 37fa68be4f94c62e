/*
 * Hands out places in pairs of temporary files, one for samples and one for envelope levels, and
 * turns written regions into one segment per channel. A new region takes a pair with no open
 * region, or a new pair, and starts where the pair's committed bytes end. Committing flushes the
 * writer, moves those ends forward and frees the pair; dropping an uncommitted region frees it
 * without moving them, so its bytes are overwritten later. m_mutex guards the pairs, and where a
 * region's m_writeMutex is needed too, that one is locked first.
 */
#include "model/content/TemporarySegmentManager.h"

#include "core/editing/EditingProperties.h"
#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "core/tasks/ThreadPool.h"
#include "model/content/TemporaryAudio.h"
#include "model/content/TemporaryFileStream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// The setting is read at each call, so a change applies to the next pair created, while existing
// pairs stay where they are.
files::File getTemporaryFolder()
{
    const auto folder = editing::properties::_gPropertiesContainer.getProperty<std::string>(
        editing::properties::temporaryFolder, std::string());
    return folder.empty() ? files::File::getSystemFolder() : files::File(folder);
}

void removeQuietly(const files::File& file)
{
    // The path is empty when createFiles failed before this file was made. The result of the
    // removal is ignored.
    if (!file.getPath().empty())
        std::remove(file.getPath().c_str());
}

// Writes the value's bytes in the machine's own order, as writeNativeInt64 does.
void writeInt32(files::OutputStream& stream, int32_t value)
{
    stream.write(&value, sizeof(value));
}

void writeNativeInt64(files::OutputStream& stream, int64_t value)
{
    stream.write(&value, sizeof(value));
}

// The byte count comes first and no terminator follows: a path of 5 bytes takes 4 + 5 = 9. An
// empty path is just the count 0.
void writePath(files::OutputStream& stream, const files::File& file)
{
    const auto& path = file.getPath();
    writeInt32(stream, static_cast<int32_t>(path.size()));
    if (!path.empty())
        stream.write(path.data(), static_cast<int>(path.size()));
}
} // namespace

// One thread serves the read-ahead of all readers of this manager's regions.
TemporarySegmentManager::TemporarySegmentManager() : m_threadPool(std::make_shared<ThreadPool>(1))
{
    TemporaryAudio::prepareReadAhead();
}

TemporarySegmentManager::~TemporarySegmentManager()
{
    // Read-ahead jobs belong to readers, which hold regions and so this manager: none is left.
    m_threadPool.reset();
    for (auto& files : m_files)
    {
        // Closed explicitly, because the streams are shared pointers and dropping ours need not
        // close the file.
        files->audioStream->close();
        files->envelopeStream->close();
        removeQuietly(files->audioFile);
        removeQuietly(files->envelopeFile);
    }
}

std::unique_ptr<TemporaryStorageFiles> TemporarySegmentManager::createFiles() const
{
    auto files = std::make_unique<TemporaryStorageFiles>();
    const auto folder = getTemporaryFolder();
    try
    {
        files->audioFile = files::File::createTemporaryFile(folder, "audio");
        files->audioStream = std::make_shared<TemporaryFileStream>(files->audioFile);
        files->envelopeFile = files::File::createTemporaryFile(folder, "envelope");
        files->envelopeStream = std::make_shared<TemporaryFileStream>(files->envelopeFile);
    }
    catch (...)
    {
        // The pair is not in m_files yet, so the destructor would not remove what was already
        // created. The exception then goes on to create, which turns it into a null result.
        removeQuietly(files->audioFile);
        removeQuietly(files->envelopeFile);
        throw;
    }
    return files;
}

std::shared_ptr<TemporaryAudio> TemporarySegmentManager::create(const std::shared_ptr<TemporarySegmentManager>& self,
                                                                NumberFormat)
{
    // The region stores this pointer to keep the manager and its files alive, so it has to be the
    // one that owns this object.
    if (self.get() != this)
        throw std::invalid_argument("TemporarySegmentManager::create needs the manager's own pointer");

    std::lock_guard<std::mutex> lock(m_mutex);
    TemporaryStorageFiles* available = nullptr;
    for (auto& files : m_files)
    {
        // A pair serves one open region at a time, since the region grows at the end of the files.
        // Two regions open at once therefore use two pairs.
        if (files->openRegion == nullptr)
        {
            available = files.get();
            break;
        }
    }
    if (available == nullptr)
    {
        try
        {
            // createFiles runs before the list grows, so a failure leaves the list as it was.
            m_files.push_back(createFiles());
        }
        catch (const std::exception& error)
        {
            std::cerr << error.what() << std::endl;
            return nullptr;
        }
        available = m_files.back().get();
        m_filesCreated = true;
    }
    auto region =
        std::make_shared<TemporaryAudio>(self, available, available->audioBytesUsed, available->envelopeBytesUsed);
    // Not an owning pointer: the caller alone keeps the region alive, and the region's destructor
    // clears the entry through releaseRegion.
    available->openRegion = region.get();
    return region;
}

std::vector<AudioSegment> TemporarySegmentManager::commit(const std::shared_ptr<TemporaryAudio>& region)
{
    return commitRegion(region, false);
}

std::vector<AudioSegment> TemporarySegmentManager::commitWritten(const std::shared_ptr<TemporaryAudio>& region)
{
    return commitRegion(region, true);
}

std::vector<AudioSegment> TemporarySegmentManager::commitRegion(const std::shared_ptr<TemporaryAudio>& region,
                                                                bool keepWritten)
{
    if (region == nullptr || region->m_manager.get() != this)
        throw std::invalid_argument("The audio region does not belong to this clip's temporary storage");

    {
        // Held from the flush to the committed flag, so the writer cannot add samples after the
        // length has been taken.
        std::lock_guard<std::mutex> writeLock(region->m_writeMutex);
        // Committing a region again skips this part and only builds the segments anew.
        if (!region->m_committed)
        {
            if (region->m_writer != nullptr)
                region->m_writer->flushQueued();
            // The region's length counts only samples whose bytes are in the file.
            if (region->m_failed && !keepWritten)
            {
                releaseRegion(region.get());
                throw std::runtime_error(region->m_failureMessage);
            }
            const long long channels = region->m_format.getNumChannels();
            std::lock_guard<std::mutex> lock(m_mutex);
            auto* files = region->m_files;
            // Computed from the region's own start: offset 1000 with 2 channels and 500 samples
            // gives 1000 + 4 * 2 * 500 = 5000. Bytes left by a partial write lie beyond this end,
            // where the next region overwrites them. A level takes 8 bytes per channel.
            files->audioBytesUsed = region->m_audioOffset + 4 * channels * region->m_length.load();
            files->envelopeBytesUsed = region->m_envelopeOffset + 8 * channels * region->m_envelopeLevels.load();
            if (files->openRegion == region.get())
                files->openRegion = nullptr;
            region->m_committed = true;
        }
    }

    // No lock is needed now, as the length of a committed region no longer changes. The segments
    // share the region and differ only in channel; a region without channels gives an empty list.
    std::vector<AudioSegment> segments;
    const long long length = region->getLength();
    for (int c = 0; c < region->m_format.getNumChannels(); ++c)
        segments.emplace_back(types::Range<long long>(0, length), c, region);
    return segments;
}

void TemporarySegmentManager::releaseRegion(const TemporaryAudio* region)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a commit the pair may already belong to a later region, whose claim must not be
    // cleared, hence the comparison. The used byte counts stay as they are.
    if (region->m_files != nullptr && region->m_files->openRegion == region)
        region->m_files->openRegion = nullptr;
}

// The layout is the id, the number of pairs, then for each pair both paths and both used byte
// counts. Samples of a region still open are not in these counts, which move only at a commit.
void TemporarySegmentManager::saveState(const std::shared_ptr<files::OutputStream>& stream) const
{
    const auto idBytes = m_id.toBytes();
    stream->write(idBytes.data(), static_cast<int>(idBytes.size()));

    std::lock_guard<std::mutex> lock(m_mutex);
    writeInt32(*stream, static_cast<int32_t>(m_files.size()));
    for (const auto& files : m_files)
    {
        writePath(*stream, files->audioFile);
        writePath(*stream, files->envelopeFile);
        writeNativeInt64(*stream, files->audioBytesUsed);
        writeNativeInt64(*stream, files->envelopeBytesUsed);
    }
}

// The index follows the order in which saveState writes the pairs. A region of another manager
// gives -1.
int TemporarySegmentManager::getFilePairIndex(const TemporaryAudio& region) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_files.size(); ++i)
    {
        if (m_files[i].get() == region.m_files)
            return static_cast<int>(i);
    }
    return -1;
}

bool TemporarySegmentManager::haveFilesBeenCreated() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesCreated;
}

// Returns copies, so the caller can go through them without the lock. getBytesUsed lists its
// counts in the same order.
std::vector<std::pair<files::File, files::File>> TemporarySegmentManager::getFiles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<files::File, files::File>> result;
    for (const auto& files : m_files)
        result.emplace_back(files->audioFile, files->envelopeFile);
    return result;
}

std::vector<std::pair<long long, long long>> TemporarySegmentManager::getBytesUsed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<long long, long long>> result;
    for (const auto& files : m_files)
        result.emplace_back(files->audioBytesUsed, files->envelopeBytesUsed);
    return result;
}

std::string TemporarySegmentManager::getWriteFailureMessage(int errorCode)
{
    auto message = localization::translate(
        "Unable to write to temporary file. Please check your temporary file folder setting in the "
        "Preferences (Edit menu)");
    // Code 0 means that the stream recorded no system error, and the message then goes without the
    // bracketed reason.
    if (errorCode != 0)
        message += " (" + std::string(std::strerror(errorCode)) + ")";
    return message;
}
} // namespace velmor::audio
