#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace velmor::app
{

/** Asks the update endpoint which versions of the program exist and compares the newest with the
    running one. It only reads: nothing it receives is downloaded further, stored or opened.

    The endpoint's document lists one child element "UPDATE" per version (tag compared without
    case) with the version in the attribute "version"; the document element's name is not read.

    A check is bounded: it ends after a time-out, refuses a reply over a size cap, and can be
    cancelled at any moment. Its thread is never waited for, so that quitting is not delayed by a
    slow or silent server. */
class UpdateCheck
{
public:
    enum class Outcome
    {
        newerVersion,    ///< a newer version is listed
        upToDate,        ///< no listed version is newer than the running one
        notAsked,        ///< no endpoint: nothing was requested
        unreachable,     ///< no connection, a server error, or an address that is not https or file
        timedOut,        ///< no complete reply within the time-out
        tooLarge,        ///< the reply is larger than the size cap
        notAnUpdateList, ///< the reply is not XML, or lists no version
        cancelled
    };

    struct Result
    {
        Outcome outcome = Outcome::notAsked;
        /** The newest listed version, when one was found. */
        juce::String newestVersion;
        /** Why the check failed, for the error stream; empty when it did not. */
        juce::String detail;
    };

    struct Limits
    {
        int timeoutMilliseconds = 5000;
        std::size_t maxBytes = 64 * 1024;
    };

    /** True when `version` is newer than `reference`, comparing the leading numbers of their dotted
        parts from the left; when either text runs out first, the result is false. */
    static bool isNewerVersion(const juce::String& version, const juce::String& reference);

    /** The address of the version list below an endpoint: for "Zelvane" 2.1.4 the endpoint followed
        by "updates/zelvane_2.xml". Empty when the endpoint is empty. */
    static juce::String makeUpdateUrl(const juce::String& endpoint, const juce::String& applicationName,
                                      const juce::String& version);

    /** The result for a received document. Of equal versions the first listed one counts; versions
        that are not dotted decimal numbers are skipped, so that only a version is ever shown. */
    static Result evaluate(const void* data, std::size_t size, const juce::String& currentVersion,
                           std::size_t maxBytes);

    /** Fetches and evaluates on the calling thread. Only https: and file: addresses are read (and
        plain http: on this machine's loopback address); redirects may lead to https: only. */
    static Result check(const juce::String& url, const juce::String& currentVersion, const Limits& limits,
                        const std::atomic<bool>& cancelled);

    using Run = std::function<Result(const std::atomic<bool>& cancelled)>;

    /** A check of the version list at `url`; an empty address requests nothing. */
    UpdateCheck(juce::String url, juce::String currentVersion);
    UpdateCheck(juce::String url, juce::String currentVersion, Limits limits);
    /** A check whose work is `run` (which should give up when `cancelled` turns true). */
    explicit UpdateCheck(Run run);
    /** Cancels a running check without waiting for its thread. */
    ~UpdateCheck();
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    /** Starts the check on a thread of its own and returns at once; `done` is called on that thread
        with the result unless the check was cancelled first. At most once per object; false when
        there is no address (nothing is requested) or it was started before. */
    bool start(std::function<void(const Result&)> done);

    /** After it returns, `done` is not running and will not be called. Never waits for the request. */
    void cancel();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    bool m_started = false;
};

} // namespace velmor::app
