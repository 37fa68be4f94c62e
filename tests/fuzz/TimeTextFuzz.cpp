// Reads the input as a time typed in every display format. A position it takes must show as
// text that reads back, and that text must be stable from then on.
#include "core/text/TimeString.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const double rate : {44100.0, 48000.0, 8000.0})
        for (int format = 0; format < velmor::TimeString::numFormats; ++format)
        {
            const velmor::TimeFormatSettings settings{format, 97.5, 7};
            std::int64_t samples = -12345;
            if (!velmor::TimeString::parse(text, rate, settings, samples))
            {
                if (samples != -12345)
                    std::abort(); // a refused text changed the position
                continue;
            }
            const auto shown = velmor::TimeString::format(samples, rate, settings);
            if (shown.isEmpty())
                continue;
            std::int64_t back = 0;
            if (!velmor::TimeString::parse(shown, rate, settings, back))
                std::abort(); // shown text does not read back
            std::int64_t again = 0;
            if (!velmor::TimeString::parse(velmor::TimeString::format(back, rate, settings), rate, settings, again) ||
                again != back)
                std::abort(); // not stable after one round
        }
    return 0;
}
