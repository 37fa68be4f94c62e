#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "Wave64 Audio": *.w64, read by Wave64Decoder and written by Wave64Encoder. Its one setting
    is the number format (4109, stored as "NUMBER-FORMAT", default 16-bit PCM). */
class Wave64FileFormat : public BaseMediaFileFormat
{
public:
    Wave64FileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
