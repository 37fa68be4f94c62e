/*
 * Turns blocks of float samples into AAC packets and muxes them into an MPEG-4 container on the
 * given stream. createStreamEncoder builds the chain; write queues samples, encodeQueued cuts the
 * queue into codec frames, and writePackets hands finished packets to the muxer, whose bytes reach
 * the stream through writePacket and seek. A failure in writePacket or write sets m_failed, which
 * lasts until the next createStreamEncoder and makes later writes return 0. finishStream has to
 * run before release, since it still needs the codec, muxer and stream.
 */
#include "files/ffmpeg/AacEncoder.h"

#include "core/localization/Translator.h"
#include "core/streams/OutputStream.h"
#include "files/ffmpeg/FfmpegLibrary.h"
#include "files/metadata/MetadataIds.h"

#include <cmath>

namespace velmor::files
{
namespace
{
constexpr int ioBufferSize = 1 << 16;
} // namespace

AacEncoder::AacEncoder() = default;

AacEncoder::~AacEncoder()
{
    finishOnDestruction(m_open);
    release();
}

int AacEncoder::writePacket(void* opaque, uint8_t* buffer, int size)
{
    // Libavformat buffers its output, so a short write may surface during a later, unrelated call.
    // The flag keeps the failure for the checks that follow.
    auto& encoder = *static_cast<AacEncoder*>(opaque);
    if (encoder.m_stream->write(buffer, size) != size)
    {
        encoder.m_failed = true;
        return AVERROR(EIO);
    }
    return size;
}

int64_t AacEncoder::seek(void* opaque, int64_t offset, int whence)
{
    auto& stream = *static_cast<AacEncoder*>(opaque)->m_stream;
    if ((whence & AVSEEK_SIZE) != 0)
        return -1;
    // The mask strips extra flags such as AVSEEK_FORCE from whence. Absolute and relative seeks
    // are served; a seek from the end or to a negative target gives -1.
    int64_t target = offset;
    if ((whence & 3) == SEEK_CUR)
        target += stream.getPosition();
    else if ((whence & 3) != SEEK_SET)
        return -1;
    return target >= 0 && stream.setPosition(target) ? target : -1;
}

bool AacEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (!stream || m_open || !stream->canSeek())
        return false;
    release();
    m_stream = std::move(stream);
    m_format = format;
    m_failed = false;
    m_nextPts = 0;
    const int channels = format.getNumChannels();
    const long rate = std::lround(format.getSampleRate());
    const std::string refused =
        localization::translate("The AAC encoder cannot encode audio of this sample rate or channel count.");

    const AVCodec* codec = FfmpegLibrary::load() != nullptr ? av().avcodec_find_encoder_by_name("aac") : nullptr;
    bool rateTaken = false;
    // The codec's list of rates ends with a zero. The rate was rounded before, so 44100.3 is
    // compared as 44100.
    for (const int* r = codec != nullptr ? codec->supported_samplerates : nullptr; r != nullptr && *r != 0; ++r)
        rateTaken = rateTaken || *r == rate;
    if (codec == nullptr || !rateTaken || channels < 1 || channels > 8 || channels == 7)
    {
        release();
        setError(refused);
        return false;
    }
    m_codec = av().avcodec_alloc_context3(codec);
    if (m_codec == nullptr)
    {
        release();
        return false;
    }
    av().av_channel_layout_default(&m_codec->ch_layout, channels);
    m_codec->sample_rate = static_cast<int>(rate);
    m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_codec->bit_rate = bitRatePerChannel * channels;
    m_codec->time_base = AVRational{1, static_cast<int>(rate)};
    // Must be set before avcodec_open2: MPEG-4 keeps the codec configuration in the file's header,
    // not in the packets.
    m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    auto* buffer = static_cast<unsigned char*>(av().av_malloc(ioBufferSize));
    m_io = buffer != nullptr ? av().avio_alloc_context(buffer, ioBufferSize, 1, this, nullptr, writePacket, seek)
                             : nullptr;
    // On success the I/O context holds the buffer and release frees both; on failure the buffer is
    // still ours to free.
    if (m_io == nullptr)
        av().av_free(buffer);
    AVStream* audio = nullptr;
    if (m_io == nullptr || av().avcodec_open2(m_codec, codec, nullptr) < 0 ||
        av().avformat_alloc_output_context2(&m_muxer, nullptr, "ipod", nullptr) < 0 ||
        (audio = av().avformat_new_stream(m_muxer, nullptr)) == nullptr ||
        av().avcodec_parameters_from_context(audio->codecpar, m_codec) < 0)
    {
        release();
        setError(refused);
        return false;
    }
    audio->time_base = m_codec->time_base;
    m_muxer->pb = m_io;
    m_muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // frame_size is known only once the codec is open. Four frames are just the starting capacity,
    // as the queue grows when a larger block is written.
    m_queue = av().av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, m_codec->frame_size * 4);
    m_frame = av().av_frame_alloc();
    m_packet = av().av_packet_alloc();
    // The edit list counts in the movie's time scale; at the sample rate it is sample-exact.
    AVDictionary* options = nullptr;
    av().av_dict_set_int(&options, "movie_timescale", rate, 0);
    const int header = m_queue != nullptr && m_frame != nullptr && m_packet != nullptr
                           ? av().avformat_write_header(m_muxer, &options)
                           : -1;
    av().av_dict_free(&options);
    if (header < 0 || m_failed)
    {
        release();
        return false;
    }
    m_open = true;
    return true;
}

