#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmor::files
{
/** Chunks a decoder passed over, kept as raw bodies so that an encoder of the same container
    can write them back. */
struct UnknownDataChunks
{
    /** Chunks taken from a RIFF/WAVE file. */
    static constexpr std::int32_t waveContainer = 1;

    std::int32_t containerKind = waveContainer;
    /** Chunk id (at most four characters) to body; the first chunk of an id wins. */
    std::map<std::string, std::vector<std::uint8_t>> chunks;

    bool operator==(const UnknownDataChunks& other) const
    {
        return containerKind == other.containerKind && chunks == other.chunks;
    }
};
} // namespace velmor::files
