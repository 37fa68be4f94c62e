// Opens the input as an AIFF or AIFF-C file with markers wanted, reads, seeks and reads again, and
// writes what it found back through the encoder; see FuzzStreams.h.
#include "files/aiff/AiffDecoder.h"
#include "files/aiff/AiffEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::AiffDecoder, velmor::files::AiffEncoder>(data, size);
}
