// Opens the input as a FLAC stream through libFLAC's callbacks with markers wanted, reads, seeks and reads again, and
// writes what it found back through the encoder; see FuzzStreams.h.
#include "files/flac/FlacDecoder.h"
#include "files/flac/FlacEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::FlacDecoder, velmor::files::FlacEncoder>(data, size);
}
