#include "files/mp3/Mpg123Decoder.h"

#include "core/streams/InputStream.h"
#include "files/codec/LibraryStreams.h"
#include "files/codec/SeekPreroll.h"
#include "files/metadata/ID3TagReader.h"
#include "files/mp3/Id3v1Tag.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace velmor::files
{
namespace
{
constexpr size_t blockFrames = 8192;

void initialiseLibrary()
{
    // Older libmpg123 needs this once per process; newer ones ignore it.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

bool hasMp3Extension(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return ::strcasecmp(path.c_str() + dot + 1, "mp3") == 0;
}
} // namespace

namespace
{
// Decoded before a seek target: four frames of 1152 samples.
constexpr int64_t seekPreroll = 4608;
// The delay of the decoder that a LAME tag's encoder delay leaves out.
constexpr int64_t decoderDelay = 529;
} // namespace

Mpg123Decoder::Mpg123Decoder() = default;

Mpg123Decoder::~Mpg123Decoder()
{
    close();
}

ssize_t Mpg123Decoder::readCallback(void* handle, void* buffer, size_t bytes)
{
    auto& stream = *static_cast<InputStream*>(handle);
    const int got = stream.read(buffer, static_cast<int>(std::min<size_t>(bytes, 1u << 30)));
    return got < 0 ? -1 : got;
}

off_t Mpg123Decoder::seekCallback(void* handle, off_t offset, int whence)
{
    return static_cast<off_t>(seekInputStream(*static_cast<InputStream*>(handle), offset, whence));
}

bool Mpg123Decoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    close();
    if (!stream || !stream->canSeek() || stream->getLength() <= 0)
        return false;
    m_stream = std::move(stream);
    // MPEG audio has no header of its own, and mpg123 finds frame syncs in any data: content
    // that starts as another container is left to its own decoder.
    unsigned char start[12] = {};
    m_stream->setPosition(0);
    const int got = m_stream->read(start, sizeof(start));
    const auto at = [&start, got](int offset, const char* magic)
    { return got >= offset + 4 && std::memcmp(start + offset, magic, 4) == 0; };
    if (at(0, "RIFF") || at(0, "RF64") || at(0, "FORM") || at(0, "OggS") || at(0, "fLaC") || at(0, "riff") ||
        at(4, "ftyp") || at(0, "caff"))
    {
        close();
        return false;
    }
    if (hasMp3Extension(m_file))
        readTag();
    m_stream->setPosition(0);

    initialiseLibrary();
    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (m_handle == nullptr)
        return false;
    mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_FUZZY, 0.0);
    // Float output at the stream's own rate and channel count, nothing converted.
    mpg123_format_none(m_handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    int encoding = 0;
    if (mpg123_replace_reader_handle(m_handle, readCallback, seekCallback, nullptr) != MPG123_OK ||
        mpg123_open_handle(m_handle, m_stream.get()) != MPG123_OK ||
        mpg123_getformat(m_handle, &m_rate, &m_channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32 ||
        m_rate <= 0 || m_channels < 1 || m_channels > 2 || mpg123_scan(m_handle) != MPG123_OK)
    {
        close();
        return false;
    }
    const off_t length = mpg123_length(m_handle);
    if (length <= 0 || mpg123_seek(m_handle, 0, SEEK_SET) != 0)
    {
        close();
        return false;
    }
    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.setSampleRate(static_cast<double>(m_rate));
    m_length = static_cast<int64_t>(length);
    m_skip = 0;
    // A LAME tag whose frame count the file does not reach (a cut file) makes mpg123 give up
    // the gapless trimming: the encoder's and decoder's delay are dropped here, and the user
    // is told where the audio ends.
    long delay = -1;
    double unused = 0.0;
    const off_t frames = mpg123_framelength(m_handle);
    const int samplesPerFrame = mpg123_spf(m_handle);
    if (mpg123_getstate(m_handle, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0 && frames > 0 &&
        samplesPerFrame > 0 && length == frames * static_cast<off_t>(samplesPerFrame))
    {
        m_skip = std::min<int64_t>(delay + decoderDelay, m_length);
        m_length -= m_skip;
        warnEndedEarly(m_length, -1);
    }
    m_pending.assign(blockFrames * static_cast<size_t>(m_channels), 0.0f);
    m_pendingStart = m_pendingEnd = 0;
    m_position = -1;
    m_ended = false;
    if (!setPosition(0))
    {
        close();
        return false;
    }
    return true;
}

void Mpg123Decoder::readTag()
{
    ID3TagReader tag;
    m_stream->setPosition(0);
    bool found = tag.parseV2(m_stream);
    if (!found)
        found = readId3v1Tag(*m_stream, tag);
    if (!found)
        return;
    for (const int id : tag.getPropertyIds())
        setProperty(id, tag.getVariant(id), true);
}

void Mpg123Decoder::close()
{
    if (m_handle != nullptr)
    {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
    m_pendingStart = m_pendingEnd = 0;
}

bool Mpg123Decoder::decodeMore()
{
    if (m_ended || m_handle == nullptr)
        return false;
    for (;;)
    {
        size_t done = 0;
        const int status = mpg123_read(m_handle, m_pending.data(), m_pending.size() * sizeof(float), &done);
        m_pendingStart = 0;
        m_pendingEnd = done / sizeof(float) / static_cast<size_t>(m_channels);
        if (status == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(m_handle, &rate, &channels, &encoding);
            if (rate != m_rate || channels != m_channels || encoding != MPG123_ENC_FLOAT_32)
                break;
        }
        else if (status != MPG123_OK && status != MPG123_DONE)
            break;
        if (m_pendingEnd > 0)
            return true;
        if (status == MPG123_DONE)
            break;
    }
    m_ended = true;
    m_pendingEnd = 0;
    return false;
}

int Mpg123Decoder::read(audio::Signal32& block)
{
    const int wanted = block.getNumSamples();
    if (wanted <= 0)
        return 0;
    int done = 0;
    while (done < wanted)
    {
        if (m_pendingStart == m_pendingEnd && !decodeMore())
            break;
        const int n =
            static_cast<int>(std::min<size_t>(m_pendingEnd - m_pendingStart, static_cast<size_t>(wanted - done)));
        deinterleaveInto(m_pending.data() + m_pendingStart * static_cast<size_t>(m_channels), m_channels, nullptr,
                         block, done, n);
        m_pendingStart += static_cast<size_t>(n);
        done += n;
    }
    silenceFrom(block, done);
    m_position += done;
    return done;
}

bool Mpg123Decoder::setPosition(int64_t frame)
{
    m_pendingStart = m_pendingEnd = 0;
    m_position = frame;
    if (m_handle == nullptr || frame < 0)
        return false;
    m_ended = false;
    // Layer III frames lean on the ones before (the bit reservoir and the overlap), so decoding
    // starts a few frames earlier and what lies before the target is dropped.
    return seekWithPreroll(
        frame + m_skip, seekPreroll,
        [this](int64_t from)
        { return mpg123_seek(m_handle, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(from); },
        [this] { return decodeMore(); }, m_pendingStart, m_pendingEnd);
}
} // namespace velmor::files
