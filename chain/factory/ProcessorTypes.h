#pragma once

#include "dsp/processor/ProcessorTypeTable.h"

namespace velmor::audio
{
/** The add menu's item id of a built-in type is this plus its registry index. */
inline constexpr int firstProcessorMenuId = 4096;

/** The rows of processorTypeTable. A type's position in identifier order (its registry index)
    gives its menu id, so adding a type never moves another type's id. */
const std::array<ProcessorType, numProcessorTypes>& getProcessorTypes();

/** Position of the type among all known types in identifier order; -1 for an unknown one. */
int getRegistryIndex(const UUID& type);

/** firstProcessorMenuId + registry index; -1 for an unknown type. */
int getProcessorMenuId(const UUID& type);

/** The known type of a menu id, or null. */
const ProcessorType* findProcessorTypeForMenuId(int menuId);
} // namespace velmor::audio
