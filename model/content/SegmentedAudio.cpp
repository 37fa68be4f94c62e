/*
 * Holds clip audio as one ordered list of segments per channel. A segment's position is not stored
 * but follows from the summed lengths of the segments before it. An insert splits the segment at
 * the position and places the new one between the halves. Deleting and extracting a time range
 * build new lists through extractSegmentList. Format and lists share one recursive mutex, because
 * locked methods call others that lock it again. Restoring a snapshot takes the same copy path as
 * assignment.
 */
#include "model/content/SegmentedAudio.h"

#include "model/content/EmptyAudioSource.h"

#include <algorithm>
#include <stdexcept>

namespace velmor::audio
{
namespace
{
// Both parts must be set: a format with channels but a zero sample rate still counts as none, and
// insertSegment then adopts the source's format.
bool hasFormat(const AudioFormat& format)
{
    return format.getNumChannels() > 0 && format.getSampleRate() > 0.0;
}
} // namespace

// The bases start out default-constructed because copyContentFrom fills in the anchors and
// properties itself.
SegmentedAudio::SegmentedAudio(const SegmentedAudio& other)
    : AnchorSupport(), PropertyContainer(), editing::BaseMediaSource(), ChangeManager()
{
    copyContentFrom(other);
}

SegmentedAudio& SegmentedAudio::operator=(const SegmentedAudio& other)
{
    // Self-assignment has to stop here: copyContentFrom clears this object's anchors before it
    // copies the other's, so they would be lost if both were the same object.
    if (this != &other)
        copyContentFrom(other);
    return *this;
}

void SegmentedAudio::copyContentFrom(const SegmentedAudio& other)
{
    copySegmentsFrom(other);
    clearAnchors();
    AnchorSupport::copyAnchors(other, *this, 0);
    // Exactly the other's properties: a snapshot restored for undo or an aborted change must not
    // keep a value set after it was taken.
    for (const int id : getPropertyIds())
    {
        if (!other.hasProperty(id))
            removeProperty(id, true);
    }
    for (const int id : other.getPropertyIds())
        setProperty(id, other.getVariant(id), true);
}

// Goes through local copies so that the two mutexes are held one after the other, never together.
// Holding both would let two threads that assign a to b and b to a wait for each other forever.
void SegmentedAudio::copySegmentsFrom(const SegmentedAudio& other)
{
    AudioFormat format;
    std::vector<SegmentList> channels;
    {
        std::lock_guard<std::recursive_mutex> lock(other.m_mutex);
        format = other.m_format;
        channels = other.m_channels;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_format = std::move(format);
        m_channels = std::move(channels);
    }
}

Variant SegmentedAudio::getContentAsVariant() const
{
    return Variant(static_cast<const SegmentedAudio&>(*this));
}

void SegmentedAudio::setContentFromVariant(const Variant& content)
{
    // Fetched before anything is changed, so a type mismatch leaves the content as it was.
    const auto& snapshot = content.getReference<SegmentedAudio>();
    copyContentFrom(snapshot);
}

AudioFormat SegmentedAudio::getAudioFormat() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_format;
}

std::shared_ptr<BaseAudioReader> SegmentedAudio::createAudioReader(int) const
{
    return std::make_shared<AudioReader>(this);
}

// The reader keeps a plain pointer to this content, which must therefore outlive it. It also fixes
// its samples per level on creation, so a reader made while channel 0 is empty stays at 1.
std::shared_ptr<BaseEnvelopeReader> SegmentedAudio::createEnvelopeReader() const
{
    return std::make_shared<EnvelopeReader>(this);
}

// Takes no lock and does not check the index: the caller holds m_mutex and passes an existing
// channel.
long long SegmentedAudio::getChannelLength(int channel) const
{
    long long length = 0;
    for (const auto& segment : m_channels[static_cast<size_t>(channel)])
        length += segment.getLength();
    return length;
}

// Channels can differ in length, for example after an insert into just one of them, so the longest
// counts. Without channels the result is 0.
int64_t SegmentedAudio::getLength() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    long long longest = 0;
    for (int c = 0; c < static_cast<int>(m_channels.size()); ++c)
        longest = std::max(longest, getChannelLength(c));
    return longest;
}

int SegmentedAudio::getNumOfChannels() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_channels.size());
}

SegmentList SegmentedAudio::getSegmentList(int channel) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An unknown channel gives an empty list, not an exception; the EnvelopeReader constructor
    // asks for channel 0 even when the content has no channels.
    if (channel < 0 || channel >= static_cast<int>(m_channels.size()))
        return {};
    return m_channels[static_cast<size_t>(channel)];
}

