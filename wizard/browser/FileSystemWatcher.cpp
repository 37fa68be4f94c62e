#include "wizard/browser/FileSystemWatcher.h"

#include <juce_events/juce_events.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

namespace velmor::wizard
{

/** One watched folder: an inotify descriptor served by the message thread's event loop. */
class FileSystemWatcher::Impl : private juce::Timer
{
public:
    Impl(FileSystemWatcher& owner, const juce::File& folder) : m_owner(owner), m_folder(folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return;
        constexpr uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF;
        if (inotify_add_watch(m_fd, folder.getFullPathName().toRawUTF8(), changes) < 0)
        {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        juce::LinuxEventLoop::registerFdCallback(m_fd, [this](int) { drain(); });
    }

    ~Impl() override
    {
        stopTimer();
        if (m_fd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback(m_fd);
            ::close(m_fd);
        }
    }

private:
    void drain()
    {
        std::array<char, 4096> events{};
        bool any = false;
        for (;;)
        {
            const auto got = ::read(m_fd, events.data(), events.size());
            if (got > 0)
            {
                any = true;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        // The first change of a burst starts the wait; later ones join it.
        if (any && !isTimerRunning())
        {
            m_burstStart = juce::Time::getMillisecondCounterHiRes();
            startTimer(coalescingMilliseconds);
        }
    }

    void timerCallback() override
    {
        // The framework's timer counts from its thread's last wake-up, which may lie before the
        // start: under load it fires early, so the wait is measured here.
        const double waited = juce::Time::getMillisecondCounterHiRes() - m_burstStart;
        if (waited < coalescingMilliseconds)
        {
            startTimer(std::max(1, static_cast<int>(std::ceil(coalescingMilliseconds - waited))));
            return;
        }
        stopTimer();
        m_owner.notify(m_folder);
    }

    FileSystemWatcher& m_owner;
    juce::File m_folder;
    int m_fd = -1;
    double m_burstStart = 0.0;
};

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    for (int i = m_folders.size(); --i >= 0;)
        m_folders.remove(i);
}

void FileSystemWatcher::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void FileSystemWatcher::removeListener(Listener* listener)
{
    m_listeners.removeFirstMatchingValue(listener);
}

void FileSystemWatcher::addFolder(const juce::File& folder)
{
    m_folders.add(new Impl(*this, folder));
}

void FileSystemWatcher::notify(const juce::File& folder)
{
    // Last registered first; a listener may remove itself or another while it is told.
    for (int i = m_listeners.size() - 1; i >= 0; i = juce::jmin(i, m_listeners.size()) - 1)
        m_listeners.getUnchecked(i)->folderChanged(folder);
}

} // namespace velmor::wizard
