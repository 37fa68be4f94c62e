#pragma once

#include "core/streams/InputStream.h"
#include "core/ubf/UUID.h"

#include <memory>
#include <vector>

namespace velmor::files
{
/** Reads the UBF object format. Searches look for an object of a given type in the current
    scope: the body of the stream, or the elements of the list last entered. Damaged lengths
    end a search as not found and mark the reader corrupt; no length read from the stream is
    trusted beyond the bytes of the scope that holds it. */
class UbfReader
{
public:
    /** Reads the magic; without it the reader is not valid and finds nothing. */
    explicit UbfReader(std::shared_ptr<InputStream> stream);

    bool isValid() const { return m_valid; }

    /** True once a search met an object or list whose header does not fit its scope. The
        caller reports the stream as unreadable rather than trusting what was found. */
    bool isCorrupt() const { return m_corrupt; }

    /** A window over the content of the next object of the type, or nothing when there is
        none (an object of length 0 counts as none). fromScopeStart restarts the search at
        the start of the scope; otherwise it goes on where the last one ended. */
    std::shared_ptr<InputStream> enterSingleObject(const UUID& type, bool fromScopeStart);
    /** Moves the search past the object at the search position. */
    void exitSingleObject();

    /** Enters the next list of that element type and returns its element count, or 0 when
        there is none. Always pair it with exitObjectList(), found or not. */
    int enterObjectList(const UUID& elementType, bool fromScopeStart);
    void exitObjectList();

private:
    struct Scope
    {
        long long start = 0;
        long long length = 0;
        long long searchPosition = 0;
    };

    long long scopeEnd() const { return m_scope.start + m_scope.length; }
    bool readExactly(void* buffer, int count);
    /** Reads the header at position; false (corrupt) when it or its content leaves the scope. */
    bool readHeader(long long position, UUID& type, long long& length);
    /** Finds an object of the type from the search position, leaving the search position on
        it; false (search position back at the scope start) when there is none. */
    bool findObject(const UUID& type, bool fromScopeStart, long long& length);
    void pushScope(long long searchPosition);

    std::shared_ptr<InputStream> m_stream;
    std::vector<Scope> m_savedScopes;
    Scope m_scope;
    bool m_valid = false;
    bool m_corrupt = false;
};
} // namespace velmor::files
