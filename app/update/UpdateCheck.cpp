/*
 * Fetches a small XML version list with curl, picks the newest version in it and compares that
 * with the running one. A started check works on a detached thread: the run function made from an
 * address calls check, which collects the bytes through receive and gives a complete reply to
 * evaluate, and the result goes to the done callback. The object and its thread share only Shared,
 * where the cancelled flag stops the transfer and deliveryLock settles whether done is still
 * called.
 */
#include "app/update/UpdateCheck.h"

#include "core/xml/XmlReader.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
/** The leading decimal number of a text, as atoi reads it but without overflowing. */
long long leadingNumber(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    // Digits stop counting once the value reaches 10^12, so it stays below 10^13 and cannot
    // overflow; "4beta" gives 4, and a text without a leading number gives 0.
    for (; p.isDigit(); ++p)
        if (value < 1000000000000LL)
            value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// Leaves at least one digit in each part: "2" and "2.10" pass, while "2.", ".2" and "2..1" do not.
bool isDottedNumber(const juce::String& version)
{
    if (version.isEmpty() || version.length() > 32 || !version.containsOnly("0123456789."))
        return false;
    return !version.startsWithChar('.') && !version.endsWithChar('.') && !version.contains("..");
}

juce::String describe(CURLcode code)
{
    return juce::String::fromUTF8(curl_easy_strerror(code));
}

/** True for a plain http address of this machine: nobody between could change the reply, so it
    needs no TLS. Every other address must be https (or a file). */
bool isLoopbackHttp(const std::string& address)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    // A part that cannot be read leaves its pointer null, which counts as not loopback. Comparing
    // the parsed host, not the start of the address, keeps out names that merely begin with
    // "localhost".
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    const bool loopback =
        scheme != nullptr && host != nullptr && std::string(scheme) == "http" &&
        (std::string(host) == "127.0.0.1" || std::string(host) == "[::1]" || std::string(host) == "localhost");
    curl_free(scheme);
    curl_free(host);
    return loopback;
}

struct Transfer
{
    std::string body;
    std::size_t cap = 0;
    // Tells a refusal by the cap from other write errors, which curl reports with the same code.
    bool overflowed = false;
    const std::atomic<bool>* cancelled = nullptr;
};

