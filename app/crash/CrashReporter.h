#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string>

namespace velmor::app
{

/** Writes a crash report when the program dies of a fatal signal.

    The signal handler may run while any lock of the program is held (the allocator's included), so
    it makes only async-signal-safe calls: it opens the report file whose path was worked out at
    installation, writes the signal, the stack (backtrace_symbols_fd) and the facts prepared
    beforehand with write, renames the finished file into place, restores the signal's default
    action and raises the signal again, so that the process ends as it would have without the
    handler (with its exit status and core dump). Nothing is shown and nothing is sent here: the
    next start offers the report (CrashReportOffer). */
class CrashReporter
{
public:
    /** The fatal signals handled, in the order they are installed. */
    static constexpr std::array<int, 6> handledSignals{SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS};

    /** The largest facts text kept; longer texts are cut. */
    static constexpr std::size_t maxFactsBytes = 16 * 1024;

    /** The report's name in the reports folder. */
    static constexpr const char* reportFileName = "Zelvane-crash-report.txt";

    /** Installs the handler for the handled signals, interrupted system calls not restarted, with
        an alternate stack for the calling thread so that a stack overflow there is reported too.
        The report goes to `folder`/reportFileName. False when the path is too long or a handler
        could not be installed. */
    static bool install(const std::string& folder, const std::string& facts);

    /** Replaces the facts written after the stack; safe while a signal may arrive. Called on one
        thread at a time. */
    static void setFacts(const std::string& facts);

    /** Gives the handled signals back their default action. */
    static void uninstall();

    static std::string reportPath(const std::string& folder);
};

} // namespace velmor::app
