#pragma once

#include "core/types/Range.h"

#include <memory>
#include <vector>

namespace velmor::editing
{
class BaseMediaSource;
}

namespace velmor::audio
{
/** A stretch of one channel of an immutable source: source samples [start, end) of
    m_sourceChannel. Copied by value; the source is shared. */
class AudioSegment
{
public:
    AudioSegment() = default;
    AudioSegment(types::Range<long long> sourceRange, int sourceChannel,
                 std::shared_ptr<editing::BaseMediaSource> source)
        : m_sourceRange(sourceRange), m_sourceChannel(sourceChannel), m_source(std::move(source))
    {
    }
    virtual ~AudioSegment() = default;
    AudioSegment(const AudioSegment&) = default;
    AudioSegment& operator=(const AudioSegment&) = default;

    long long getLength() const { return m_sourceRange.end - m_sourceRange.start; }

    types::Range<long long> m_sourceRange;
    int m_sourceChannel = 0;
    std::shared_ptr<editing::BaseMediaSource> m_source;
};

using SegmentList = std::vector<AudioSegment>;
} // namespace velmor::audio
