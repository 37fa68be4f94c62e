#include "files/ffmpeg/FfmpegDecoder.h"

#include "core/localization/Translator.h"
#include "core/streams/InputStream.h"
#include "files/codec/LibraryStreams.h"
#include "files/ffmpeg/FfmpegLibrary.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmor::files
{
const char* const FfmpegDecoder::allowedDemuxers = "aac,mov,mp4,m4a,mp3,wav,w64,aiff,flac,ogg,caf";
const char* const FfmpegDecoder::allowedDecoders =
    "aac,aac_fixed,mp3float,mp3,mp2float,mp2,alac,flac,vorbis,opus,pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,"
    "pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw";

namespace
{
constexpr int ioBufferSize = 1 << 16;
// Decoded before a seek target, so that the overlap of the first frame is complete.
constexpr int64_t seekPreroll = 8192;
// Frames without a known time that a seek may pass before it gives up and decodes from the start.
constexpr int maximumSeekSkips = 64;
// Decoding errors in a row, with no packet read or frame delivered between them, that end a stream.
constexpr int maximumErrorsInRow = 64;

// The demuxer may open nothing besides the stream it was given.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

bool isMpeg4(const AVFormatContext& format)
{
    return format.iformat != nullptr && std::strstr(format.iformat->name, "mp4") != nullptr;
}
} // namespace

FfmpegDecoder::FfmpegDecoder() = default;

FfmpegDecoder::~FfmpegDecoder()
{
    release();
}

int FfmpegDecoder::readPacket(void* opaque, uint8_t* buffer, int size)
{
    const int got = static_cast<InputStream*>(opaque)->read(buffer, size);
    if (got < 0)
        return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : got;
}

int64_t FfmpegDecoder::seek(void* opaque, int64_t offset, int whence)
{
    auto& stream = *static_cast<InputStream*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return stream.getLength();
    return seekInputStream(stream, offset, whence & 3);
}

bool FfmpegDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    clearNotes();
    if (FfmpegLibrary::load() == nullptr)
        return false;
    // What the libraries say while opening is the reason for a refusal.
    std::vector<std::string> errors;
    FfmpegLibrary::collectErrorsOnThisThread(&errors);
    const bool opened = openCollecting(std::move(stream));
    FfmpegLibrary::collectErrorsOnThisThread(nullptr);
    // A format outside the allowed ones is no reason of the file's own: other decoders may
    // still read it.
    errors.erase(std::remove_if(errors.begin(), errors.end(),
                                [](const std::string& line)
                                { return line.find("not on whitelist") != std::string::npos; }),
                 errors.end());
    if (!opened && getError().empty() && !errors.empty())
        setError(localization::translate("The decoder reports: ") + errors.back());
    return opened;
}

