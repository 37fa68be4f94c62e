#include "files/ogg/OggLinkScan.h"

#include "core/streams/InputStream.h"

#include <ogg/ogg.h>

namespace velmor::files
{
std::vector<long long> oggLinkStarts(InputStream& stream)
{
    std::vector<long long> starts;
    const long long position = stream.getPosition();
    if (!stream.setPosition(0))
        return starts;
    constexpr int chunkBytes = 65536;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    long long offset = 0; // of the first byte the sync layer has not yet handed out
    // The beginning-of-stream pages of one link come together, before any other page of it.
    bool afterOtherPages = true;
    for (;;)
    {
        ogg_page page;
        const long result = ogg_sync_pageseek(&sync, &page);
        if (result > 0)
        {
            const bool beginning = ogg_page_bos(&page) != 0;
            if (beginning && afterOtherPages)
                starts.push_back(offset);
            afterOtherPages = !beginning;
            offset += result;
            continue;
        }
        if (result < 0)
        {
            offset -= result;
            continue;
        }
        char* buffer = ogg_sync_buffer(&sync, chunkBytes);
        const int got = buffer != nullptr ? stream.read(buffer, chunkBytes) : 0;
        if (got <= 0)
            break;
        ogg_sync_wrote(&sync, got);
    }
    ogg_sync_clear(&sync);
    stream.setPosition(position);
    return starts;
}
} // namespace velmor::files
