/*
 * Turns the segment lists into continuous blocks of samples or min/max levels. Both readers first
 * copy the part of the lists they need through extractSegmentList, then decide whether list 0 can
 * serve for all channels or each channel needs its own pass, and finally copy from the source
 * readers through scratch signals. Source readers move from m_readers to m_usedReaders as they are
 * used, and a swap at the end of a pass drops those no longer needed. Positions advance with each
 * successful read, so calls made in sequence continue where the last one ended.
 */
#include "dsp/signal/VectorOperations.h"
#include "model/content/EnvelopeEncoder.h"
#include "model/content/SegmentedAudio.h"

#include <algorithm>

namespace velmor::audio
{
namespace
{
// A count of zero or less is accepted, so callers can pass a computed remainder unchecked.
void clear(Signal32& signal, int start, int count)
{
    if (count <= 0)
        return;
    for (int c = 0; c < signal.getNumChannels(); ++c)
        vo::setToZero(signal.getWritePointer(c) + start, count);
}

/** True when the lists must be read channel by channel. */
bool needsSeparateReading(const std::vector<SegmentList>& lists, int channels)
{
    // Channel 0 is compared with itself too. That is not idle: it catches a list whose segments
    // play another source channel, such as a mono clip that plays source channel 1.
    for (int i = 0; i < channels; ++i)
    {
        if (SegmentedAudio::needsSeparateChannelProcessing(i, lists[static_cast<size_t>(i)], 0, lists[0]))
            return true;
    }
    return false;
}
} // namespace

SegmentedAudio::AudioReader::AudioReader(const SegmentedAudio* content) : m_content(content)
{
    m_format = content->getAudioFormat();
}

// Negative positions are accepted; read then delivers silence until position 0.
bool SegmentedAudio::AudioReader::setPosition(int64_t position)
{
    m_position = position;
    return true;
}

int64_t SegmentedAudio::AudioReader::getNumOfSourceSamples() const
{
    return m_content->getLength();
}

// May run while another thread is in read, which takes the same mutex for its last step. Until a
// selection is set its size is 0 and no channel is muted.
void SegmentedAudio::AudioReader::setChannelSelection(const ChannelSelection& selection)
{
    std::lock_guard<std::mutex> lock(m_selectionMutex);
    m_channelSelection = selection;
}

// Moves the chosen reader out of m_readers, so two segments of one source within a block, or two
// channels read separately, never share a reader and disturb each other's position.
std::shared_ptr<BaseAudioReader> SegmentedAudio::AudioReader::getSourceReader(const AudioSegment& segment)
{
    // Prefer a kept reader that stands where this segment starts, then any of the same source.
    auto found = m_readers.end();
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it)
    {
        // An entry whose reader could not be created is passed over, so creation is tried again on
        // the next read.
        if (it->source != segment.m_source || it->reader == nullptr)
            continue;
        if (found == m_readers.end() || it->nextPosition == segment.m_sourceRange.start)
            found = it;
    }
    CachedReader entry;
    if (found != m_readers.end())
    {
        entry = std::move(*found);
        m_readers.erase(found);
    }
    else
    {
        entry.source = segment.m_source;
        entry.reader = segment.m_source->createAudioReader(0);
    }
    // A new entry has nextPosition -1 and is therefore positioned first. If the last block ended
    // at source sample 4800 and this segment starts there, the seek is skipped.
    if (entry.reader != nullptr && entry.nextPosition != segment.m_sourceRange.start)
        entry.reader->setPosition(segment.m_sourceRange.start);
    // Recorded before the read takes place: the caller is expected to read the whole segment.
    entry.nextPosition = segment.m_sourceRange.end;
    m_usedReaders.push_back(entry);
    return entry.reader;
}

