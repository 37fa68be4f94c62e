/*
 * Writes objects in one pass and fills in their sizes afterwards. openObject puts out a header
 * with length 0 and remembers where the content starts; the matching exit measures how far the
 * stream has come and patches the header. Exits must therefore come in reverse order of the
 * enters, on a stream that can seek back.
 */
#include "core/ubf/UbfWriter.h"

#include "core/streams/MappedOutputStream.h"
#include "core/ubf/Ubf.h"

#include <cstdint>

namespace velmor::files
{
UbfWriter::UbfWriter(std::shared_ptr<OutputStream> stream) : m_stream(std::move(stream))
{
    m_stream->write(ubf::header.data(), static_cast<int>(ubf::header.size()));
}

// The first object after the magic has its type at 4, its length at 20 and its content at 28.
long long UbfWriter::openObject(const UUID& type)
{
    const auto typeBytes = type.toBytes();
    const int64_t length = 0;
    m_stream->write(typeBytes.data(), static_cast<int>(typeBytes.size()));
    m_stream->write(&length, sizeof(length));
    const long long contentStart = m_stream->getPosition();
    m_openObjects.push_back(contentStart);
    return contentStart;
}

void UbfWriter::writeInt64At(long long position, long long value)
{
    const auto field = static_cast<int64_t>(value);
    m_stream->setPosition(position);
    m_stream->write(&field, sizeof(field));
}

std::shared_ptr<OutputStream> UbfWriter::enterSingleObject(const UUID& type)
{
    const long long contentStart = openObject(type);
    return std::make_shared<MappedOutputStream>(m_stream, contentStart);
}

void UbfWriter::exitSingleObject()
{
    if (m_openObjects.empty())
        return;
    const long long end = m_stream->getPosition();
    const long long start = m_openObjects.back();
    m_openObjects.pop_back();
    writeInt64At(start - 8, end - start);
    // Without the return to the end, the next object would overwrite this one's content.
    m_stream->setPosition(end);
    ++m_count;
}

void UbfWriter::enterObjectList(const UUID& elementType)
{
    // The outer count is set aside because m_count holds only the elements of the innermost list.
    m_savedCounts.push_back(m_count);
    m_count = 0;
    openObject(ubf::objectListId);
    const auto typeBytes = elementType.toBytes();
    const int32_t count = 0;
    m_stream->write(typeBytes.data(), static_cast<int>(typeBytes.size()));
    m_stream->write(&count, sizeof(count));
}

void UbfWriter::exitObjectList()
{
    if (m_openObjects.empty() || m_savedCounts.empty())
        return;
    const long long end = m_stream->getPosition();
    const long long start = m_openObjects.back();
    m_openObjects.pop_back();
    // The length includes the element type and count, so an empty list has length 20.
    writeInt64At(start - 8, end - start);
    const auto count = static_cast<int32_t>(m_count);
    m_stream->setPosition(start + 16);
    m_stream->write(&count, sizeof(count));
    m_stream->setPosition(end);
    // The closed list is itself one element of the outer list: an outer count of 2 becomes 3,
    // however many elements the inner list had.
    m_count = m_savedCounts.back() + 1;
    m_savedCounts.pop_back();
}
} // namespace velmor::files
