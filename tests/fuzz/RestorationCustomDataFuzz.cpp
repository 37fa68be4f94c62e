/*
 * Decodes one signal and one rate from the input and passes the same pair to both processors,
 * trapping when a result is not finite or when the verdict and the error text disagree. The
 * processors are static and get their formats once, so what one input sets is still held when the
 * next arrives. Each setter is checked on its own, and a short constant signal is processed last.
 */
#include "dsp/processor/ProcessorDataElement.h"
#include "dsp/restoration/deconvolve/Deconvolution.h"
#include "dsp/restoration/dereverb/Dereverberation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

// Reads the bytes as a sample rate (8 bytes) followed by a stored signal, and hands it to the
// reverb suppressor as its early reflections and to the filter removal as source and target
// filters. What is taken must leave the correction finite; what is refused must say why.
namespace
{
velmor::audio::AudioFormat format(int channels)
{
    velmor::audio::AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(channels);
    return f;
}

// NaN and both infinities trap; an empty signal passes, since the loops never run.
void requireFinite(const velmor::audio::Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int i = 0; i < s.getNumSamples(); ++i)
            if (!std::isfinite(s.getReadPointer(c)[i]))
                __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > (1u << 20))
        return 0;
    static velmor::audio::Dereverberation dereverberation;
    static velmor::audio::Deconvolution deconvolution;
    static const bool prepared =
        dereverberation.setFormat(format(2), format(2)) && deconvolution.setFormat(format(1), format(1));
    if (!prepared)
        __builtin_trap();
    double rate = 0.0;
    // Copied because data need not be aligned for a double. Any bit pattern can result, so the
    // setters may be given a NaN, infinite or negative rate.
    std::memcpy(&rate, data, sizeof(rate));
    velmor::audio::ProcessorDataElement element("EarlyReflectionMagnitudes", data + 8, static_cast<int>(size - 8));
    velmor::audio::Signal32 signal;
    try
    {
        signal = element.readSignal();
    }
    catch (const std::length_error&)
    {
        return 0;
    }
    std::string error;
    if (dereverberation.setEarlyReflectionEstimate(signal, rate, error))
    {
        if (!error.empty())
            __builtin_trap();
        requireFinite(dereverberation.getEarlyReflectionEstimate());
        requireFinite(dereverberation.getImpulseResponseEstimate(true));
    }
    else if (error.empty())
        __builtin_trap();

    deconvolution.setParameterValue(velmor::audio::Deconvolution::estimationMode, 2.0f, nullptr, false);
    for (bool target : {false, true})
    {
        const bool taken = target ? deconvolution.setTargetFilter(signal, rate, error)
                                  : deconvolution.setSourceFilter(signal, rate, error);
        // True in both consistent cases: taken with no text, or refused with some. The error
        // string is shared by all the calls, so a setter that takes the signal after an earlier
        // refusal must also clear it.
        if (taken == error.empty())
        {
            requireFinite(deconvolution.getCorrectionMagnitudes());
            requireFinite(deconvolution.getImpulseResponse());
        }
        else
            __builtin_trap();
    }
    deconvolution.setParameterValue(velmor::audio::Deconvolution::targetModel, 5.0f, nullptr, false);
    requireFinite(deconvolution.process(velmor::audio::Signal32(1, 256, 0.5f), false));
    return 0;
}
