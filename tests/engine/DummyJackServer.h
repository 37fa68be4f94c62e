#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelvane::test
{
inline bool runTool(const juce::StringArray& arguments, int timeoutMs = 10000)
{
    juce::ChildProcess process;
    if (!process.start(arguments, 0))
        return false;
    if (!process.waitForProcessToFinish(timeoutMs))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

/** A JACK server of its own with the dummy back end (48 kHz, 256-frame periods), for as long as
    the test runs. It runs in a process group of its own and ends with the test process even when
    that crashes or is killed (parent-death signal); it is asked to end with SIGTERM and reaped,
    and its files in /dev/shm are removed, as are those of servers of earlier runs that died.
    A server killed hard also leaves memory segments and a metadata folder named after the user
    only: whatever JACK entry appeared in /dev/shm while it ran goes too (one JACK test runs at a
    time, so they are its own), and so does its slot in JACK's table of servers. */
class DummyJackServer
{
public:
    /** startNow false: the name is taken and clients look for it, but the server starts only
        with start(). */
    explicit DummyJackServer(bool startNow = true)
    {
        if (!lockOut())
        {
            m_reason = "another JACK test of this user did not end in time";
            return;
        }
        m_locked = true;
        m_name = "zelvane-test-" + std::to_string(getpid()) + "-" +
                 std::to_string(juce::Random::getSystemRandom().nextInt(1 << 30));
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        if (startNow)
            start();
        else
            m_reason = "the server was not started";
    }

    /** Starts the server (again, after stop); false, with the reason, when it does not come up. */
    bool start()
    {
        if (!m_locked || m_pid > 0)
            return m_running;
        // Synchronous mode: a busy machine makes the dummy back end run late instead of
        // dropping a cycle, so that what the clients exchange stays sample-exact.
        std::vector<std::string> arguments{"jackd", "--no-realtime", "--sync", "--timeout", "5000", "-n", m_name,
                                           "-d",    "dummy",         "-r",     "48000",     "-p",   "256"};
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        removeStaleFiles();
        releaseDeadServerSlots();
        m_entriesBefore = jackEntries();
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls until exec.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
            {
                dup2(null, 1);
                dup2(null, 2);
            }
            execvp("jackd", argv.data());
            _exit(127);
        }
        if (m_pid > 0)
            setpgid(m_pid, m_pid);
        m_running = m_pid > 0 && runTool({"jack_wait", "-w", "-t", "10"}, 15000);
        if (!m_running)
            m_reason = "jackd with the dummy back end could not be started here";
        return m_running;
    }

    /** Ends the server with signal (SIGTERM asks it to end, SIGKILL ends it as a crash would)
        and removes what it leaves behind; it may be started again. */
    void stop(int signal = SIGTERM)
    {
        if (m_pid > 0)
        {
            kill(-m_pid, signal);
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 500 && !reaped; ++i)
            {
                reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!reaped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!reaped)
            {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            removeFilesOf(m_name);
            removeEntriesSince(m_entriesBefore);
            releaseDeadServerSlots();
            m_pid = -1;
            m_running = false;
        }
    }

    ~DummyJackServer()
    {
        stop();
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
        if (m_lock >= 0)
            close(m_lock);
    }
    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    bool isRunning() const { return m_running; }
    /** Why the server does not run. */
    const std::string& getReason() const { return m_reason; }
    static constexpr int periodFrames = 256;
    const std::string& getName() const { return m_name; }
    pid_t getPid() const { return m_pid; }

    /** The server's files in /dev/shm (semaphores, sockets), found by its name. */
    static std::vector<std::string> filesOf(const std::string& name)
    {
        std::vector<std::string> files;
        if (DIR* dir = opendir("/dev/shm"))
        {
            while (const dirent* entry = readdir(dir))
            {
                const std::string file = entry->d_name;
                if (file.find(name) != std::string::npos)
                    files.push_back("/dev/shm/" + file);
            }
            closedir(dir);
        }
        return files;
    }

    /** The servers in JACK's table of servers (pid, name), which has eight slots. A server that
        ends normally gives its slot up; one killed hard keeps it until it is released, and with
        every slot taken no server starts. */
    static std::vector<std::pair<pid_t, std::string>> registeredServers()
    {
        std::vector<std::pair<pid_t, std::string>> servers;
        const int file = open(registryPath, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return servers;
        if (hasKnownLayout(file))
        {
            for (int slot = 0; slot < registrySlots; ++slot)
            {
                char entry[registrySlotSize] = {};
                if (pread(file, entry, sizeof entry, registryServersAt + slot * registrySlotSize) != sizeof entry)
                    break;
                pid_t pid = 0;
                std::memcpy(&pid, entry, sizeof pid);
                if (pid != 0)
                    servers.emplace_back(pid, std::string(entry + sizeof pid,
                                                          strnlen(entry + sizeof pid, registrySlotSize - sizeof pid)));
            }
        }
        close(file);
        return servers;
    }

private:
    // The registry's header: magic, protocol, type, size, header length, entry length, then the
    // slots (pid and name).
    static constexpr const char* registryPath = "/dev/shm/jack-shm-registry";
    static constexpr int registryServersAt = 24;
    static constexpr int registrySlotSize = 264;
    static constexpr int registrySlots = 8;

    static bool hasKnownLayout(int file)
    {
        uint32_t header[6] = {};
        return pread(file, header, sizeof header, 0) == sizeof header && header[0] == 0x4a41434b &&
               header[4] == static_cast<uint32_t>(registryServersAt + registrySlots * registrySlotSize);
    }

    /** Frees the slots of test servers that are gone, under the registry's own lock. */
    static void releaseDeadServerSlots()
    {
        const int file = open(registryPath, O_RDWR | O_CLOEXEC);
        if (file < 0)
            return;
        // The registry lock of JACK servers and clients: a System V semaphore of a fixed key.
        const int semaphore = semget(0x282929, 0, 0);
        sembuf take{0, -1, SEM_UNDO};
        const bool locked = semaphore >= 0 && semop(semaphore, &take, 1) == 0;
        if (hasKnownLayout(file))
        {
            for (int slot = 0; slot < registrySlots; ++slot)
            {
                const off_t at = registryServersAt + slot * registrySlotSize;
                char entry[registrySlotSize] = {};
                if (pread(file, entry, sizeof entry, at) != sizeof entry)
                    break;
                pid_t pid = 0;
                std::memcpy(&pid, entry, sizeof pid);
                const std::string name(entry + sizeof pid, strnlen(entry + sizeof pid, registrySlotSize - sizeof pid));
                if (pid != 0 && name.find(":zelvane-test-") != std::string::npos && kill(pid, 0) != 0 && errno == ESRCH)
                {
                    const char empty[registrySlotSize] = {};
                    (void)pwrite(file, empty, sizeof empty, at);
                }
            }
        }
        if (locked)
        {
            sembuf give{0, 1, SEM_UNDO};
            semop(semaphore, &give, 1);
        }
        close(file);
    }

    /** JACK's entries in /dev/shm with their inodes, so that one removed and made again counts as new. */
    static std::set<std::pair<std::string, ino_t>> jackEntries()
    {
        std::set<std::pair<std::string, ino_t>> entries;
        if (DIR* dir = opendir("/dev/shm"))
        {
            while (const dirent* entry = readdir(dir))
            {
                const std::string name = entry->d_name;
                // The registry is shared by every server of the machine.
                if (name.rfind("jack", 0) == 0 && name != "jack-shm-registry")
                    entries.emplace(name, entry->d_ino);
            }
            closedir(dir);
        }
        return entries;
    }

    static void removeEntriesSince(const std::set<std::pair<std::string, ino_t>>& before)
    {
        for (const auto& entry : jackEntries())
        {
            if (before.count(entry) != 0)
                continue;
            const std::string path = "/dev/shm/" + entry.first;
            if (unlink(path.c_str()) != 0 && errno == EISDIR)
            {
                // The metadata folder holds files only.
                if (DIR* dir = opendir(path.c_str()))
                {
                    while (const dirent* file = readdir(dir))
                        if (std::string(file->d_name) != "." && std::string(file->d_name) != "..")
                            unlink((path + "/" + file->d_name).c_str());
                    closedir(dir);
                }
                rmdir(path.c_str());
            }
        }
    }

    static void removeFilesOf(const std::string& name)
    {
        for (const auto& file : filesOf(name))
            unlink(file.c_str());
    }

    /** Servers of test processes that are gone left their files behind. */
    static void removeStaleFiles()
    {
        const std::string prefix = "zelvane-test-";
        for (const auto& file : filesOf(prefix))
        {
            const auto at = file.find(prefix) + prefix.size();
            const auto pid = static_cast<pid_t>(std::atol(file.c_str() + at));
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
                unlink(file.c_str());
        }
    }

    /** JACK names a client's socket after the client alone, and the device's clients have fixed
        names: two servers of one user opening clients at once take each other's sockets. So one
        JACK test at a time for the whole user, across builds too: the lock is a socket name in the
        abstract namespace, which no file holds and which goes with the process that bound it. */
    bool lockOut()
    {
        m_lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_lock < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "zelvane-jack-tests-" + std::to_string(getuid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (bind(m_lock, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        {
            if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    int m_lock = -1;
    bool m_locked = false;
    std::set<std::pair<std::string, ino_t>> m_entriesBefore;
    std::string m_reason;
    std::string m_name;
    pid_t m_pid = -1;
    bool m_running = false;
};

/** Makes JACK the manager's device type; the reason when it is not there. */
inline juce::String selectJack(juce::AudioDeviceManager& manager)
{
    juce::StringArray types;
    for (auto* type : manager.getAvailableDeviceTypes())
        types.add(type->getTypeName());
    if (!types.contains("JACK"))
        return "no JACK device type among " + types.joinIntoString(", ");
    manager.setCurrentAudioDeviceType("JACK", true);
    if (manager.getCurrentAudioDeviceType() != "JACK")
        return "the JACK device type could not be chosen";
    return {};
}
} // namespace zelvane::test