bool AacEncoder::writePackets()
{
    for (;;)
    {
        const int received = av().avcodec_receive_packet(m_codec, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return !m_failed;
        if (received < 0)
            return false;
        m_packet->stream_index = 0;
        // The codec counts in samples, but the muxer may have chosen another time base for the
        // stream when it wrote the header.
        av().av_packet_rescale_ts(m_packet, m_codec->time_base, m_muxer->streams[0]->time_base);
        if (av().av_interleaved_write_frame(m_muxer, m_packet) < 0 || m_failed)
            return false;
    }
}

bool AacEncoder::encodeQueued(bool flush)
{
    // With a frame size of 1024 and 2500 samples queued, two frames go out with pts 0 and 1024,
    // and 452 samples wait for the next write. When flushing, they follow as a short frame with
    // pts 2048. Only the last frame may be short, so flush is for the end of the stream.
    const int frameSize = m_codec->frame_size;
    while (av().av_audio_fifo_size(m_queue) >= frameSize || (flush && av().av_audio_fifo_size(m_queue) > 0))
    {
        const int n = std::min(frameSize, av().av_audio_fifo_size(m_queue));
        // Drops the previous buffer and resets the fields, because av_frame_get_buffer expects a
        // frame without buffers.
        av().av_frame_unref(m_frame);
        m_frame->nb_samples = n;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_codec->sample_rate;
        if (av().av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout) < 0 ||
            av().av_frame_get_buffer(m_frame, 0) < 0 ||
            av().av_audio_fifo_read(m_queue, reinterpret_cast<void**>(m_frame->data), n) != n)
            return false;
        m_frame->pts = m_nextPts;
        m_nextPts += n;
        if (av().avcodec_send_frame(m_codec, m_frame) < 0 || !writePackets())
            return false;
    }
    return true;
}

int AacEncoder::write(const audio::Signal32& block)
{
    const int frames = block.getNumSamples();
    const int channels = m_format.getNumChannels();
    if (!m_open || m_failed || block.getNumChannels() != channels || frames <= 0)
        return 0;
    detectClipping(block);
    std::vector<void*> planes(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        planes[static_cast<size_t>(c)] = const_cast<float*>(block.getReadPointer(c));
    if (av().av_audio_fifo_write(m_queue, planes.data(), frames) != frames || !encodeQueued(false))
    {
        m_failed = true;
        return 0;
    }
    return frames;
}

bool AacEncoder::finishStream()
{
    m_open = false;
    // The null frame puts the codec into draining mode, so that writePackets also gets the packets
    // it held back. It must come after the queue is emptied, as the codec takes no more frames
    // then.
    bool complete = !m_failed && encodeQueued(true) && av().avcodec_send_frame(m_codec, nullptr) >= 0 && writePackets();
    // The trailer is written even after a failed encode; the call stands left of && so that an
    // earlier failure cannot skip it.
    complete = av().av_write_trailer(m_muxer) >= 0 && complete;
    av().avio_flush(m_io);
    m_stream->flush();
    return complete && !m_failed && m_io->error >= 0;
}

bool AacEncoder::closeEncoder()
{
    return closeWith(
        m_open, [this] { return finishStream(); }, [this] { release(); });
}

void AacEncoder::abandon()
{
    m_open = false;
    release();
    BaseAudioEncoder::abandon();
}

void AacEncoder::release()
{
    if (FfmpegLibrary::isLoaded())
    {
        av().av_packet_free(&m_packet);
        av().av_frame_free(&m_frame);
        if (m_queue != nullptr)
            av().av_audio_fifo_free(m_queue);
        m_queue = nullptr;
        av().avcodec_free_context(&m_codec);
        av().avformat_free_context(m_muxer);
        m_muxer = nullptr;
        // Freed after the muxer, whose pb points here. The buffer is taken from the context
        // because libavformat may have replaced the one first allocated.
        if (m_io != nullptr)
        {
            av().av_freep(&m_io->buffer);
            av().avio_context_free(&m_io);
        }
    }
    m_open = false;
    m_stream.reset();
}

void AacEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    // Both ranges share one message, so it is added once even when both hold properties.
    if (hasPropertyIn(metadata::title, metadata::lastText) ||
        hasPropertyIn(metadata::meterDenominator, metadata::acidFlags))
        warnings.push_back(localization::translate(
            "The file format does not support meta data. The file was saved without this information."));
    if (hasPropertyIn(metadata::firstPicture, metadata::lastPicture))
        warnings.push_back(localization::translate(
            "Images are not supported by the file format and the file was saved without artwork"));
    addAnchorsWarning(warnings);
}
} // namespace velmor::files
