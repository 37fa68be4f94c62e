#pragma once

#include "core/types/Range.h"
#include "model/content/Anchor.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace velmor::files
{
class UbfWriter;
}

namespace velmor
{
/** The ordered anchor list of a clip's content, in insertion order (not sorted by position).
    The list is read and replaced from several threads (the message thread, the clip's task
    thread, the recovery writer), so every access goes through its own lock; the anchors in it
    are never changed, only replaced. */
class AnchorSupport
{
public:
    using AnchorList = std::vector<std::shared_ptr<Anchor>>;

    AnchorSupport() = default;
    /** Shares the other list's anchors, which are immutable. */
    AnchorSupport(const AnchorSupport& other);
    AnchorSupport& operator=(const AnchorSupport& other);
    virtual ~AnchorSupport() = default;

    /** The anchors in list order (the same objects). */
    AnchorList getAnchorList() const;
    /** The anchors whose type is in the set, in list order. */
    AnchorList getAnchorList(const std::set<AnchorType>& types) const;
    /** The anchors whose type is in the set, by position; equal positions keep list order. */
    AnchorList getAnchorsByPosition(const std::set<AnchorType>& types) const;
    /** The position of the nearest anchor strictly after (next) or before position; fallback
        when there is none. */
    long long getNeighbourPosition(long long position, bool next, long long fallback) const;
    /** Takes the removed anchors (the same objects) out of list. */
    static void removeFrom(AnchorList& list, const AnchorList& removed);

    /** Every anchor's start, and its end when it has a length, in list order; locked anchors
        only when all is true. Not sorted; may hold duplicates. */
    std::vector<long long> getPositionList(bool all) const;

    /** Appends a copy of every anchor of source to target, moved by offset. */
    static void copyAnchors(const AnchorSupport& source, AnchorSupport& target, long long offset);
    /** Appends copies of the source anchors that meet range, clipped to it and moved by offset.
        A marker is copied when it lies inside the range, both ends included. */
    static void copyAnchors(const AnchorSupport& source, AnchorSupport& target, long long offset,
                            const types::Range<long long>& range);

    /** Moves the anchors for length samples inserted at position; a region that spans the
        position is split into two around the inserted audio. */
    void updateAnchorsAfterInsert(long long position, long long length);

    /** Appends the anchor itself (not a copy). */
    void appendAnchor(std::shared_ptr<Anchor> anchor);
    /** Replaces the whole list. */
    void setAnchorList(AnchorList anchors);
    void clearAnchors();

    /** Writes the anchor list object of the recovery file. A property that cannot be written in
        full ends the writing of that anchor's further properties. Returns false when anything
        could not be written. */
    bool writeAnchorList(files::UbfWriter& writer) const;

private:
    mutable std::mutex m_anchorMutex;
    AnchorList m_anchors;
};
} // namespace velmor
