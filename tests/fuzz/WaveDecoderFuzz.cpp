// Opens the input as a WAV file with markers wanted, reads, seeks and reads again, and
// writes what it found back through the encoder; see FuzzStreams.h.
#include "files/wav/WaveDecoder.h"
#include "files/wav/WaveEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::WaveDecoder, velmor::files::WaveEncoder>(data, size);
}