bool FfmpegDecoder::openCollecting(std::shared_ptr<InputStream> stream)
{
    release();
    if (!stream || !stream->canSeek() || stream->getLength() <= 0 || FfmpegLibrary::load() == nullptr)
        return false;
    m_stream = std::move(stream);
    m_stream->setPosition(0);

    auto* buffer = static_cast<unsigned char*>(av().av_malloc(ioBufferSize));
    m_io = buffer != nullptr
               ? av().avio_alloc_context(buffer, ioBufferSize, 0, m_stream.get(), readPacket, nullptr, seek)
               : nullptr;
    m_format_ = av().avformat_alloc_context();
    if (m_io == nullptr || m_format_ == nullptr)
    {
        if (m_io == nullptr)
            av().av_free(buffer);
        release();
        return false;
    }
    m_format_->pb = m_io;
    m_format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format_->io_open = refuseNestedOpen;
    AVDictionary* options = nullptr;
    av().av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
    av().av_dict_set(&options, "codec_whitelist", allowedDecoders, 0);
    av().av_dict_set(&options, "protocol_whitelist", "", 0);
    av().av_dict_set(&options, "enable_drefs", "0", 0);
    // The name helps probing by extension; the bytes always come from our stream.
    const int opened = av().avformat_open_input(&m_format_, m_file.c_str(), nullptr, &options);
    av().av_dict_free(&options);
    if (opened < 0)
    {
        m_format_ = nullptr; // freed by the failed open
        release();
        return false;
    }
    const AVCodec* codec = nullptr;
    if (av().avformat_find_stream_info(m_format_, nullptr) < 0 ||
        (m_streamIndex = av().av_find_best_stream(m_format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) < 0 ||
        codec == nullptr || !av().av_match_list(codec->name, allowedDecoders, ','))
    {
        release();
        return false;
    }
    const AVStream& audio = *m_format_->streams[m_streamIndex];
    m_codec = av().avcodec_alloc_context3(codec);
    if (m_codec == nullptr || av().avcodec_parameters_to_context(m_codec, audio.codecpar) < 0)
    {
        release();
        return false;
    }
    AVDictionary* codecOptions = nullptr;
    av().av_dict_set(&codecOptions, "codec_whitelist", allowedDecoders, 0);
    const int codecOpened = av().avcodec_open2(m_codec, codec, &codecOptions);
    av().av_dict_free(&codecOptions);
    m_channels = m_codec->ch_layout.nb_channels;
    m_frame = av().av_frame_alloc();
    m_packet = av().av_packet_alloc();
    if (codecOpened < 0 || m_channels < 1 || m_codec->sample_rate < 1 || m_frame == nullptr || m_packet == nullptr)
    {
        release();
        return false;
    }
    if (m_codec->sample_fmt != AV_SAMPLE_FMT_FLTP)
    {
        if (av().swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, m_codec->sample_rate,
                                     &m_codec->ch_layout, m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr) < 0 ||
            av().swr_init(m_resampler) < 0)
        {
            release();
            return false;
        }
    }
    m_sampleFormat = m_codec->sample_fmt;
    m_rate = m_codec->sample_rate;
    m_formatChanged = false;
    m_format = audio::AudioFormat();
    m_format.createDefaultChannelMapping(m_channels);
    m_format.setSampleRate(static_cast<double>(m_codec->sample_rate));
    m_pending.assign(static_cast<size_t>(m_channels), std::vector<float>());

    // MPEG-4 states the length without delay and padding in its edit list; elsewhere the
    // stream is counted.
    m_length = -1;
    m_indexed = false;
    if (isMpeg4(*m_format_) && audio.duration > 0)
        m_length = av().av_rescale_q(audio.duration, audio.time_base, AVRational{1, m_codec->sample_rate});
    else
    {
        // Counted as read() delivers, which drops what a frame's time places before the last.
        m_length = std::numeric_limits<int64_t>::max();
        m_position = 0;
        m_indexed = true;
        m_counting = true;
        m_frameAtPacket.clear();
        m_timeAtFrame.clear();
        audio::Signal32 scratch(m_channels, 16384);
        int64_t counted = 0;
        m_endedOnError = false;
        for (int got = 0; (got = read(scratch)) > 0;)
            counted += got;
        m_counting = false;
        // The count is the length, so an end that came too soon is told here: decoding that
        // broke off, or a header's length (not one guessed from the bit rate) left far short.
        int64_t stated = -1;
        if (audio.duration > 0 && m_format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            stated = av().av_rescale_q(audio.duration, audio.time_base, AVRational{1, m_codec->sample_rate});
        const int64_t slack = std::max<int64_t>(2 * std::max(m_codec->frame_size, 1), stated / 100);
        const bool shortOfStated = stated > 0 && counted + slack < stated;
        if (counted > 0 && (m_endedOnError || shortOfStated) && !m_formatChanged)
            warnEndedEarly(counted, shortOfStated ? stated : -1);
        if (m_formatChanged)
        {
            setError(localization::translate("The stream changes its sample rate or number of channels partway. "
                                             "Such a file cannot be read as one recording."),
                     true);
            release();
            return false;
        }
        if (!rewind())
        {
            release();
            return false;
        }
        m_length = counted;
    }
    if (m_length <= 0)
    {
        release();
        return false;
    }
    m_position = 0;
    return true;
}

bool FfmpegDecoder::rewind()
{
    m_pendingStart = m_pendingEnd = 0;
    m_nextFrame = 0;
    m_draining = false;
    m_ended = false;
    m_errorsInRow = 0;
    if (av().av_seek_frame(m_format_, m_streamIndex, INT64_MIN, AVSEEK_FLAG_BACKWARD) < 0 &&
        av().avformat_seek_file(m_format_, m_streamIndex, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0)
        return false;
    av().avcodec_flush_buffers(m_codec);
    return true;
}

bool FfmpegDecoder::decodeMore()
{
    m_pendingStart = m_pendingEnd = 0;
    while (!m_ended)
    {
        const int received = av().avcodec_receive_frame(m_codec, m_frame);
        if (received == 0)
        {
            const int samples = m_frame->nb_samples;
            if (samples <= 0)
                continue;
            // A later part in another format (a chained stream) cannot join the first.
            if (m_frame->sample_rate != m_rate || m_frame->ch_layout.nb_channels != m_channels ||
                m_frame->format != m_sampleFormat)
            {
                m_formatChanged = true;
                av().av_frame_unref(m_frame);
                break;
            }
            const AVStream& audio = *m_format_->streams[m_streamIndex];
            const int64_t time = m_frame->best_effort_timestamp;
            // A frame is known again after a seek by the file position of its packet: the times
            // a container gives depend on how the frame was reached.
            const int64_t stated = m_frame->pts;
            const int64_t packetAt = m_frame->pkt_pos;
            const int64_t start = audio.start_time != AV_NOPTS_VALUE ? audio.start_time : 0;
            if (!m_indexed)
                m_pendingFrame = time != AV_NOPTS_VALUE ? av().av_rescale_q(time - start, audio.time_base,
                                                                            AVRational{1, m_codec->sample_rate})
                                                        : m_nextFrame;
            else if (m_counting)
            {
                // Frames follow each other; their times only name them for seeking.
                m_pendingFrame = m_nextFrame;
                if (packetAt >= 0)
                {
                    // A packet that gave two frames names neither.
                    if (!m_frameAtPacket.emplace(packetAt, m_nextFrame).second)
                        m_frameAtPacket[packetAt] = -1;
                }
                if (stated != AV_NOPTS_VALUE)
                    m_timeAtFrame.emplace_back(m_nextFrame, stated);
            }
            else if (m_seeking)
            {
                // The first frame after a seek whose time was counted on opening is placed by it;
                // the frames before it are dropped.
                const auto known = packetAt >= 0 ? m_frameAtPacket.find(packetAt) : m_frameAtPacket.end();
                if (known == m_frameAtPacket.end() || known->second < 0)
                {
                    av().av_frame_unref(m_frame);
                    if (++m_seekSkips < maximumSeekSkips)
                        continue;
                    m_seeking = false;
                    break; // the caller decodes from the start instead
                }
                m_pendingFrame = known->second;
                m_seeking = false;
            }
            else
                m_pendingFrame = m_nextFrame;
            for (auto& channel : m_pending)
                if (channel.size() < static_cast<size_t>(samples))
                    channel.resize(static_cast<size_t>(samples));
            if (m_resampler != nullptr)
            {
                std::vector<uint8_t*> planes(static_cast<size_t>(m_channels));
                for (int c = 0; c < m_channels; ++c)
                    planes[static_cast<size_t>(c)] =
                        reinterpret_cast<uint8_t*>(m_pending[static_cast<size_t>(c)].data());
                const int converted = av().swr_convert(m_resampler, planes.data(), samples,
                                                       const_cast<const uint8_t**>(m_frame->extended_data), samples);
                if (converted != samples)
                    break;
            }
            else
            {
                for (int c = 0; c < m_channels; ++c)
                    std::memcpy(m_pending[static_cast<size_t>(c)].data(), m_frame->extended_data[c],
                                static_cast<size_t>(samples) * sizeof(float));
            }
            av().av_frame_unref(m_frame);
            m_errorsInRow = 0;
            m_pendingEnd = static_cast<size_t>(samples);
            m_nextFrame = m_pendingFrame + samples;
            return true;
        }
        if (received == AVERROR_EOF)
            break;
        if (received != AVERROR(EAGAIN))
        {
            // A frame that does not decode is dropped and decoding goes on, as the command-line
            // tool does; only a decoder that fails again and again without new input ends.
            if (++m_errorsInRow > maximumErrorsInRow)
            {
                m_endedOnError = true;
                break;
            }
            continue;
        }
        if (m_draining)
            break;
        // The decoder wants the next packet of our stream.
        const int got = av().av_read_frame(m_format_, m_packet);
        if (got < 0)
        {
            if (got != AVERROR_EOF)
                m_endedOnError = true;
            m_draining = true;
            if (av().avcodec_send_packet(m_codec, nullptr) < 0)
                break;
            continue;
        }
        m_errorsInRow = 0;
        const bool ours = m_packet->stream_index == m_streamIndex;
        const int sent = ours ? av().avcodec_send_packet(m_codec, m_packet) : 0;
        av().av_packet_unref(m_packet);
        // A damaged packet is dropped; the decoder goes on with the next one.
        if (sent < 0 && sent != AVERROR_INVALIDDATA && ++m_errorsInRow > maximumErrorsInRow)
        {
            m_endedOnError = true;
            break;
        }
    }
    m_ended = true;
    m_pendingStart = m_pendingEnd = 0;
    return false;
}

int FfmpegDecoder::read(audio::Signal32& block)
{
    const int wanted = block.getNumSamples();
    if (wanted <= 0)
        return 0;
    const int channels = std::min(block.getNumChannels(), m_channels);
    int done = 0;
    while (m_codec != nullptr && done < wanted && m_position + done < m_length)
    {
        if (m_pendingStart == m_pendingEnd && !decodeMore())
            break;
        // Samples before the position (after a seek) are dropped.
        const int64_t at = m_position + done;
        const int64_t pendingAt = m_pendingFrame + static_cast<int64_t>(m_pendingStart);
        if (pendingAt < at)
        {
            m_pendingStart = static_cast<size_t>(std::min<int64_t>(
                static_cast<int64_t>(m_pendingEnd), static_cast<int64_t>(m_pendingStart) + at - pendingAt));
            continue;
        }
        const int n = static_cast<int>(
            std::min<int64_t>({static_cast<int64_t>(m_pendingEnd - m_pendingStart), wanted - done, m_length - at}));
        for (int c = 0; c < channels; ++c)
            std::copy(m_pending[static_cast<size_t>(c)].data() + m_pendingStart,
                      m_pending[static_cast<size_t>(c)].data() + m_pendingStart + n, block.getWritePointer(c) + done);
        m_pendingStart += static_cast<size_t>(n);
        done += n;
    }
    if (m_codec != nullptr && !m_counting && done < wanted && m_position + done < m_length)
        warnEndedEarly(m_position + done, m_length);
    silenceFrom(block, done);
    m_position += done;
    return done;
}

bool FfmpegDecoder::setPosition(int64_t frame)
{
    m_position = frame;
    if (m_codec == nullptr || frame < 0 || frame > m_length)
        return false;
    const AVStream& audio = *m_format_->streams[m_streamIndex];
    const int64_t start = audio.start_time != AV_NOPTS_VALUE ? audio.start_time : 0;
    const int64_t from = std::max<int64_t>(0, frame - seekPreroll);
    int64_t time = start + av().av_rescale_q(from, AVRational{1, m_codec->sample_rate}, audio.time_base);
    if (m_indexed)
    {
        // The time of the last frame counted at or before the point, which the seek lands on
        // or before.
        const auto after = std::upper_bound(m_timeAtFrame.begin(), m_timeAtFrame.end(),
                                            std::make_pair(from, std::numeric_limits<int64_t>::max()));
        if (after == m_timeAtFrame.begin())
            return rewind();
        time = std::prev(after)->second;
    }
    m_pendingStart = m_pendingEnd = 0;
    m_draining = false;
    m_ended = false;
    m_errorsInRow = 0;
    if (from > 0 && av().av_seek_frame(m_format_, m_streamIndex, time, AVSEEK_FLAG_BACKWARD) >= 0)
    {
        av().avcodec_flush_buffers(m_codec);
        m_nextFrame = from;
        m_seeking = m_indexed;
        m_seekSkips = 0;
        // Without a usable time after the seek, decoding starts again from the beginning.
        const bool placed = decodeMore() && m_pendingFrame <= frame && m_pendingFrame >= 0;
        m_seeking = false;
        if (placed)
        {
            m_nextFrame = m_pendingFrame + static_cast<int64_t>(m_pendingEnd);
            return true;
        }
    }
    return rewind();
}

void FfmpegDecoder::close()
{
    release();
}

void FfmpegDecoder::release()
{
    if (FfmpegLibrary::isLoaded())
    {
        av().swr_free(&m_resampler);
        av().av_packet_free(&m_packet);
        av().av_frame_free(&m_frame);
        av().avcodec_free_context(&m_codec);
        if (m_format_ != nullptr)
            av().avformat_close_input(&m_format_);
        if (m_io != nullptr)
        {
            av().av_freep(&m_io->buffer);
            av().avio_context_free(&m_io);
        }
    }
    m_pendingStart = m_pendingEnd = 0;
    m_streamIndex = -1;
}
} // namespace velmor::files