// A negative channel means every block channel c takes source channel c. Otherwise only that block
// channel is written, from the segment's m_sourceChannel.
void SegmentedAudio::AudioReader::readSegment(const AudioSegment& segment, Signal32& block, int offset, int channel)
{
    const int length = static_cast<int>(std::min<long long>(segment.getLength(), block.getNumSamples() - offset));
    if (length <= 0)
        return;
    auto reader = getSourceReader(segment);
    const int sourceChannels = segment.m_source->getAudioFormat().getNumChannels();
    if (reader == nullptr || sourceChannels <= 0)
    {
        if (channel < 0)
            clear(block, offset, length);
        else
            vo::setToZero(block.getWritePointer(channel) + offset, length);
        return;
    }
    // The scratch has the source's channel count, not the block's, since the two can differ.
    m_scratch.ensureDimensions(sourceChannels, length);
    // A negative or short result counts as missing audio, and the rest is silenced so that old
    // scratch contents are not heard.
    const int delivered = std::clamp(reader->read(m_scratch), 0, length);
    if (delivered < length)
        clear(m_scratch, delivered, length - delivered);

    if (channel < 0)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            float* out = block.getWritePointer(c) + offset;
            if (c < sourceChannels)
                vo::copy(m_scratch.getReadPointer(c), out, length);
            else
                vo::setToZero(out, length);
        }
    }
    else
    {
        float* out = block.getWritePointer(channel) + offset;
        if (segment.m_sourceChannel >= 0 && segment.m_sourceChannel < sourceChannels)
            vo::copy(m_scratch.getReadPointer(segment.m_sourceChannel), out, length);
        else
            vo::setToZero(out, length);
    }
}

int SegmentedAudio::AudioReader::read(Signal32& block)
{
    const int length = block.getNumSamples();
    const int channels = block.getNumChannels();
    // While paused the position stays put, so reading resumes at the same sample.
    if (m_paused)
    {
        clear(block, 0, length);
        return length;
    }
    if (channels != m_content->getNumOfChannels())
    {
        clear(block, 0, length);
        return 0;
    }
    if (channels == 0)
        return 0;

    m_lists.resize(static_cast<size_t>(channels));
    for (int i = 0; i < channels; ++i)
    {
        auto& list = m_lists[static_cast<size_t>(i)];
        list.clear();
        // The lower bound is clamped because the part before 0 is silenced below. At position -100
        // with a block of 512, samples 0 to 412 are extracted and placed from offset 100. Each
        // list is padded to the full range, so no stale samples remain in the block.
        m_content->extractSegmentList(i, list, types::Range<long long>(std::max(m_position, 0LL), m_position + length));
    }
    const bool separate = needsSeparateReading(m_lists, channels);

    int start = 0;
    if (m_position < 0)
    {
        start = static_cast<int>(std::min<long long>(length, -m_position));
        clear(block, 0, start);
    }

    m_usedReaders.clear();
    // When the channels match, list 0 stands for all of them and each segment is read once instead
    // of once per channel.
    for (int i = 0; i < (separate ? channels : 1); ++i)
    {
        int offset = start;
        for (const auto& segment : m_lists[static_cast<size_t>(i)])
        {
            readSegment(segment, block, offset, separate ? i : -1);
            offset += static_cast<int>(std::min<long long>(segment.getLength(), length - offset));
        }
    }
    // After the swap m_usedReaders holds the readers this block did not need, and clearing it
    // releases them.
    m_readers.swap(m_usedReaders);
    m_usedReaders.clear();

    m_position += length;

    // Muting comes after reading, so the source readers of muted channels keep their place and a
    // channel can be unmuted without a seek.
    std::lock_guard<std::mutex> lock(m_selectionMutex);
    for (int c = 0; c < channels && c < static_cast<int>(m_channelSelection.size()); ++c)
    {
        if (!m_channelSelection[static_cast<size_t>(c)])
            vo::setToZero(block.getWritePointer(c), length);
    }
    return length;
}

// ---------------------------------------------------------------------------------------------

SegmentedAudio::EnvelopeReader::EnvelopeReader(const SegmentedAudio* content) : m_content(content)
{
    // Empty content leaves m_samplesPerLevel at 1.
    const auto first = content->getSegmentList(0);
    if (!first.empty() && first.front().m_source != nullptr)
        m_samplesPerLevel = getSamplesPerEnvelopeLevel(first.front().m_source->getAudioFormat().getSampleRate());
}

