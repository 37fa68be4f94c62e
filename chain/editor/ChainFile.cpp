/*
 * Loads and saves a processing chain as a file of its bare state. load reads the whole file into
 * memory and passes it to loadBytes, which prepares an empty chain with the factory and formats,
 * then tests the bytes twice before the chain parses them: once through the reader for a processor
 * list, once by walking the raw objects for anything extra. Only a chain whose loadState succeeded
 * is returned; otherwise the result carries a reason. save goes the other way, through a writer
 * whose commit comes last.
 */
#include "chain/editor/ChainFile.h"

#include "core/localization/Translator.h"
#include "core/streams/AtomicFileWriter.h"
#include "core/streams/FileStream.h"
#include "core/streams/MemoryStream.h"
#include "core/ubf/Ubf.h"
#include "core/ubf/UbfReader.h"
#include "dsp/processor/CompositeAudioProcessor.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace velmor::audio
{
namespace
{
// Only the prefix is translated here, so a reason that is itself a message must arrive translated;
// paths and exception texts go in as they are.
std::string failure(const std::string& englishPrefix, const std::string& reason)
{
    return localization::translate(englishPrefix) + " " + reason;
}

/** True when the stream's first object list is a processor list: the chain state reads a file
    without one as an empty chain, but no saved chain lacks it. */
bool holdsProcessorList(const std::shared_ptr<files::MemoryStream>& stream)
{
    files::UbfReader reader(stream);
    auto list = reader.enterSingleObject(files::ubf::objectListId, true);
    UUID::Bytes elementType{};
    const bool found =
        list != nullptr &&
        list->read(elementType.data(), static_cast<int>(elementType.size())) == static_cast<int>(elementType.size()) &&
        UUID::fromBytes(elementType) == composite::processorListUuid;
    // Reading moves the shared stream, and loadState later reads the same one, so it goes back to
    // the start whatever was found.
    stream->setPosition(0);
    return found && !reader.isCorrupt();
}

/** True when the bytes after the magic are exactly the objects of one saved chain: its processor
    list and at most one solo entry, each whole. Anything more (a second chain, appended data)
    is not the chain's own, and the reader's searches would pass over it unseen. */
bool holdsOnlyOneChain(const unsigned char* bytes, std::size_t size)
{
    std::size_t position = files::ubf::header.size();
    int lists = 0;
    int soloEntries = 0;
    while (position < size)
    {
        if (size - position < static_cast<std::size_t>(files::ubf::objectHeaderSize))
            return false;
        UUID::Bytes type{};
        std::memcpy(type.data(), bytes + position, type.size());
        int64_t length = 0;
        std::memcpy(&length, bytes + position + type.size(), sizeof(length));
        position += static_cast<std::size_t>(files::ubf::objectHeaderSize);
        // Comparing with the bytes left, instead of adding length to position first, cannot
        // overflow. With 100 bytes left, a length of 100 ends exactly at the end of the buffer and
        // passes, while 101 or -1 is refused.
        if (length < 0 || static_cast<uint64_t>(length) > size - position)
            return false;
        position += static_cast<std::size_t>(length);
        const UUID found = UUID::fromBytes(type);
        if (found == files::ubf::objectListId)
            ++lists;
        else if (found == composite::processorSoloIndexEntryUuid)
            ++soloEntries;
        else
            return false;
    }
    // A list alone or a list with one solo entry passes, in either order. Two lists fail, and so
    // does a buffer no longer than the header, for which the loop never ran.
    return lists == 1 && soloEntries <= 1;
}

// A format without channels or sample rate counts as not set. loadBytes needs both formats of like
// to pass, or it leaves the new chain's own formats alone.
bool hasFormat(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}
} // namespace

ChainFile::LoadResult ChainFile::load(const files::File& file, BaseProcessorFactory& factory,
                                      const CompositeAudioProcessor& like)
{
    const std::string cannotOpen = "The processing chain file could not be opened:";
    files::FileStream stream;
    if (!stream.open(file, files::FileStream::FileAccess::Read, files::FileStream::FileOpenMode::OpenExisting))
        return {nullptr, failure(cannotOpen, file.getPath())};
    const long long length = stream.getLength();
    if (length < 0)
        return {nullptr, failure(cannotOpen, file.getPath())};
    // The limit also keeps the casts to int below in range: 64 MiB is 67,108,864 bytes, far under
    // the largest int.
    if (length > maximumBytes)
        return {nullptr, localization::translate("The processing chain file is too large to be a processing chain.")};
    std::vector<char> bytes(static_cast<std::size_t>(length));
    // An empty file is not a read failure: it goes on to loadBytes with no bytes and is refused
    // there for its content.
    if (length > 0 && stream.read(bytes.data(), static_cast<int>(length)) != static_cast<int>(length))
        return {nullptr, failure(cannotOpen, file.getPath())};
    return loadBytes(bytes.data(), bytes.size(), factory, like);
}

ChainFile::LoadResult ChainFile::loadBytes(const void* data, std::size_t size, BaseProcessorFactory& factory,
                                           const CompositeAudioProcessor& like)
{
    auto stream = std::make_shared<files::MemoryStream>();
    if (size > 0)
        stream->write(data, static_cast<int>(size));
    stream->setPosition(0);

    auto chain = std::make_shared<CompositeAudioProcessor>();
    // The factory has to be in place before loadState, which creates the children through it.
    chain->setProcessorFactory(&factory);
    // An empty chain only records the formats; its children get them as they are loaded.
    if (hasFormat(like.getInputFormat()) && hasFormat(like.getOutputFormat()))
        chain->setFormat(like.getInputFormat(), like.getOutputFormat());
    chain->setEstimatedBlockSize(like.getEstimatedBlockSize());

    const std::string damaged = "The processing chain file is damaged or of another kind:";
    if (!holdsProcessorList(stream))
        return {nullptr, failure(damaged, localization::translate("it holds no processor chain."))};
    if (!holdsOnlyOneChain(static_cast<const unsigned char*>(data), size))
        return {nullptr, failure(damaged, localization::translate("it holds data besides its processor chain."))};
    bool loaded = false;
    try
    {
        // Failure can show as an exception or as a false return. Either way the partly filled
        // chain is dropped here and the caller gets only the reason.
        loaded = chain->loadState(stream);
    }
    catch (const std::exception& error)
    {
        return {nullptr, failure(damaged, error.what())};
    }
    if (!loaded)
        return {nullptr, failure(damaged, chain->getLoadError())};
    return {chain, {}};
}

bool ChainFile::save(const files::File& file, CompositeAudioProcessor& chain, std::string& error)
{
    const std::string cannotSave = "The processing chain file could not be saved:";
    try
    {
        files::AtomicFileWriter writer(file);
        // A false return leaves before commit, so an incomplete state never takes the place of the
        // old file.
        if (!chain.saveState(writer.getStream()))
        {
            error = failure(cannotSave, localization::translate("a processor could not write its state."));
            return false;
        }
        if (!writer.commit())
        {
            error = failure(cannotSave, writer.getError());
            return false;
        }
    }
    catch (const std::exception& failed)
    {
        error = failure(cannotSave, failed.what());
        return false;
    }
    // A reason left in the string by an earlier call must not outlast a success.
    error.clear();
    return true;
}
} // namespace velmor::audio
