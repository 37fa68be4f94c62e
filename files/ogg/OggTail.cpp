/*
 * Judges from the last page header whether an Ogg stream ends properly: it searches backwards for
 * that header, works out where its page ends and compares this with the end of the bytes.
 */
#include "files/ogg/OggTail.h"

#include "core/streams/InputStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmor::files
{
bool oggStreamIsCutOff(InputStream& stream)
{
    const long long length = stream.getLength();
    const long long position = stream.getPosition();
    // A page takes at most 27 + 255 + 255 * 255 = 65307 bytes, so a whole last page fits into
    // 65536.
    const long long start = std::max(0LL, length - 65536);
    std::vector<unsigned char> tail(static_cast<size_t>(length - start));
    const bool read =
        stream.setPosition(start) &&
        (tail.empty() || stream.read(tail.data(), static_cast<int>(tail.size())) == static_cast<int>(tail.size()));
    stream.setPosition(position);
    if (!read)
        return false;
    // The last page header in the tail: "OggS", version 0, then its segment table.
    for (size_t at = tail.size() >= 27 ? tail.size() - 27 : 0; at + 27 <= tail.size(); --at)
    {
        if (std::memcmp(tail.data() + at, "OggS", 4) == 0 && tail[at + 4] == 0)
        {
            const size_t segments = tail[at + 26];
            if (at + 27 + segments > tail.size())
                return true; // the cut went through the header
            // The segment table's entries add up to the body length: 255, 255 and 10 make 520
            // bytes.
            size_t body = 0;
            for (size_t s = 0; s < segments; ++s)
                body += tail[at + 27 + s];
            const size_t end = at + 27 + segments + body;
            if (end > tail.size())
                return true;
            const bool endOfStream = (tail[at + 5] & 0x04) != 0;
            // Bytes after the page give false, whatever its flag says.
            return end == tail.size() && !endOfStream;
        }
        // The index is unsigned and would wrap below zero.
        if (at == 0)
            break;
    }
    return false;
}
} // namespace velmor::files
