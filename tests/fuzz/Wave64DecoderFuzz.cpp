// Opens the input as a Wave64 file with markers wanted, reads, seeks and reads again, and
// writes what it found back through the encoder; see FuzzStreams.h.
#include "files/wave64/Wave64Decoder.h"
#include "files/wave64/Wave64Encoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::Wave64Decoder, velmor::files::Wave64Encoder>(data, size);
}
