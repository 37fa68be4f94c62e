#include "tests/fuzz/UbfReaderWalk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Searches after a failed find restart at the scope start, so a hostile list costs
    // time quadratic in its element count; larger inputs only slow the fuzzer down.
    if (size > (1u << 16))
        return 0;
    zelvane::fuzz::walkUbf(data, size);
    return 0;
}
