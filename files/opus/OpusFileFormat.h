#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "Opus Audio": *.opus, read by OggOpusDecoder and written by OggOpusEncoder. Settings:
    "COMPLEXITY" 10, "BITRATE" 128, "VBR" on, "BITDEPTH" 24, "SIGNAL-TYPE" automatic. */
class OpusFileFormat : public BaseMediaFileFormat
{
public:
    OpusFileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
