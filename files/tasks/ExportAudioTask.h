#pragma once

#include "core/tasks/BaseTask.h"
#include "dsp/processor/BaseAudioReader.h"
#include "dsp/processor/BaseAudioWriter.h"

#include <list>
#include <memory>
#include <string>

namespace velmor::editing
{
/** Copies a sample range from a reader to a writer, normally an encoder that has created its
    file, in blocks of at most 65536 samples, and closes the encoder at the end. The file is
    reported complete only after the encoder has finished and saved it; a failed or cancelled
    export abandons the encoder, so no partial file appears under the file's name. What the
    encoder warned about (clipping, metadata the format could not store) is read after the close
    and is there for the listeners when they hear of the completion. */
class ExportAudioTask : public BaseTask
{
public:
    static constexpr int blockSize = 65536;

    ExportAudioTask(std::string name, std::shared_ptr<audio::BaseAudioWriter> writer,
                    std::shared_ptr<audio::BaseAudioReader> reader, long long start, long long end);

    void run() override;

    /** The encoder's translated warnings about the finished file; filled before taskCompleted
        is reported and empty for a failed export or a writer that is not an encoder. */
    const std::list<std::string>& getWarnings() const { return m_warnings; }

private:
    void copyRange();
    /** Drops an encoder's unfinished file and reports the failure. */
    void fail(const std::string& message);

    std::string m_name;
    std::shared_ptr<audio::BaseAudioWriter> m_writer;
    std::shared_ptr<audio::BaseAudioReader> m_reader;
    long long m_start;
    long long m_end;
    audio::Signal32 m_work;
    std::list<std::string> m_warnings;
};
} // namespace velmor::editing
