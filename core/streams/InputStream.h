#pragma once

#include "core/streams/BinaryInputStream.h"

#include <string>

namespace velmor::files
{
/** The input stream every reader takes. */
class InputStream : public BinaryInputStream
{
public:
    /** Reads a 32-bit length and that many bytes. Bytes a short read does not deliver come
        back as zeros. Throws std::length_error for a negative length or one longer than the
        bytes left in the stream, so a damaged file cannot ask for a huge allocation. */
    std::string readString();
};
} // namespace velmor::files
