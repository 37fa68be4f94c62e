/*
 * Hands web pages, documents, folders and mail links to the desktop through xdg-open, after a
 * check suited to each kind. What passes goes through launch to start, which runs a child process
 * and leaves it with Openers; a timer there polls the children and reports nonzero exit codes. A
 * true result therefore means only that the process was started. The list of children has no lock,
 * so calls belong on the message thread, where the timer fires.
 */
#include "gui/panels/DesktopOpener.h"

#include <sys/stat.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace velmor::ui
{

namespace
{
/** Waits for the started programs: each is reaped soon after it ends, and a failure is told. */
class Openers : private juce::Timer
{
public:
    static Openers& get()
    {
        // Never destroyed: a timer must not outlive the message loop at program exit.
        static auto* openers = new Openers();
        return *openers;
    }

    void add(std::unique_ptr<juce::ChildProcess> process, std::function<void()> onFailure)
    {
        m_running.push_back({std::move(process), std::move(onFailure)});
        // The timer runs only while there are children to watch, and looks at them every 100 ms.
        if (!isTimerRunning())
            startTimer(100);
    }

    int size() const { return static_cast<int>(m_running.size()); }

private:
    struct Running
    {
        std::unique_ptr<juce::ChildProcess> process;
        std::function<void()> onFailure;
    };

    void timerCallback() override
    {
        std::vector<std::function<void()>> failures;
        for (auto it = m_running.begin(); it != m_running.end();)
        {
            // isRunning waits for an ended child without blocking.
            if (it->process->isRunning())
            {
                ++it;
                continue;
            }
            // The exit code and the callback must be taken before erase destroys the entry.
            if (it->process->getExitCode() != 0 && it->onFailure)
                failures.push_back(std::move(it->onFailure));
            it = m_running.erase(it);
        }
        // Stopping before the callbacks run lets one that starts another program restart the timer
        // through add.
        if (m_running.empty())
            stopTimer();
        // After the list is settled: a failure may show a modal box, and start more.
        for (auto& failure : failures)
            failure();
    }

    std::vector<Running> m_running;
};
} // namespace

bool DesktopOpener::isWebPageAddress(const juce::String& address)
{
    const auto trimmed = address.trim();
    // The prefix has 8 characters, so at least one more must follow it. Comparing with the trimmed
    // text refuses white space at either end.
    return trimmed == address && address.startsWithIgnoreCase("https://") && address.length() > 8 &&
           !address.containsAnyOf(" \t\r\n");
}

bool DesktopOpener::isDocument(const juce::File& file)
{
    static const juce::StringArray documentExtensions{".html", ".htm", ".xhtml", ".pdf", ".txt"};
    if (file.getFullPathName().isEmpty() || !documentExtensions.contains(file.getFileExtension(), true))
        return false;
    struct stat info
    {
    };
    // A missing file passes, so that the attempt to open it can fail and reach onFailure; a file
    // that exists but cannot be examined is refused.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return !file.exists();
    // One execute bit of the three is enough to refuse a file: mode 0644 passes, 0755 does not.
    // Folders fail the regular-file test, and stat follows symbolic links.
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

bool DesktopOpener::openWebPage(const juce::String& address)
{
    return isWebPageAddress(address) && launch(address);
}

bool DesktopOpener::openDocument(const juce::File& file, std::function<void()> onFailure)
{
    return isDocument(file) && launch(file.getFullPathName(), std::move(onFailure));
}

bool DesktopOpener::openFolder(const juce::File& folder)
{
    return folder.isDirectory() && launch(folder.getFullPathName());
}

bool DesktopOpener::launch(const juce::String& argument, std::function<void()> onFailure)
{
    // The argument is its own array element and no shell parses it, so spaces in a path need no
    // quoting.
    return start(juce::StringArray{"xdg-open", argument}, std::move(onFailure));
}

bool DesktopOpener::start(const juce::StringArray& arguments, std::function<void()> onFailure)
{
    auto process = std::make_unique<juce::ChildProcess>();
    // The 0 asks for none of the child's output, which nobody here would read. If starting fails,
    // the false result is the only sign: onFailure is not called.
    if (!process->start(arguments, 0))
        return false;
    Openers::get().add(std::move(process), std::move(onFailure));
    return true;
}

int DesktopOpener::getNumRunning()
{
    // A program that has just ended still counts until the next timer tick removes it.
    return Openers::get().size();
}

bool DesktopOpener::openMailMessage(const juce::String& link)
{
    // The prefix alone is 7 characters long, so a link with nothing after it is refused.
    if (!link.startsWithIgnoreCase("mailto:") || link.length() <= 7)
        return false;
    // Spaces, control characters and delete are refused anywhere in the link, so a space must be
    // written as %20.
    for (auto c = link.getCharPointer(); !c.isEmpty(); ++c)
        if (*c <= 0x20 || *c == 0x7f)
            return false;
    return launch(link);
}

} // namespace velmor::ui
