/*
 * Trains two de-noise processors once on generated noise, then lets each input replace the noise
 * profile of one of them and compares profiles exactly. The processors, their learned profiles and
 * two scratch files are static and shared by all inputs, so each run first puts the learned
 * profiles back. The first byte picks the processor and the way in, a file or a custom data
 * element. A broken expectation ends in a trap, which the fuzzer reports as a crash.
 */
#include "core/files/File.h"
#include "core/streams/FileStream.h"
#include "dsp/processor/ProcessorDataElement.h"
#include "processors/restoration/DuVirurLightProcessor.h"
#include "processors/restoration/DuVirurProcessor.h"
#include "tests/fuzz/ScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

// The first byte picks what the rest is: a profile file loaded by the de-noise processor (0), its
// "NoiseHistogram" (1) or "NoiseMagnitudes" (2) custom data, or the light processor's (3). A
// refused input must leave the learned profile exactly as it was and, for a file, say why; a
// taken one must save to a file that loads back to the same profile.
namespace
{
using namespace velmor::audio;

AudioFormat format()
{
    AudioFormat f;
    f.setSampleRate(8000.0);
    f.createDefaultChannelMapping(1);
    return f;
}

// Feeds 40 blocks of 256 samples, 1.28 s at 8000 Hz, between setting noiseProfileMode to 2 and to
// 1. The fixed seed makes runs repeatable.
template <typename P> std::unique_ptr<P> learned()
{
    auto p = std::make_unique<P>();
    if (!p->setFormat(format(), format()))
        __builtin_trap();
    p->setParameterValue(Zuvazero::noiseProfileMode, 2.0f, nullptr, false);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (int block = 0; block < 40; ++block)
    {
        Signal32 s(1, 256);
        for (int n = 0; n < 256; ++n)
            s.getWritePointer(0)[n] = noise(random);
        p->process(s, false);
    }
    p->setParameterValue(Zuvazero::noiseProfileMode, 1.0f, nullptr, false);
    return p;
}

// False also when the processor holds no profile.
bool same(const NoiseProfileProcessor& p, const NoiseHistogram& h)
{
    const auto now = p.copyNoiseProfile();
    return now && *now == h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static auto full = learned<DuVirurProcessor>();
    static auto light = learned<DuVirurLightProcessor>();
    static const auto fullProfile = full->copyNoiseProfile();
    static const auto lightProfile = light->copyNoiseProfile();
    static const zelvane::test::ScratchFile input("fuzz-profile-in-");
    static const zelvane::test::ScratchFile output("fuzz-profile-out-");
    if (!fullProfile || !lightProfile)
        __builtin_trap();
    full->setNoiseHistogram(std::make_unique<NoiseHistogram>(*fullProfile));
    light->setNoiseHistogram(std::make_unique<NoiseHistogram>(*lightProfile));

    const int route = data[0] % 4;
    const auto* bytes = data + 1;
    const int length = static_cast<int>(size - 1);
    NoiseProfileProcessor& target = route == 3 ? static_cast<NoiseProfileProcessor&>(*light) : *full;
    const NoiseHistogram& before = route == 3 ? *lightProfile : *fullProfile;
    bool taken = false;
    if (route == 0)
    {
        {
            // The inner scope closes the file before loadProfileFile reads it. CreateAlways drops
            // the previous input's bytes, and a length of 0 leaves an empty file.
            velmor::files::FileStream file(input, velmor::files::FileStream::FileAccess::Write,
                                           velmor::files::FileStream::FileOpenMode::CreateAlways);
            if (length > 0 && file.write(bytes, length) != length)
                __builtin_trap();
        }
        std::string error;
        taken = full->loadProfileFile(input, error);
        if (taken != error.empty())
            __builtin_trap();
    }
    else
    {
        const char* name = route == 1 ? "NoiseHistogram" : "NoiseMagnitudes";
        target.setCustomDataElements({ProcessorDataElement(name, bytes, length)});
        // setCustomDataElements gives no result here, so a changed profile is what counts as
        // taken. An element that yields the learned profile again goes the refused way.
        taken = !same(target, before);
    }
    if (!taken)
    {
        if (!same(target, before))
            __builtin_trap();
        return 0;
    }
    // What was taken saves and loads back unchanged.
    const auto now = target.copyNoiseProfile();
    std::string error;
    // The order matters: the target saves first, then loads its own file, and only then is
    // compared with the copy made before.
    if (!now || !target.saveProfileFile(output, error) || !target.loadProfileFile(output, error) || !same(target, *now))
        __builtin_trap();
    target.getCurrentNoiseThresholds();
    return 0;
}
