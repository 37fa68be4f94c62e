#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "MPEG-4 Audio": *.m4a, *.mp4, *.aac, read by FfmpegDecoder and written by AacEncoder. No
    settings. */
class AacFileFormat : public BaseMediaFileFormat
{
public:
    AacFileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
