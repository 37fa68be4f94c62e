#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/ubf/UUID.h"

#include <string>

namespace velmor
{
/** The kinds of clip markers; stored as an int. */
enum class AnchorType : int
{
    label = 0,
    regionMarker = 1,
    samplerLoop = 2,
    trackSplit = 3
};

/** The English display name used in undo step names and default anchor names; empty for an
    unknown type. */
std::string getAnchorTypeName(AnchorType type);

/** One marker of a clip. Anchors are shared between lists (undo snapshots, clipboard,
    extracted content), so an anchor that is in a list is never changed: edits put changed
    copies in its place. */
class Anchor : public PropertyContainer
{
public:
    /** Ids in the anchor's own property container. */
    enum PropertyIds : int
    {
        nameProperty = 0,
        loopCountProperty = 1,
        actorProperty = 2,
        colorProperty = 3,
        captionIdProperty = 4
    };

    Anchor() = default;
    Anchor(AnchorType type, long long position, long long length = 0);
    Anchor(const Anchor&) = default;
    Anchor& operator=(const Anchor&) = default;
    ~Anchor() override = default;

    /** A point (length below 1) counts as a marker. */
    bool isMarker() const { return m_length < 1; }

    AnchorType m_type = AnchorType::label;
    long long m_position = 0;
    long long m_length = 0;
    bool m_locked = false;
    /** Placed by track detection, which replaces it when it runs again; an anchor the user
        moves or renames is the user's and stays. Not stored in the recovery file. */
    bool m_automatic = false;
};

namespace anchors
{
// Object types of the anchor list in the clip's recovery file.
inline constexpr UUID anchorListUuid{0xE17732CF, 0xBEC6, 0x4ED5, {0x8B, 0x37, 0x4A, 0x1B, 0xFE, 0x74, 0x7D, 0xD8}};
inline constexpr UUID anchorEntryUuid{0x91871534, 0xBB3B, 0x44E7, {0xBA, 0x73, 0x82, 0x35, 0xF1, 0xA8, 0x4A, 0x59}};
inline constexpr UUID anchorDescriptionUuid{
    0x8557D8BF, 0xE084, 0x46E0, {0x9A, 0x97, 0x2C, 0x08, 0x3F, 0xE8, 0x8B, 0x25}};
inline constexpr UUID textUuid{0x8D11AD36, 0xA391, 0x4DF9, {0x92, 0x9A, 0x1F, 0xE8, 0xD8, 0xFD, 0x51, 0x92}};
inline constexpr UUID loopCountUuid{0xD556DE50, 0x9665, 0x4391, {0x9F, 0xC4, 0x51, 0xD7, 0x5C, 0x8D, 0x9F, 0x7B}};
inline constexpr UUID actorUuid{0x3B0EA4E3, 0xB3D3, 0x4DD8, {0x9C, 0x2B, 0x00, 0x57, 0x5C, 0xF1, 0xA0, 0x29}};
inline constexpr UUID colorUuid{0xCB0F90EB, 0xB38B, 0x4D09, {0xAF, 0x5B, 0x71, 0xDD, 0x9B, 0x2E, 0xAB, 0xB8}};
inline constexpr UUID captionIdUuid{0xC7F5375D, 0xDE73, 0x4BBA, {0xB8, 0xD9, 0xFE, 0x68, 0xDC, 0x1D, 0x19, 0x7D}};
} // namespace anchors
} // namespace velmor
