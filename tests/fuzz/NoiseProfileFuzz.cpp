#include "core/streams/MemoryStream.h"
#include "dsp/restoration/denoise/NoiseHistogram.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Reads the bytes as a tagged noise profile. A profile that loads must write back to the same
// histogram; a refused one must say why.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    velmor::files::MemoryStream stream;
    if (size > 0)
        stream.write(data, static_cast<int>(size));
    stream.setPosition(0);
    try
    {
        auto profile = velmor::audio::NoiseProfile::read(stream);
        if (profile.histogram)
        {
            velmor::files::MemoryStream copy;
            profile.histogram->writeStateToStream(&copy);
            copy.setPosition(0);
            if (!(velmor::audio::NoiseHistogram(&copy) == *profile.histogram))
                __builtin_trap();
            profile.histogram->getMeanMagnitudes();
        }
        else if (profile.magnitudes.isEmpty())
            __builtin_trap();
    }
    catch (const velmor::audio::NoiseProfileError& error)
    {
        if (error.what()[0] == '\0')
            __builtin_trap();
    }
    return 0;
}
