/*
 * Exercises the update check at three levels: the version and address helpers, the blocking check
 * call reached through checkNow, and an UpdateCheck object that hands its result to a callback.
 * The lists come from files in a scratch folder or from a loopback server, so no outside host has
 * to answer. Where a refusal is expected, the server's request count shows that nothing was
 * fetched, which the outcome alone could not prove. In the tests whose check really starts,
 * whatever the callback writes is guarded by a mutex or is atomic, because it may run on another
 * thread.
 */
#include "app/update/UpdateCheck.h"

#include "tests/app/LoopbackServer.h"
#include "tests/support/Gate.h"
#include "tests/support/TestFolders.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using velmor::app::UpdateCheck;

namespace updateCheckTest
{
namespace
{
using zelvane::test::Gate;
using zelvane::test::httpReply;
using zelvane::test::LoopbackServer;
using zelvane::test::ScratchFolder;
using Outcome = UpdateCheck::Outcome;

// The version taken as installed. A list whose highest entry is 2.1.4 or lower gives upToDate;
// 2.1.5 or 2.2 gives newerVersion.
const char* const running = "2.1.4";

std::string fileUrl(const std::string& path)
{
    // juce::URL escapes the path where needed; false leaves out the query parameters, of which a
    // file address has none.
    return juce::URL(juce::File(path)).toString(false).toStdString();
}

void writeFile(const std::string& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // check that follows reads the whole text. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

UpdateCheck::Result checkNow(const std::string& url, UpdateCheck::Limits limits = {})
{
    // This flag stays false, so the check runs to its own end. A local is enough, as the call
    // returns its result directly.
    std::atomic<bool> cancelled{false};
    return UpdateCheck::check(juce::String(url), running, limits, cancelled);
}

std::string listOf(std::initializer_list<const char*> versions)
{
    // The entries keep the order given, so a test can put the newest one anywhere. The versions go
    // in unescaped and must be plain attribute text.
    std::string xml = "<?xml version=\"1.0\"?>\n<VERSIONS>\n";
    for (const auto* version : versions)
        xml += std::string("  <UPDATE version=\"") + version + "\" osx-installer=\"https://x.invalid/setup.zip\"/>\n";
    return xml + "</VERSIONS>\n";
}
} // namespace

TEST(UpdateCheck, ComparesVersionsPartByPartFromTheLeft)
{
    struct Case
    {
        const char* version;
        const char* reference;
        bool newer;
    };
    const Case cases[] = {
        {"2.1.10", "2.1.9", true}, {"2.2", "2.1.9", true},      {"3", "2.9", true},
        {"2.1.4", "2.1.4", false}, {"2.1.4.1", "2.1.4", false}, {"2.x", "2.0", false},
        {"", "1.0", false},        {"1.0", "", false},          {"2.1.3", "2.1.4", false},
        {"10.0", "9.99", true},    {"2.1.5", "2.1.4", true},    {"99999999999999999999", "1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateCheck::isNewerVersion(c.version, c.reference), c.newer) << c.version << " vs " << c.reference;
}

TEST(UpdateCheck, TheListLiesBelowTheEndpointByNameAndMajorVersion)
{
    // The name is put in lower case and of 2.1.4 only the 2 is used. With or without a slash at
    // its end, the endpoint gives the same address.
    EXPECT_EQ(UpdateCheck::makeUpdateUrl("https://updates.invalid/", "Zelvane", "2.1.4"),
              "https://updates.invalid/updates/zelvane_2.xml");
    EXPECT_EQ(UpdateCheck::makeUpdateUrl("https://updates.invalid", "Zelvane", "2.1.4"),
              "https://updates.invalid/updates/zelvane_2.xml");
    // A blank endpoint gives an empty address and not a relative one; the check takes that as
    // nothing to ask.
    EXPECT_EQ(UpdateCheck::makeUpdateUrl("", "Zelvane", "2.1.4"), "");
    EXPECT_EQ(UpdateCheck::makeUpdateUrl("  ", "Zelvane", "2.1.4"), "");
}

TEST(UpdateCheck, ReadsVersionListsFromFiles)
{
    struct Case
    {
        const char* name;
        std::string content;
        Outcome outcome;
        const char* newest;
    };
    // The newest of three stands in the middle, so taking the first or the last entry would fail.
    // With only older entries the highest of them, 2.0, is still reported. Case is ignored in the
    // tag but not in the attribute. An entry that is no version is passed over without spoiling
    // the list, so 2.1.5 wins over the 9.0 text. A document that declares entities counts as no
    // list at all.
    const Case cases[] = {
        {"newest of three", listOf({"2.1.5", "2.2.0", "2.1.9"}), Outcome::newerVersion, "2.2.0"},
        {"only the running version", listOf({"2.1.4"}), Outcome::upToDate, "2.1.4"},
        {"only older ones", listOf({"2.0", "1.9.9"}), Outcome::upToDate, "2.0"},
        {"tag in lower case", "<x><update version=\"2.3\"/></x>", Outcome::newerVersion, "2.3"},
        {"attribute in other case", "<x><UPDATE Version=\"2.3\"/></x>", Outcome::notAnUpdateList, ""},
        {"other children only", "<x><NEWS version=\"9.0\"/></x>", Outcome::notAnUpdateList, ""},
        {"not a version", "<x><UPDATE version=\"9.0 - click here\"/><UPDATE version=\"2.1.5\"/></x>",
         Outcome::newerVersion, "2.1.5"},
        {"not XML", "\x89PNG garbage \x01\x02 <<<", Outcome::notAnUpdateList, ""},
        {"empty", "", Outcome::notAnUpdateList, ""},
        {"entity declarations",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x><UPDATE version=\"&e;\"/></x>",
         Outcome::notAnUpdateList, ""},
    };
    ScratchFolder folder;
    for (const auto& c : cases)
    {
        // Each case overwrites the same file; opening it for writing drops the text of the case
        // before.
        const auto path = folder.child("list.xml");
        writeFile(path, c.content);
        const auto result = checkNow(fileUrl(path));
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
        EXPECT_EQ(result.newestVersion, c.newest) << c.name;
        // The detail is empty exactly when a list was read, and gives a reason for every other
        // outcome here.
        EXPECT_EQ(result.detail.isEmpty(), c.outcome == Outcome::newerVersion || c.outcome == Outcome::upToDate)
            << c.name;
    }
}

TEST(UpdateCheck, AReplyOverTheCapIsRefusedWhole)
{
    ScratchFolder folder;
    const auto path = folder.child("big.xml");
    // The blanks after the closing tag leave the XML valid, and the entry lies well within the
    // first 1024 bytes. A check that cut the text at the cap could still find 2.2, so this tells
    // refusing from cutting.
    writeFile(path, listOf({"2.2"}) + std::string(4096, ' '));
    UpdateCheck::Limits limits;
    limits.maxBytes = 1024;
    const auto result = checkNow(fileUrl(path), limits);
    EXPECT_EQ(result.outcome, Outcome::tooLarge) << result.detail;
    EXPECT_TRUE(result.newestVersion.isEmpty());
    // The same file passes under the default limits, so the cap alone caused the refusal.
    EXPECT_EQ(checkNow(fileUrl(path)).outcome, Outcome::newerVersion);
}

TEST(UpdateCheck, TheDefaultsAreFiveSecondsAndAModestCap)
{
    const UpdateCheck::Limits limits;
    EXPECT_EQ(limits.timeoutMilliseconds, 5000);
    // Only an upper bound of 1,048,576 bytes is set here. The server test below narrows it: its
    // 307,200 bytes must be too large under the default.
    EXPECT_LE(limits.maxBytes, 1024u * 1024u);
}

TEST(UpdateCheck, OnlyWebAndFileAddressesAreRead)
{
    LoopbackServer server(httpReply("200 OK", listOf({"3.0"})));
    // The port is taken from the running server, so each foreign scheme points at something that
    // listens and a refused connection cannot be the reason for the outcome.
    const auto port = juce::URL(juce::String(server.url("/"))).getPort();
    for (const auto* scheme : {"ftp", "dict", "gopher", "telnet", "smtp"})
    {
        const auto url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/list.xml";
        EXPECT_EQ(checkNow(url).outcome, Outcome::unreachable) << url;
    }
    EXPECT_EQ(server.requests(), 0);
    // A file that does not exist and text that is no address both end as unreachable, not as
    // notAsked, which is kept for an empty address.
    for (const auto* url : {"file:///nonexistent/zelvane/list.xml", "not an address"})
        EXPECT_EQ(checkNow(url).outcome, Outcome::unreachable) << url;
}

// A reply over plain http could be changed on its way: only this machine's own server may use it,
// and a redirect never leads from https to http.
TEST(UpdateCheck, PlainHttpIsRefusedAndNeverRedirectedTo)
{
    // The scheme is recognised in capitals too, and an address in a private network does not count
    // as this machine.
    for (const auto* url : {"http://updates.invalid/updates/zelvane_2.xml", "HTTP://updates.invalid/x.xml",
                            "http://10.0.0.1:1/updates/zelvane_2.xml"})
    {
        const auto result = checkNow(url);
        EXPECT_EQ(result.outcome, Outcome::unreachable) << url;
        // The text must be the one for an unsupported protocol. Had the request been tried, a
        // failed name look-up or connection would have given another.
        EXPECT_EQ(result.detail, juce::String(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL))) << url;
    }
    // The target is a loopback server, which plain http may reach when asked directly; as the goal
    // of a redirect it is refused all the same. The counts show that the first server was asked
    // and the second was not.
    LoopbackServer target(httpReply("200 OK", listOf({"3.0"})));
    LoopbackServer redirecting("HTTP/1.0 302 Found\r\nLocation: " + target.url("/updates/zelvane_2.xml") +
                               "\r\nContent-Length: 0\r\n\r\n");
    const auto result = checkNow(redirecting.url("/updates/zelvane_2.xml"));
    EXPECT_EQ(result.outcome, Outcome::unreachable) << result.detail;
    EXPECT_EQ(redirecting.requests(), 1);
    EXPECT_EQ(target.requests(), 0);
}

TEST(UpdateCheck, AnswersFromALoopbackServer)
{
    // 307,200 bytes, to be over the default cap, since checkNow is called without limits.
    const std::string big(300 * 1024, 'x');
    struct Case
    {
        const char* name;
        std::string reply;
        Outcome outcome;
    };
    // With an announced length the reply can be refused from its header; without one only the
    // count of bytes received can stop it. An error status makes the reply unreachable whatever
    // its body holds. A file address may be asked directly but not reached through a redirect.
    const Case cases[] = {
        {"a newer version", httpReply("200 OK", listOf({"2.1.4", "2.2.1"})), Outcome::newerVersion},
        {"the same version", httpReply("200 OK", listOf({"2.1.4"})), Outcome::upToDate},
        {"a server error", httpReply("500 Internal Server Error", "oops"), Outcome::unreachable},
        {"no list here", httpReply("404 Not Found", "<html/>"), Outcome::unreachable},
        {"garbage", httpReply("200 OK", "\x01\x02 not xml at all <<<"), Outcome::notAnUpdateList},
        {"announced as too large", httpReply("200 OK", big), Outcome::tooLarge},
        {"too large without a length", httpReply("200 OK", big, false), Outcome::tooLarge},
        {"a redirect to a file", "HTTP/1.0 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n",
         Outcome::unreachable},
    };
    for (const auto& c : cases)
    {
        // A new server for each case starts the count at zero, so the 1 expected below also rules
        // out a second try after a failure.
        LoopbackServer server(c.reply);
        const auto result = checkNow(server.url("/updates/zelvane_2.xml"));
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.detail;
        EXPECT_EQ(server.requests(), 1) << c.name;
    }
}

TEST(UpdateCheck, ASilentServerEndsInATimeOut)
{
    LoopbackServer server("");
    UpdateCheck::Limits limits;
    // A short limit keeps the test quick; the default would hold it for five seconds.
    limits.timeoutMilliseconds = 300;
    const auto result = checkNow(server.url("/updates/zelvane_2.xml"), limits);
    EXPECT_EQ(result.outcome, Outcome::timedOut) << result.detail;
    // The request did arrive, so the time ran out while waiting for the answer and not while
    // connecting.
    EXPECT_EQ(server.requests(), 1);
}

// Cancelled while the server is silent, the request ends as cancelled, not by the 5 s time-out.
TEST(UpdateCheck, ARequestCanBeCancelledWhileItWaits)
{
    LoopbackServer server("");
    std::atomic<bool> cancelled{false};
    UpdateCheck::Result result;
    std::thread worker([&] { result = UpdateCheck::check(juce::String(server.url("/")), running, {}, cancelled); });
    // Only once the request has arrived is the flag set, so the cancel meets a check that is
    // waiting and not one that has yet to begin.
    ASSERT_TRUE(server.waitForRequests(1, 10000));
    cancelled = true;
    // The join comes before result is read: the worker writes it without a lock.
    worker.join();
    EXPECT_EQ(result.outcome, Outcome::cancelled) << result.detail;
    EXPECT_TRUE(result.newestVersion.isEmpty());
}

TEST(UpdateCheck, WithoutAnEndpointNothingIsRequested)
{
    LoopbackServer server(httpReply("200 OK", listOf({"3.0"})));
    UpdateCheck check(UpdateCheck::makeUpdateUrl("", "Zelvane", running), running);
    bool told = false;
    // start refuses by returning false and drops the callback, so a plain bool will do for told.
    EXPECT_FALSE(check.start([&](const UpdateCheck::Result&) { told = true; }));
    EXPECT_EQ(checkNow("").outcome, Outcome::notAsked);
    EXPECT_FALSE(told);
    EXPECT_EQ(server.requests(), 0);
}

TEST(UpdateCheck, ARunningCheckReportsOnItsOwnThreadOnce)
{
    LoopbackServer server(httpReply("200 OK", listOf({"2.2.1"})));
    UpdateCheck check(juce::String(server.url("/updates/zelvane_2.xml")), running);
    std::mutex mutex;
    std::condition_variable told;
    std::vector<UpdateCheck::Result> results;
    ASSERT_TRUE(check.start(
        [&](const UpdateCheck::Result& result)
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(result);
            told.notify_all();
        }));
    // One object takes one start: nothing waits between the two calls, and the second must be
    // refused either way.
    EXPECT_FALSE(check.start([](const UpdateCheck::Result&) {}));
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested under the lock before the first wait, so a callback that has already
    // run is not missed. The lock is held again afterwards, which makes the reads below sound.
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return !results.empty(); }));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, Outcome::newerVersion);
    EXPECT_EQ(results[0].newestVersion, "2.2.1");
}

