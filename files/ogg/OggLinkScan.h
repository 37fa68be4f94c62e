#pragma once

#include <vector>

namespace velmor::files
{
class InputStream;

/** The byte offsets at which the links of a chained Ogg stream begin, found from its pages
    alone: a link begins with the first of its beginning-of-stream pages. Reads the whole
    stream (pages whose checksum fails are skipped) and puts it back where it was. Empty when
    the stream cannot be read from its start. */
std::vector<long long> oggLinkStarts(InputStream& stream);
} // namespace velmor::files
