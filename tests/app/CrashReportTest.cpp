/*
 * Tests the path of a crash report from the signal to the mail. For the first half a forked child
 * installs the reporter and crashes, and the parent checks the wait status and the file left in a
 * scratch folder. For the second half an offer on that folder asks the user, builds a mailto: link
 * and passes it to a launcher, which a Recorder replaces so that no mail program starts. A child
 * that survives its crash leaves through _exit(), never through the test framework. The facts that
 * close a report are also tested on their own, including their language and date forms.
 */
#include "app/crash/CrashFacts.h"
#include "app/crash/CrashReportOffer.h"
#include "app/crash/CrashReporter.h"
#include "app/crash/CrashReporting.h"
#include "app/translation/Translation.h"

#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <link.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using velmor::app::CrashFacts;
using velmor::app::CrashReporter;
using velmor::app::CrashReporting;
using velmor::app::CrashReportOffer;

namespace crashReportTest
{
namespace
{
using zelvane::test::ScratchFolder;

// The last line marks the end, so a test can tell that the facts were written completely and that
// nothing follows them.
const char* const facts = "Version:          2.1.4\nFACTS END\n";

// An unreadable file gives an empty text. Binary mode leaves line ends as they are.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// readlink() adds no terminating zero, so the text is built from the returned length. On failure
// the result is empty.
std::string thisExecutable()
{
    char path[4096];
    const auto n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

/** Where the loader put this program: zero when it was linked at a fixed address (the sanitized
    builds), whose stack lines then give no offset: "name[address]" rather than "name(+offset)". */
std::uintptr_t thisProgramsLoadBias()
{
    std::uintptr_t bias = 0;
    // The program itself comes first.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out)
        {
            *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
            // A value other than zero ends the iteration, so only the first object, the program,
            // is read.
            return 1;
        },
        &bias);
    return bias;
}

// The pointer itself is volatile, so the compiler has to load it at run time and cannot work out
// beforehand that the write goes through null.
int* volatile nowhere = nullptr;

/** A write through a null pointer, left to the processor to fault on: the undefined-behaviour
    sanitizer would otherwise report it and end the child itself, without the signal. */
__attribute__((noinline, no_sanitize("null"))) void writeThroughNull(int value)
{
    *nowhere = value;
}
// Volatile, so the compiler cannot tell whether the recursion ends. At 1 KiB or more per call, 1
// << 30 calls would need 1 TiB of stack, so the stack runs out long before the limit.
volatile int recursionLimit = 1 << 30;

// Each call keeps over 1 KiB on the stack, so a stack of 8 MiB is used up in fewer than 8192
// calls.
int recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth > recursionLimit)
        return 0;
    // Reading pad after the call keeps this from being a tail call, which could be turned into a
    // loop that uses no stack.
    return recurse(depth + 1) + pad[0];
}

enum class Crash
{
    nullWrite,
    abort,
    trap,
    // The kind that uses the signal argument of crashAChild(); the others bring about their signal
    // by what they do.
    raise,
    nullWriteOnAnotherThread,
    twoThreadsAtOnce,
    stackOverflow
};

/** Forks a child that installs the reporter and crashes; returns the wait status. The child runs
    no message loop and never returns into the test. */
