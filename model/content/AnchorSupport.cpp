/*
 * Keeps a clip's markers and regions as a list of shared anchors behind one mutex. Readers copy
 * the pointers under the lock and then work on that snapshot without it, while edits build altered
 * copies and put them in the list under the lock. No method holds the locks of two lists at once,
 * so copying in both directions between two lists cannot deadlock. The mutex is not recursive, so
 * a method that already holds it must not call another that takes it.
 */
#include "model/content/AnchorSupport.h"

#include "core/streams/OutputStream.h"
#include "core/ubf/UbfWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmor
{
AnchorSupport::AnchorSupport(const AnchorSupport& other) : m_anchors(other.getAnchorList()) {}

AnchorSupport& AnchorSupport::operator=(const AnchorSupport& other)
{
    if (this != &other)
        setAnchorList(other.getAnchorList());
    return *this;
}

AnchorSupport::AnchorList AnchorSupport::getAnchorList() const
{
    std::lock_guard<std::mutex> lock(m_anchorMutex);
    return m_anchors;
}

AnchorSupport::AnchorList AnchorSupport::getAnchorList(const std::set<AnchorType>& types) const
{
    AnchorList result;
    for (const auto& anchor : getAnchorList())
    {
        if (types.count(anchor->m_type) != 0)
            result.push_back(anchor);
    }
    return result;
}

AnchorSupport::AnchorList AnchorSupport::getAnchorsByPosition(const std::set<AnchorType>& types) const
{
    auto anchors = getAnchorList(types);
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const auto& a, const auto& b) { return a->m_position < b->m_position; });
    return anchors;
}

long long AnchorSupport::getNeighbourPosition(long long position, bool next, long long fallback) const
{
    long long target = fallback;
    // A negative best means no candidate yet. With anchors at 40, 100 and 130, position 100 gives
    // 130 for next and 40 otherwise; the anchor at 100 has distance 0 and is passed over.
    long long best = -1;
    for (const auto& anchor : getAnchorList())
    {
        const auto distance = next ? anchor->m_position - position : position - anchor->m_position;
        if (distance > 0 && (best < 0 || distance < best))
            best = distance, target = anchor->m_position;
    }
    return target;
}

void AnchorSupport::removeFrom(AnchorList& list, const AnchorList& removed)
{
    // Compares pointers, not contents, so an equal copy of a removed anchor stays in the list.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& anchor)
                              { return std::find(removed.begin(), removed.end(), anchor) != removed.end(); }),
               list.end());
}

std::vector<long long> AnchorSupport::getPositionList(bool all) const
{
    std::vector<long long> positions;
    for (const auto& anchor : getAnchorList())
    {
        if (anchor->m_locked && !all)
            continue;
        positions.push_back(anchor->m_position);
        if (anchor->m_length > 0)
            positions.push_back(anchor->m_position + anchor->m_length);
    }
    return positions;
}

void AnchorSupport::copyAnchors(const AnchorSupport& source, AnchorSupport& target, long long offset)
{
    AnchorList copies;
    for (const auto& anchor : source.getAnchorList())
    {
        auto copy = std::make_shared<Anchor>(*anchor);
        copy->m_position += offset;
        copies.push_back(std::move(copy));
    }
    // The copies are complete before the target is locked, so source and target may be the same
    // list.
    std::lock_guard<std::mutex> lock(target.m_anchorMutex);
    target.m_anchors.insert(target.m_anchors.end(), copies.begin(), copies.end());
}

void AnchorSupport::copyAnchors(const AnchorSupport& source, AnchorSupport& target, long long offset,
                                const types::Range<long long>& range)
{
    AnchorList copies;
    for (const auto& anchor : source.getAnchorList())
    {
        if (anchor->isMarker())
        {
            if (anchor->m_position < range.start || anchor->m_position > range.end)
                continue;
            auto copy = std::make_shared<Anchor>(*anchor);
            // The offset is added to the clip position, not to the distance from range.start. To
            // bring the range 1000 to 2000 to 0 the caller passes -1000, and a marker at 1200
            // lands at 200.
            copy->m_position = offset + anchor->m_position;
            copies.push_back(std::move(copy));
            continue;
        }
        const long long start = std::max(range.start, anchor->m_position);
        const long long end = std::min(anchor->m_position + anchor->m_length, range.end);
        // A region that only touches the range would be left with length 0 and turn into a marker,
        // so it is dropped.
        if (end - start < 1)
            continue;
        auto copy = std::make_shared<Anchor>(*anchor);
        copy->m_position = offset + start;
        copy->m_length = end - start;
        copies.push_back(std::move(copy));
    }
    std::lock_guard<std::mutex> lock(target.m_anchorMutex);
    target.m_anchors.insert(target.m_anchors.end(), copies.begin(), copies.end());
}

