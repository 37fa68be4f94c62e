/*
 * Gives tests private scratch folders, a file-size cap that acts like a full disk, and small shell
 * helpers. The first folder made in a process sweeps away those left by ended processes, which it
 * recognises by the process id in each name, so creation and sweep must agree on base folder,
 * prefix and name shape. The size limit and its signal handling belong to the whole process and
 * are put back on destruction.
 */
#include "tests/support/TestFolders.h"
#include "tests/support/ScratchLeftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvane::test
{
namespace
{
constexpr const char* scratchPrefix = "zelvane-test-";

std::string scratchBase()
{
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != 0 ? base : "/tmp";
}
} // namespace

ScratchFolder::ScratchFolder()
{
    static std::once_flag swept;
    std::call_once(swept, [] { removeScratchLeftovers(); });
    std::string pattern = scratchBase() + "/" + scratchPrefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp() replaces the X's in place, so the pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    m_path = pattern;
}

int removeScratchLeftovers()
{
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratchBase(), error))
    {
        // zelvane-test-<pid>-<six characters>: older names carry no process to ask about.
        const std::string name = entry.path().filename().string();
        const std::string prefix = scratchPrefix;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const auto dash = name.find('-', prefix.size());
        // In zelvane-test-4711-aB3dE9 the prefix takes 13 characters, the second dash stands at 17
        // and the size is 24 = 17 + 7.
        if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7 ||
            name.find_first_not_of("0123456789", prefix.size()) != dash)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        std::error_code ignored;
        // An id of 0 would make kill() ask about our own process group.
        if (pid <= 0 || !entry.is_directory(ignored) || entry.is_symlink(ignored))
            continue;
        // Signal 0 only probes. ESRCH alone proves the process gone; EPERM means it runs under
        // another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (std::filesystem::remove_all(entry.path(), ignored) > 0)
            ++removed;
    }
    return removed;
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_previousLimit = limit.rlim_cur;
    // Only the soft limit moves: an unprivileged process could never raise the hard one again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // Ignored before the limit drops, since the default action of SIGXFSZ ends the process; the
    // destructor undoes both in reverse order.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot limit the file size");
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_previousLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_previousHandler);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string testDataFolder()
{
    const char* data = std::getenv("ZELVANE_TEST_DATA");
    return data != nullptr ? data : "tests/data";
}

int runCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    // -1 when a signal ended the shell or it could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name)
{
    return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}
} // namespace zelvane::test
