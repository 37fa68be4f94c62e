/*
 * Detects audio files that dead runs left behind, using a file lock to tell whether another run is
 * alive. The constructor does the locking and listing, describe words the question from that list,
 * and remove empties it, so describe has to be called first. The lock lasts as long as the object,
 * which must therefore live as long as the run.
 */
#include "app/recovery/TemporaryAudioLeftovers.h"

#include "core/localization/TranslatedText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using velmor::translatedText;

namespace velmor::app
{

TemporaryAudioLeftovers::TemporaryAudioLeftovers(const juce::File& folder) : m_folder(folder)
{
    if (!folder.isDirectory())
        return;
    // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep
    // the lock held after this run ended. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link.
    m_lock = ::open(folder.getChildFile(lockFileName).getFullPathName().toRawUTF8(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return;
    // LOCK_NB makes a start fail at once instead of waiting for the other runs to end.
    const bool alone = ::flock(m_lock, LOCK_EX | LOCK_NB) == 0;
    if (alone)
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.tmp", juce::File::findFiles))
            if (isTemporaryAudioName(entry.getFile().getFileName()))
                m_files.add(entry.getFile());
    // From here on this run counts as alive for every later start.
    ::flock(m_lock, LOCK_SH);
}

TemporaryAudioLeftovers::~TemporaryAudioLeftovers()
{
    if (m_lock >= 0)
        ::close(m_lock);
}

bool TemporaryAudioLeftovers::isTemporaryAudioName(const juce::String& name)
{
    // The clip's recovery file and the sample and envelope stores: a prefix, digits, ".tmp".
    for (const char* prefix : {"clip", "audio", "envelope"})
        if (name.startsWith(prefix) && name.endsWith(".tmp"))
        {
            // For "audio12.tmp", 11 characters long, this takes positions 5 up to 7, which is
            // "12". "clip.tmp" leaves nothing and is refused.
            const auto digits = name.substring(juce::String(prefix).length(), name.length() - 4);
            return digits.isNotEmpty() && digits.containsOnly("0123456789");
        }
    return false;
}

juce::int64 TemporaryAudioLeftovers::getTotalBytes() const
{
    juce::int64 total = 0;
    for (const auto& file : m_files)
        total += file.getSize();
    return total;
}

juce::String TemporaryAudioLeftovers::describe() const
{
    return translatedText("A run of #APP# that ended abnormally left #COUNT# temporary audio files (#SIZE#) in "
                          "#FOLDER#. They cannot be opened again. Remove them?",
                          {{"#APP#", "Zelvane"},
                           {"#COUNT#", juce::String(m_files.size())},
                           {"#SIZE#", juce::File::descriptionOfSizeInBytes(getTotalBytes())},
                           {"#FOLDER#", m_folder.getFullPathName()}});
}

bool TemporaryAudioLeftovers::remove()
{
    bool removed = true;
    // The deletion stands before the &&, so one failure does not keep the remaining files from
    // being tried.
    for (const auto& file : m_files)
        removed = file.deleteFile() && removed;
    m_files.clear();
    return removed;
}

} // namespace velmor::app
