/*
 * Describes the format to the rest of the program by its name, file extensions and audio-only
 * media type, and creates the objects that read and write it.
 */
#include "files/ffmpeg/AacFileFormat.h"

#include "core/localization/Translator.h"
#include "files/ffmpeg/AacEncoder.h"
#include "files/ffmpeg/FfmpegDecoder.h"

namespace velmor::files
{
AacFileFormat::AacFileFormat() : BaseMediaFileFormat("MPEG-4 Audio") {}

FileFilter AacFileFormat::getFileFilter() const
{
    return FileFilter(localization::translate("MPEG-4 Audio (AAC) Files"),
                      std::vector<std::string>{"m4a", "mp4", "aac"});
}

bool AacFileFormat::checkForMediaType(MediaFormatType type) const
{
    return type == MediaFormatType::audio;
}

std::shared_ptr<BaseAudioDecoder> AacFileFormat::createAudioDecoder() const
{
    return std::make_shared<FfmpegDecoder>();
}

std::shared_ptr<BaseAudioEncoder> AacFileFormat::createAudioEncoder() const
{
    // Each call makes a new encoder, since an AacEncoder holds the state of one stream.
    auto encoder = std::make_shared<AacEncoder>();
    applySettings(*encoder);
    return encoder;
}
} // namespace velmor::files
