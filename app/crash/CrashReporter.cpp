#include "app/crash/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

using velmor::app::CrashReporter;

namespace
{
// Everything the handler reads is prepared here before any signal can arrive.
char reportPathText[PATH_MAX];
char partPathText[PATH_MAX];

// Two buffers for the facts: setFacts fills the one not in use, then publishes it.
struct Facts
{
    char text[CrashReporter::maxFactsBytes];
    std::size_t length = 0;
};
Facts factsBuffers[2];
std::atomic<int> currentFacts{-1};
// Taken by the handler as the index while it writes: setFacts then changes no buffer, so the
// one being written stays as it was however often the facts are set meanwhile.
constexpr int factsInReport = 2;

std::atomic_flag reporting = ATOMIC_FLAG_INIT;
bool installed = false;

// An alternate stack, so that a stack overflow of the installing thread can still be reported.
constexpr std::size_t alternateStackBytes = 64 * 1024;
alignas(16) char alternateStack[alternateStackBytes];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the facts index without a lock");

void writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0)
    {
        const auto written = ::write(fd, data, length);
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

void writeNumber(int fd, int value)
{
    char digits[16];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do
    {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && count < 15);
    if (value < 0)
        digits[count++] = '-';
    char text[16];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    writeAll(fd, text, static_cast<std::size_t>(count));
}

const char* signalName(int signal)
{
    switch (signal)
    {
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "?";
    }
}

void writeReport(int signal)
{
    const int fd = ::open(partPathText, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeText(fd, "Signal: ");
    writeNumber(fd, signal);
    writeText(fd, " (");
    writeText(fd, signalName(signal));
    writeText(fd, ")\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "\n");
    const int facts = currentFacts.exchange(factsInReport, std::memory_order_acq_rel);
    if (facts == 0 || facts == 1)
        writeAll(fd, factsBuffers[facts].text, factsBuffers[facts].length);
    ::fsync(fd);
    ::close(fd);
    // Only a finished report is ever found by the next start.
    ::rename(partPathText, reportPathText);
}

void onFatalSignal(int signal, siginfo_t*, void*)
{
    const int savedErrno = errno;
    if (!reporting.test_and_set())
    {
        writeReport(signal);
    }
    else
    {
        // Another thread is writing the report and ends the process when it is done; a while
        // later this one ends it in any case.
        timespec pause{0, 50000000};
        for (int i = 0; i < 100; ++i)
            ::nanosleep(&pause, nullptr);
    }
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    errno = savedErrno;
    // Pending until the handler returns, then the default action ends the process.
    ::raise(signal);
}
} // namespace

namespace velmor::app
{

std::string CrashReporter::reportPath(const std::string& folder)
{
    return folder + "/" + reportFileName;
}

void CrashReporter::setFacts(const std::string& facts)
{
    // One caller at a time; the handler itself takes no lock.
    static std::mutex settingFacts;
    std::lock_guard<std::mutex> lock(settingFacts);
    int current = currentFacts.load(std::memory_order_acquire);
    if (current == factsInReport)
        return;
    // The buffer not in use; when the handler takes the one in use meanwhile, the publication
    // below fails and the handler's buffer was never touched.
    const int next = current == 0 ? 1 : 0;
    auto& buffer = factsBuffers[next];
    buffer.length = std::min(facts.size(), sizeof buffer.text);
    std::memcpy(buffer.text, facts.data(), buffer.length);
    currentFacts.compare_exchange_strong(current, next, std::memory_order_acq_rel);
}

bool CrashReporter::install(const std::string& folder, const std::string& facts)
{
    const auto report = reportPath(folder);
    const auto part = report + ".part";
    if (folder.empty() || part.size() >= sizeof partPathText)
        return false;
    setFacts(facts);
    std::memcpy(reportPathText, report.c_str(), report.size() + 1);
    std::memcpy(partPathText, part.c_str(), part.size() + 1);

    // The first backtrace loads the unwinder, which allocates: never inside the handler.
    void* frames[4];
    ::backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = alternateStackBytes;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK; // no SA_RESTART
    // While one report is written, the other fatal signals of the same thread wait.
    sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals)
        sigaddset(&action.sa_mask, signal);
    bool ok = true;
    for (const int signal : handledSignals)
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    installed = true;
    return ok;
}

void CrashReporter::uninstall()
{
    if (!installed)
        return;
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int signal : handledSignals)
        ::sigaction(signal, &byDefault, nullptr);
    installed = false;
}

} // namespace velmor::app
