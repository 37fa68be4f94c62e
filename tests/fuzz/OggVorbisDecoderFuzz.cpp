// Opens the input as Ogg Vorbis through vorbisfile's callbacks, reads, seeks and reads again,
// and writes what it found back through the encoder; see FuzzStreams.h.
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::OggVorbisDecoder, velmor::files::OggVorbisEncoder>(data, size);
}
