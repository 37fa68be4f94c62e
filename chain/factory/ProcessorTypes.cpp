/*
 * Converts between processor types and menu ids through one sorted list of pointers into the type
 * table. Both directions use that list, so an id made from a type leads back to the same type.
 */
#include "chain/factory/ProcessorTypes.h"

#include <algorithm>

namespace velmor::audio
{
namespace
{
/** The types sorted by identifier, built once. */
const std::array<const ProcessorType*, numProcessorTypes>& typesInKeyOrder()
{
    static const auto sorted = []
    {
        std::array<const ProcessorType*, numProcessorTypes> list{};
        for (std::size_t i = 0; i < numProcessorTypes; ++i)
            list[i] = &processorTypeTable[i];
        std::sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->type < b->type; });
        return list;
    }();
    return sorted;
}
} // namespace

const std::array<ProcessorType, numProcessorTypes>& getProcessorTypes()
{
    return processorTypeTable;
}

int getRegistryIndex(const UUID& type)
{
    const auto& sorted = typesInKeyOrder();
    // lower_bound gives the first entry not below the key, which for an unknown type is a
    // neighbour or the end, hence the equality test after it.
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), type,
                                        [](const ProcessorType* entry, const UUID& key) { return entry->type < key; });
    if (found == sorted.end() || (*found)->type != type)
        return -1;
    return static_cast<int>(found - sorted.begin());
}

int getProcessorMenuId(const UUID& type)
{
    const int index = getRegistryIndex(type);
    return index < 0 ? -1 : firstProcessorMenuId + index;
}

const ProcessorType* findProcessorTypeForMenuId(int menuId)
{
    // Id 4096 gives index 0, while 4095 gives -1 and is refused.
    const int index = menuId - firstProcessorMenuId;
    if (index < 0 || index >= static_cast<int>(numProcessorTypes))
        return nullptr;
    return typesInKeyOrder()[static_cast<std::size_t>(index)];
}
} // namespace velmor::audio