// The work never looks at the cancel flag, as a name look-up that hangs would not: the object must
// still go at once. A watchdog opens the gate after a while, so that a check that waits shows as a
// failure and not as a hang.
TEST(UpdateCheck, DestroyingNeverWaitsForTheWork)
{
    // Shared with the work, so the gate outlives whichever of the two ends last, and its use count
    // tells when the work has been let go.
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> told{false};
    auto check = std::make_unique<UpdateCheck>(
        [gate](const std::atomic<bool>&)
        {
            gate->hold();
            UpdateCheck::Result result;
            result.outcome = Outcome::newerVersion;
            return result;
        });
    ASSERT_TRUE(check->start([&](const UpdateCheck::Result&) { told = true; }));
    // Destruction must meet work that is already under way; without this wait the object might go
    // before the work began.
    gate->waitUntilHeld();

    std::mutex mutex;
    std::condition_variable destroyedChanged;
    bool destroyed = false;
    bool openedByWatchdog = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> lock(mutex);
            // wait_for gives false only if ten seconds passed with destroyed still unset. The gate
            // is opened in both cases, or the work would stay blocked for good.
            if (!destroyedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; }))
                openedByWatchdog = true;
            gate->release();
        });
    check.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        destroyedChanged.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(openedByWatchdog) << "destruction waited for the work";
    // The work ends after its owner went; its result is not delivered.
    for (int i = 0; i < 500 && gate.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One owner left means that the work and its copy of the pointer are gone. The loop above
    // allows up to 500 times 10 ms, five seconds, for that.
    EXPECT_EQ(gate.use_count(), 1);
    EXPECT_FALSE(told.load());
}

TEST(UpdateCheck, QuittingDuringARequestToASilentServerDoesNotWait)
{
    LoopbackServer server("");
    std::atomic<bool> told{false};
    {
        // The inner block makes the destructor run while the request is unanswered; the wait
        // before its end ensures that there is such a request.
        UpdateCheck check(juce::String(server.url("/updates/zelvane_2.xml")), running);
        ASSERT_TRUE(check.start([&](const UpdateCheck::Result&) { told = true; }));
        ASSERT_TRUE(server.waitForRequests(1, 10000));
    }
    // Gone while the server still holds the request unanswered.
    EXPECT_FALSE(server.isReleased());
    EXPECT_FALSE(told.load());
}
} // namespace updateCheckTest
