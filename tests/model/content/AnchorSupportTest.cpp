/*
 * Exercises the anchor list of AnchorSupport: inserting time, copying a range, looking up
 * positions and neighbours, removing, writing to a stream and use from several threads. Most tests
 * build anchors with makeAnchor, apply one operation and compare position and length pairs from
 * spans. The comparisons include list order, which follows the order of appending and not the
 * position unless a test asks for sorting. The stream test steps through the written bytes with a
 * running offset, so each of its checks relies on the sizes before it.
 */
#include "model/content/AnchorSupport.h"
#include "core/streams/MemoryStream.h"
#include "core/ubf/UbfWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace anchorSupportTest
{
namespace
{
using velmor::Anchor;
using velmor::AnchorSupport;
using velmor::AnchorType;
using Range = velmor::types::Range<long long>;

std::shared_ptr<Anchor> makeAnchor(AnchorType type, long long position, long long length = 0,
                                   const std::string& name = {})
{
    auto anchor = std::make_shared<Anchor>(type, position, length);
    // An unnamed anchor gets no name property at all, rather than an empty one.
    if (!name.empty())
        anchor->setProperty(Anchor::nameProperty, name, false);
    return anchor;
}

// Type and name are dropped here, so tests that depend on them check them separately.
std::vector<std::pair<long long, long long>> spans(const AnchorSupport::AnchorList& list)
{
    std::vector<std::pair<long long, long long>> result;
    for (const auto& anchor : list)
        result.emplace_back(anchor->m_position, anchor->m_length);
    return result;
}

TEST(AnchorTest, DisplayNames)
{
    EXPECT_EQ(velmor::getAnchorTypeName(AnchorType::label), "Label");
    EXPECT_EQ(velmor::getAnchorTypeName(AnchorType::regionMarker), "Region marker");
    EXPECT_EQ(velmor::getAnchorTypeName(AnchorType::samplerLoop), "Sampler loop");
    EXPECT_EQ(velmor::getAnchorTypeName(AnchorType::trackSplit), "Track split");
    // A value without a name has to give an empty string.
    EXPECT_EQ(velmor::getAnchorTypeName(static_cast<AnchorType>(7)), "");
}

TEST(AnchorSupportTest, InsertSplitsASpanningRegionAndMovesLaterMarkers)
{
    AnchorSupport anchors;
    auto region = makeAnchor(AnchorType::regionMarker, 0, 100, "R");
    anchors.appendAnchor(region);
    anchors.appendAnchor(makeAnchor(AnchorType::label, 50));
    anchors.appendAnchor(makeAnchor(AnchorType::label, 49));
    // Inserting 100 at 50 cuts the region 0 to 100 into 0 to 50 and 150 to 200. A label exactly at
    // the insert point moves to 150, while the one at 49 stays.
    anchors.updateAnchorsAfterInsert(50, 100);

    const auto list = anchors.getAnchorList();
    // The part behind the gap stands before the part in front of it, and both take the region's
    // place ahead of the labels.
    const std::vector<std::pair<long long, long long>> expected{{150, 50}, {0, 50}, {150, 0}, {49, 0}};
    EXPECT_EQ(spans(list), expected);
    EXPECT_EQ(list[0]->getProperty<std::string>(Anchor::nameProperty, ""), "R");
    EXPECT_EQ(list[1]->getProperty<std::string>(Anchor::nameProperty, ""), "R");
    EXPECT_EQ(list[0]->m_type, AnchorType::regionMarker);
    // The anchor in the old list is left alone: others may share it.
    EXPECT_EQ(region->m_length, 100);
    // Even the part that keeps its start is a new object, so a holder of the old anchor sees no
    // change.
    EXPECT_NE(list[1], region);
}

TEST(AnchorSupportTest, RegionEndingAtTheInsertPointStays)
{
    AnchorSupport anchors;
    anchors.appendAnchor(makeAnchor(AnchorType::regionMarker, 0, 50));
    // The region covers 0 to 50 with its end excluded, so the insert point is not inside it. It
    // must neither grow nor leave an empty second part at 150.
    anchors.updateAnchorsAfterInsert(50, 100);
    const std::vector<std::pair<long long, long long>> expected{{0, 50}};
    EXPECT_EQ(spans(anchors.getAnchorList()), expected);
}

TEST(AnchorSupportTest, CopyAnchorsClipsToTheRange)
{
    AnchorSupport source;
    source.appendAnchor(makeAnchor(AnchorType::label, 200));
    source.appendAnchor(makeAnchor(AnchorType::label, 201));
    source.appendAnchor(makeAnchor(AnchorType::label, 100));
    source.appendAnchor(makeAnchor(AnchorType::regionMarker, 50, 100));
    source.appendAnchor(makeAnchor(AnchorType::regionMarker, 0, 100));
    AnchorSupport target;
    // Both ends of the range count for labels: 100 and 200 are copied, 201 is not. The region 50
    // to 150 is cut to 100 to 150, and the region 0 to 100 only touches the range and is left out.
    AnchorSupport::copyAnchors(source, target, 0, Range(100, 200));
    const std::vector<std::pair<long long, long long>> expected{{200, 0}, {100, 0}, {100, 50}};
    EXPECT_EQ(spans(target.getAnchorList()), expected);

    AnchorSupport moved;
    // The range is in source positions and the offset is added after clipping. Shifting first
    // would put the label from 100 at 0, outside the range.
    AnchorSupport::copyAnchors(source, moved, -100, Range(100, 200));
    const std::vector<std::pair<long long, long long>> expectedMoved{{100, 0}, {0, 0}, {0, 50}};
    EXPECT_EQ(spans(moved.getAnchorList()), expectedMoved);

    AnchorSupport all;
    // Without a range all five anchors are copied, each 10 later, so the first goes from 200 to
    // 210.
    AnchorSupport::copyAnchors(source, all, 10);
    ASSERT_EQ(all.getAnchorList().size(), 5u);
    EXPECT_EQ(all.getAnchorList()[0]->m_position, 210);
    // The copy must be an object of its own, or moving it would move the source's anchor too.
    EXPECT_NE(all.getAnchorList()[0], source.getAnchorList()[0]);
}

TEST(AnchorSupportTest, PositionListLeavesLockedAnchorsOutUnlessAll)
{
    AnchorSupport anchors;
    anchors.appendAnchor(makeAnchor(AnchorType::label, 10));
    anchors.appendAnchor(makeAnchor(AnchorType::regionMarker, 20, 5));
    auto locked = makeAnchor(AnchorType::label, 7);
    locked->m_locked = true;
    anchors.appendAnchor(locked);
    // A region gives its start and its end, here 20 and 25, and a label gives one position.
    EXPECT_EQ(anchors.getPositionList(false), (std::vector<long long>{10, 20, 25}));
    // The locked label at 7 comes last because positions follow the list and are not sorted.
    EXPECT_EQ(anchors.getPositionList(true), (std::vector<long long>{10, 20, 25, 7}));
}

TEST(AnchorSupportTest, ListOfTypesKeepsListOrder)
{
    AnchorSupport anchors;
    anchors.appendAnchor(makeAnchor(AnchorType::trackSplit, 300));
    anchors.appendAnchor(makeAnchor(AnchorType::label, 5));
    anchors.appendAnchor(makeAnchor(AnchorType::trackSplit, 100));
    const auto splits = anchors.getAnchorList({AnchorType::trackSplit});
    ASSERT_EQ(splits.size(), 2u);
    // 300 was appended before 100 and stays ahead of it; filtering by type does not sort.
    EXPECT_EQ(splits[0]->m_position, 300);
    EXPECT_EQ(splits[1]->m_position, 100);
}

TEST(AnchorSupportTest, ByPositionNeighboursAndRemoval)
{
    AnchorSupport anchors;
    const auto late = makeAnchor(AnchorType::trackSplit, 300, 0, "late");
    const auto first = makeAnchor(AnchorType::trackSplit, 100, 0, "first");
    const auto second = makeAnchor(AnchorType::trackSplit, 100, 0, "second");
    anchors.appendAnchor(late);
    anchors.appendAnchor(makeAnchor(AnchorType::label, 200));
    anchors.appendAnchor(first);
    anchors.appendAnchor(second);
    // Sorting keeps anchors at the same position in list order, so first stays ahead of second at
    // 100.
    EXPECT_EQ(anchors.getAnchorsByPosition({AnchorType::trackSplit}), (AnchorSupport::AnchorList{first, second, late}));

    // Strictly after or before; any type; the fallback where none is.
    struct Case
    {
        long long position;
        bool next;
        long long expected;
    };
    // From 100 the next position is 200, a label, so the type plays no part. -7 is no position in
    // this list and so can only be the fallback.
    for (const auto& c : {Case{0, true, 100}, Case{100, true, 200}, Case{250, true, 300}, Case{300, true, -7},
                          Case{300, false, 200}, Case{101, false, 100}, Case{100, false, -7}})
        EXPECT_EQ(anchors.getNeighbourPosition(c.position, c.next, -7), c.expected)
            << c.position << (c.next ? " next" : " previous");

    auto list = anchors.getAnchorList();
    // Removal goes by object and not by value: the new track split at 100 matches first in type
    // and position, yet first must stay.
    AnchorSupport::removeFrom(list, {second, late, makeAnchor(AnchorType::trackSplit, 100)});
    EXPECT_EQ(spans(list), (std::vector<std::pair<long long, long long>>{{200, 0}, {100, 0}}));
    EXPECT_EQ(list.back(), first);
}

TEST(AnchorSupportTest, RecoveryFormOfOneLabel)
{
    AnchorSupport anchors;
    anchors.appendAnchor(makeAnchor(AnchorType::label, 441, 0, "A"));
    auto stream = std::make_shared<velmor::files::MemoryStream>();
    velmor::files::UbfWriter writer(stream);
    EXPECT_TRUE(anchors.writeAnchorList(writer));

    std::vector<unsigned char> bytes(static_cast<size_t>(stream->getLength()));
    // Reading has to begin at the start of what was just written.
    stream->setPosition(0);
    stream->read(bytes.data(), static_cast<int>(bytes.size()));

    auto uuidAt = [&](size_t at) { return velmor::UUID::fromBytes(bytes.data() + at); };
    auto int64At = [&](size_t at)
    {
        int64_t v;
        // Copied rather than cast, since the offsets need not be aligned: the description's length
        // lies at byte 108, not a multiple of 8.
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    };
    auto int32At = [&](size_t at)
    {
        int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    // magic, list header (object list id, length, element type, count), entry list, objects
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "UBRF");
    // A list header takes 44 bytes: 16 for the id, 8 for the length, 16 for the element type at 24
    // and 4 for the count at 40. The headers therefore start at 4 and 48, and the first object at
    // 92.
    size_t at = 4;
    EXPECT_EQ(uuidAt(at + 24), velmor::anchors::anchorListUuid);
    EXPECT_EQ(int32At(at + 40), 1);
    at += 44;
    EXPECT_EQ(uuidAt(at + 24), velmor::anchors::anchorEntryUuid);
    // One entry holds two objects, the description and the text.
    EXPECT_EQ(int32At(at + 40), 2);
    at += 44;
    EXPECT_EQ(uuidAt(at), velmor::anchors::anchorDescriptionUuid);
    // An object has a 24-byte header, id and length, and the length covers the content alone. With
    // 18 bytes of content the text object starts 42 bytes further on.
    EXPECT_EQ(int64At(at + 16), 18);
    const std::vector<unsigned char> description{0, 0, 0xB9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + at + 24, bytes.begin() + at + 42), description);
    at += 42;
    EXPECT_EQ(uuidAt(at), velmor::anchors::textUuid);
    // One letter gives a length of 1, so no terminator is written.
    EXPECT_EQ(int64At(at + 16), 1);
    EXPECT_EQ(bytes[at + 24], 'A');
    // Header and letter make 25 bytes, and nothing may follow them.
    EXPECT_EQ(bytes.size(), at + 25);
    // The file form of the identifiers, first three groups little-endian.
    const auto listBytes = velmor::anchors::anchorListUuid.toBytes();
    // Bytes 0 and 3 are the two ends of the first group, so a wrong byte order shows here. Byte 15
    // lies beyond the three reversed groups.
    EXPECT_EQ(listBytes[0], 0xCF);
    EXPECT_EQ(listBytes[3], 0xE1);
    EXPECT_EQ(listBytes[15], 0xD8);
}

/** Appends from several threads while another walks the list, as the message thread, the
    task pool and the recovery writer do. */
TEST(AnchorSupportTest, ConcurrentAppendsAndReadsLoseNothing)
{
    AnchorSupport anchors;
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                // Each pass has a stream and a writer of its own, so the anchor list is all that
                // the threads share.
                auto stream = std::make_shared<velmor::files::MemoryStream>();
                velmor::files::UbfWriter writer(stream);
                anchors.writeAnchorList(writer);
                for (const auto& anchor : anchors.getAnchorList())
                    ASSERT_NE(anchor, nullptr);
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back(
            [&anchors, t]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    // Each thread uses its own block of 2000 positions, from 0 to 7999 overall, so
                    // no two anchors coincide.
                    anchors.appendAnchor(makeAnchor(AnchorType::trackSplit, t * perThread + i));
                    if (i % 100 == 0)
                        anchors.updateAnchorsAfterInsert(1LL << 40, 1);
                }
            });
    for (auto& writer : writers)
        writer.join();
    // Set after the writers are joined, so the reader keeps walking the list until the last
    // append. It must be joined as well before anchors goes out of scope.
    done = true;
    reader.join();
    EXPECT_EQ(anchors.getAnchorList().size(), static_cast<size_t>(threads * perThread));
}
} // namespace
} // namespace anchorSupportTest
