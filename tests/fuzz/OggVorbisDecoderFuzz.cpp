// Opens the input as Ogg Vorbis through vorbisfile's callbacks, reads, seeks and reads again,
// and writes what it found back through the encoder; see FuzzStreams.h.
//
// libvorbisfile leaks a little inside itself on some refused streams; lsan.supp names those
// leaks, and libFuzzer, seeing a leak report come back empty, stops looking for leaks after
// each input. So the target runs the leak check itself after every input: what the
// suppressions do not name ends the run with this input saved.
#include "files/ogg/OggVorbisDecoder.h"
#include "files/ogg/OggVorbisEncoder.h"
#include "tests/fuzz/FuzzStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVANE_FUZZ_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELVANE_FUZZ_LEAK_CHECK 1
#endif
#if defined(ZELVANE_FUZZ_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int result =
        zelvane::fuzz::fuzzDecoder<velmor::files::OggVorbisDecoder, velmor::files::OggVorbisEncoder>(data, size);
#if defined(ZELVANE_FUZZ_LEAK_CHECK)
    if (__lsan_do_recoverable_leak_check() != 0)
        std::abort();
#endif
    return result;
}