void AnchorSupport::updateAnchorsAfterInsert(long long position, long long length)
{
    // Held from reading the list to replacing it; an anchor appended in between would otherwise be
    // lost.
    std::lock_guard<std::mutex> lock(m_anchorMutex);
    AnchorList updated;
    updated.reserve(m_anchors.size());
    for (const auto& anchor : m_anchors)
    {
        auto copy = std::make_shared<Anchor>(*anchor);
        const long long end = anchor->m_position + anchor->m_length;
        if (anchor->m_position >= position)
        {
            copy->m_position += length;
        }
        else if (anchor->m_length > 0 && end > position)
        {
            // Inserting 50 samples at 200 into a region from 100 to 300 leaves a head at 100 of
            // length 100 and adds a tail at 250 of length 100. Both keep the anchor's properties.
            // A region that ends exactly at the position is not split.
            auto tail = std::make_shared<Anchor>(*anchor);
            tail->m_position = position + length;
            tail->m_length = end - position;
            copy->m_length = position - anchor->m_position;
            updated.push_back(std::move(tail));
        }
        updated.push_back(std::move(copy));
    }
    m_anchors = std::move(updated);
}

void AnchorSupport::appendAnchor(std::shared_ptr<Anchor> anchor)
{
    if (anchor == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_anchorMutex);
    m_anchors.push_back(std::move(anchor));
}

void AnchorSupport::setAnchorList(AnchorList anchors)
{
    // The other methods dereference anchors without a check, so null entries must not get into the
    // list.
    anchors.erase(std::remove(anchors.begin(), anchors.end(), nullptr), anchors.end());
    std::lock_guard<std::mutex> lock(m_anchorMutex);
    m_anchors = std::move(anchors);
}

void AnchorSupport::clearAnchors()
{
    std::lock_guard<std::mutex> lock(m_anchorMutex);
    m_anchors.clear();
}

namespace
{
bool writeAll(files::OutputStream& stream, const void* data, int count)
{
    // An empty property counts as written without asking the stream.
    return count == 0 || (stream.write(data, count) == count);
}

void putLittleEndian(unsigned char* out, uint64_t value, int bytes)
{
    // Lowest byte first, so 0x0102 in two bytes becomes 02 01. Negative positions arrive as two's
    // complement and keep their bit pattern; bytes must not exceed 8.
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}
} // namespace

bool AnchorSupport::writeAnchorList(files::UbfWriter& writer) const
{
    // Indexed by Anchor::PropertyIds, so the order must match that enum, and a new property needs
    // an entry here and a new upper bound in the loop below.
    static const UUID propertyTypes[] = {anchors::textUuid, anchors::loopCountUuid, anchors::actorUuid,
                                         anchors::colorUuid, anchors::captionIdUuid};
    bool complete = true;
    writer.enterObjectList(anchors::anchorListUuid);
    for (const auto& anchor : getAnchorList())
    {
        writer.enterObjectList(anchors::anchorEntryUuid);

        // Two bytes of type, then eight of position and eight of length, packed without padding.
        unsigned char description[18];
        putLittleEndian(description, static_cast<uint64_t>(static_cast<int16_t>(anchor->m_type)), 2);
        putLittleEndian(description + 2, static_cast<uint64_t>(anchor->m_position), 8);
        putLittleEndian(description + 10, static_cast<uint64_t>(anchor->m_length), 8);
        auto stream = writer.enterSingleObject(anchors::anchorDescriptionUuid);
        bool written = stream != nullptr && writeAll(*stream, description, sizeof(description));
        // Called even when the write failed, so that each enter keeps its matching exit and the
        // following anchors can still be written.
        writer.exitSingleObject();

        for (int id = Anchor::nameProperty; written && id <= Anchor::captionIdProperty; ++id)
        {
            if (!anchor->hasProperty(id))
                continue;
            const auto bytes = anchor->getVariant(id).toBinary();
            stream = writer.enterSingleObject(propertyTypes[id]);
            written = stream != nullptr && writeAll(*stream, bytes.data(), static_cast<int>(bytes.size()));
            writer.exitSingleObject();
        }
        complete = complete && written;
        writer.exitObjectList();
    }
    writer.exitObjectList();
    return complete;
}
} // namespace velmor
