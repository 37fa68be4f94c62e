#pragma once

#include <string>

namespace velmor
{
class PropertyContainer;
}

namespace velmor::files
{
/** The comment names of the text metadata, in the order they are written, with their ids. */
struct VorbisCommentName
{
    const char* name;
    int property;
};
extern const VorbisCommentName vorbisCommentNames[9];

/** Stores one "NAME=value" comment under its metadata id when the name (any case) is one of
    vorbisCommentNames; comments without a name or "=" and other names are ignored. */
void applyVorbisComment(PropertyContainer& properties, const char* comment, int length);
} // namespace velmor::files
