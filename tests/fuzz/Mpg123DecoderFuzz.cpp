// Opens the input as MPEG audio through libmpg123's reader callbacks, reads, seeks and reads
// again, and writes what it found back through LAME; see FuzzStreams.h.
#include "files/mp3/LameEncoder.h"
#include "files/mp3/Mpg123Decoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::Mpg123Decoder, velmor::files::LameEncoder>(data, size);
}
