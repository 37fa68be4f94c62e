#pragma once

namespace velmor::files
{
/** Kinds of media a file format can hold; audio is the only kind any format accepts. */
enum class MediaFormatType : int
{
    audio = 0
};
} // namespace velmor::files
