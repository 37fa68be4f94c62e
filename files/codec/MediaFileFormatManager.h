#pragma once

#include "core/files/File.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor
{
class AnchorSupport;
}

namespace velmor::files
{
class BaseAudioDecoder;
class BaseMediaFileFormat;

/** The registry of the file formats the system reads and writes, in registration order.
    Filled on the message thread at start-up and only read afterwards. */
class MediaFileFormatManager
{
public:
    MediaFileFormatManager() = default;

    /** Registers the built-in formats with their default settings. */
    void registerDefaultFileFormats();
    /** Appends the format; duplicates are not checked. */
    void registerFileFormat(std::shared_ptr<BaseMediaFileFormat> format);
    /** A copy of the list, in registration order. */
    std::vector<std::shared_ptr<BaseMediaFileFormat>> getFormats() const { return m_formats; }

    /** Opens the file with the first format whose filter lists its extension (any case).
        Returns null with error set to a translated message when the file does not exist, no
        decoder can be made for it or it cannot be parsed; error is untouched on success.
        Markers found in the file are added to anchors when it is given. */
    std::shared_ptr<BaseAudioDecoder> createAudioDecoderFromFile(const File& file, std::string& error,
                                                                 std::shared_ptr<AnchorSupport> anchors) const;

private:
    /** The decoder for files no registered format claims or can parse: FFmpeg's, limited to
        plain single-file audio formats. */
    std::shared_ptr<BaseAudioDecoder> createPlatformDecoder() const;

    std::vector<std::shared_ptr<BaseMediaFileFormat>> m_formats;
};
} // namespace velmor::files
