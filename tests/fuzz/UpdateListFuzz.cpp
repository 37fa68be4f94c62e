// Reads the input as the update endpoint's version list. A refused list must say why and name no
// version; an accepted one names a dotted version, announced only when it is newer than the
// running one.
#include "app/update/UpdateCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using velmor::app::UpdateCheck;

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const juce::String running("2.1.4");
    const auto result = UpdateCheck::evaluate(data, size, running, UpdateCheck::Limits().maxBytes);
    switch (result.outcome)
    {
    case UpdateCheck::Outcome::newerVersion:
    case UpdateCheck::Outcome::upToDate:
        check(result.detail.isEmpty());
        check(result.newestVersion.isNotEmpty() && result.newestVersion.length() <= 32);
        check(result.newestVersion.containsOnly("0123456789."));
        check(UpdateCheck::isNewerVersion(result.newestVersion, running) ==
              (result.outcome == UpdateCheck::Outcome::newerVersion));
        break;
    case UpdateCheck::Outcome::notAnUpdateList:
        check(result.detail.isNotEmpty());
        check(result.newestVersion.isEmpty());
        break;
    default:
        check(false);
    }
    return 0;
}
