#pragma once

#include "files/codec/BaseMediaFileFormat.h"

namespace velmor::files
{
/** "MPEG Layer 3 Audio Files": *.mp3, *.mp2, *.mpg, *.mpeg, read by Mpg123Decoder and written by
    LameEncoder (mono or stereo, at the sample rates MPEG-1 and MPEG-2 share). Settings: bit
    rate "BITRATE" 128, "BITRATE-MODE" constant, "CHANNEL-MODE" stereo, "VBR-QUALITY" 5. */
class Mp3FileFormat : public BaseMediaFileFormat
{
public:
    Mp3FileFormat();

    FileFilter getFileFilter() const override;
    bool checkForMediaType(MediaFormatType type) const override;
    /** Refuses more than two channels, then rates other than 8, 11.025, 12, 16, 22.05, 32,
        44.1 and 48 kHz, each with its message. */
    bool checkAudioFormat(const audio::AudioFormat& format, std::string& error) const override;
    PropertyRepresentationList getEncoderSettingsRepresentations(const audio::AudioFormat& format) const override;
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override;
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override;
    bool canLoad() const override { return true; }
    bool canSave() const override { return true; }
};
} // namespace velmor::files
