#pragma once

#include "core/files/File.h"
#include "core/streams/FileStream.h"

#include <memory>
#include <string>

namespace velmor::files
{
/** Saves a file so that a failed save leaves the old file untouched: the bytes go to a
    temporary file in the same folder, and only when every write, the flush to disk and the
    close succeeded does commit() rename it over the target. A writer that is never committed
    removes its temporary file.

        AtomicFileWriter writer(target);
        UbfWriter ubf(writer.getStream());
        ...
        if (!writer.commit())
            report writer.getError();
*/
class AtomicFileWriter
{
public:
    /** Creates the temporary file next to target. Throws std::runtime_error when that
        folder cannot hold a new file. */
    explicit AtomicFileWriter(const File& target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    /** The stream to write the new content to, positioned at 0. */
    std::shared_ptr<FileStream> getStream() const { return m_stream; }

    /** Makes the new content the target's. Returns false, keeping the old target and
        removing the temporary file, when any step of the save failed. */
    bool commit();

    /** The system's description of the step that failed, empty after a good commit. */
    const std::string& getError() const { return m_error; }

    const File& getTarget() const { return m_target; }

private:
    void discard();

    File m_target;
    File m_temporary;
    std::shared_ptr<FileStream> m_stream;
    std::string m_error;
    bool m_done = false;
};
} // namespace velmor::files
