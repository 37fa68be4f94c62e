/*
 * Opens the FFmpeg libraries at run time and fills one table with the addresses of their
 * functions. The first call of load() does the work, installs routeLog as the libraries' log
 * callback and then raises the loaded flag; later calls return the same result. av() hands out the
 * table and throws when there is none. Log lines go through routeLog to the process-wide handler
 * and, for errors, to the list the logging thread has set.
 */
#include "files/ffmpeg/FfmpegLibrary.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::files
{
namespace
{
// The major versions of the headers we were compiled against name the libraries to open.
#define ZELVANE_FFMPEG_SONAME(library, major) ("lib" library ".so." AV_STRINGIFY(major))

const FfmpegLibrary* loadLibrary()
{
    static const char* const names[] = {
        ZELVANE_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
        ZELVANE_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
        ZELVANE_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
        ZELVANE_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    void* handles[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i)
    {
        // Kept open for the life of the program: the pointers below lead into them.
        handles[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr)
            return nullptr;
    }
    // The table does not say which library a function belongs to, so a name is looked up in the
    // four libraries in turn.
    auto find = [&handles](const char* name) -> void*
    {
        for (void* handle : handles)
        {
            if (void* symbol = ::dlsym(handle, name))
                return symbol;
        }
        return nullptr;
    };

    static FfmpegLibrary library;
    bool complete = true;
// One missing name leaves complete false for good, and the whole table is refused.
#define ZELVANE_FFMPEG_FIND(name)                                                                                      \
    library.name = reinterpret_cast<decltype(library.name)>(find(#name));                                              \
    complete = complete && library.name != nullptr;
    ZELVANE_FFMPEG_FUNCTIONS(ZELVANE_FFMPEG_FIND)
#undef ZELVANE_FFMPEG_FIND
    return complete ? &library : nullptr;
}

std::atomic<bool> loaded{false};

std::mutex logMutex;
FfmpegLibrary::LogHandler logHandler;

thread_local std::vector<std::string>* collectedErrors = nullptr;

// Every line the libraries log comes here rather than to the standard error stream.
void routeLog(void* context, int level, const char* format, va_list arguments)
{
    const bool collect = collectedErrors != nullptr && level <= AV_LOG_ERROR;
    // The handler runs with this lock held, so it must neither call setLogHandler() nor cause a
    // library to log, or its thread waits on itself.
    std::lock_guard<std::mutex> lock(logMutex);
    if ((!logHandler && !collect) || level > AV_LOG_WARNING)
        return;
    char line[1024];
    int prefix = 1;
    av().av_log_format_line2(context, level, format, arguments, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (collect)
    {
        // Without the "[demuxer @ address] " in front.
        const auto bracket = text.find("] ");
        // An error "[aac @ 0x1] bad header" is collected as "bad header".
        collectedErrors->push_back(text[0] == '[' && bracket != std::string::npos ? text.substr(bracket + 2) : text);
    }
    if (logHandler)
        logHandler(level, text);
}
} // namespace

void FfmpegLibrary::collectErrorsOnThisThread(std::vector<std::string>* lines)
{
    // The list stays the caller's; null must be set on the same thread before it goes away.
    collectedErrors = lines;
}

FfmpegLibrary::LogHandler FfmpegLibrary::setLogHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> lock(logMutex);
    // As routeLog calls the handler under the same lock, no thread is still inside the old one
    // once this returns.
    std::swap(logHandler, handler);
    return handler;
}

const FfmpegLibrary* FfmpegLibrary::load()
{
    // A failed load is kept too: the null stays for the life of the program and no second attempt
    // is made.
    static const FfmpegLibrary* const library = []
    {
        const FfmpegLibrary* found = loadLibrary();
        if (found != nullptr)
            found->av_log_set_callback(routeLog);
        loaded.store(found != nullptr, std::memory_order_release);
        return found;
    }();
    return library;
}

bool FfmpegLibrary::isLoaded()
{
    return loaded.load(std::memory_order_acquire);
}

const FfmpegLibrary& av()
{
    const FfmpegLibrary* library = FfmpegLibrary::load();
    if (library == nullptr)
        throw std::logic_error("The FFmpeg libraries are used before they were loaded");
    return *library;
}
} // namespace velmor::files