// New channels start with empty lists, and shrinking discards the segments of the last channels.
// Keeping the list count equal to the format's channel count matters to insertSegment, which
// indexes the lists by the format's channels.
void SegmentedAudio::setFormat(const AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_format = format;
    m_format.updateSpeakerDescriptions();
    m_channels.resize(static_cast<size_t>(format.getNumChannels()));
}

ChannelSelection SegmentedAudio::getSingleChannelSelection(int channel) const
{
    ChannelSelection selection(static_cast<size_t>(getAudioFormat().getNumChannels()), false);
    if (channel < 0)
        return selection;
    if (static_cast<size_t>(channel) >= selection.size())
        selection.resize(static_cast<size_t>(channel) + 1, true);
    selection[static_cast<size_t>(channel)] = true;
    return selection;
}

// Walks the list with start as the clip position of segment i. An unknown channel throws
// std::out_of_range through at().
size_t SegmentedAudio::prepareInsert(int channel, long long position)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto& list = m_channels.at(static_cast<size_t>(channel));
    long long start = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const long long end = start + list[i].getLength();
        // A boundary already lies at position, so nothing is split.
        if (end == position)
            return i + 1;
        if (end > position)
        {
            // Maps the clip position into the source. A segment at clip position 1000 that plays
            // source 5000 to 6000, split at 1300, gives 5300: the head keeps 5000 to 5300 and the
            // tail plays 5300 to 6000.
            const long long split = list[i].m_sourceRange.start + position - start;
            AudioSegment tail(types::Range<long long>(split, list[i].m_sourceRange.end), list[i].m_sourceChannel,
                              list[i].m_source);
            // The head is shortened only after the tail has taken over the old end.
            list[i].m_sourceRange.end = split;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start = end;
    }
    return list.size();
}

void SegmentedAudio::insertSegment(const ChannelSelection& selection, long long position, const AudioSegment& segment,
                                   bool updateAnchors)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (segment.m_source == nullptr)
        throw std::invalid_argument("Cannot insert audio without a source");
    if (position < 0)
        throw std::invalid_argument("Cannot insert audio before the start of the clip");
    const auto sourceFormat = segment.m_source->getAudioFormat();
    if (hasFormat(m_format))
    {
        if (sourceFormat.getSampleRate() != m_format.getSampleRate() ||
            sourceFormat.getSpeakers() != m_format.getSpeakers())
            throw std::invalid_argument("The audio to insert does not have the clip's sample rate and channel layout");
    }
    else
    {
        // Also creates the channel lists, so it has to run before the loop below indexes them.
        setFormat(sourceFormat);
    }

    for (int c = 0; c < m_format.getNumChannels(); ++c)
    {
        if (!selection.isSelected(c))
            continue;
        // Done per channel because boundaries can lie elsewhere in each list, so the same position
        // can give different indices.
        const size_t index = prepareInsert(c, position);
        auto& list = m_channels[static_cast<size_t>(c)];
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), segment);
    }
    if (updateAnchors)
        updateAnchorsAfterInsert(position, segment.getLength());
}

// Intersects each segment with range in clip positions and maps the overlap to its source. The
// list is appended to, not cleared, which lets deleteTimeRange join two stretches in one list. An
// unknown channel gives silence for the whole range.
void SegmentedAudio::extractSegmentList(int channel, SegmentList& out, const types::Range<long long>& range) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const long long rangeLength = range.end - range.start;
    long long extracted = 0;
    if (range.start < 0)
    {
        extracted = -range.start;
        out.emplace_back(types::Range<long long>(range.start, 0), channel,
                         std::make_shared<EmptyAudioSource>(extracted, m_format));
    }
    if (channel >= 0 && channel < static_cast<int>(m_channels.size()))
    {
        long long start = 0;
        for (const auto& segment : m_channels[static_cast<size_t>(channel)])
        {
            if (start >= range.end)
                break;
            // For a segment at clip position 1000 playing source 5000 to 6000 and a range of 1200
            // to 1700, from is 5200 and to is 5700. A segment that ends before the range gets to
            // <= from and is skipped.
            const long long from = segment.m_sourceRange.start + std::max(range.start - start, 0LL);
            const long long to = std::min(segment.m_sourceRange.start + range.end - start, segment.m_sourceRange.end);
            if (to > from)
            {
                out.emplace_back(types::Range<long long>(from, to), segment.m_sourceChannel, segment.m_source);
                extracted += to - from;
            }
            start += segment.getLength();
        }
    }
    // Pads a channel that ends early. Each call creates its own silent source, so padding in two
    // channels never compares as the same source in needsSeparateChannelProcessing.
    if (extracted < rangeLength)
        out.emplace_back(types::Range<long long>(extracted, rangeLength), channel,
                         std::make_shared<EmptyAudioSource>(rangeLength - extracted, m_format));
}

