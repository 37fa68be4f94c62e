#include "core/files/File.h"
#include "core/streams/FileStream.h"
#include "dsp/processor/ProcessorDataElement.h"
#include "processors/restoration/TonemendProcessor.h"
#include "tests/fuzz/ScratchFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The first byte picks what the rest is: a filter file loaded by the filter removal processor as
// its source (0) or target filter (1), or its "SourceFilter" (2) or "TargetFilter" (3) custom
// data. A refused input must leave the filters and parameters exactly as they were and, for a
// file, say why; a taken file must be what the reader of bytes takes, save back to the same
// bytes (as a source) and leave the correction finite.
namespace
{
using namespace velmor::audio;

AudioFormat format()
{
    AudioFormat f;
    f.setSampleRate(48000.0);
    f.createDefaultChannelMapping(1);
    return f;
}

bool sameBits(const Signal32& a, const Signal32& b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp(a.getReadPointer(c), b.getReadPointer(c), sizeof(float) * a.getNumSamples()) != 0)
            return false;
    return true;
}

struct Snapshot
{
    Signal32 source;
    double sourceRate = 0.0;
    Signal32 target;
    double targetRate = 0.0;
    float mode = 0.0f;
    float model = 0.0f;

    explicit Snapshot(const TonemendProcessor& p)
        : source(p.getSourceFilter(sourceRate)), target(p.getTargetFilter(targetRate)),
          mode(p.getParameterValue(Deconvolution::estimationMode)),
          model(p.getParameterValue(Deconvolution::targetModel))
    {
    }
    bool operator==(const Snapshot& o) const
    {
        return sameBits(source, o.source) && sourceRate == o.sourceRate && sameBits(target, o.target) &&
               targetRate == o.targetRate && mode == o.mode && model == o.model;
    }
};

void requireFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumChannels(); ++c)
        for (int i = 0; i < s.getNumSamples(); ++i)
            if (!std::isfinite(s.getReadPointer(c)[i]))
                __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static auto processor = []
    {
        auto p = std::make_unique<TonemendProcessor>();
        if (!p->setFormat(format(), format()))
            __builtin_trap();
        return p;
    }();
    static const zelvane::test::ScratchFile input("fuzz-filter-in-");
    static const zelvane::test::ScratchFile output("fuzz-filter-out-");
    auto& p = *processor;
    // A known state before each input: a held source filter, no target, the automatic model.
    std::string error;
    Signal32 seed(1, 3, 0.25f);
    seed.getWritePointer(0)[0] = 1.0f;
    p.setParameterValue(Deconvolution::estimationMode, 2.0f, nullptr, false);
    p.setParameterValue(Deconvolution::targetModel, 0.0f, nullptr, false);
    if (!p.setSourceFilter(seed, 48000.0, error) || !p.setTargetFilter(Signal32(), 0.0, error))
        __builtin_trap();
    const Snapshot before(p);

    const int route = data[0] % 4;
    const auto* bytes = data + 1;
    const size_t length = size - 1;
    bool taken = false;
    if (route <= 1)
    {
        {
            velmor::files::FileStream file(input, velmor::files::FileStream::FileAccess::Write,
                                           velmor::files::FileStream::FileOpenMode::CreateAlways);
            if (length > 0 && file.write(bytes, static_cast<int>(length)) != static_cast<int>(length))
                __builtin_trap();
        }
        TonemendProcessor::Filter filter;
        std::string reason;
        const bool readable = TonemendProcessor::readFilterFile(bytes, length, filter, reason);
        taken = p.loadFilterFile(input, route == 0, error);
        if (taken != error.empty() || taken != readable || readable != reason.empty())
            __builtin_trap();
        if (taken)
        {
            double rate = 0.0;
            const Signal32 now = route == 0 ? p.getSourceFilter(rate) : p.getTargetFilter(rate);
            if (!sameBits(now, filter.coefficients) || rate != filter.rate)
                __builtin_trap();
            if (route == 0)
            {
                // Saved back: the same bytes.
                if (!p.saveSourceFilterFile(output, error) ||
                    TonemendProcessor::writeFilterFile(filter) !=
                        std::vector<uint8_t>(bytes, bytes + static_cast<std::ptrdiff_t>(length)))
                    __builtin_trap();
            }
        }
    }
    else
    {
        const char* name = route == 2 ? TonemendProcessor::sourceFilterElement : TonemendProcessor::targetFilterElement;
        p.setCustomDataElements({ProcessorDataElement(name, bytes, static_cast<int>(length))});
        taken = !(Snapshot(p) == before);
    }
    if (!taken)
    {
        if (!(Snapshot(p) == before))
            __builtin_trap();
        return 0;
    }
    requireFinite(p.getCorrectionMagnitudes());
    requireFinite(p.getImpulseResponse());
    return 0;
}
