/*
 * Walks a run of typed, length-prefixed objects and hands out windows over their content. The
 * constructor checks the magic and makes the rest of the stream the first scope; findObject then
 * hops from header to header inside the current scope, with readHeader checking each length before
 * it is used. Entering a list saves the scope and narrows it to the list's elements, and leaving
 * the list restores it. The corrupt flag, once set, stays set.
 */
#include "core/ubf/UbfReader.h"

#include "core/streams/MappedInputStream.h"
#include "core/ubf/Ubf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmor::files
{
UbfReader::UbfReader(std::shared_ptr<InputStream> stream) : m_stream(std::move(stream))
{
    char magic[4] = {};
    if (readExactly(magic, sizeof(magic)) && std::memcmp(magic, ubf::header.data(), sizeof(magic)) == 0)
    {
        m_valid = true;
        m_scope.start = 4;
        m_scope.searchPosition = 4;
        // A stream of 100 bytes gives a scope from 4 with length 96, ending at 100.
        m_scope.length = std::max(0LL, m_stream->getLength() - 4);
    }
}

bool UbfReader::readExactly(void* buffer, int count)
{
    return m_stream->read(buffer, count) == count;
}

bool UbfReader::readHeader(long long position, UUID& type, long long& length)
{
    uint8_t typeBytes[16];
    int64_t field = 0;
    // With a scope ending at 100, a header can start at 76 at the latest, and its content must
    // then have length 0.
    if (position > scopeEnd() - ubf::objectHeaderSize || !m_stream->setPosition(position) ||
        !readExactly(typeBytes, sizeof(typeBytes)) || !readExactly(&field, sizeof(field)))
    {
        m_corrupt = true;
        return false;
    }
    // Written as a subtraction so that no length from the stream can overflow the sum.
    if (field < 0 || field > scopeEnd() - position - ubf::objectHeaderSize)
    {
        m_corrupt = true;
        return false;
    }
    type = UUID::fromBytes(typeBytes);
    length = field;
    return true;
}

// Skips objects of other types whole, without searching inside them. On success the stream stands
// right behind the header, where enterObjectList goes on reading.
bool UbfReader::findObject(const UUID& type, bool fromScopeStart, long long& length)
{
    if (fromScopeStart)
        m_scope.searchPosition = m_scope.start;

    long long position = m_scope.searchPosition;
    while (m_valid && position >= m_scope.start && position < scopeEnd())
    {
        UUID found = stock_uuids::emptyUUID;
        long long foundLength = 0;
        if (!readHeader(position, found, foundLength))
            break;
        if (found == type)
        {
            if (foundLength <= 0)
                break;
            m_scope.searchPosition = position;
            length = foundLength;
            return true;
        }
        // Lengths are never negative here, so each pass advances by at least 24 bytes and the loop
        // ends.
        position += ubf::objectHeaderSize + foundLength;
    }

    m_scope.searchPosition = m_scope.start;
    m_stream->setPosition(m_scope.start);
    return false;
}

std::shared_ptr<InputStream> UbfReader::enterSingleObject(const UUID& type, bool fromScopeStart)
{
    long long length = 0;
    if (!findObject(type, fromScopeStart, length))
        return nullptr;
    const long long contentStart = m_scope.searchPosition + ubf::objectHeaderSize;
    return std::make_shared<MappedInputStream>(m_stream, contentStart, contentStart + length);
}

// Call this only after enterSingleObject returned a window: a failed search leaves the position at
// the scope start, and the first object would be skipped. The length is read again from the
// header, so an object at 4 with length 10 moves the search to 38.
void UbfReader::exitSingleObject()
{
    const long long position = m_scope.searchPosition;
    UUID type = stock_uuids::emptyUUID;
    long long length = 0;
    if (position >= scopeEnd() || !readHeader(position, type, length))
        m_scope.searchPosition = scopeEnd();
    else
        m_scope.searchPosition = position + ubf::objectHeaderSize + length;
    m_stream->setPosition(m_scope.searchPosition);
}

void UbfReader::pushScope(long long searchPosition)
{
    // Saves where the outer scope resumes after the list, not where its search stands now.
    m_savedScopes.push_back({m_scope.start, m_scope.length, searchPosition});
}

int UbfReader::enterObjectList(const UUID& elementType, bool fromScopeStart)
{
    bool flag = fromScopeStart;
    for (;;)
    {
        long long contentLength = 0;
        if (!findObject(ubf::objectListId, flag, contentLength))
        {
            // A scope is saved even when no list is found, so that the paired exitObjectList does
            // not pop the scope of an outer list.
            pushScope(scopeEnd());
            return 0;
        }
        const long long listStart = m_scope.searchPosition;
        const long long next = listStart + ubf::objectHeaderSize + contentLength;

        uint8_t typeBytes[16];
        int32_t count = 0;
        if (contentLength < ubf::listHeaderSize)
        {
            m_corrupt = true;
        }
        else if (!readExactly(typeBytes, sizeof(typeBytes)) || !readExactly(&count, sizeof(count)))
        {
            m_corrupt = true;
        }
        else if (UUID::fromBytes(typeBytes) == elementType)
        {
            // Every element takes at least a header, which bounds the count a caller loops over.
            const long long elementBytes = contentLength - ubf::listHeaderSize;
            // A content length of 68 leaves 48 element bytes, so at most 2 elements: a stored
            // count of 5 becomes 2, and -1 becomes 0.
            const long long maxCount = elementBytes / ubf::objectHeaderSize;
            if (count < 0 || count > maxCount)
            {
                m_corrupt = true;
                count = static_cast<int32_t>(std::clamp<long long>(count, 0, maxCount));
            }
            pushScope(next);
            m_scope.start = listStart + ubf::objectHeaderSize + ubf::listHeaderSize;
            m_scope.length = elementBytes;
            m_scope.searchPosition = m_scope.start;
            m_stream->setPosition(m_scope.start);
            return count;
        }

        // The list had another element type or was damaged. Clearing the flag keeps findObject
        // from restarting at the scope start and meeting the same list forever.
        m_scope.searchPosition = next;
        flag = false;
        if (next >= scopeEnd())
        {
            pushScope(scopeEnd());
            return 0;
        }
        m_stream->setPosition(next);
    }
}

void UbfReader::exitObjectList()
{
    if (m_savedScopes.empty())
        return;
    m_scope = m_savedScopes.back();
    m_savedScopes.pop_back();
    m_stream->setPosition(m_scope.searchPosition);
}
} // namespace velmor::files
