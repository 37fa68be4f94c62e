#include "files/codec/BaseAudioDecoder.h"

#include "core/streams/FileStream.h"

namespace velmor::files
{
bool BaseAudioDecoder::openFile(const File& file)
{
    m_file = file.getPath();
    auto stream = std::make_shared<FileStream>();
    if (!stream->open(file, FileStream::FileAccess::Read, FileStream::FileOpenMode::OpenExisting))
        return false;
    if (!openStream(stream))
    {
        stream->close();
        return false;
    }
    return true;
}

bool BaseAudioDecoder::openStream(std::shared_ptr<InputStream>)
{
    return false;
}
} // namespace velmor::files
