#pragma once

#include "core/properties/PropertyContainer.h"
#include "core/types/ChannelSelection.h"
#include "core/types/Range.h"
#include "core/undo/ChangeManager.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseMediaSource.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/Signal32.h"
#include "model/content/AnchorSupport.h"
#include "model/content/AudioSegment.h"
#include "model/content/BaseEnvelopeReader.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmor::audio
{
/** The editable content of a clip: per channel an ordered list of segments into immutable
    sources. Edits rewrite only the lists, so an undo snapshot is a copy of the lists. */
class SegmentedAudio : public AnchorSupport,
                       public PropertyContainer,
                       public editing::BaseMediaSource,
                       public ChangeManager
{
public:
    class AudioReader;
    class EnvelopeReader;

    SegmentedAudio() = default;
    /** Copies format, segments (sharing their sources), anchors and properties; neither the undo
        history nor the mutex. */
    SegmentedAudio(const SegmentedAudio& other);
    SegmentedAudio& operator=(const SegmentedAudio& other);
    ~SegmentedAudio() override = default;

    Variant getContentAsVariant() const override;
    /** Throws "Variant::get: Invalid type exception." when content holds no SegmentedAudio; the
        content is then unchanged. */
    void setContentFromVariant(const Variant& content) override;

    AudioFormat getAudioFormat() const override;
    std::shared_ptr<BaseAudioReader> createAudioReader(int) const override;
    int64_t getLength() const override;
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() const override;

    /** Replaces the format and grows or shrinks the channel lists to its channel count. */
    void setFormat(const AudioFormat& format);

    /** A selection of only that channel. */
    ChannelSelection getSingleChannelSelection(int channel) const;

    /** Inserts a copy of segment at position into every selected channel, and moves the anchors
        when updateAnchors is set. Content without a format takes the source's. Throws
        std::invalid_argument, changing nothing, when the segment has no source or its source's
        format differs from the content's. */
    void insertSegment(const ChannelSelection& selection, long long position, const AudioSegment& segment,
                       bool updateAnchors);

    /** Splits the channel's segment at position; returns the list index to insert before. */
    size_t prepareInsert(int channel, long long position);

    /** Removes range from the selected channels; moves or drops anchors when updateAnchors is
        set and every channel is selected. */
    void deleteTimeRange(const ChannelSelection& selection, const types::Range<long long>& range, bool updateAnchors);

    /** A new content holding only range (range-length long in every channel). */
    SegmentedAudio extractTimeRange(const types::Range<long long>& range) const;
    /** A new content holding only the selected channels, with a default speaker layout. */
    SegmentedAudio extractChannels(const ChannelSelection& selection) const;
    /** Appends to out the segments covering range of one channel, gaps filled with silence. */
    void extractSegmentList(int channel, SegmentList& out, const types::Range<long long>& range) const;

    /** Channel lists as they are now (copies), for inspection. */
    SegmentList getSegmentList(int channel) const;
    int getNumOfChannels() const;

    /** False only when every channel plays, pair by pair, the same stretch of the same source
        from its own channel index, so that all channels can be read in one go. */
    static bool needsSeparateChannelProcessing(int channelA, const SegmentList& listA, int channelB,
                                               const SegmentList& listB);

protected:
    /** Takes over the other's format and segment lists, each side under its own lock. */
    void copySegmentsFrom(const SegmentedAudio& other);

    mutable std::recursive_mutex m_mutex;
    AudioFormat m_format;
    std::vector<SegmentList> m_channels;

private:
    void copyContentFrom(const SegmentedAudio& other);
    long long getChannelLength(int channel) const;
};

/** Reads the content as continuous audio, silence where no segment plays. */
class SegmentedAudio::AudioReader : public BaseAudioReader
{
public:
    /** The reader must not outlive the content. */
    explicit AudioReader(const SegmentedAudio* content);

    bool canSeek() const override { return true; }
    bool setPosition(int64_t position) override;
    int64_t getPosition() const override { return m_position; }
    int64_t getNumOfSourceSamples() const override;
    /** Always delivers the whole block, silent where there is no audio; 0 (with silence) when
        the block's channel count differs from the content's. */
    int read(Signal32& block) override;

    /** Channels whose bit exists and is clear come out silent. */
    void setChannelSelection(const ChannelSelection& selection);

private:
    /** Copies the segment's audio into the block at offset: every channel, or only channel. */
    void readSegment(const AudioSegment& segment, Signal32& block, int offset, int channel);
    std::shared_ptr<BaseAudioReader> getSourceReader(const AudioSegment& segment);

    struct CachedReader
    {
        std::shared_ptr<editing::BaseMediaSource> source;
        std::shared_ptr<BaseAudioReader> reader;
        long long nextPosition = -1;
    };

    std::mutex m_selectionMutex;
    ChannelSelection m_channelSelection;
    Signal32 m_scratch;
    const SegmentedAudio* m_content;
    long long m_position = 0;
    std::vector<SegmentList> m_lists;
    // Source readers kept from the last read, so that sequential reading does not reopen and
    // re-seek each source for every block.
    std::vector<CachedReader> m_readers;
    std::vector<CachedReader> m_usedReaders;
};

/** Reads the content's min/max envelope as one continuous series of levels. */
class SegmentedAudio::EnvelopeReader : public BaseEnvelopeReader
{
public:
    explicit EnvelopeReader(const SegmentedAudio* content);

    bool readEnvelope(Signal32& minima, Signal32& maxima) override;
    void seek(int64_t level) override
    {
        m_levelPosition = level;
        m_runStart = level;
    }
    int getNumOfSamplesPerEnvelopeLevel() override { return m_samplesPerLevel; }

private:
    /** The source's envelope reader: the one of the pass before, or a new one. Reading in passes
        would otherwise open every source again for every pass; each read seeks it first. */
    std::shared_ptr<BaseEnvelopeReader> getSourceReader(const std::shared_ptr<editing::BaseMediaSource>& source);

    const SegmentedAudio* m_content;
    long long m_levelPosition = 0;
    // Where reading began: levels are laid out from there, so that reading in passes gives the same
    // levels as one read.
    long long m_runStart = 0;
    Signal32 m_minScratch;
    Signal32 m_maxScratch;
    int m_samplesPerLevel = 1;
    std::vector<SegmentList> m_lists;
    using KeptReader = std::pair<std::shared_ptr<editing::BaseMediaSource>, std::shared_ptr<BaseEnvelopeReader>>;
    // The sources' readers of the last pass, and of this one.
    std::vector<KeptReader> m_readers;
    std::vector<KeptReader> m_usedReaders;
};
} // namespace velmor::audio