// Looks among the readers of this pass first, so a source used by several segments is listed once.
// Segments can share a reader here because readEnvelope seeks before each read. A null reader is
// not kept.
std::shared_ptr<BaseEnvelopeReader>
SegmentedAudio::EnvelopeReader::getSourceReader(const std::shared_ptr<editing::BaseMediaSource>& source)
{
    for (const auto* list : {&m_usedReaders, &m_readers})
        for (const auto& kept : *list)
            if (kept.first == source)
            {
                if (list == &m_readers)
                    m_usedReaders.push_back(kept);
                return kept.second;
            }
    auto reader = source->createEnvelopeReader();
    if (reader != nullptr)
        m_usedReaders.emplace_back(source, reader);
    return reader;
}

bool SegmentedAudio::EnvelopeReader::readEnvelope(Signal32& minima, Signal32& maxima)
{
    // A pass that failed returns early and leaves its readers here.
    m_usedReaders.clear();
    const int n = minima.getNumSamples();
    const int channels = minima.getNumChannels();
    const long long perLevel = m_samplesPerLevel;

    // Run levels [skip, end) are this pass; segments are laid out from the start of the run.
    const long long skip = m_levelPosition - m_runStart;
    const long long end = skip + n;
    // At least one list, so that list 0 exists even when no channels are requested.
    m_lists.resize(static_cast<size_t>(std::max(channels, 1)));
    for (int i = 0; i < channels; ++i)
    {
        auto& list = m_lists[static_cast<size_t>(i)];
        list.clear();
        m_content->extractSegmentList(i, list,
                                      types::Range<long long>(m_runStart * perLevel, (m_levelPosition + n) * perLevel));
    }
    const bool separate = channels > 0 && needsSeparateReading(m_lists, channels);

    for (int i = 0; i < (separate ? channels : std::min(channels, 1)); ++i)
    {
        long long covered = 0;
        long long level = 0;
        for (const auto& segment : m_lists[static_cast<size_t>(i)])
        {
            const long long segmentLength = segment.getLength();
            // Levels are counted from the running total, so fractions carry over instead of being
            // lost at each segment. With 441 samples per level, three segments of 600 end at 600,
            // 1200 and 1800 samples, which is 1, 2 and 4 whole levels, so they get 1, 1 and 2.
            const long long k =
                std::min<long long>((covered + segmentLength) / perLevel - covered / perLevel, end - level);
            covered += segmentLength;
            if (k <= 0)
                continue;
            // Skips what earlier passes delivered. With skip at 100 and a segment covering levels
            // 80 to 130, from is 100 and count is 30, and the source is read 20 levels into the
            // segment. A segment that ends before skip gives a count of 0 or less.
            const long long from = std::max(level, skip);
            const int count = static_cast<int>(level + k - from);
            if (count <= 0)
            {
                level += k;
                continue;
            }
            auto reader = getSourceReader(segment.m_source);
            const int sourceChannels = segment.m_source->getAudioFormat().getNumChannels();
            if (reader == nullptr || sourceChannels <= 0)
                return false;
            reader->seek(segment.m_sourceRange.start / perLevel + (from - level));
            m_minScratch.ensureDimensions(sourceChannels, count);
            m_maxScratch.ensureDimensions(sourceChannels, count);
            // On failure the level position has not moved, so the same levels can be requested
            // again, but the outputs may already be partly filled.
            if (!reader->readEnvelope(m_minScratch, m_maxScratch))
                return false;
            for (int c = 0; c < channels; ++c)
            {
                if (separate && c != i)
                    continue;
                const int source = separate ? segment.m_sourceChannel : c;
                float* mins = minima.getWritePointer(c) + (from - skip);
                float* maxs = maxima.getWritePointer(c) + (from - skip);
                if (source >= 0 && source < sourceChannels)
                {
                    vo::copy(m_minScratch.getReadPointer(source), mins, count);
                    vo::copy(m_maxScratch.getReadPointer(source), maxs, count);
                }
                else
                {
                    vo::setToZero(mins, count);
                    vo::setToZero(maxs, count);
                }
            }
            level += k;
        }
    }
    // Only the sources of this pass stay open: the next pass mostly reads on in the same ones.
    m_readers.swap(m_usedReaders);
    m_usedReaders.clear();
    m_levelPosition += n;
    return true;
}
} // namespace velmor::audio
