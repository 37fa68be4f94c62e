#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace velmor::app
{

/** Offers, at the start after a crash, the report that the crash left (CrashReporter) to be sent by
    mail: when the user agrees, the mail client opens a new message to the crash-report address with
    the subject "Crash Report" and the report as its text, for the user to complete and send.

    The mail client is started through xdg-open with an argument vector, never a shell. The report
    is offered once: it is removed once handed over or declined. */
class CrashReportOffer
{
public:
    /** Starts a program with the given argument vector; true when it started. */
    using Launcher = std::function<bool(const juce::StringArray& arguments)>;
    /** Asks the user, and later calls `answer` with true to send or false to decline. */
    using Ask = std::function<void(std::function<void(bool send)> answer)>;

    static constexpr const char* mailAddress = "crashreports@velmordigital.com";
    /** Report text beyond this is cut, so that the link fits in one program argument. */
    static constexpr std::size_t maxReportBytes = 32 * 1024;

    /** folder: where CrashReporter writes its report. */
    explicit CrashReportOffer(std::string folder, Launcher launcher = defaultLauncher());

    bool hasReport() const;

    /** The mail text: the translated requests, room for the user's account and the report, with
        CR LF line ends. */
    juce::String composeBody() const;

    /** "mailto:" with the address, the subject and the body, every reserved character escaped. */
    juce::String composeMailLink() const;

    /** When a report waits, asks; a yes hands the report to the mail client, a no drops it. False
        when there was nothing to offer. */
    bool offer(const Ask& ask);

    /** Starts the mail client with the report; the report is removed when the client started and
        kept for the next start otherwise. */
    bool send();

    /** Removes the report without sending it. */
    void discard();

    /** Asks with an asynchronous alert window on the message thread. */
    static void askWithAlertWindow(std::function<void(bool send)> answer);

    /** Hands {"xdg-open", link} to the desktop opener. */
    static Launcher defaultLauncher();

private:
    juce::String readReport() const;

    std::string m_path;
    Launcher m_launcher;
};

} // namespace velmor::app