size_t receive(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The test comes before the append, so body never exceeds cap: with a cap of 65536, 65000
    // bytes held and 600 arriving are refused, while a total of exactly 65536 is accepted.
    if (transfer.body.size() + bytes > transfer.cap)
    {
        transfer.overflowed = true;
        return 0; // ends the transfer with a write error
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// Curl calls this repeatedly during a transfer, also while no data arrives; a non-zero return
// makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

struct CurlDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
} // namespace

namespace velmor::app
{

bool UpdateCheck::isNewerVersion(const juce::String& version, const juce::String& reference)
{
    auto a = version;
    auto b = reference;
    // Parts compare as numbers, so 2.10 is newer than 2.9; 2.1.1 against 2.1 runs out of parts
    // after two equal ones and gives false.
    while (a.isNotEmpty() && b.isNotEmpty())
    {
        const auto x = leadingNumber(a.upToFirstOccurrenceOf(".", false, false));
        const auto y = leadingNumber(b.upToFirstOccurrenceOf(".", false, false));
        if (x != y)
            return x > y;
        a = a.fromFirstOccurrenceOf(".", false, false);
        b = b.fromFirstOccurrenceOf(".", false, false);
    }
    return false;
}

juce::String UpdateCheck::makeUpdateUrl(const juce::String& endpoint, const juce::String& applicationName,
                                        const juce::String& version)
{
    if (endpoint.trim().isEmpty())
        return {};
    auto base = endpoint.trim();
    if (!base.endsWithChar('/'))
        base << '/';
    return base + "updates/" + applicationName.toLowerCase() + "_" + version.upToFirstOccurrenceOf(".", false, false) +
           ".xml";
}

UpdateCheck::Result UpdateCheck::evaluate(const void* data, std::size_t size, const juce::String& currentVersion,
                                          std::size_t maxBytes)
{
    Result result;
    velmor::xml::XmlReader reader(maxBytes);
    const auto document = reader.parse(data, size);
    if (document == nullptr)
    {
        result.outcome = Outcome::notAnUpdateList;
        result.detail = juce::String::fromUTF8(reader.getLastError().c_str());
        return result;
    }
    bool listed = false;
    for (const auto* update : document->getChildIterator())
    {
        if (!update->getTagName().equalsIgnoreCase("UPDATE"))
            continue;
        listed = true;
        const auto version = update->getStringAttribute("version");
        // Only a strictly newer version replaces the held one: 2.9, 2.10, 2.10.0 in this order
        // leaves 2.10.
        if (isDottedNumber(version) &&
            (result.newestVersion.isEmpty() || isNewerVersion(version, result.newestVersion)))
            result.newestVersion = version;
    }
    if (!listed || result.newestVersion.isEmpty())
    {
        result.outcome = Outcome::notAnUpdateList;
        result.detail = juce::translate("The update list names no version.");
        result.newestVersion = {};
        return result;
    }
    result.outcome = isNewerVersion(result.newestVersion, currentVersion) ? Outcome::newerVersion : Outcome::upToDate;
    return result;
}

UpdateCheck::Result UpdateCheck::check(const juce::String& url, const juce::String& currentVersion,
                                       const Limits& limits, const std::atomic<bool>& cancelled)
{
    Result result;
    if (url.trim().isEmpty())
        return result;
    if (cancelled.load())
    {
        result.outcome = Outcome::cancelled;
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (curl == nullptr)
    {
        result.outcome = Outcome::unreachable;
        result.detail = describe(CURLE_FAILED_INIT);
        return result;
    }
    Transfer transfer;
    transfer.cap = limits.maxBytes;
    transfer.cancelled = &cancelled;
    const auto address = url.trim().toStdString();
    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    // Plain http could be changed on its way; a redirect never leaves https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, isLoopbackHttp(address) ? "http,https,file" : "https,file");
    // Set apart from the protocols of the first address, so that a redirect cannot lead to a local
    // file or to plain http, even from loopback.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
    // Turns an http status of 400 or above into an error, so that a server's error page is not
    // parsed as a list.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // Signals would reach the whole program; the time-out covers name look-up, connection and reply.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeoutMilliseconds));
    // Refuses early when the server announces a larger size; receive enforces the cap for a reply
    // that announces none.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // The progress callback, and with it cancelling during a transfer, works only while this is 0.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    const auto code = curl_easy_perform(handle);

    if (code == CURLE_OK)
        return evaluate(transfer.body.data(), transfer.body.size(), currentVersion, limits.maxBytes);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        result.outcome = Outcome::cancelled;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        result.outcome = Outcome::timedOut;
    else if (code == CURLE_FILESIZE_EXCEEDED || transfer.overflowed)
        result.outcome = Outcome::tooLarge;
    else
        result.outcome = Outcome::unreachable;
    result.detail = describe(code);
    return result;
}

// Owned together by the object and its thread, so that the thread may outlive the object.
struct UpdateCheck::Shared
{
    Run run;
    std::atomic<bool> cancelled{false};
    // Held while done is called or cleared, so that cancel can wait for a delivery in progress.
    std::mutex deliveryLock;
    std::function<void(const Result&)> done;
};

UpdateCheck::UpdateCheck(juce::String url, juce::String currentVersion)
    : UpdateCheck(std::move(url), std::move(currentVersion), Limits())
{
}

// The lambda copies its values, since it may run after the object is gone. A blank address leaves
// Run empty, which start refuses.
UpdateCheck::UpdateCheck(juce::String url, juce::String currentVersion, Limits limits)
    : UpdateCheck(url.trim().isEmpty() ? Run{} : Run{[url, currentVersion, limits](const std::atomic<bool>& cancelled) {
          return check(url, currentVersion, limits, cancelled);
      }})
{
}

UpdateCheck::UpdateCheck(Run run) : m_shared(std::make_shared<Shared>())
{
    m_shared->run = std::move(run);
}

UpdateCheck::~UpdateCheck()
{
    cancel();
}

bool UpdateCheck::start(std::function<void(const Result&)> done)
{
    if (m_started || !m_shared->run)
        return false;
    m_started = true;
    m_shared->done = std::move(done);
    // Detached: quitting must not wait for a server. The thread keeps what it uses alive itself.
    std::thread(
        [shared = m_shared]
        {
            const auto result = shared->run(shared->cancelled);
            // Taken after run, not around it: cancel would otherwise wait for the request. done
            // must not call cancel or destroy the object, as its thread already holds this
            // non-recursive lock.
            std::lock_guard<std::mutex> lock(shared->deliveryLock);
            if (!shared->cancelled.load() && shared->done)
                shared->done(result);
            shared->done = nullptr;
        })
        .detach();
    return true;
}

void UpdateCheck::cancel()
{
    // The flag goes first, so that the transfer gives up and a thread about to deliver sees it;
    // the lock then waits out a done already running.
    m_shared->cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_shared->deliveryLock);
    m_shared->done = nullptr;
}

} // namespace velmor::app
