#pragma once

#include "core/ubf/UUID.h"

#include <array>
#include <cstddef>

namespace velmor::audio
{
/** One processor type the program knows: its class, its English name and its identifier. */
struct ProcessorType
{
    const char* className;
    const char* englishName;
    UUID type;
};

inline constexpr std::size_t numProcessorTypes = 44;

/** The add menu's item id of a built-in type is this plus its registry index. */
inline constexpr int firstProcessorMenuId = 4096;

/** Every type the program knows, one row each. A type's position in identifier order (its
    registry index) gives its menu id, so adding a type never moves another type's id. */
const std::array<ProcessorType, numProcessorTypes>& getProcessorTypes();

/** Position of the type among all known types in identifier order; -1 for an unknown one. */
int getRegistryIndex(const UUID& type);

/** firstProcessorMenuId + registry index; -1 for an unknown type. */
int getProcessorMenuId(const UUID& type);

/** The known type of a menu id, or null. */
const ProcessorType* findProcessorTypeForMenuId(int menuId);
} // namespace velmor::audio
