// Loads the input as the FFTW wisdom file of the caches folder, then plans from it: a damaged
// file is ignored, and whatever wisdom it gives, the transforms stay correct.
#include "dsp/blocks/FftPlanner.h"
#include "dsp/blocks/FourierTransform.h"
#include "dsp/signal/ComplexSignal32.h"
#include "dsp/signal/Signal32.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
struct ScratchFile
{
    std::string path;
    ~ScratchFile() { std::remove(path.c_str()); }
};

std::string scratchFile()
{
    static const ScratchFile file{[]
                                  {
                                      const char* folder = std::getenv("TMPDIR");
                                      std::string pattern =
                                          std::string(folder != nullptr ? folder : "/tmp") + "/zelvane-wisdom-XXXXXX";
                                      const int fd = mkstemp(pattern.data());
                                      if (fd < 0)
                                          std::abort();
                                      close(fd);
                                      return pattern;
                                  }()};
    return file.path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace velmor::audio;
    if (size > (1u << 20) + 16)
        return 0;
    const std::string path = scratchFile();
    if (FILE* file = std::fopen(path.c_str(), "wb"))
    {
        if (size > 0)
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    // Only what the wisdom has is used: nothing is measured, and the file is never written.
    FftPlanner::setWisdomFile(path);
    FftPlanner::setRigour(FftPlanner::Rigour::measure);
    FftPlanner::loadWisdom(path);
    for (const int n : {16, 64})
    {
        FourierTransform fft;
        {
            FftPlanner::ProcessingScope scope;
            fft.allocate(n);
        }
        Signal32 x(1, n);
        for (int i = 0; i < n; ++i)
            x.getWritePointer(0)[i] = static_cast<float>(std::cos(2.0 * 3.14159265358979 * 3.0 * i / n));
        ComplexSignal32 spectrum(1, n / 2 + 1);
        fft.forwardReal(x, spectrum);
        if (std::abs(std::abs(spectrum.getReadPointer(0)[3]) - n / 2.0f) > 1e-3f * n)
            std::abort(); // wisdom gave a wrong transform
        Signal32 y(1, n);
        fft.inverseReal(spectrum, y);
        for (int i = 0; i < n; ++i)
            if (std::abs(y.getReadPointer(0)[i] - n * x.getReadPointer(0)[i]) > 1e-3f * n)
                std::abort();
    }
    FftPlanner::waitForRetirement();
    return 0;
}
