#include "files/codec/BaseAudioDecoder.h"

#include "core/streams/FileStream.h"

#include <algorithm>

namespace velmor::files
{
void BaseAudioDecoder::addWarning(const std::string& warning)
{
    if (std::find(m_warnings.begin(), m_warnings.end(), warning) == m_warnings.end())
        m_warnings.push_back(warning);
}

bool BaseAudioDecoder::openFile(const File& file)
{
    clearNotes();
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
