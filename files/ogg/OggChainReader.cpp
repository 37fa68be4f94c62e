#include "files/ogg/OggChainReader.h"

#include "core/streams/InputStream.h"
#include "files/codec/BaseAudioDecoder.h"
#include "files/codec/LibraryStreams.h"
#include "files/ogg/OggLinkScan.h"

#include <algorithm>

namespace velmor::files
{
namespace
{
// Frames each read of a link asks for.
constexpr int linkReadFrames = 4096;

/** One link's bytes of the chain's stream. Closing it leaves the stream open for the other
    links. */
class OggLinkWindow : public InputStream
{
public:
    OggLinkWindow(std::shared_ptr<InputStream> source, long long start, long long end)
        : m_source(std::move(source)), m_start(start), m_end(end)
    {
    }

    int read(void* buffer, int count) override
    {
        const long long left = m_end - m_start - m_position;
        if (count <= 0 || left <= 0 || !m_source->setPosition(m_start + m_position))
            return 0;
        const int got = m_source->read(buffer, static_cast<int>(std::min<long long>(count, left)));
        if (got <= 0)
            return 0;
        m_position += got;
        return got;
    }
    bool setPosition(long long position) override
    {
        if (position < 0 || position > m_end - m_start)
            return false;
        m_position = position;
        return true;
    }
    long long getPosition() override { return m_position; }
    long long getLength() override { return m_end - m_start; }
    void close() override {}

private:
    std::shared_ptr<InputStream> m_source;
    long long m_start;
    long long m_end;
    long long m_position = 0;
};
} // namespace

OggChainReader::OggChainReader(std::shared_ptr<InputStream> stream, const std::vector<long long>& linkStarts,
                               DecoderFactory makeLinkDecoder)
    : m_stream(std::move(stream)), m_makeLinkDecoder(std::move(makeLinkDecoder))
{
    const long long end = m_stream->getLength();
    for (size_t i = 0; i < linkStarts.size(); ++i)
    {
        // Bytes before the first page belong to the first link, as the libraries skip them.
        const long long start = i == 0 ? 0 : linkStarts[i];
        const long long next = i + 1 < linkStarts.size() ? linkStarts[i + 1] : end;
        m_links.push_back({start, std::max(start, next), 0, 0, 0});
    }
}

OggChainReader::~OggChainReader() = default;

std::unique_ptr<BaseAudioDecoder> OggChainReader::openLink(size_t index)
{
    const Link& link = m_links[index];
    auto decoder = m_makeLinkDecoder();
    if (decoder == nullptr ||
        !decoder->openStream(std::make_shared<OggLinkWindow>(m_stream, link.byteStart, link.byteEnd)))
        return nullptr;
    return decoder;
}

OggChainReader::Opening OggChainReader::openWhereLinksWereMissed(const std::shared_ptr<InputStream>& stream,
                                                                 long libraryLinks, DecoderFactory makeLinkDecoder,
                                                                 std::unique_ptr<OggChainReader>& chain)
{
    chain.reset();
    // The libraries tell links apart by their serial numbers: links that share one, or a serial
    // number that comes back, are taken for one link and the audio of the others is lost. The
    // pages show where each link begins.
    const std::vector<long long> starts = oggLinkStarts(*stream);
    if (starts.size() <= static_cast<size_t>(std::max(0L, libraryLinks)))
        return Opening::unreadable;
    auto reader = std::make_unique<OggChainReader>(stream, starts, std::move(makeLinkDecoder));
    const long long position = stream->getPosition();
    const Opening opening = reader->open();
    // The library reads on from where it left the stream.
    if (opening == Opening::unreadable)
        stream->setPosition(position);
    if (opening == Opening::read)
        chain = std::move(reader);
    return opening;
}

OggChainReader::Opening OggChainReader::open()
{
    m_decoder.reset();
    m_earlyEnds.clear();
    m_firstLinkProperties.clear();
    m_converted = false;
    int64_t frames = 0;
    int widest = 1;
    size_t readable = 0;
    for (; readable < m_links.size(); ++readable)
    {
        auto decoder = openLink(readable);
        if (decoder == nullptr)
            break;
        Link& link = m_links[readable];
        link.channels = decoder->getFormat().getNumChannels();
        const double rate = decoder->getFormat().getSampleRate();
        if (readable == 0)
        {
            m_channels = link.channels;
            m_rate = rate;
        }
        else if (rate != m_rate || (link.channels != m_channels && !(link.channels <= 2 && m_channels <= 2)))
        {
            return Opening::refused;
        }
        m_converted = m_converted || link.channels != m_channels;
        widest = std::max(widest, link.channels);
        link.frameStart = frames;
        link.frames = std::max<int64_t>(0, decoder->getNumOfSourceSamples());
        frames += link.frames;
        // A link's decoder warns only of damage: its audio ends before its bytes do.
        if (!decoder->getWarnings().empty())
            m_earlyEnds.push_back(frames);
        if (readable == 0)
        {
            for (const int id : decoder->getPropertyIds())
                m_firstLinkProperties.emplace_back(id, decoder->getVariant(id));
            m_decoder = std::move(decoder);
        }
    }
    if (readable == 0 || m_channels < 1)
        return Opening::unreadable;
    if (readable < m_links.size())
    {
        // What follows a link that cannot be read is lost: the audio ends there.
        if (m_earlyEnds.empty() || m_earlyEnds.back() != frames)
            m_earlyEnds.push_back(frames);
        m_links.resize(readable);
    }
    m_length = frames;
    m_scratch = audio::Signal32(widest, linkReadFrames);
    m_current = 0;
    m_decoderFrame = 0;
    m_position = 0;
    return Opening::read;
}

void OggChainReader::copyFirstLinkProperties(PropertyContainer& target) const
{
    for (const auto& [id, value] : m_firstLinkProperties)
        target.setProperty(id, value, true);
}

bool OggChainReader::reach(int64_t frame)
{
    if (m_decoder != nullptr && m_decoderFrame == frame &&
        frame < m_links[m_current].frameStart + m_links[m_current].frames)
        return true;
    // The link holding the frame: the last to start at or before it (an empty link holds none).
    const auto after = std::upper_bound(m_links.begin(), m_links.end(), frame,
                                        [](int64_t f, const Link& link) { return f < link.frameStart; });
    if (after == m_links.begin())
        return false;
    const auto index = static_cast<size_t>(after - m_links.begin()) - 1;
    const Link& link = m_links[index];
    if (frame >= link.frameStart + link.frames)
        return false;
    if (m_decoder == nullptr || m_current != index)
    {
        m_decoder = openLink(index);
        if (m_decoder == nullptr)
            return false;
        m_current = index;
        m_decoderFrame = link.frameStart;
    }
    if (m_decoderFrame == frame)
        return true;
    if (m_decoder->setPosition(frame - link.frameStart))
    {
        m_decoderFrame = frame;
        return true;
    }
    // A cut-off link is read from its start only: what lies before the frame is decoded and
    // dropped.
    if (!m_decoder->setPosition(0))
    {
        m_decoder.reset();
        return false;
    }
    m_decoderFrame = link.frameStart;
    while (m_decoderFrame < frame)
    {
        const int n = static_cast<int>(std::min<int64_t>(frame - m_decoderFrame, linkReadFrames));
        m_scratch.ensureDimensions(link.channels, n);
        const int got = m_decoder->read(m_scratch);
        m_decoderFrame += got;
        if (got < n)
        {
            m_decoder.reset();
            return false;
        }
    }
    return true;
}

bool OggChainReader::setPosition(int64_t position)
{
    m_position = position;
    if (position < 0 || position > m_length)
        return false;
    return position == m_length || reach(position);
}

int OggChainReader::read(audio::Signal32& block)
{
    const int wanted = block.getNumSamples();
    const int channels = block.getNumChannels();
    int done = 0;
    while (done < wanted && m_position + done < m_length && reach(m_position + done))
    {
        const Link& link = m_links[m_current];
        const int n = static_cast<int>(
            std::min<int64_t>({wanted - done, link.frameStart + link.frames - m_decoderFrame, linkReadFrames}));
        m_scratch.ensureDimensions(link.channels, n);
        const int got = m_decoder->read(m_scratch);
        if (link.channels == m_channels)
        {
            for (int c = 0; c < std::min(channels, m_channels); ++c)
                std::copy(m_scratch.getReadPointer(c), m_scratch.getReadPointer(c) + got,
                          block.getWritePointer(c) + done);
        }
        else if (link.channels == 1)
        {
            // A mono link in a stereo chain: the same on both sides.
            for (int c = 0; c < channels; ++c)
                std::copy(m_scratch.getReadPointer(0), m_scratch.getReadPointer(0) + got,
                          block.getWritePointer(c) + done);
        }
        else if (channels > 0)
        {
            // A stereo link in a mono chain: the mean of its sides.
            const float* left = m_scratch.getReadPointer(0);
            const float* right = m_scratch.getReadPointer(1);
            float* out = block.getWritePointer(0) + done;
            for (int i = 0; i < got; ++i)
                out[i] = 0.5f * (left[i] + right[i]);
        }
        done += got;
        m_decoderFrame += got;
        // A link that delivers less than it holds is damaged: the stream ends there.
        if (got < n)
        {
            m_decoder.reset();
            break;
        }
    }
    silenceFrom(block, done);
    m_position += done;
    return done;
}
} // namespace velmor::files
