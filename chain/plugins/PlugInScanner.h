#pragma once

#include "core/tasks/ThreadPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor
{
/** Keeps the known plug-in list in step with the plug-ins on disk without ever loading one into
    this process: each new or changed plug-in is loaded by the validator program, at most two at
    once, on the scanner's one worker thread. A validator that crashes, hangs past the time-out or
    writes no usable result gets its plug-in blacklisted and reported as failed with the reason. */
class PlugInScanner
{
public:
    static constexpr double defaultTimeoutSeconds = 30.0;
    static constexpr int maximumValidators = 2;

    struct Failure
    {
        juce::String name;   // the plug-in's file or identifier name
        juce::String reason; // translated
    };

    /** Called on the scan thread: listeners hand the events to the message thread themselves. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scanStarted() = 0;
        virtual void plugInDiscovered(const juce::String& descriptiveName) = 0;
        virtual void scanCompleted(const juce::StringArray& failedNames) = 0;
        /** Something the user should know that ended or changed the scan (a missing validator,
            an unusable time-out setting); translated. Called on the thread that found it. */
        virtual void scanProblem(const juce::String& message) {}
    };

    /** One plug-in waiting for or under validation. */
    struct ScanEntry
    {
        juce::AudioPluginFormat* format = nullptr;
        juce::String identifier;
        juce::String name;
        juce::File resultFile;
        std::chrono::steady_clock::time_point startTime;
        pid_t pid = 0;
    };

    /** The validator defaults to the program beside the running executable. */
    PlugInScanner(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                  juce::File validator = defaultValidator());
    ~PlugInScanner();
    PlugInScanner(const PlugInScanner&) = delete;
    PlugInScanner& operator=(const PlugInScanner&) = delete;

    static juce::File defaultValidator();

    int getNumSearchPaths() const { return static_cast<int>(m_searchPaths.size()); }
    juce::FileSearchPath getSearchPath(int formatIndex) const;
    void setSearchPath(int formatIndex, const juce::FileSearchPath& path);
    /** Replaces the path of every format named exactly "VST3" (the only folder-based format here). */
    void setVstFileSearchPath(const juce::FileSearchPath& path);

    void addListener(Listener* listener) { m_listeners.push_back(listener); }

    /** Message thread: drops stale known entries, searches the folders and queues the validation
        of every new, changed and not blacklisted plug-in; returns without waiting. */
    void scanForChanges();
    /** Message thread: validates the given files (dropped on the manager) that some format
        recognises, even when they are listed already; returns without waiting. */
    void scanFiles(const juce::StringArray& files);

    juce::String getCurrentName() const;
    juce::StringArray getFailedNames() const;
    std::vector<Failure> getFailures() const;

    /** Folders from a stored or edited folder list (";" between folders, a piece may be in double
        quotes): only absolute folders without double quotes in their names are kept, each once, in order, at most
       maximumFolders of them; pieces that are relative, empty, too long or hold control characters are dropped. */
    static juce::FileSearchPath searchPathFromText(const juce::String& text);
    static constexpr int maximumFolders = 256;

    /** The plug-ins a validator's result file describes, or nothing (with the reason) when the
        validation failed or the text is not a usable result. Text before the XML declaration
        is ignored. */
    static std::optional<std::vector<juce::PluginDescription>> parseResultText(const juce::String& text,
                                                                               juce::String& reason);
    /** The same for the bytes of a result file, which must be valid UTF-8. */
    static std::optional<std::vector<juce::PluginDescription>> parseResultBytes(const void* data, size_t size,
                                                                                juce::String& reason);

private:
    struct Job;
    void queue(std::vector<ScanEntry> pending);
    double readTimeout();
    void runJob(Job& job);
    bool startValidator(Job& job, ScanEntry& entry, juce::String& error);
    bool processValidationList(Job& job, std::vector<ScanEntry>& running);
    void finish(ScanEntry& entry, const juce::MemoryBlock& output, const juce::String& failure);
    void killAll(std::vector<ScanEntry>& running);

    juce::AudioPluginFormatManager& m_formats;
    juce::KnownPluginList& m_knownList;
    juce::File m_validator;
    std::vector<juce::FileSearchPath> m_searchPaths;
    std::vector<Listener*> m_listeners;
    std::atomic<bool> m_cancel{false};

    mutable std::mutex m_mutex;
    std::vector<juce::PluginDescription> m_discovered;
    std::vector<Failure> m_failures;
    juce::String m_currentName;

    ThreadPool m_pool{1}; // last: stopped first, before the members the job uses go
};
} // namespace velmor
