#pragma once

#include "core/tasks/BaseTask.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/signal/AudioFormat.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class AnchorSupport;
}

namespace velmor::audio
{
class AudioClip;
}

namespace velmor::editing
{
/** Copies a sample range of a reader (normally an opened decoder, possibly under processing
    readers that convert its format) into new temporary audio of a clip and inserts it at a position as one change, with
   the decoder's metadata properties and a set of anchors. Runs on the clip's task pool. A reader that delivers fewer
   samples than asked, or audio that does not reach the temporary files, stops the import with the clip unchanged; but a
   decoder that warns why its audio ended early (a damaged or truncated file) has what it delivered imported, and its
   warnings are handed on. */
class ImportAudioTask : public BaseTask
{
public:
    static constexpr int blockSize = 65536;
    /** As position: the clip's end when the audio is placed, taken under the content lock, so
        that imports queued together land one after the other whatever the clip was when they
        were queued. The clip then takes format, and the step is undoable only when the clip
        held audio. */
    static constexpr long long appendAtEnd = -1;

    /** reader stands at start and delivers format (the clip's format); anchors, which may be
        null, are placed relative to the imported audio. */
    ImportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioReader> reader, long long start, long long end,
                    std::shared_ptr<audio::AudioClip> clip, long long position, const audio::AudioFormat& format,
                    std::shared_ptr<AnchorSupport> anchors, bool undoable);

    void run() override;

    /** The decoder's translated warnings (damage, where the audio ended); filled before
        taskCompleted is reported, empty when no decoder is under the reader. */
    const std::vector<std::string>& getWarnings() const { return m_warnings; }

private:
    std::string m_name;
    std::shared_ptr<audio::BaseAudioReader> m_reader;
    long long m_start;
    long long m_end;
    std::shared_ptr<audio::AudioClip> m_clip;
    long long m_position;
    audio::AudioFormat m_format;
    std::shared_ptr<AnchorSupport> m_anchors;
    bool m_undoable;
    std::vector<std::string> m_warnings;
};
} // namespace velmor::editing
