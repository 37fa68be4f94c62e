/*
 * Gives anchor types their display names and builds anchors from type, position and length.
 */
#include "model/content/Anchor.h"

namespace velmor
{
std::string getAnchorTypeName(AnchorType type)
{
    switch (type)
    {
    case AnchorType::label:
        return "Label";
    case AnchorType::regionMarker:
        return "Region marker";
    case AnchorType::samplerLoop:
        return "Sampler loop";
    case AnchorType::trackSplit:
        return "Track split";
    }
    // Reached when a stored int matches no enumerator.
    return {};
}

Anchor::Anchor(AnchorType type, long long position, long long length)
    : m_type(type), m_position(position), m_length(length)
{
}
} // namespace velmor
