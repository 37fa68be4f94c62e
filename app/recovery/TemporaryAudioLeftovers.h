#pragma once

#include <juce_core/juce_core.h>

namespace velmor::app
{

/** Temporary audio that runs which ended abnormally left in the temporary folder.

    Every run holds a shared lock on a lock file in the folder while it lives. A start that gets
    the lock exclusively knows no other run is alive, so the clip, audio and envelope files there
    belong to none; while another run is alive nothing counts as left behind. The lock file itself
    is never removed: a run that still holds it would lose its protection. */
class TemporaryAudioLeftovers
{
public:
    /** Takes this run's lock in the folder and, when no other run is alive, lists what is left. */
    explicit TemporaryAudioLeftovers(const juce::File& folder);
    /** Releases this run's lock. */
    ~TemporaryAudioLeftovers();
    TemporaryAudioLeftovers(const TemporaryAudioLeftovers&) = delete;
    TemporaryAudioLeftovers& operator=(const TemporaryAudioLeftovers&) = delete;

    static constexpr const char* lockFileName = ".zelvane-running";

    const juce::File& getFolder() const { return m_folder; }
    const juce::Array<juce::File>& getFiles() const { return m_files; }
    juce::int64 getTotalBytes() const;
    /** Whether a file name is one the program gives its temporary audio. */
    static bool isTemporaryAudioName(const juce::String& name);

    /** The question put to the user, in the interface language. */
    juce::String describe() const;
    /** Deletes the listed files; false when one of them stays. */
    bool remove();

private:
    juce::File m_folder;
    juce::Array<juce::File> m_files;
    int m_lock = -1;
};

} // namespace velmor::app