int crashAChild(const std::string& folder, Crash crash, int signal = 0)
{
    // The child gets a copy of any unwritten stream buffers. Emptying them first keeps it from
    // printing the parent's text again.
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // These crashes are intended, so the child leaves no core file.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Exit code 3 means that the reporter could not be installed, 2 at the end of the child
        // that the crash did not end the process. Neither counts as an end by a signal, and the
        // caller's message shows the status.
        if (!CrashReporter::install(folder, facts))
            ::_exit(3);
        switch (crash)
        {
        case Crash::nullWrite:
            writeThroughNull(1);
            break;
        case Crash::abort:
            std::abort();
        case Crash::trap:
            __builtin_trap();
        case Crash::raise:
            ::raise(signal);
            break;
        case Crash::nullWriteOnAnotherThread:
            // The main thread waits in join() while the other one faults. The signal ends the
            // whole process, so join() does not return.
            std::thread([] { writeThroughNull(2); }).join();
            break;
        case Crash::twoThreadsAtOnce:
        {
            // Works as a starting gate: each thread raises the count and spins until it reads 2,
            // so that the two faults fall as close together as possible. The parent still expects
            // one well-formed report.
            std::atomic<int> ready{0};
            const auto crashTogether = [&ready]
            {
                ++ready;
                while (ready.load() < 2)
                {
                }
                writeThroughNull(4);
            };
            std::thread first(crashTogether);
            std::thread second(crashTogether);
            first.join();
            second.join();
            break;
        }
        case Crash::stackOverflow:
            recurse(0);
            break;
        }
        ::_exit(2);
    }
    int status = 0;
    // -1 stands for a failed fork or wait. Its low seven bits are 0x7f, which WIFSIGNALED rejects,
    // so the callers' assertions catch it too.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

// Stands in for the program that opens the mail, keeping the arguments of each call. The returned
// function refers to this object, which has to outlive the offer, and reads succeed at the time of
// the call.
struct Recorder
{
    std::vector<juce::StringArray> calls;
    bool succeed = true;
    CrashReportOffer::Launcher launcher()
    {
        return [this](const juce::StringArray& arguments)
        {
            calls.push_back(arguments);
            return succeed;
        };
    }
};

// Answers at once, inside the question, so the offer is settled when offer() returns. The counter
// belongs to the caller and shows whether the user was asked at all.
CrashReportOffer::Ask answering(bool send, int& asked)
{
    return [send, &asked](std::function<void(bool)> answer)
    {
        ++asked;
        answer(send);
    };
}
} // namespace

// Each case gets its own folder and child. The signal in the table is both the one to raise, for
// the kinds that raise one, and the one the process has to end by.
TEST(CrashReport, AFatalSignalLeavesAReportAndEndsTheProcessByThatSignal)
{
    struct Case
    {
        const char* name;
        Crash crash;
        int signal;
    };
    const Case cases[] = {
        {"null write", Crash::nullWrite, SIGSEGV},
        {"abort", Crash::abort, SIGABRT},
        {"trap", Crash::trap, SIGILL},
        {"floating-point exception", Crash::raise, SIGFPE},
        {"bus error", Crash::raise, SIGBUS},
        {"bad system call", Crash::raise, SIGSYS},
        {"null write on another thread", Crash::nullWriteOnAnotherThread, SIGSEGV},
        {"two threads at once", Crash::twoThreadsAtOnce, SIGSEGV},
        {"stack overflow", Crash::stackOverflow, SIGSEGV},
    };
    // The loader's name for this program, as the stack lines give it: a relative path when started by one.
    const auto executableName = "/" + juce::File(thisExecutable()).getFileName().toStdString();
    const auto frameOfThisProgram = executableName + (thisProgramsLoadBias() != 0 ? "(" : "[");
    for (const auto& c : cases)
    {
        ScratchFolder folder;
        const int status = crashAChild(folder.path(), c.crash, c.signal);
        // The default action ran: the process ends by the signal itself, not by an exit or a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;

        const auto path = CrashReporter::reportPath(folder.path());
        struct stat info
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << c.name;
        // Readable and writable by the owner only, since a report describes the user's computer.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
        // The name with ".part" must be gone, so the report lies complete under its final name.
        EXPECT_NE(::access((path + ".part").c_str(), F_OK), 0) << c.name;

        const auto lines = linesOf(contentOf(path));
        ASSERT_GE(lines.size(), 4u) << c.name;
        // sigabbrev_np() gives the name without its prefix, so signal 11 reads "Signal: 11
        // (SIGSEGV)".
        EXPECT_EQ(lines[0], "Signal: " + std::to_string(c.signal) + " (SIG" + sigabbrev_np(c.signal) + ")") << c.name;
        int frames = 0;
        std::size_t i = 1;
        for (; i < lines.size() && !lines[i].empty(); ++i)
            frames += lines[i].find(frameOfThisProgram) != std::string::npos ? 1 : 0;
        // One frame could be the handler alone; two or more show that the stack leads back into
        // the program.
        EXPECT_GE(frames, 2) << c.name << ": the stack names this program's frames\n" << contentOf(path);
        // Checked before the two lines after the empty one are read, since a cut-off report would
        // not have them.
        ASSERT_LT(i + 2, lines.size()) << c.name;
        EXPECT_EQ(lines[i + 1], "Version:          2.1.4") << c.name;
        EXPECT_EQ(lines[i + 2], "FACTS END") << c.name;
        EXPECT_EQ(lines.size(), i + 3) << c.name;
    }
}

