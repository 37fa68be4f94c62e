#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "Wave Audio": *.wav and *.bwf, read by WaveDecoder and written by WaveEncoder. Its one
    setting is the number format (4109, stored as "NUMBER-FORMAT", default 16-bit PCM). */
class WaveFileFormat : public BaseMediaFileFormat
{
public:
    WaveFileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
