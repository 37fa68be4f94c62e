#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "Ogg Vorbis Audio": *.ogg, read by OggVorbisDecoder and written by OggVorbisEncoder.
    Settings: "FIXED-BITRATE" false, "BITRATE" 128 kbit/s, "VBR-QUALITY" 50 %. */
class OggFileFormat : public BaseMediaFileFormat
{
public:
    OggFileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
