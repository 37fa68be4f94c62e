#pragma once

namespace velmor::wizard
{

/** The ids of the cleaning wizard's pages; a page switch names its target by these. */
namespace wizardpages
{
enum PageId : int
{
    none = -1,
    start = 0x10,
    importFiles = 0x20,
    record = 0x30,
    restoration = 0x40,
    exportChoice = 0x50,
    exportFiles = 0x60,
    burn = 0x70,
    progress = 0x80
};
} // namespace wizardpages

} // namespace velmor::wizard
