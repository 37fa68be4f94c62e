#pragma once

#include "core/properties/Variant.h"
#include "dsp/signal/Signal32.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmor
{
class PropertyContainer;
}

namespace velmor::files
{
class BaseAudioDecoder;
class InputStream;

/** Reads a chained Ogg stream link by link, each link through a decoder of its own that sees
    only that link's bytes. For chains whose links a decoding library cannot tell apart: links
    that share a serial number, or a serial number that comes back.

    The first link sets the format. A later mono or stereo link is converted to the first
    link's channel count; a change of rate or of surround channels is refused. A link that
    cannot be read ends the stream before it, and a cut-off link ends early: both are reported
    by where the audio ends, for the decoder that uses this reader to warn about. Used by one
    thread at a time. */
class OggChainReader
{
public:
    using DecoderFactory = std::function<std::unique_ptr<BaseAudioDecoder>()>;

    enum class Opening
    {
        read,      // the chain can be read
        refused,   // a later link changes the format
        unreadable // the first link cannot be read on its own
    };

    /** The links begin at the offsets (the first link from the stream's start). The factory
        makes a decoder for one link. */
    OggChainReader(std::shared_ptr<InputStream> stream, const std::vector<long long>& linkStarts,
                   DecoderFactory makeLinkDecoder);
    ~OggChainReader();
    OggChainReader(const OggChainReader&) = delete;
    OggChainReader& operator=(const OggChainReader&) = delete;

    /** Opens every link once to learn its format and length, and stands at the first sample. */
    Opening open();
    /** For a decoding library that found libraryLinks links: where the stream's pages show more,
        the chain read link by link, opened (`read`), or `refused` where a later link changes the
        format; otherwise `unreadable` and no reader, the stream standing where it stood. */
    static Opening openWhereLinksWereMissed(const std::shared_ptr<InputStream>& stream, long libraryLinks,
                                            DecoderFactory makeLinkDecoder, std::unique_ptr<OggChainReader>& chain);

    int getChannels() const { return m_channels; }
    double getRate() const { return m_rate; }
    int64_t getLength() const { return m_length; }
    /** True when a link of another channel count is converted. */
    bool isConverted() const { return m_converted; }
    /** The frames at which the audio ends before its link does: a link was cut off, or the
        links after it cannot be read. */
    const std::vector<int64_t>& getEarlyEnds() const { return m_earlyEnds; }
    /** Gives the target the first link's metadata: its decoder's properties. */
    void copyFirstLinkProperties(PropertyContainer& target) const;

    /** False for a position outside the stream or one its link cannot reach. */
    bool setPosition(int64_t position);
    /** Fills the whole block; returns the frames decoded at its start, the rest is silence. */
    int read(audio::Signal32& block);

private:
    struct Link
    {
        long long byteStart;
        long long byteEnd;
        int64_t frameStart;
        int64_t frames;
        int channels;
    };

    std::unique_ptr<BaseAudioDecoder> openLink(size_t index);
    /** Makes the decoder of the link holding the frame stand at that frame. */
    bool reach(int64_t frame);

    std::shared_ptr<InputStream> m_stream;
    DecoderFactory m_makeLinkDecoder;
    std::vector<Link> m_links;
    std::vector<int64_t> m_earlyEnds;
    std::vector<std::pair<int, Variant>> m_firstLinkProperties;
    std::unique_ptr<BaseAudioDecoder> m_decoder; // of the link m_current
    size_t m_current = 0;
    int64_t m_decoderFrame = 0; // where m_decoder stands, from the chain's start
    audio::Signal32 m_scratch;  // one read of a link, in its channel count
    int64_t m_position = 0;
    int64_t m_length = 0;
    double m_rate = 0.0;
    int m_channels = 0;
    bool m_converted = false;
};
} // namespace velmor::files
