#pragma once

#include <juce_core/juce_core.h>

namespace velmor::wizard
{

/** Tells its listeners that something changed in a watched folder (never what). Changes are
    coalesced: a folder is reported once, one second after the first change that follows its
    last report, so a copy of many files rescans once. Reports arrive on the message thread's
    event loop; every operation runs on the message thread. */
class FileSystemWatcher
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Something changed in folder, the folder as it was passed to addFolder. */
        virtual void folderChanged(const juce::File& folder) = 0;
    };

    static constexpr int coalescingMilliseconds = 1000;

    FileSystemWatcher();
    /** Stops watching every folder; no report arrives afterwards. */
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    /** Ignores a null listener and one that is registered already. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** Watches the folder from now on, until the watcher goes. Each call watches anew, also a
        folder watched already, so that folder's changes are then reported once per call. A
        folder that cannot be watched is kept and never reported. */
    void addFolder(const juce::File& folder);
    int getNumFolders() const { return m_folders.size(); }

private:
    class Impl;
    void notify(const juce::File& folder);

    juce::Array<Listener*> m_listeners;
    juce::OwnedArray<Impl> m_folders;
};

} // namespace velmor::wizard
