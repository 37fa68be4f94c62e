#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <functional>
#include <string>
#include <vector>

// Every libav* function the readers and writers call.
#define ZELVANE_FFMPEG_FUNCTIONS(X)                                                                                    \
    X(av_audio_fifo_alloc)                                                                                             \
    X(av_audio_fifo_free)                                                                                              \
    X(av_audio_fifo_read)                                                                                              \
    X(av_audio_fifo_size)                                                                                              \
    X(av_audio_fifo_write)                                                                                             \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_dict_free)                                                                                                    \
    X(av_dict_set)                                                                                                     \
    X(av_dict_set_int)                                                                                                 \
    X(av_find_best_stream)                                                                                             \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_get_buffer)                                                                                             \
    X(av_frame_unref)                                                                                                  \
    X(av_free)                                                                                                         \
    X(av_freep)                                                                                                        \
    X(av_interleaved_write_frame)                                                                                      \
    X(av_log_format_line2)                                                                                             \
    X(av_log_set_callback)                                                                                             \
    X(av_malloc)                                                                                                       \
    X(av_match_list)                                                                                                   \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_rescale_ts)                                                                                            \
    X(av_packet_unref)                                                                                                 \
    X(av_read_frame)                                                                                                   \
    X(av_rescale_q)                                                                                                    \
    X(av_seek_frame)                                                                                                   \
    X(av_write_trailer)                                                                                                \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_find_encoder_by_name)                                                                                    \
    X(avcodec_flush_buffers)                                                                                           \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_from_context)                                                                                 \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_receive_packet)                                                                                          \
    X(avcodec_send_frame)                                                                                              \
    X(avcodec_send_packet)                                                                                             \
    X(avformat_alloc_context)                                                                                          \
    X(avformat_alloc_output_context2)                                                                                  \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_free_context)                                                                                           \
    X(avformat_new_stream)                                                                                             \
    X(avformat_open_input)                                                                                             \
    X(avformat_seek_file)                                                                                              \
    X(avformat_write_header)                                                                                           \
    X(avio_alloc_context)                                                                                              \
    X(avio_context_free)                                                                                               \
    X(avio_flush)                                                                                                      \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_init)

namespace velmor::files
{
/** The FFmpeg libraries, opened on first use rather than linked: mapping them and everything
    they depend on costs every start of the program far more than the formats they serve. */
struct FfmpegLibrary
{
#define ZELVANE_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    ZELVANE_FFMPEG_FUNCTIONS(ZELVANE_FFMPEG_POINTER)
#undef ZELVANE_FFMPEG_POINTER

    /** The loaded functions, or nullptr when a library or one of its functions is missing.
        Loads once; safe from any thread. */
    static const FfmpegLibrary* load();
    /** True once load() has succeeded; nothing of the libraries can exist before, so releasing
        code asks this instead of loading them. */
    static bool isLoaded();

    /** Where the libraries' log lines go (level as AV_LOG_*, the line without its newline)
        instead of the standard error stream; null drops them. The handler is called on the
        thread that logs and must not block. Returns the previous handler. */
    using LogHandler = std::function<void(int level, const std::string& line)>;
    static LogHandler setLogHandler(LogHandler handler);

    /** While set, the error lines logged on the calling thread are also appended here (a
        decoder collects why the libraries refused its file); null stops collecting. */
    static void collectErrorsOnThisThread(std::vector<std::string>* lines);
};

/** The functions of a library that load() has already found; only for code that runs after a
    successful load (an open decoder or encoder). */
const FfmpegLibrary& av();
} // namespace velmor::files
