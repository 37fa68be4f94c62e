#pragma once

#include "core/files/File.h"
#include "core/properties/PropertyContainer.h"
#include "dsp/processor/BaseAudioWriter.h"
#include "dsp/signal/AudioFormat.h"
#include "dsp/signal/NumberFormat.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class AnchorSupport;
}

namespace velmor::audio
{
class NumberFormatConversion;
}

namespace velmor::files
{
class AtomicFileWriter;
class OutputStream;

/** Writes one audio file format: an audio writer that holds its settings and the metadata to
    write as properties, and collects warnings about what the file could not keep.

    Order of use: construct with the format's settings, set metadata properties, createFile or
    createStreamEncoder, write blocks, closeEncoder, getWarnings. A successful close keeps the
    warnings of the finished file (clipping, what the format could not store) until they are
    read, although it resets what they were found from. A file made by createFile appears under its name only when
    closeEncoder succeeds; until then, and for ever when the encoder is abandoned or destroyed
    unclosed, the previous file at that path is untouched. */
class BaseAudioEncoder : public audio::BaseAudioWriter, public PropertyContainer
{
public:
    BaseAudioEncoder();
    /** Drops a file from createFile that was never closed. */
    ~BaseAudioEncoder() override;
    BaseAudioEncoder(const BaseAudioEncoder&) = delete;
    BaseAudioEncoder& operator=(const BaseAudioEncoder&) = delete;

    /** Frames written; anything other than the block's length is a failure. */
    int write(const audio::Signal32& block) override = 0;

    /** Starts a new file that replaces the one at the path when closeEncoder succeeds. The
        bytes go to a temporary file in the same folder meanwhile. False when that cannot be
        created or the format refuses the audio format; the old file is then untouched. */
    virtual bool createFile(const File& file, const audio::AudioFormat& format);
    /** Writes the header and prepares for blocks of the format. The base refuses. */
    virtual bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format);

    /** Completes the file, saves it under its name (for createFile), then resets the encoder:
        releases the anchors, clears the clipping flag and removes every property. Returns false
        when any part of the file did not reach the disk; a file from createFile is then
        dropped and the old one kept. True for an encoder that was not open. */
    virtual bool closeEncoder();

    /** Drops the unfinished file without completing it (a failed or cancelled export): a file
        from createFile is removed and the old one kept; a caller's stream is only released.
        Resets the encoder like closeEncoder. */
    virtual void abandon();

    /** Empties the list, then appends the warnings collected so far, including those kept from
        the last successful close; each is reported once. */
    virtual void getWarnings(std::list<std::string>& warnings);

    /** Why the last createFile or createStreamEncoder failed, translated; empty when the format
        gave no reason. */
    const std::string& getError() const { return m_error; }

    /** The system's reason why the file from createFile could not be written or saved (no space
        left, a name too long, ...): asked after a failed write or close; empty when the system
        gave none. */
    std::string getFileFailure() const;

    /** Anchors to write, for formats that store markers. */
    void setAnchorSupport(std::shared_ptr<AnchorSupport> anchors) { m_anchors = std::move(anchors); }

protected:
    /** Sets the clipping flag when a sample of the block exceeds full scale. Only for
        encoders that store integer samples. */
    void detectClipping(const audio::Signal32& block);

    /** Converts the block through conversion into interleaved frames in buffer, which grows as
        needed and is never shrunk (no allocation once it fits). Returns the bytes written. */
    static size_t interleave(const audio::Signal32& block, const audio::NumberFormatConversion& conversion,
                             std::vector<unsigned char>& buffer);

    /** The base's part of closing: saves the file from createFile when complete is true (else
        drops it) and resets. Formats call it after completing their file. */
    bool finishFile(bool complete);

    /** closeEncoder of a format that completes its file when closed: complete() when open,
        then release() of the format's state, then the base's part. When complete() throws, the
        file is dropped and the exception passed on. */
    bool closeWith(bool open, const std::function<bool()>& complete, const std::function<void()>& release);

    /** For destructors: completes a file written to a caller's stream (closeEncoder) and drops
        one from createFile (abandon) when open is true. Never throws. */
    void finishOnDestruction(bool open);

    /** Appends the warnings about ACID data (when acid is true) and pictures that are set and
        that the format does not store. */
    void addUnstoredMetadataWarnings(std::list<std::string>& warnings, bool acid) const;

    /** Appends the warning that markers were not stored, when anchors are set. */
    void addAnchorsWarning(std::list<std::string>& warnings) const;

    /** True when a property with an id from first to last is set. */
    bool hasPropertyIn(int first, int last) const;

    /** The number format setting (4109), 16-bit PCM when unset; stored as the enumeration or
        as its int value. */
    audio::NumberFormat getNumberFormatSetting() const;

    /** A numeric setting stored as int, float or double; fallback when missing or of another
        type. */
    double numericSetting(int id, double fallback) const;

    void setError(std::string error) { m_error = std::move(error); }

    /** True between createFile and the end of its file. */
    bool writesFile() const { return m_fileWriter != nullptr; }

    std::shared_ptr<AnchorSupport> m_anchors;
    bool m_clipping = false;

private:
    void reset();

    std::string m_error;
    // Why saving the last file from createFile failed; kept past the reset that closing does.
    std::string m_fileFailure;
    // The warnings of the last closed file, read before the reset that closing does.
    std::list<std::string> m_closedWarnings;

    std::unique_ptr<AtomicFileWriter> m_fileWriter;
};
} // namespace velmor::files
