#pragma once

#include "core/files/File.h"
#include "core/properties/PropertyContainer.h"
#include "dsp/processor/BaseAudioReader.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class AnchorSupport;
}

namespace velmor::files
{
class InputStream;

/** Reads one audio file format: an audio reader that also holds the file's metadata as
    properties (ids in files/metadata/MetadataIds.h). Used by one thread at a time.

    Order of use: construct, optionally set the anchor support, openFile or openStream, then
    setPosition and read, close. */
class BaseAudioDecoder : public audio::BaseAudioReader, public PropertyContainer
{
public:
    /** The rates a file may state and still be imported. */
    static constexpr double lowestSampleRate = 1000.0;
    static constexpr double highestSampleRate = 768000.0;
    static bool isSupportedSampleRate(double rate);
    /** The translated refusal of a file that states the rate. */
    static std::string unsupportedSampleRateMessage(double rate);

    BaseAudioDecoder() = default;
    ~BaseAudioDecoder() override = default;
    BaseAudioDecoder(const BaseAudioDecoder&) = delete;
    BaseAudioDecoder& operator=(const BaseAudioDecoder&) = delete;

    /** Opens the file for reading and hands it to openStream. False, with the decoder left
        unopened, when the file cannot be read, the format rejects it or its sample rate lies
        outside lowestSampleRate to highestSampleRate (a final refusal). */
    virtual bool openFile(const File& file);
    /** Parses the header, sets format, length, properties and (when an anchor support is set)
        markers, and stands at the first sample. The base refuses every stream. */
    virtual bool openStream(std::shared_ptr<InputStream> stream);
    virtual void close() = 0;

    /** Markers found while opening are appended here; none are read without one. */
    void setAnchorSupport(std::shared_ptr<AnchorSupport> anchors) { m_anchors = std::move(anchors); }
    const std::shared_ptr<AnchorSupport>& getAnchorSupport() const { return m_anchors; }

    /** The path given to openFile; empty when opened from a stream. */
    const std::string& getFilePath() const { return m_file; }

    /** Why the last openFile or openStream refused the file, translated; empty when the format
        gave no reason. */
    const std::string& getError() const { return m_error; }
    /** True when the refusal is final: the decoder knew the content and no other decoder may
        read it either (one would misread it). */
    bool isRefusalFinal() const { return m_finalRefusal; }

    /** Translated notes about damage found in the opened file so far (audio that ends early, a
        length the header misstates), each once; reading may add more. Emptied by opening. */
    const std::vector<std::string>& getWarnings() const { return m_warnings; }

protected:
    void setError(std::string error, bool final = false)
    {
        m_error = std::move(error);
        m_finalRefusal = final;
    }
    /** Adds a warning unless the same text is there already. */
    void addWarning(const std::string& warning);
    /** Warns that the audio ends at the frame, before the length the file states (negative
        when it states none). */
    void warnEndedEarly(int64_t frame, int64_t stated);
    /** Starts the notes of a new opening: no error, no warnings. */
    void clearNotes()
    {
        m_error.clear();
        m_finalRefusal = false;
        m_warnings.clear();
    }

    std::string m_file;
    std::shared_ptr<AnchorSupport> m_anchors;
    std::shared_ptr<InputStream> m_stream;

private:
    std::string m_error;
    bool m_finalRefusal = false;
    std::vector<std::string> m_warnings;
};
} // namespace velmor::files
