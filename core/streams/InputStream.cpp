/*
 * Decodes length-prefixed strings, checking the length against the bytes left before allocating.
 */
#include "core/streams/InputStream.h"

#include <cstdint>
#include <stdexcept>

namespace velmor::files
{
std::string InputStream::readString()
{
    int32_t length = 0;
    if (read(&length, sizeof(length)) != static_cast<int>(sizeof(length)))
        throw std::length_error("readString: missing length");
    if (length < 0)
        throw std::length_error("readString: negative length");
    // The prefix is already behind the position here: with 10 bytes left after it, a length of 10
    // passes and 11 throws.
    const long long left = getLength() - getPosition();
    if (length > left)
        throw std::length_error("readString: length beyond the end of the stream");

    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0)
        read(text.data(), length);
    return text;
}
} // namespace velmor::files
