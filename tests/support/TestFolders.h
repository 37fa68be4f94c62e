#pragma once

#include <string>

namespace zelvane::test
{
/** A private folder for one test, removed with everything in it when the object goes. */
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string child(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/** While it lives, no file of this process may grow past the given size, as on a full disk:
    writes beyond it fail (EFBIG) instead of raising SIGXFSZ. Restores the limit and the signal
    when it goes. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long m_previousLimit;
    void (*m_previousHandler)(int);
};

/** Folder of the checked-in test fixtures (tests/data). */
std::string testDataFolder();

/** Runs a shell command and returns its exit status; its output goes to the test log. */
int runCommand(const std::string& command);

/** True when the named program is on the PATH. */
bool haveProgram(const std::string& name);
} // namespace zelvane::test
