#include "core/streams/MemoryStream.h"
#include "gui/settings/PresetXml.h"
#include "processors/reverb/ReverbProcessor.h"
#include "processors/reverb/RoomcastProcessor.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// The first byte picks what the rest is: a state stream for the room reverb (0) or the reverb
// (1), or a preset document for either (2, 3). A refused input must leave every parameter as it
// was; a taken older one must have chosen the "Legacy Hall" algorithm.
namespace
{
using namespace velmor::audio;

std::vector<float> values(const RoomcastProcessor& p)
{
    std::vector<float> v;
    for (int i = 0; i < p.getNumOfParameters(); ++i)
        v.push_back(p.getParameterValue(i));
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const int route = data[0] % 4;
    std::unique_ptr<RoomcastProcessor> p;
    if (route % 2 == 0)
        p = std::make_unique<RoomcastProcessor>();
    else
        p = std::make_unique<ReverbProcessor>();
    const auto before = values(*p);
    bool taken = false;
    bool older = false;
    if (route < 2)
    {
        auto stream = std::make_shared<velmor::files::MemoryStream>();
        if (size > 1)
            stream->write(data + 1, static_cast<int>(size - 1));
        stream->setPosition(0);
        older = size >= 5 && data[1] == 26 && data[2] == 0 && data[3] == 0 && data[4] == 0;
        try
        {
            taken = p->loadState(stream);
        }
        catch (const std::exception&)
        {
            taken = false;
        }
    }
    else
    {
        std::string error;
        const auto root = velmor::PresetXml::parse(data + 1, size - 1, error);
        if (root == nullptr || !p->isLegacyPreset(*root))
            return 0;
        older = true;
        taken = p->checkForLegacyPreset(root.get());
    }
    const auto after = values(*p);
    if (!taken && older && after != before)
        __builtin_trap();
    if (taken && older && p->getParameterValue(Reverberation::algorithm) != 1.0f)
        __builtin_trap();
    for (int i = 0; i < p->getNumOfParameters(); ++i)
    {
        float low = 0.0f, high = 0.0f;
        p->getParameterRange(i, low, high);
        if (!(after[static_cast<size_t>(i)] >= low && after[static_cast<size_t>(i)] <= high))
            __builtin_trap();
    }
    return 0;
}
