// Opens the input through libavformat's allowed demuxers and libavcodec's allowed decoders
// from our own stream, reads, seeks and reads again, and writes what it found back through the
// AAC encoder; see FuzzStreams.h.
#include "files/ffmpeg/AacEncoder.h"
#include "files/ffmpeg/FfmpegDecoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return zelvane::fuzz::fuzzDecoder<velmor::files::FfmpegDecoder, velmor::files::AacEncoder>(data, size);
}
