/*
 * Turns a crash report left on disk into a mail draft and then removes it. offer checks for the
 * file and asks; the answer leads to send, which builds the link from the report and passes it to
 * the launcher, or to discard. The file itself is the only record that an offer is due, so
 * deleting it is what stops the question from coming back.
 */
#include "app/crash/CrashReportOffer.h"

#include "app/crash/CrashReporter.h"
#include "gui/panels/DesktopOpener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using velmor::ui::DesktopOpener;

namespace
{
// Works on UTF-8 bytes, so one character may become several escapes: "é" gives "%C3%A9" and a CR
// LF pair "%0D%0A". The byte is unsigned, which keeps both hex indexes within 0 to 15.
juce::String escapedForQuery(const juce::String& text)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String escaped;
    const std::string utf8 = text.toStdString();
    // Three characters per byte is the worst case, when everything is escaped.
    escaped.preallocateBytes(utf8.size() * 3);
    for (const unsigned char c : utf8)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            escaped << static_cast<char>(c);
        else
            escaped << '%' << hex[c >> 4] << hex[c & 15];
    }
    return escaped;
}

juce::String withCrLf(const juce::String& text)
{
    // All line ends are first reduced to a line feed; expanding at once would turn an existing
    // "\r\n" into "\r\r\n".
    return text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n");
}
} // namespace

namespace velmor::app
{

CrashReportOffer::CrashReportOffer(std::string folder, Launcher launcher)
    : m_path(CrashReporter::reportPath(folder)), m_launcher(std::move(launcher))
{
}

bool CrashReportOffer::hasReport() const
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link at this path does not count as a report, in
    // line with O_NOFOLLOW in readReport.
    return ::lstat(m_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

juce::String CrashReportOffer::readReport() const
{
    // Our own file, but read as outside input: a plain file only, cut at the cap, no NULs.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::string bytes(maxReportBytes, '\0');
    std::size_t length = 0;
    // read may deliver less than was asked for, so it is repeated until the end of the file, an
    // error or the cap; what arrived before an error is kept.
    while (length < bytes.size())
    {
        const auto n = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (n <= 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(length);
    // A NUL would end the string early and hide the rest of the report.
    for (auto& c : bytes)
        if (c == '\0')
            c = ' ';
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

juce::String CrashReportOffer::composeBody() const
{
    const juce::String end("\r\n");
    juce::String body;
    body << juce::translate("Please fill in the user report below and send the email to the pre-filled email address. "
                            "Thank you in advance and our sincere apologies for the inconvenience.")
         << end << end;
    body << juce::translate("USER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE CRASH)") << end << end << end;
    body << juce::translate("FOR OUR DEVELOPERS") << end;
    body << withCrLf(readReport());
    return body;
}

juce::String CrashReportOffer::composeMailLink() const
{
    return juce::String("mailto:") + mailAddress + "?subject=" + escapedForQuery("Crash Report") +
           "&body=" + escapedForQuery(composeBody());
}

// True means that the question was put, not that anything was sent.
bool CrashReportOffer::offer(const Ask& ask)
{
    if (!hasReport() || !ask)
        return false;
    // A copy answers, so that the answer may come after this object went.
    ask(
        [self = *this](bool sendIt) mutable
        {
            if (sendIt)
                self.send();
            else
                self.discard();
        });
    return true;
}

bool CrashReportOffer::send()
{
    // The file is checked again because time may have passed since the question. The link is
    // composed in full before the launcher runs, so the file can go afterwards.
    if (!hasReport() || !m_launcher || !m_launcher(juce::StringArray{"xdg-open", composeMailLink()}))
        return false;
    discard();
    return true;
}

void CrashReportOffer::discard()
{
    ::unlink(m_path.c_str());
}

void CrashReportOffer::askWithAlertWindow(std::function<void(bool send)> answer)
{
    // Closing the box without choosing gives 0 like the second button, and through offer that
    // removes the report.
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, juce::translate("Sorry, a fatal error occurred :("),
        juce::translate("The last run of Zelvane ended with an unrecoverable error, and a report was prepared. "
                        "Would you like to send it to us? Your email program opens with the report, which you "
                        "can read and complete before you send it."),
        juce::translate("Send report"), juce::translate("Don't send"), nullptr,
        juce::ModalCallbackFunction::create([answer = std::move(answer)](int result) { answer(result != 0); }));
}

CrashReportOffer::Launcher CrashReportOffer::defaultLauncher()
{
    // Accepts just the argument pair that send builds; anything else returns false, and send then
    // keeps the report.
    return [](const juce::StringArray& arguments)
    { return arguments.size() == 2 && arguments[0] == "xdg-open" && DesktopOpener::openMailMessage(arguments[1]); };
}

} // namespace velmor::app