void SegmentedAudio::deleteTimeRange(const ChannelSelection& selection, const types::Range<long long>& range,
                                     bool updateAnchors)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bool everyChannel = true;
    for (int c = 0; c < static_cast<int>(m_channels.size()); ++c)
    {
        if (!selection.isSelected(c))
        {
            everyChannel = false;
            continue;
        }
        SegmentList remaining;
        extractSegmentList(c, remaining, types::Range<long long>(0, range.start));
        // The length is that of the longest channel, so a shorter one is padded with silence. If
        // range.end lies at or past that length, nothing is appended.
        extractSegmentList(c, remaining, types::Range<long long>(range.end, getLength()));
        m_channels[static_cast<size_t>(c)] = std::move(remaining);
    }
    // If a channel stayed in place, the audio under the anchors has not moved as a whole, so they
    // keep their positions.
    if (!updateAnchors || !everyChannel)
        return;

    const long long removed = range.end - range.start;
    AnchorList updated;
    for (const auto& anchor : getAnchorList())
    {
        const long long start = anchor->m_position;
        const long long end = anchor->m_position + anchor->m_length;
        if (start >= range.start && end <= range.end)
            continue;
        // Changes go into a copy, so the anchor object in the old list keeps its values.
        auto copy = std::make_shared<Anchor>(*anchor);
        // With 100 to 200 removed, an anchor from 150 to 250 moves to 100 and keeps length 50, the
        // part that survives. One from 50 to 150 stays at 50 and is cut to length 50.
        if (start > range.start)
            copy->m_position = std::max(range.start, start - removed);
        if (end > range.start)
            copy->m_length = std::max(std::max(range.start, end - removed) - copy->m_position, 0LL);
        updated.push_back(std::move(copy));
    }
    setAnchorList(std::move(updated));
}

SegmentedAudio SegmentedAudio::extractTimeRange(const types::Range<long long>& range) const
{
    SegmentedAudio result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Creates the result's channel lists, which the loop then fills by index.
        result.setFormat(m_format);
        for (int c = 0; c < static_cast<int>(m_channels.size()); ++c)
            extractSegmentList(c, result.m_channels[static_cast<size_t>(c)], range);
    }
    // The result begins at 0 where range began, hence the shift by -range.start.
    AnchorSupport::copyAnchors(*this, result, -range.start, range);
    return result;
}

SegmentedAudio SegmentedAudio::extractChannels(const ChannelSelection& selection) const
{
    SegmentedAudio result;
    long long length = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<SegmentList> lists;
        for (int c = 0; c < static_cast<int>(m_channels.size()); ++c)
        {
            if (selection.isSelected(c))
                lists.push_back(m_channels[static_cast<size_t>(c)]);
        }
        AudioFormat format = m_format;
        format.createDefaultChannelMapping(static_cast<int>(lists.size()));
        result.setFormat(format);
        // Replaces the empty lists made by setFormat. Segments keep their m_sourceChannel, so an
        // extracted channel 1 becomes channel 0 but still plays source channel 1, and the readers
        // then have to read it separately.
        result.m_channels = std::move(lists);
        length = getLength();
    }
    AnchorSupport::copyAnchors(*this, result, 0, types::Range<long long>(0, length));
    return result;
}

// Sources are compared by pointer and segments by index, so lists cut at different places count as
// different even where they would sound the same. Each source channel is checked against its own
// list's channel index, not against the other list.
bool SegmentedAudio::needsSeparateChannelProcessing(int channelA, const SegmentList& listA, int channelB,
                                                    const SegmentList& listB)
{
    if (listA.size() != listB.size())
        return true;
    for (size_t i = 0; i < listA.size(); ++i)
    {
        const auto& a = listA[i];
        const auto& b = listB[i];
        if (a.m_source != b.m_source || a.m_sourceRange != b.m_sourceRange || a.m_sourceChannel != channelA ||
            b.m_sourceChannel != channelB)
            return true;
    }
    return false;
}
} // namespace velmor::audio