// setFacts() replaces the text given to install(), and the last call counts. Two replacements
// follow here, so that one replaced text also gives way to the next.
TEST(CrashReport, TheFactsCanBeReplacedBeforeTheCrash)
{
    ScratchFolder folder;
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0)
    {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        CrashReporter::install(folder.path(), "first\n");
        CrashReporter::setFacts("second\n");
        CrashReporter::setFacts("third\n");
        ::raise(SIGSEGV);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto report = contentOf(CrashReporter::reportPath(folder.path()));
    // The last seven characters: the end of the line before, the five letters of "third" and its
    // newline.
    EXPECT_EQ(report.substr(report.size() - 7), "\nthird\n");
    EXPECT_EQ(report.find("first"), std::string::npos);
    EXPECT_EQ(report.find("second"), std::string::npos);
}

// Facts set by another thread while the handler writes never mix into the report: it holds one
// version of them whole.
TEST(CrashReport, FactsSetDuringTheReportLeaveItsFactsWhole)
{
    // With its newline each text has exactly maxFactsBytes characters. One is all "a" and the
    // other all "b", so a mixture shows at once.
    const std::string first(CrashReporter::maxFactsBytes - 1, 'a');
    const std::string second(CrashReporter::maxFactsBytes - 1, 'b');
    // Whether a change falls into the writing is a matter of timing, so several rounds are run.
    for (int round = 0; round < 5; ++round)
    {
        ScratchFolder folder;
        std::cout.flush();
        const pid_t child = ::fork();
        if (child == 0)
        {
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            CrashReporter::install(folder.path(), first + "\n");
            // The thread loops without end and is detached; the signal that ends the process ends
            // it too.
            std::thread(
                [&]
                {
                    for (int i = 0;; ++i)
                        CrashReporter::setFacts((i % 2 == 0 ? second : first) + "\n");
                })
                .detach();
            // Gives the other thread time to get into its loop before the signal is raised.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::raise(SIGSEGV);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto report = contentOf(CrashReporter::reportPath(folder.path()));
        ASSERT_GT(report.size(), first.size() + 1);
        // Both versions have the same length, so the same cut from the end holds the facts
        // whichever was written.
        const auto facts = report.substr(report.size() - first.size() - 1);
        EXPECT_TRUE(facts == first + "\n" || facts == second + "\n") << "round " << round;
    }
}

// Follows a real report from a crashed child to the launcher's arguments, then decodes the link
// and compares it with the file.
TEST(CrashReport, TheNextStartOffersTheReportByMailThroughXdgOpen)
{
    ScratchFolder folder;
    const int status = crashAChild(folder.path(), Crash::nullWrite);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto report = contentOf(CrashReporter::reportPath(folder.path()));

    Recorder recorder;
    CrashReportOffer offer(folder.path(), recorder.launcher());
    ASSERT_TRUE(offer.hasReport());
    // Composed before the offer, because the report is no longer there once it has been sent.
    const auto expectedBody = offer.composeBody();
    int asked = 0;
    EXPECT_TRUE(offer.offer(answering(true, asked)));
    EXPECT_EQ(asked, 1);

    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto& arguments = recorder.calls[0];
    // The program and its link, nothing more.
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], "xdg-open");
    const auto link = arguments[1];
    const juce::String head = "mailto:crashreports@velmordigital.com?subject=Crash%20Report&body=";
    ASSERT_TRUE(link.startsWith(head)) << link.substring(0, 120);
    // One argument: nothing a shell or the link's query could split.
    for (const auto* reserved : {" ", "\n", "\r", "\t", "&", "=", "#", "?"})
        EXPECT_FALSE(link.substring(head.length()).contains(reserved)) << reserved;

    // Undoing the escapes must give back exactly the composed body, so nothing is lost or changed
    // on the way into the link.
    const auto body = juce::URL::removeEscapeChars(link.substring(head.length()));
    EXPECT_EQ(body, expectedBody);
    EXPECT_TRUE(body.startsWith(
        "Please fill in the user report below and send the email to the pre-filled email address. Thank you in "
        "advance and our sincere apologies for the inconvenience.\r\n\r\n"
        "USER REPORT (PLEASE FILL IN ACTIONS PRIOR TO THE CRASH)\r\n\r\n\r\n"
        "FOR OUR DEVELOPERS\r\nSignal: 11 (SIGSEGV)\r\n"));
    EXPECT_TRUE(body.endsWith("\r\nVersion:          2.1.4\r\nFACTS END\r\n"));
    // Without the carriage returns, the part after the developers' heading has to equal the report
    // file character for character.
    EXPECT_EQ(body.removeCharacters("\r"),
              juce::String(body.upToFirstOccurrenceOf("FOR OUR DEVELOPERS", true, false)).removeCharacters("\r") +
                  "\n" + juce::String::fromUTF8(report.c_str()));
    // Once the CR LF pairs are removed, a CR or LF that is left would be a line end of another
    // kind.
    EXPECT_FALSE(body.replace("\r\n", "").containsAnyOf("\r\n")) << "every line ends with CR LF";

    // Offered once only.
    EXPECT_FALSE(offer.hasReport());
    // A new object on the same folder finds nothing either, so the report is gone from the disk
    // and not just from the first object. The count of questions stays at 1.
    EXPECT_FALSE(CrashReportOffer(folder.path(), recorder.launcher()).offer(answering(true, asked)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

// What becomes of the file depends on the answer and on the launcher: it is kept only when the
// user agreed but the launcher reported failure, so that the next start can offer it again.
TEST(CrashReport, ADeclinedReportIsDroppedAndAFailedStartKeepsIt)
{
    struct Case
    {
        const char* name;
        bool send;
        bool launcherStarts;
        std::size_t launches;
        bool kept;
    };
    const Case cases[] = {
        {"declined", false, true, 0, false},
        {"sent", true, true, 1, false},
        {"sent, but no mail program started", true, false, 1, true},
    };
    for (const auto& c : cases)
    {
        ScratchFolder folder;
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the offer looks for it.
        std::ofstream(CrashReporter::reportPath(folder.path())) << "Signal: 6 (ABRT)\n";
        Recorder recorder;
        recorder.succeed = c.launcherStarts;
        int asked = 0;
        // The result says that there was a report to ask about, so it is true even when the user
        // declines or the launcher fails.
        EXPECT_TRUE(CrashReportOffer(folder.path(), recorder.launcher()).offer(answering(c.send, asked))) << c.name;
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(recorder.calls.size(), c.launches) << c.name;
        // Asked through a new object, so the answer comes from the folder.
        EXPECT_EQ(CrashReportOffer(folder.path(), recorder.launcher()).hasReport(), c.kept) << c.name;
    }
}

TEST(CrashReport, WithoutAReportNothingIsAsked)
{
    ScratchFolder folder;
    ::mkdir(CrashReporter::reportPath(folder.path()).c_str(), 0700); // a folder is no report
    Recorder recorder;
    int asked = 0;
    EXPECT_FALSE(CrashReportOffer(folder.path(), recorder.launcher()).offer(answering(true, asked)));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(CrashReport, AnOversizedReportIsCutToFitOneArgument)
{
    ScratchFolder folder;
    // 1048576 letters that need no escaping, so the body alone would be eight times the 131072
    // bytes allowed below.
    std::ofstream(CrashReporter::reportPath(folder.path())) << std::string(1024 * 1024, 'a');
    const auto link = CrashReportOffer(folder.path()).composeMailLink();
    EXPECT_LT(link.getNumBytesAsUTF8(), 128u * 1024u) << "a program argument holds at most 128 KiB";
}

// Labels are compared with their tabs and spaces, which fixes the alignment as well as the order.
// An empty label stands for the blank line between two groups.
TEST(CrashReport, TheFactsListTheProgramAndTheComputer)
{
    ScratchFolder folder;
    CrashFacts::Inputs inputs;
    inputs.version = "2.1.4";
    // The form of __DATE__, which pads a one-digit day with a space. The report turns it into "1
    // Mar 2023".
    inputs.buildDate = "Mar  1 2023";
    inputs.temporaryFolder = folder.path();
    inputs.interfaceLanguage = 1;
    const auto lines = linesOf(CrashFacts::describe(inputs));
    const std::vector<std::string> labels = {"Version:          ", "Compilation date: ", "OS:\t\t\t\t",
                                             "Region:\t\t\t",      "Language:\t\t\t",    "",
                                             "Number of CPUs:   ", "Memory:\t\t    ",    "CPU vendor:       ",
                                             "CPU speed:        ", "MMX:\t\t        ",   "SSE:              ",
                                             "SSE2:             ", "SSE3:             ", "SSSE3:            ",
                                             "SSE4.1:           ", "SSE4.2:           ", "3DNOW:            ",
                                             "AVX:              ", "AVX2:             ", "",
                                             "Executable path:  ", "Temporary path:   ", "Free space:       "};
    // Asserted before the loop, because the lines and labels are read by the same index.
    ASSERT_EQ(lines.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
    {
        if (labels[i].empty())
        {
            EXPECT_TRUE(lines[i].empty()) << i;
        }
        else
            EXPECT_EQ(lines[i].substr(0, labels[i].size()), labels[i]) << i;
    }
    EXPECT_EQ(lines[0], "Version:          2.1.4");
    EXPECT_EQ(lines[1], "Compilation date: 1 Mar 2023");
    EXPECT_EQ(lines[4], "Language:\t\t\tde");
    EXPECT_EQ(lines[22], "Temporary path:   " + folder.path());
    EXPECT_EQ(lines[21], "Executable path:  " + thisExecutable());
    for (std::size_t i = 10; i <= 19; ++i)
    {
        const auto value = lines[i].substr(labels[i].size());
        EXPECT_TRUE(value == "yes" || value == "no") << lines[i];
    }
    EXPECT_TRUE(juce::String(lines[7]).endsWith(" MB"));
    EXPECT_TRUE(juce::String(lines[9]).endsWith(" MHz"));
}

TEST(CrashReport, TheLanguageLineUsesTheTranslationCodes)
{
    // The numbers 0 to 7 have their own code; 8 and -1 lie outside and fall back to "en".
    const std::pair<int, const char*> cases[] = {{0, "en"},      {1, "de"},      {2, "fr"}, {3, "es"}, {4, "it"},
                                                 {5, "zh-hans"}, {6, "zh-hant"}, {7, "jp"}, {8, "en"}, {-1, "en"}};
    for (const auto& [language, code] : cases)
    {
        CrashFacts::Inputs inputs;
        inputs.interfaceLanguage = language;
        // Index 4 is the language line, as in the list of labels in the test before.
        EXPECT_EQ(linesOf(CrashFacts::describe(inputs))[4], std::string("Language:\t\t\t") + code) << language;
    }
    // A two-digit day has no padding, so month and day simply change places.
    EXPECT_EQ(CrashFacts::formatBuildDate("Dec 14 2026"), "14 Dec 2026");
    EXPECT_EQ(CrashFacts::formatBuildDate("Jul 11 2022"), "11 Jul 2022");
}
// The user reads the requests in the interface language; the facts stay in English for the developers.
TEST(CrashReport, TheRequestsAreTranslatedAndTheFactsAreNot)
{
    ScratchFolder folder;
    std::ofstream(CrashReporter::reportPath(folder.path())) << "Signal: 6 (SIGABRT)\nVersion:          2.1.4\n";
    std::string error;
    // The translation applies to the whole process, so it is installed only after the report file
    // is written and removed again below.
    ASSERT_TRUE(Translation::install(std::string(ZELVANE_SOURCE_RESOURCES_FOLDER) + "/Zelvane_de.loc", error)) << error;
    // Body and date are both taken while the translation is active. No assertion stands between
    // here and uninstall(), so a failure cannot leave German behind for later tests.
    const auto body = CrashReportOffer(folder.path()).composeBody();
    const auto date = CrashFacts::formatBuildDate("Dec  1 2026");
    Translation::uninstall();
    EXPECT_TRUE(body.startsWith(juce::String::fromUTF8("Bitte füllen Sie den Benutzerbericht unten aus"))) << body;
    EXPECT_TRUE(body.contains(juce::String::fromUTF8("\r\nFÜR UNSERE ENTWICKLER\r\nSignal: 6 (SIGABRT)\r\n")));
    EXPECT_TRUE(body.endsWith("\r\nVersion:          2.1.4\r\n"));
    // A formatted date follows the interface language in its month name: Dec becomes Dez.
    EXPECT_EQ(date, "1 Dez 2026");
}

// The application's own wiring: the report of a crashed run lies in the XDG cache folder, where the
// next start looks for it.
TEST(CrashReport, TheApplicationKeepsItsReportsInTheCacheFolder)
{
    ScratchFolder cache;
    // Copied into saved before the variable changes, since setenv() may invalidate this pointer.
    // The pointer itself is used later only to tell whether the variable was set.
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before != nullptr ? before : "";
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    EXPECT_EQ(CrashReporting::reportFolder(), cache.path() + "/Velmor Digital");

    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0)
    {
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Takes just the version; folder and facts come from the application's own wiring, which
        // is what this test is about.
        CrashReporting::install("2.1.4");
        writeThroughNull(3);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

    Recorder recorder;
    int asked = 0;
    // The cache variable is still set here, so the offer searches the folder in which the child
    // left its report.
    EXPECT_TRUE(CrashReporting::offerLeftReport(answering(true, asked), recorder.launcher()));
    // The environment is put back before the next assertion, which could end the test early.
    if (before != nullptr)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    ASSERT_EQ(recorder.calls.size(), 1u);
    const auto body = juce::URL::removeEscapeChars(recorder.calls[0][1].fromFirstOccurrenceOf("&body=", false, false));
    EXPECT_TRUE(body.contains("\r\nSignal: 11 (SIGSEGV)\r\n"));
    EXPECT_TRUE(body.contains("\r\nVersion:          2.1.4\r\n"));
    // The child is a fork of this program, so both have the same executable path.
    EXPECT_TRUE(body.contains("\r\nExecutable path:  " + juce::String(thisExecutable()) + "\r\n"));
}

// Only a mailto: link in one piece reaches xdg-open; these are refused before anything starts.
TEST(CrashReport, TheDefaultLauncherHandsOverOnlyAMailLink)
{
    // Among the refused lists are another scheme, a link without an address, a space or line break
    // in the link, another program, an extra argument and a plain path. A refusal returns false,
    // which an offer treats as a failed start, so the report is kept.
    const auto launch = CrashReportOffer::defaultLauncher();
    for (const auto& arguments :
         {juce::StringArray{"xdg-open", "https://www.velmordigital.com/"}, juce::StringArray{"xdg-open", "mailto:"},
          juce::StringArray{"xdg-open", "mailto:a@b.invalid?body=two words"},
          juce::StringArray{"xdg-open", "mailto:a@b.invalid?body=line\nbreak"},
          juce::StringArray{"sh", "mailto:a@b.invalid"}, juce::StringArray{"xdg-open", "mailto:a@b.invalid", "--x"},
          juce::StringArray{"xdg-open", "/usr/bin/xterm"}})
        EXPECT_FALSE(launch(arguments)) << arguments.joinIntoString(" ");
}
} // namespace crashReportTest
