// Opens the input as Ogg Opus through opusfile's callbacks, reads, seeks and reads again, and
// writes what it found back through libopusenc; see FuzzStreams.h.
#include "files/opus/OggOpusDecoder.h"
#include "files/opus/OggOpusEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::OggOpusDecoder, velmor::files::OggOpusEncoder>(data, size);
}
